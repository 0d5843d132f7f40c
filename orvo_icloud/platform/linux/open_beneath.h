// Opening a path below a folder that is already open, without passing any link on the
// way and without leaving the folder ("..", an absolute path): a folder renamed away and
// replaced by a link is then never entered, whichever folder on the path was swapped.
#pragma once

#include <string>

#include "file_descriptor.h"

namespace orvo::platform::linux_impl {

// `below` is relative to the open folder `top`; `flags` are open(2)'s (O_CLOEXEC is
// added). The last component is not followed either. Fails with errno set.
FileDescriptor OpenBeneath(int top, const std::string& below, int flags);

}  // namespace orvo::platform::linux_impl
