#include "remembered_store.h"

#include <nlohmann/json.hpp>

namespace orvo::sync {

using nlohmann::json;

std::string SerialiseMemory(const Memory& memory) {
  json folders = json::object();
  for (const auto& [folder, files] : memory) {
    json entries = json::object();
    for (const auto& [name, r] : files) {
      entries[name] = {{"inode", r.inode}, {"size", r.size}, {"mtime", r.mtimeNs},
                       {"version", r.version}, {"uploaded", r.uploaded}};
    }
    folders[folder] = std::move(entries);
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
    for (const auto& [name, entry] : files.items()) {
      if (!entry.is_object()) continue;
      try {
        Remembered r;
        r.inode = entry.at("inode").get<std::uint64_t>();
        r.size = entry.at("size").get<std::int64_t>();
        r.mtimeNs = entry.at("mtime").get<std::int64_t>();
        r.version = entry.at("version").get<std::string>();
        r.uploaded = entry.at("uploaded").get<bool>();
        memory[folder][name] = r;
      } catch (const json::exception&) {
        // A damaged entry is simply not remembered.
      }
    }
  }
  return memory;
}

}  // namespace orvo::sync
