#include "platform/linux_desktop_platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/atspi/atspi_module.h"
#include "platform/atspi/desktop_accessibility.h"
#include "platform/atspi/library_loading.h"
#include "platform/posix_process_io.h"
#include "platform/run_deadline.h"

namespace selection_helper {
namespace {

}  // namespace

LinuxDesktopPlatform::LinuxDesktopPlatform(bool promptSwitchesOn)
    : promptSwitchesOn_(promptSwitchesOn) {}

LinuxDesktopPlatform::~LinuxDesktopPlatform() {
  // The module's platform borrows the connections, so it goes first.
  loaded_.reset();
  // The module stays mapped: libatspi and GLib keep state that outlives it.
}

Platform& LinuxDesktopPlatform::elements() {
  if (!loadTried_) {
    loadTried_ = true;
    const std::string folder = programFolder();
    if (!folder.empty()) {
      const std::string path = folder + kAtspiModuleFileName;
      // Lazily bound: the libraries only the typed write needs are loaded when it
      // runs. Where binding is forced at load (LD_BIND_NOW), they are loaded first.
      module_ = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (module_ == nullptr && atspi::loadAccessibilityLibraries()) {
        module_ = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      }
    }
    if (module_ != nullptr) {
      auto create = reinterpret_cast<CreateAtspiPlatform>(
          ::dlsym(module_, "selection_helper_create_atspi_platform"));
      // The bus the permission check found saves libatspi looking for it again, and
      // its connections save connecting again.
      if (create != nullptr) {
        loaded_.reset(create(promptSwitchesOn_ ? 1 : 0, bus_ ? bus_->address.c_str() : "",
                             bus_ ? bus_->session.raw() : nullptr, bus_ ? bus_->bus.raw() : nullptr));
      }
    }
  }
  if (loaded_) return *loaded_;
  return unavailable_;
}

bool LinuxDesktopPlatform::findBus(bool switchOn) {
  // A module already made keeps the connections it was given.
  if (loaded_) return atspi::openAccessibilityBus(switchOn).has_value();
  bus_.reset();
  if (std::optional<atspi::AccessibilityBus> bus = atspi::openAccessibilityBus(switchOn)) bus_.emplace(std::move(*bus));
  return bus_.has_value();
}

bool LinuxDesktopPlatform::isProcessTrusted() {
  return findBus(false);
}

bool LinuxDesktopPlatform::isProcessTrustedWithPrompt() {
  // Only an explicit request switches the desktop's accessibility on; the checks
  // that open capture and replace leave the desktop's settings alone.
  return findBus(promptSwitchesOn_);
}

Element LinuxDesktopPlatform::systemWideElement() { return elements().systemWideElement(); }
Element LinuxDesktopPlatform::applicationElement(std::int32_t pid) {
  return elements().applicationElement(pid);
}
AttributeRead LinuxDesktopPlatform::copyAttributeValue(const Element& element,
                                                       std::string_view attribute) {
  return elements().copyAttributeValue(element, attribute);
}
SettableAnswer LinuxDesktopPlatform::isAttributeSettable(const Element& element,
                                                         std::string_view attribute) {
  return elements().isAttributeSettable(element, attribute);
}
AXCode LinuxDesktopPlatform::setAttributeValue(const Element& element, std::string_view attribute,
                                               const std::u16string& value) {
  return elements().setAttributeValue(element, attribute, value);
}
AXCode LinuxDesktopPlatform::typeReplacement(const Element& input, const TypedReplacement& request) {
  return elements().typeReplacement(input, request);
}
std::optional<std::int32_t> LinuxDesktopPlatform::elementPid(const Element& element) {
  return elements().elementPid(element);
}
bool LinuxDesktopPlatform::sameElement(const Element& a, const Element& b) {
  return elements().sameElement(a, b);
}
std::optional<RunningApplication> LinuxDesktopPlatform::frontmostApplication() {
  return elements().frontmostApplication();
}
std::optional<RunningApplication> LinuxDesktopPlatform::runningApplication(std::int32_t pid) {
  return elements().runningApplication(pid);
}
WriteTurnState LinuxDesktopPlatform::takeWriteTurn() {
  // A run that waited keeps enough of its bound for its checks and a typed write.
  constexpr auto kWriteNeeds = std::chrono::milliseconds(2500);
  const std::chrono::steady_clock::time_point boundEnd{std::chrono::nanoseconds(selection_helper_run_bound_end())};
  const auto deadline = boundEnd - std::chrono::steady_clock::now() > kWriteNeeds
                            ? boundEnd - kWriteNeeds
                            : std::chrono::steady_clock::now();
  if (writeTurn_.state() != WriteTurnState::taken) writeTurn_ = selection_helper::takeWriteTurn(runtimeFolder(), deadline);
  return writeTurn_.state();
}

void LinuxDesktopPlatform::sleepFor(double seconds) { sleepAtLeast(seconds); }
void LinuxDesktopPlatform::writeStandardOutput(std::string_view bytes) {
  // Past the run's bound the watchdog answers and ends the process; nothing else
  // may be written then.
  if (!claimStandardOutput()) {
    for (;;) pause();
  }
  writeAllToStandardOutput(bytes);
}

}  // namespace selection_helper
