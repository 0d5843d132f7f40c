/*
 * Maps an errno met during one kind of action on a path to a Cocoa-domain error with an English
 * sentence quoting the path, usually with a POSIX-domain error carrying the raw errno underneath.
 * ErrorFromErrno picks the mapper for the action. Each mapper gives the common errno values
 * specific codes and sends the rest to that action's unknown code with Reason's text.
 */
#include "posix_errors.h"

#include <cerrno>
#include <cstring>

namespace orvo::platform::linux_impl {
namespace {

// Numeric codes of the Cocoa domain used on this platform.
enum CocoaCode : int {
  // These values are compared as Cocoa codes by whoever classifies the errors, so each must stay
  // equal to the domain's own number.
  kFileNoSuchFile = 4,
  kFileReadUnknown = 256,
  kFileReadNoPermission = 257,
  kFileReadInvalidFileName = 258,
  kFileReadNoSuchFile = 260,
  kFileReadTooLarge = 263,
  kFileWriteUnknown = 512,
  kFileWriteNoPermission = 513,
  kFileWriteInvalidFileName = 514,
  kFileWriteFileExists = 516,
  kFileWriteOutOfSpace = 640,
  kFileWriteVolumeReadOnly = 642,
};

// The path is put between double quotes as is, with no escaping of quotes inside it.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

struct Mapped {
  int code;
  std::string description;
};

// EFBIG and ENOMEM both read as too large. Any errno not listed falls to the read-unknown code
// with its reason appended, e.g. EIO gives "couldn't be read: Input/output error.".
Mapped MapRead(int e, const std::string& q) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return {kFileReadNoSuchFile, "The file " + q + " couldn't be opened because there is no such file."};
    case EACCES:
    case EPERM:
      return {kFileReadNoPermission,
              "The file " + q + " couldn't be opened because you don't have permission to view it."};
    case ENAMETOOLONG:
      return {kFileReadInvalidFileName,
              "The file " + q + " couldn't be opened because its name is too long."};
    case EFBIG:
    case ENOMEM:
      return {kFileReadTooLarge, "The file " + q + " couldn't be opened because it is too large."};
    default:
      return {kFileReadUnknown, "The file " + q + " couldn't be read: " + Reason(e) + "."};
  }
}

// `what` is "file" or "folder".
Mapped MapWrite(int e, const std::string& q, const char* what) {
  // For "/a/b", item is file "/a/b" and subject is The file "/a/b"; the permission sentence uses
  // item alone, so it reads "save the file ...".
  const std::string item = std::string(what) + " " + q;
  const std::string subject = "The " + item;
  switch (e) {
    case ENOENT:
      return {kFileNoSuchFile, subject + " couldn't be saved because its folder doesn't exist."};
    case EACCES:
    case EPERM:
      return {kFileWriteNoPermission,
              "You don't have permission to save the " + item + "."};
    case EROFS:
      return {kFileWriteVolumeReadOnly, subject + " couldn't be saved because the volume is read only."};
    case ENOSPC:
      return {kFileWriteOutOfSpace, subject + " couldn't be saved because there isn't enough space."};
    case EDQUOT:
      return {kFileWriteOutOfSpace, subject + " couldn't be saved because the disc quota is exceeded."};
    case EEXIST:
    // ENOTDIR means a component of the path is not a folder, so it counts as an item with that
    // name being in the way.
    case ENOTDIR:
      return {kFileWriteFileExists,
              subject + " couldn't be saved because an item with the same name already exists."};
    case ENAMETOOLONG:
      return {kFileWriteInvalidFileName, subject + " couldn't be saved because its name is too long."};
    default:
      return {kFileWriteUnknown, subject + " couldn't be saved: " + Reason(e) + "."};
  }
}

Mapped MapRemove(int e, const std::string& q) {
  switch (e) {
    case ENOENT:
      return {kFileNoSuchFile, q + " couldn't be removed because it doesn't exist."};
    case EACCES:
    case EPERM:
      return {kFileWriteNoPermission,
              q + " couldn't be removed because you don't have permission to access it."};
    case EROFS:
      return {kFileWriteVolumeReadOnly, q + " couldn't be removed because the volume is read only."};
    default:
      return {kFileWriteUnknown, q + " couldn't be removed: " + Reason(e) + "."};
  }
}

// ENOTEMPTY, from renaming onto a folder that has entries, counts as an existing item, like
// EEXIST.
Mapped MapMove(int e, const std::string& q) {
  switch (e) {
    case ENOENT:
      return {kFileNoSuchFile, q + " couldn't be moved because it doesn't exist."};
    case EEXIST:
    case ENOTEMPTY:
      return {kFileWriteFileExists,
              q + " couldn't be moved because an item with the same name already exists."};
    case EACCES:
    case EPERM:
      return {kFileWriteNoPermission,
              q + " couldn't be moved because you don't have permission to access it."};
    case ENOSPC:
    case EDQUOT:
      return {kFileWriteOutOfSpace, q + " couldn't be moved because there isn't enough space."};
    default:
      return {kFileWriteUnknown, q + " couldn't be moved: " + Reason(e) + "."};
  }
}

Mapped MapDownload(int e, const std::string& q) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return {kFileNoSuchFile, q + " couldn't be downloaded because it doesn't exist."};
    case EACCES:
    case EPERM:
      return {kFileWriteNoPermission,
              "The download of " + q + " couldn't be requested because you don't have permission to change it."};
    // ENOTSUP keeps the write-unknown code but gets a sentence naming missing extended-attribute
    // support as the cause.
    case ENOTSUP:
      return {kFileWriteUnknown, "The download of " + q +
                                     " couldn't be requested because its file system does not "
                                     "support extended attributes."};
    default:
      return {kFileWriteUnknown,
              "The download of " + q + " couldn't be requested: " + Reason(e) + "."};
  }
}

}  // namespace

std::string Reason(int errnum) {
  // strerrordesc_np gives English text that does not depend on the locale, or null for an errno it
  // has no text for; "error N" is used then.
  const char* text = strerrordesc_np(errnum);
  return text ? std::string(text) : "error " + std::to_string(errnum);
}

ErrorPtr PosixError(int errnum) {
  return MakeError(kPosixErrorDomain, errnum, Reason(errnum));
}

ErrorPtr ErrorFromErrno(Action action, int errnum, const std::string& path) {
  const std::string q = Quoted(path);
  Mapped mapped{};
  switch (action) {
    case Action::kRead:
      mapped = MapRead(errnum, q);
      break;
    case Action::kWrite:
      mapped = MapWrite(errnum, q, "file");
      break;
    case Action::kCreateDirectory:
      mapped = MapWrite(errnum, q, "folder");
      // EEXIST or ENOTDIR keeps MapWrite's file-exists code, but the sentence is replaced: making
      // folder "/a" where a file "/a" exists says a file of that name exists.
      if (errnum == EEXIST || errnum == ENOTDIR) {
        mapped.description = "The folder " + q +
                             " couldn't be created because a file with the same name already exists.";
      }
      break;
    case Action::kRemove:
      mapped = MapRemove(errnum, q);
      break;
    case Action::kMove:
      mapped = MapMove(errnum, q);
      break;
    case Action::kDownload:
      mapped = MapDownload(errnum, q);
      break;
    case Action::kCoordinateRead:
    case Action::kCoordinateWrite:
      // Both lock actions share one sentence for every errno; only the code differs, read-unknown
      // for the shared lock and write-unknown for the exclusive one.
      mapped = {action == Action::kCoordinateRead ? kFileReadUnknown : kFileWriteUnknown,
                "The file " + q + " couldn't be accessed because its coordination lock could not be taken: " +
                    Reason(errnum) + "."};
      break;
  }
  // A lock that cannot be taken says nothing about the item: a missing lock folder must
  // not read as a missing item (a read would give null, a removal would succeed).
  const bool hideUnderlying =
      (action == Action::kCoordinateRead || action == Action::kCoordinateWrite) &&
      (errnum == ENOENT || errnum == ENOTDIR);
  // In every other case the POSIX error sits underneath, e.g. EACCES on kRead gives code 257 over
  // POSIX code EACCES.
  return MakeError(kCocoaErrorDomain, mapped.code, std::move(mapped.description),
                   hideUnderlying ? nullptr : PosixError(errnum));
}

}  // namespace orvo::platform::linux_impl
