// Where the cloud documents live on this machine and how their sync state is stored.
//
// Root: "CloudDocuments" in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share). The account is signed in while the root holds a non-empty regular
// file ".identity"; a container is the folder "<root>/<id>"; every item below a
// container is a cloud item whose sync state a sync agent keeps in extended attributes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "../platform.h"

namespace orvo::platform::linux_impl {

inline constexpr const char* kStatusAttribute = "user.cloud.status";
inline constexpr const char* kUploadedAttribute = "user.cloud.uploaded";
inline constexpr const char* kUploadErrorAttribute = "user.cloud.upload-error";
inline constexpr const char* kDownloadRequestedAttribute = "user.cloud.download-requested";

// The value of an environment variable that names an absolute path; relative values are
// ignored, as the base-directory rules say.
std::optional<std::string> AbsoluteVariable(const char* name);
// The user's home folder ($HOME, else the password database), if known.
std::optional<std::string> HomeDirectory();
std::optional<std::string> CloudRoot();

// A single safe path component: not empty, not "." or "..", no "/" and no NUL.
bool IsSafeComponent(const std::string& name);

// The path made absolute against the working folder, with "." and ".." resolved
// lexically and no trailing separator.
std::string NormalisedAbsolute(const std::string& path);
// The path made absolute, as given otherwise, without trailing separators.
std::string Absolute(const std::string& path);

// How many components `path` (normalised) lies below the root: 0 for the root itself,
// 1 for a container, 2 or more for a cloud item; nothing when it is outside.
std::optional<int> DepthBelowRoot(const std::string& normalisedPath, const std::string& root);
bool IsCloudItemPath(const std::string& path);

// Reads the sync state of a cloud item into the attributes (is-cloud-item set).
void ReadSyncState(const std::string& path, ItemAttributes& attributes);

std::optional<std::string> ContainerPath(const std::string& containerId);

// The account's token file holds at most this many bytes. Tokens are a few hundred bytes;
// the bound keeps a stray huge file from stalling the JavaScript thread, which reads it.
inline constexpr off_t kMaxIdentityTokenBytes = 64 * 1024;
// Signed in: "<root>/.identity" is a regular file of 1 to kMaxIdentityTokenBytes bytes,
// told from its metadata alone. A larger file is no token: signed out.
bool IdentityTokenPresent();
// The token's bytes, read no further than the bound; nothing when signed out.
std::optional<IdentityToken> ReadIdentityToken();

}  // namespace orvo::platform::linux_impl
