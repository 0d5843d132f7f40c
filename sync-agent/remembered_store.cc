#include "remembered_store.h"

#include <nlohmann/json.hpp>

#include "name_text.h"

namespace orvo::sync {

using nlohmann::json;

namespace {

// JSON holds only UTF-8 text. A name that is not is written as NUL and its bytes in hex:
// no file name holds a NUL, so the two spellings never meet, and names that are text
// stay as they were written before.
std::string KeyOfName(const std::string& name) {
  if (IsValidUtf8(name)) return name;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key(1, '\0');
  for (unsigned char c : name) {
    key.push_back(kDigits[c >> 4]);
    key.push_back(kDigits[c & 15]);
  }
  return key;
}

std::optional<std::string> NameOfKey(const std::string& key) {
  if (key.empty() || key[0] != '\0') return key;
  if (key.size() % 2 == 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string name;
  for (size_t i = 1; i < key.size(); i += 2) {
    const int high = digit(key[i]), low = digit(key[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    name.push_back(static_cast<char>(high * 16 + low));
  }
  return name;
}

}  // namespace

std::string SerialiseMemory(const Memory& memory) {
  json folders = json::object();
  for (const auto& [folder, files] : memory) {
    json entries = json::object();
    for (const auto& [name, r] : files) {
      entries[KeyOfName(name)] = {{"inode", r.inode}, {"size", r.size}, {"mtime", r.mtimeNs},
                       {"version", r.version}, {"uploaded", r.uploaded}};
    }
    folders[KeyOfName(folder)] = std::move(entries);
  }
  return json{{"format", 1}, {"folders", std::move(folders)}}.dump();
}

Memory ParseMemory(const std::optional<std::string>& bytes) {
  Memory memory;
  if (!bytes) return memory;
  json value = json::parse(*bytes, nullptr, false);
  if (!value.is_object() || value.value("format", 0) != 1 || !value.contains("folders") ||
      !value["folders"].is_object()) {
    return memory;
  }
  for (const auto& [folder, files] : value["folders"].items()) {
    if (!files.is_object()) continue;
    const std::optional<std::string> folderId = NameOfKey(folder);
    for (const auto& [key, entry] : files.items()) {
      const std::optional<std::string> name = NameOfKey(key);
      if (!entry.is_object() || !name || !folderId) continue;
      try {
        Remembered r;
        r.inode = entry.at("inode").get<std::uint64_t>();
        r.size = entry.at("size").get<std::int64_t>();
        r.mtimeNs = entry.at("mtime").get<std::int64_t>();
        r.version = entry.at("version").get<std::string>();
        r.uploaded = entry.at("uploaded").get<bool>();
        memory[*folderId][*name] = r;
      } catch (const json::exception&) {
        // A damaged entry is simply not remembered.
      }
    }
  }
  return memory;
}

}  // namespace orvo::sync
