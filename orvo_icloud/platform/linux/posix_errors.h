// Turns an errno value into the error value the logic classifies: a Cocoa-domain error
// with the POSIX error underneath, described in English with the item's path.
#pragma once

#include <string>

#include "../platform.h"

namespace orvo::platform::linux_impl {

enum class Action {
  kRead,             // opening or reading a file
  kWrite,            // creating or writing a file
  kCreateDirectory,  // making a folder
  kRemove,           // deleting an item
  kMove,             // renaming an item into place
  kDownload,         // recording a download request
  kCoordinateRead,   // taking a shared coordination lock
  kCoordinateWrite,  // taking an exclusive coordination lock
};

ErrorPtr PosixError(int errnum);
ErrorPtr ErrorFromErrno(Action action, int errnum, const std::string& path);

// Short English reason for an errno value ("No such file or directory").
std::string Reason(int errnum);

}  // namespace orvo::platform::linux_impl
