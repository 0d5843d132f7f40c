// Item operations on the local file system: existence, folders, copy, move, replace,
// remove, whole-file read, atomic write, reading handles.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "../platform.h"
#include "file_descriptor.h"

namespace orvo::platform::linux_impl {

bool ItemExists(const std::string& path);  // the item itself, links not followed
Outcome CreateDirectoryWithAncestors(const std::string& path);
// Copies `from` to the new item `to`; `made` then holds the copy itself (opened as it was
// made, links not followed), so that later steps can tell it from an item put in its place.
Outcome CopyItem(const std::string& from, const std::string& to, FileDescriptor& made);
// Whether `name` holds the item open at `fd` (device and inode, links not followed): only
// then is a staged item renamed into place or deleted, never an item another program put
// under the name.
bool StillOurs(int fd, const std::string& name);
Outcome MoveItem(const std::string& from, const std::string& to);
Outcome ReplaceItem(const std::string& original, const std::string& replacement);
Outcome RemoveItem(const std::string& path);
DataResult ReadWholeFile(const std::string& path);
// A new content written beside its item under the item's temporary name, not yet in
// place. Going without being published, it takes its temporary file with it.
struct StagedFile {
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  std::string path;
  std::string temporary;  // empty once published
  FileDescriptor fd;      // the staged file, open until it goes
  FileDescriptor folder;  // the folder the item lives in, when it could be opened
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
};

// The steps of an atomic, durable write, each called while holding the exclusive
// coordination lock of `path` up to the publication: staging (which first removes the
// temporary file a killed writer of this target left beside it), the data's flush, the
// rename into place, and the flush of the folder, which makes the rename last and may be
// made once for many writes into that folder, after their locks went.
Outcome StageFile(const std::string& path, std::span<const std::uint8_t> bytes, StagedFile& out);
Outcome FlushStagedData(StagedFile& staged);
Outcome PublishStagedFile(StagedFile& staged);
Outcome FlushStagedFolder(StagedFile& staged);

// All the steps above in one; call only while holding the exclusive coordination lock of
// `path`.
Outcome WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
// Removes the temporary file a killed writer of `path` left beside it (a regular file
// under the target's temporary name); call only while holding the target's exclusive
// coordination lock.
void RemoveWriteLeftover(const std::string& path);
OpenResult OpenFileForReading(const std::string& path);

}  // namespace orvo::platform::linux_impl
