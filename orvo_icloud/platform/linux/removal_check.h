// Whether an item could be deleted whole, decided before anything is deleted, so that a
// removal or a replacement that cannot finish fails with nothing gone.
#pragma once

#include <string>

namespace orvo::platform::linux_impl {

// 0 when every part of the item (a folder with everything in it; a link as a link) can
// be deleted by this process, else the errno that deleting would meet first: EPERM for
// an immutable or append-only item or folder, EACCES for a folder this process may not
// change (folders of its own count as changeable: the deletion makes them writable),
// EBUSY for a mount point or "/". Folders this process owns but cannot open are taken as
// deletable. Keeps at most three descriptors open, however deep the tree.
int CheckRemovable(const std::string& path);

}  // namespace orvo::platform::linux_impl
