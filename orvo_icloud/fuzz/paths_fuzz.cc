// Arbitrary path and container-id bytes: the path helpers never fail, a safe container id
// can never lead outside the cloud root, and error classification always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "errors.h"
#include "path_names.h"
#include "platform/linux/cloud_layout.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Builds an error chain from the bytes: each link takes a domain and a code.
orvo::platform::ErrorPtr ChainFrom(const std::uint8_t* data, std::size_t size) {
  static const char* const kDomains[] = {orvo::platform::kCocoaErrorDomain,
                                         orvo::platform::kPosixErrorDomain,
                                         orvo::platform::kUrlErrorDomain, "Other"};
  orvo::platform::ErrorPtr chain;
  for (std::size_t i = 0; i + 2 < size && i < 48; i += 3) {
    std::int64_t code = (static_cast<std::int64_t>(data[i + 1]) << 8 | data[i + 2]) - 128;
    chain = orvo::platform::MakeError(kDomains[data[i] % 4], code, "e", chain);
  }
  return chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string last = orvo::LastPathComponent(text);
  const std::string parent = orvo::DeletingLastPathComponent(text);
  Check(last == "/" || last.find('/') == std::string::npos);
  Check(parent.size() <= text.size() || parent == ".");
  orvo::AppendingPathComponent(parent, last);

  // A standardised path has no "." component, ".." only at the start of a relative
  // path, no empty component, and standardising it again changes nothing.
  const std::string standardized = orvo::StandardizedPath(text);
  Check(orvo::StandardizedPath(standardized) == standardized);
  Check(text.empty() || !standardized.empty());
  bool pastLeadingParents = false;
  const bool absolute = !standardized.empty() && standardized.front() == '/';
  for (size_t i = absolute ? 1 : 0; i < standardized.size();) {
    size_t slash = standardized.find('/', i);
    if (slash == std::string::npos) slash = standardized.size();
    const std::string_view part(standardized.data() + i, slash - i);
    Check(!part.empty() || standardized == "/");
    Check(part != "." || standardized == ".");
    if (part != "..") pastLeadingParents = true;
    Check(part != ".." || (!pastLeadingParents && !absolute));
    i = slash + 1;
  }

  using orvo::platform::linux_impl::DepthBelowRoot;
  using orvo::platform::linux_impl::IsSafeComponent;
  using orvo::platform::linux_impl::NormalisedAbsolute;
  const std::string root = "/home/u/.local/share/CloudDocuments";
  if (IsSafeComponent(text)) {
    Check(DepthBelowRoot(NormalisedAbsolute(root + "/" + text), root) == 1);
    Check(DepthBelowRoot(NormalisedAbsolute(root + "/" + text + "/item"), root) == 2);
  }
  if (text.find('\0') == std::string::npos) {
    const std::string normalised = NormalisedAbsolute(root + "/" + text);
    if (auto depth = DepthBelowRoot(normalised, root)) {
      Check(normalised == root || normalised.starts_with(root + "/"));
    }
  }

  const std::string code = orvo::CodeForError(ChainFrom(data, size));
  Check(code == "not_found" || code == "quota_exceeded" || code == "unavailable" ||
        code == "network" || code == "io");
  return 0;
}
