/*
 * Turns one command line into one JSON reply. dispatch chooses the command by argv[1] and returns
 * either a payload or a HelperError. handleCommand maps that error through failureFor and turns
 * any other exception into a generic failure. runHelper then writes the reply and swallows any
 * exception the write throws.
 */
#include "entry.h"

#include "accessibility_access.h"
#include "capture_selection.h"
#include "helper_error.h"
#include "replace_arguments.h"
#include "replace_selection.h"
#include "reply_records.h"
#include "reply_writer.h"

namespace selection_helper {
namespace {

Result<ReplyPayload> dispatch(std::span<const std::string> argv, Platform& platform) {
  // argv[0] is the program; the command is at index 1, and replace-selection reads its options
  // from index 2 on.
  if (argv.size() < 2) return HelperError::invalidArguments("Missing command.");
  const std::string& command = argv[1];
  if (command == "trust-status") {
    // Reads the trust state without the prompt, unlike prompt-trust.
    return ReplyPayload{TrustStatusResponse{platform.isProcessTrusted()}};
  }
  if (command == "prompt-trust") {
    return ReplyPayload{promptTrustedAccessibility(platform)};
  }
  if (command == "capture-selection") {
    Result<CaptureResponse> capture = captureSelection(platform);
    if (!capture) return std::move(capture).error();
    return ReplyPayload{std::move(*capture)};
  }
  if (command == "replace-selection") {
    Result<ArgumentMap> arguments = parseArguments(argv.subspan(2));
    if (!arguments) return std::move(arguments).error();
    Result<ReplaceResponse> replaced = replaceSelection(platform, *arguments);
    if (!replaced) return std::move(replaced).error();
    return ReplyPayload{*replaced};
  }
  return HelperError::invalidArguments("Unknown command: " + command);
}

Reply handleCommand(std::span<const std::string> argv, Platform& platform) {
  try {
    Result<ReplyPayload> payload = dispatch(argv, platform);
    // Every HelperError reaches the reply only through failureFor, so its kind decides the reply's
    // code.
    if (!payload) return failureFor(payload.error());
    return HelperSuccess(std::move(*payload));
  } catch (...) {
    // Anything that is not a HelperError (out of memory, a library failure).
    return HelperFailure("helper_error", "Unexpected quickmend helper error.");
  }
}

}  // namespace

HelperFailure failureFor(const HelperError& error) {
  // permissionRequired drops the error's own message for fixed text; invalidArguments and
  // helperError both reply "helper_error" and keep their own message.
  switch (error.kind()) {
    case HelperError::Kind::selectionUnavailable:
      return {"selection_unavailable", error.message()};
    case HelperError::Kind::permissionRequired:
      return {"permission_required",
              "Enable Accessibility access for Orvo Desktop to use quickmend."};
    case HelperError::Kind::invalidArguments:
    case HelperError::Kind::helperError:
      break;
  }
  return {"helper_error", error.message()};
}

void runHelper(std::span<const std::string> argv, Platform& platform) {
  const Reply reply = handleCommand(argv, platform);
  try {
    writeJSON(platform, reply);
  } catch (...) {
    // The reply is lost either way; the process still ends normally.
  }
}

}  // namespace selection_helper
