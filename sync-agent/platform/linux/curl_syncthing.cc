/*
 * Talks to Syncthing's REST API through libcurl, using one easy handle that every request reuses.
 * Because of that, calls on one CurlSyncthing must not run concurrently. Call builds each request
 * from the endpoint: base URL, optional Unix socket, optional CA file and API key. It collects the
 * reply body up to a size cap and lets the shared stop flag abort a transfer in progress. Get,
 * Change and the per-endpoint methods turn its Reply into a Result or Status whose message names
 * the verb and target. The bodies go to the syncthing_json parsers, and need lists are fetched
 * page by page and merged.
 */
#include "curl_syncthing.h"

#include <curl/curl.h>

#include "../../syncthing_json.h"

namespace orvo::sync {
namespace {

// Applies to establishing the connection only; each call passes its own whole-transfer timeout.
constexpr long kConnectTimeoutMs = 5000;
// Beyond this a reply is not one of Syncthing's: refuse instead of growing without end.
constexpr size_t kMaxReplyBytes = 512u << 20;
// A page that comes back shorter than this is taken as the last one.
constexpr int kNeedPageSize = 100000;

// libcurl's write callback. Returning fewer bytes than were handed in makes libcurl end the
// transfer with a write error, which Call reports through reply.error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * count > kMaxReplyBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

// libcurl's transfer-info callback: a nonzero return aborts the transfer. A null stop pointer
// means transfers are never aborted this way.
int Progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Keeps error messages short: the text up to the first newline (all of it when there is none), cut
// to 200 characters.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > 200 ? line.substr(0, 200) : line;
}

}  // namespace

// curl_easy_init may return null; Call then fails every request with a message instead of using
// the handle.
CurlSyncthing::CurlSyncthing(Endpoint endpoint, std::string home, const std::atomic<bool>* stop)
    : endpoint_(std::move(endpoint)), home_(std::move(home)), stop_(stop), curl_(curl_easy_init()) {}

CurlSyncthing::~CurlSyncthing() {
  if (curl_) curl_easy_cleanup(curl_);
}

// Percent-encodes a query value such as a folder id or file name. A null result from libcurl
// becomes an empty string.
std::string CurlSyncthing::Escape(const std::string& text) {
  char* escaped = curl_easy_escape(curl_, text.data(), static_cast<int>(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

// Transport failures fill reply.error and leave the HTTP status unread. Otherwise the status comes
// from the response, and callers decide which codes count as success.
CurlSyncthing::Reply CurlSyncthing::Call(const char* method, const std::string& target,
                                         const std::string* body, long timeoutMs) {
  Reply reply;
  if (!curl_) {
    reply.error = "libcurl could not start";
    return reply;
  }
  // The same handle keeps its connection between calls; only the request's options reset.
  curl_easy_reset(curl_);
  const std::string url = endpoint_.baseUrl + target;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  // Limits the handle to HTTP and HTTPS, including across redirects.
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for its timeouts, which matters in a multithreaded process.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
  // The transfer-info callback is called only when progress is switched on.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop_));
  // With a socket set, the connection goes to the Unix socket, abstract or by path; the base URL
  // still supplies the path and Host.
  if (!endpoint_.unixSocket.empty()) {
    curl_easy_setopt(curl_, endpoint_.abstractSocket ? CURLOPT_ABSTRACT_UNIX_SOCKET : CURLOPT_UNIX_SOCKET_PATH,
                     endpoint_.unixSocket.c_str());
  }
  if (!endpoint_.caFile.empty()) {
    // Syncthing's own self-signed certificate is the one trusted; it names no host.
    curl_easy_setopt(curl_, CURLOPT_CAINFO, endpoint_.caFile.c_str());
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The key goes with every request, and the Content-Type header only with a body. The list must
  // outlive curl_easy_perform, so it is freed just after.
  curl_slist* headers = curl_slist_append(nullptr, ("X-API-Key: " + endpoint_.apiKey).c_str());
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  if (std::string(method) != "GET") {
    // PUT and DELETE go as a POST whose verb is replaced, with the body given as data.
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? body->size() : 0));
    if (std::string(method) != "POST") curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
  }
  const CURLcode code = curl_easy_perform(curl_);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    reply.error = curl_easy_strerror(code);
    return reply;
  }
  // With a Unix socket and a base URL beginning with http, the status is the HTTP code of the
  // reply.
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// Only 200 counts as success here, not any 2xx.
Result<std::string> CurlSyncthing::Get(const std::string& target, long timeoutMs) {
  Reply reply = Call("GET", target, nullptr, timeoutMs);
  if (!reply.error.empty()) return Failure{"GET " + target + ": " + reply.error};
  if (reply.status != 200) {
    return Failure{"GET " + target + ": HTTP " + std::to_string(reply.status) + " " + FirstLine(reply.body)};
  }
  return std::move(reply.body);
}

// Used for configuration changes: a fixed 60 s timeout, and any 2xx status is accepted.
Status CurlSyncthing::Change(const char* method, const std::string& target, const std::string* body) {
  Reply reply = Call(method, target, body, 60000);
  const std::string call = std::string(method) + " " + target;
  if (!reply.error.empty()) return Status::Fail(call + ": " + reply.error);
  if (reply.status < 200 || reply.status > 299) {
    return Status::Fail(call + ": HTTP " + std::to_string(reply.status) + " " + FirstLine(reply.body));
  }
  return Status::Ok();
}

Result<std::string> CurlSyncthing::MyDeviceId() {
  Result<std::string> body = Get("/rest/system/status");
  if (!body) return body;
  return ParseMyId(*body);
}

Result<std::vector<FolderConfig>> CurlSyncthing::Folders() {
  Result<std::string> body = Get("/rest/config/folders");
  if (!body) return Failure{body.error()};
  return ParseFolders(*body, home_);
}

Result<std::set<std::string>> CurlSyncthing::ConnectedDevices() {
  Result<std::string> body = Get("/rest/system/connections");
  if (!body) return Failure{body.error()};
  return ParseConnections(*body);
}

// A 404 is not an error: it means the index has no entry for the name, which callers get as an
// empty optional.
Result<std::optional<FileInfo>> CurlSyncthing::File(const std::string& folder, const std::string& name) {
  const std::string target = "/rest/db/file?folder=" + Escape(folder) + "&file=" + Escape(name);
  Reply reply = Call("GET", target, nullptr, 30000);
  if (!reply.error.empty()) return Failure{"GET " + target + ": " + reply.error};
  if (reply.status == 404) return std::optional<FileInfo>();  // no such entry in the index
  if (reply.status != 200) {
    return Failure{"GET " + target + ": HTTP " + std::to_string(reply.status) + " " + FirstLine(reply.body)};
  }
  Result<FileInfo> info = ParseFile(reply.body);
  if (!info) return Failure{info.error()};
  return std::optional<FileInfo>(std::move(*info));
}

// Browsing a whole folder can be slow, hence the 120 s timeout.
Result<std::set<std::string>> CurlSyncthing::GlobalFiles(const std::string& folder) {
  Result<std::string> body = Get("/rest/db/browse?folder=" + Escape(folder), 120000);
  if (!body) return Failure{body.error()};
  return ParseBrowse(*body);
}

Result<std::set<std::string>> CurlSyncthing::Needed(const std::string& folder) {
  return NeedPages("/rest/db/need?folder=" + Escape(folder));
}

Result<std::set<std::string>> CurlSyncthing::RemoteNeeded(const std::string& folder, const std::string& device) {
  return NeedPages("/rest/db/remoteneed?folder=" + Escape(folder) + "&device=" + Escape(device));
}

// Pages are numbered from 1. Names from every page are merged into one set, so a name that shifts
// between pages while they are read is still counted only once.
Result<std::set<std::string>> CurlSyncthing::NeedPages(const std::string& target) {
  std::set<std::string> names;
  for (int page = 1; page < 10000; ++page) {
    Result<std::string> body =
        Get(target + "&page=" + std::to_string(page) + "&perpage=" + std::to_string(kNeedPageSize), 120000);
    if (!body) return Failure{body.error()};
    Result<std::vector<std::string>> part = ParseNeedPage(*body);
    if (!part) return Failure{part.error()};
    names.insert(part->begin(), part->end());
    // For example, 250000 needed names are read as pages of 100000, 100000 and 50000; the third is
    // short and ends the loop.
    if (part->size() < static_cast<size_t>(kNeedPageSize)) break;
  }
  return names;
}

Result<std::vector<std::string>> CurlSyncthing::Ignores(const std::string& folder) {
  Result<std::string> body = Get("/rest/db/ignores?folder=" + Escape(folder));
  if (!body) return Failure{body.error()};
  return ParseIgnoreLines(*body);
}

Status CurlSyncthing::SetIgnores(const std::string& folder, const std::vector<std::string>& lines) {
  const std::string target = "/rest/db/ignores?folder=" + Escape(folder);
  const std::string body = IgnoreLinesBody(lines);
  Reply reply = Call("POST", target, &body, 30000);
  if (!reply.error.empty()) return Status::Fail("POST " + target + ": " + reply.error);
  // Unlike Change, only 200 is accepted here.
  if (reply.status != 200) {
    return Status::Fail("POST " + target + ": HTTP " + std::to_string(reply.status) + " " + FirstLine(reply.body));
  }
  return Status::Ok();
}

Status CurlSyncthing::Scan(const std::string& folder, const std::string& sub) {
  std::string target = "/rest/db/scan?folder=" + Escape(folder);
  // An empty `sub` scans the whole folder; otherwise only that subpath is scanned.
  if (!sub.empty()) target += "&sub=" + Escape(sub);
  Reply reply = Call("POST", target, nullptr, 120000);
  if (!reply.error.empty()) return Status::Fail("POST " + target + ": " + reply.error);
  if (reply.status != 200) {
    return Status::Fail("POST " + target + ": HTTP " + std::to_string(reply.status) + " " + FirstLine(reply.body));
  }
  return Status::Ok();
}

Result<std::vector<FolderError>> CurlSyncthing::Errors(const std::string& folder) {
  Result<std::string> body = Get("/rest/folder/errors?folder=" + Escape(folder));
  if (!body) return Failure{body.error()};
  return ParseErrors(*body);
}

// A long poll for the listed event types after event id `since`.
Result<std::vector<Event>> CurlSyncthing::Events(std::int64_t since, int timeoutSeconds) {
  static const char* kMask =
      "LocalIndexUpdated,RemoteIndexUpdated,ItemFinished,DeviceConnected,DeviceDisconnected,FolderCompletion,"
      "FolderSummary,FolderErrors,ConfigSaved";
  Result<std::string> body = Get("/rest/events?events=" + Escape(kMask) + "&since=" + std::to_string(since) +
                                     "&timeout=" + std::to_string(timeoutSeconds),
                                 (timeoutSeconds + 30) * 1000L);
  if (!body) return Failure{body.error()};
  return ParseEvents(*body);
}

}  // namespace orvo::sync
