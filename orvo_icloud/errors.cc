/*
 * Maps a platform error chain to one of five addon codes and fills a failed WorkResult with it.
 * CodeForError walks from the outer error through each underlying link and returns at the first
 * link it recognises, so an outer match wins over an inner one. An empty chain, or one where no
 * link matches, gives "io". FailWith pairs that code with the error's own description.
 */
#include "errors.h"

#include <cerrno>

namespace orvo {

std::string CodeForError(const platform::ErrorPtr& error) {
  for (const platform::Error* link = error.get(); link != nullptr;) {
    if (link->domain == platform::kCocoaErrorDomain) {
      switch (link->code) {
        case 4:     // NSFileNoSuchFileError
        case 260:   // NSFileReadNoSuchFileError
          return "not_found";
        case 640:   // NSFileWriteOutOfSpaceError
        case 4354:  // NSUbiquitousFileNotUploadedDueToQuotaError
          return "quota_exceeded";
        case 4353:  // NSUbiquitousFileUnavailableError
          return "unavailable";
        case 4355:  // NSUbiquitousFileUbiquityServerNotAvailable
          return "network";
        default:
          break;
      }
    }
    if (link->domain == platform::kPosixErrorDomain) {
      // This build platform's numbers: EDQUOT differs between systems.
      if (link->code == ENOENT) return "not_found";
      if (link->code == ENOSPC || link->code == EDQUOT) return "quota_exceeded";
    }
    // Any error in the URL domain counts as network, whatever its code.
    if (link->domain == platform::kUrlErrorDomain) return "network";
    link = link->underlying.get();
  }
  return "io";
}

void FailWith(WorkResult& result, const platform::ErrorPtr& error, const char* fallbackMessage) {
  std::string code = CodeForError(error);
  // The description is cut at its first NUL byte, so nothing after an embedded NUL reaches the
  // message.
  std::string message = error ? error->description.substr(0, error->description.find('\0'))
                              : std::string(fallbackMessage);
  result.ok = false;
  result.code = std::move(code);
  result.message = std::move(message);
}

}  // namespace orvo
