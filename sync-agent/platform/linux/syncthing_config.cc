/*
 * Reads Syncthing's config.xml to learn where its GUI and REST interface listens and which API key
 * it wants, and finds the folder that holds that file. ParseGuiConfig parses XML text that is
 * already in memory with libxml2 and walks down from configuration to gui. It checks apikey and
 * address and builds an Endpoint: either a TCP base URL, or a unix or abstract socket with a
 * localhost URL, plus a CA file when TLS is on. FindSyncthingHome reads no XML. It only tests
 * candidate folders for a regular config.xml. ParseGuiConfig opens no files and only joins `home`
 * into the CA path.
 */
#include "syncthing_config.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "orvo_icloud/platform/linux/cloud_layout.h"

namespace orvo::sync {
namespace {

namespace layout = orvo::platform::linux_impl;

// Searches only the direct children, not deeper levels, and returns the first element with that
// name. A null parent or no match gives null.
xmlNode* Child(xmlNode* parent, const char* name) {
  for (xmlNode* node = parent ? parent->children : nullptr; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) {
      return node;
    }
  }
  return nullptr;
}

// Joins all the text under the node and trims ASCII spaces, tabs and line breaks at both ends. For
// example, "  abc\n" gives "abc". A missing node, or text that is only whitespace, gives "".
std::string Text(xmlNode* node) {
  if (!node) return "";
  // xmlNodeGetContent allocates its result, so the unique_ptr frees it with xmlFree even on an
  // early return.
  std::unique_ptr<xmlChar, void (*)(void*)> content(xmlNodeGetContent(node), xmlFree);
  std::string text = content ? reinterpret_cast<const char*>(content.get()) : "";
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A missing attribute gives "", so the "true" comparison in the caller treats it as false.
std::string Attribute(xmlNode* node, const char* name) {
  std::unique_ptr<xmlChar, void (*)(void*)> value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)), xmlFree);
  return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// This checks only the character set, with brackets and '%' allowed for IPv6 literals and zones.
// It never checks that a port is present or well formed.
bool IsHostPort(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '[' || c == ']' ||
          c == '-' || c == '_' || c == '%')) {
      return false;
    }
  }
  return true;
}

bool HasConfig(const std::string& dir) {
  struct stat info {};
  return stat((dir + "/config.xml").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<Endpoint> ParseGuiConfig(const std::string& xml, const std::string& home) {
  // No network, no entity expansion, no external DTD: the file is data, not a program.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "config.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return Failure{"config.xml is not well-formed XML"};
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "configuration") != 0) {
    return Failure{"config.xml has no <configuration>"};
  }
  xmlNode* gui = Child(root, "gui");
  if (!gui) return Failure{"config.xml has no <gui> section"};
  Endpoint endpoint;
  endpoint.apiKey = Text(Child(gui, "apikey"));
  if (endpoint.apiKey.empty()) return Failure{"config.xml has no API key (<gui><apikey>)"};
  // Spaces, control characters and DEL are refused because the key is later carried in a header.
  for (char c : endpoint.apiKey) {
    if (c <= ' ' || c == 0x7f) return Failure{"config.xml's API key holds characters no header can carry"};
  }
  bool tls = Attribute(gui, "tls") == "true";
  std::string address = Text(Child(gui, "address"));
  if (address.starts_with("https://")) {
    tls = true;
    address = address.substr(8);
  } else if (address.starts_with("http://")) {
    address = address.substr(7);
  }
  const std::string scheme = tls ? "https://" : "http://";
  if (address.starts_with("unix-abstract://") || address.starts_with("unix://")) {
    const bool abstract = address.starts_with("unix-abstract://");
    endpoint.unixSocket = address.substr(abstract ? 16 : 7);
    endpoint.abstractSocket = abstract;
    if (endpoint.unixSocket.empty()) return Failure{"config.xml's GUI address names no socket"};
    endpoint.baseUrl = scheme + "localhost";
  } else {
    if (address.empty()) address = "127.0.0.1:8384";
    if (!IsHostPort(address)) return Failure{"config.xml's GUI address \"" + address + "\" is not host:port"};
    // Listening on every address: talk to this machine's loopback.
    if (address.starts_with(":")) address = "127.0.0.1" + address;
    if (address.starts_with("0.0.0.0:")) address = "127.0.0.1" + address.substr(7);
    if (address.starts_with("[::]:")) address = "[::1]" + address.substr(4);
    endpoint.baseUrl = scheme + address;
  }
  // This is set for socket addresses too, whenever TLS is on.
  if (tls) endpoint.caFile = home + "/https-cert.pem";
  return endpoint;
}

// An explicit folder skips the search and fails if it lacks config.xml. Otherwise the state
// location is tried before the config location, and the first that holds config.xml wins.
Result<std::string> FindSyncthingHome(const std::optional<std::string>& given) {
  if (given) {
    if (!HasConfig(*given)) return Failure{"no config.xml in " + *given};
    return *given;
  }
  std::optional<std::string> home = layout::HomeDirectory();
  std::vector<std::string> candidates;
  if (auto state = layout::AbsoluteVariable("XDG_STATE_HOME")) {
    candidates.push_back(*state + "/syncthing");
  } else if (home) {
    candidates.push_back(*home + "/.local/state/syncthing");
  }
  if (auto config = layout::AbsoluteVariable("XDG_CONFIG_HOME")) {
    candidates.push_back(*config + "/syncthing");
  } else if (home) {
    candidates.push_back(*home + "/.config/syncthing");
  }
  for (const std::string& candidate : candidates) {
    if (HasConfig(candidate)) return candidate;
  }
  std::string tried;
  // This builds the comma-separated list for the error message. With no home folder and neither
  // variable set, the list is empty.
  for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  return Failure{"no Syncthing config.xml found (looked in " + tried + "); pass --syncthing-home DIR"};
}

}  // namespace orvo::sync
