// list: a flat picture of every file below a folder, with size and sync state.
#include <unicode/utf8.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "path_names.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

struct ListEntry {
  std::string path;
  double size = 0;
  bool downloaded = true;
  bool uploaded = false;
  std::string uploadError;
};

constexpr std::string_view kPlaceholderSuffix = ".icloud";

// A JavaScript string holds only valid UTF-8 paths exactly: other bytes would come back
// as U+FFFD, and the listed path would name no item, or two items at once.
bool IsValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  if (static_cast<size_t>(length) != text.size()) return false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool IsPlaceholderName(const std::string& name) {
  return name.size() >= 9 && name.front() == '.' && name.ends_with(kPlaceholderSuffix);
}

ListEntry EntryForItem(const platform::WalkItem& item) {
  const platform::ItemAttributes& a = item.attributes;
  const bool cloudItem = a.isCloudItem.value_or(false);
  ListEntry entry;
  entry.path = item.path.substr(0, item.path.find('\0'));
  entry.size = a.size.value_or(0);
  entry.downloaded = !(cloudItem && a.downloadStatus) ||
                     *a.downloadStatus == platform::DownloadStatus::kCurrent;
  entry.uploaded = cloudItem && a.isUploaded.value_or(false);
  if (cloudItem && a.uploadError) {
    entry.uploadError =
        CodeForError(a.uploadError) == "quota_exceeded" ? "quota_exceeded" : "network";
  }
  return entry;
}

napi_value EntriesToArray(napi_env env, const std::vector<ListEntry>& entries) {
  napi_value array = nullptr;
  napi_create_array_with_length(env, entries.size(), &array);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& entry = entries[i];
    napi_value object = nullptr;
    napi_create_object(env, &object);
    napi_value value = nullptr;
    napi_create_string_utf8(env, entry.path.data(), entry.path.size(), &value);
    napi_set_named_property(env, object, "path", value);
    napi_create_double(env, entry.size, &value);
    napi_set_named_property(env, object, "size", value);
    napi_get_boolean(env, entry.downloaded, &value);
    napi_set_named_property(env, object, "downloaded", value);
    napi_get_boolean(env, entry.uploaded, &value);
    napi_set_named_property(env, object, "uploaded", value);
    if (!entry.uploadError.empty()) {
      napi_create_string_utf8(env, entry.uploadError.data(), entry.uploadError.size(), &value);
      napi_set_named_property(env, object, "uploadError", value);
    }
    napi_set_element(env, array, static_cast<uint32_t>(i), object);
  }
  return array;
}

void ListWork(const std::string& dir, WorkResult& result) {
  const std::string url = FileUrl(dir);
  auto entries = std::make_shared<std::vector<ListEntry>>();
  if (Exists(url)) {
    // A placeholder whose path also holds a real file (the agent or a writer that does not
    // take part in the lock protocol may leave both for a moment) is left out: one path,
    // one entry, the real one.
    std::unordered_set<std::string> realPaths;
    std::vector<size_t> placeholders;
    platform::Current().Walk(url, [&](platform::WalkItem&& item) {
      if (item.attributes.isDirectory.value_or(false)) return;
      if (!IsValidUtf8(item.path)) return;  // left out: no JavaScript string names it
      const std::string name = LastPathComponent(item.path);
      if (!IsPlaceholderName(name)) realPaths.insert(item.path.substr(0, item.path.find('\0')));
      if (IsPlaceholderName(name)) {
        ListEntry entry;
        entry.path = AppendingPathComponent(DeletingLastPathComponent(item.path),
                                            name.substr(1, name.size() - 1 - kPlaceholderSuffix.size()));
        entry.path = entry.path.substr(0, entry.path.find('\0'));
        entry.downloaded = false;
        entry.uploaded = true;
        placeholders.push_back(entries->size());
        entries->push_back(std::move(entry));
        return;
      }
      if (!name.empty() && name.front() == '.') return;
      entries->push_back(EntryForItem(item));
    });
    if (!placeholders.empty()) {
      std::vector<bool> drop(entries->size(), false);
      for (size_t index : placeholders) drop[index] = realPaths.contains((*entries)[index].path);
      size_t kept = 0;
      for (size_t i = 0; i < entries->size(); ++i) {
        if (drop[i]) continue;
        if (kept != i) (*entries)[kept] = std::move((*entries)[i]);
        ++kept;
      }
      entries->resize(kept);
    }
  }
  result.resolve = [entries](napi_env env) { return EntriesToArray(env, *entries); };
}

}  // namespace

napi_value List(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "dir", "orvoICloud.list", ListWork);
}

}  // namespace orvo
