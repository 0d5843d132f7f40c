// The applications on the accessibility bus, looked up once per run, with what
// the helper learns about each: process id, toolkit, and whether it still answers.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/object_ref.h"
#include "platform/atspi/object_references.h"
#include "platform/atspi/pending_calls.h"
#include "platform/atspi/toolkit_traits.h"
#include "platform/platform.h"

namespace selection_helper::atspi {

// How long any one call to an application may take, in milliseconds, also while
// it is starting up: a stopped application is as silent then as later.
inline constexpr int kApplicationCallTimeoutMs = 2000;

// The deadline of a round of calls sent together.
Deadline roundDeadline();

// At most this many applications and this many windows of each are looked at: a
// registry or an application can claim any number.
inline constexpr std::size_t kApplicationCap = 256;
inline constexpr std::size_t kWindowCap = 64;

// The connection the helper's own calls to applications go over: one of its own to
// the accessibility bus, so that waiting for them never runs libatspi's handlers
// (which would start libatspi's own requests to the applications in between);
// libatspi's connection when no address is known.
DBusConnection* callsBus();

// libatspi's object for a checked reference; nothing when libatspi cannot make one.
// Only after ApplicationRegistry::useLibatspi.
ObjectRef<AtspiAccessible> accessibleFor(const ObjectReference& reference);

// The object path of an object libatspi made.
std::string pathOf(AtspiAccessible* object);

struct Application {
  // Its root object's reference, as the registry lists it. No libatspi object is
  // made for it: libatspi would build its desktop then, with a call that runs its
  // handlers (and those ask every application for its whole tree).
  std::string busName;
  std::string rootPath;
  std::optional<std::int32_t> pid;
  bool pidRead = false;
  std::optional<ToolkitTraits> traits;
  // The interfaces of its objects by path, as they answered GetInterfaces: they do
  // not change while an object lives, and polls of a text ask again and again.
  std::map<std::string, std::vector<std::string>> interfaces;
  // The reply to the question for its name (its root's Name), asked with the pings.
  bool nameAsked = false;
  Message nameReply;
  // Set after a call to it timed out: a stopped or hung application is not
  // asked again, so one run waits for it at most once.
  bool unresponsive = false;
};

class ApplicationRegistry {
 public:
  // `busAddress`: the accessibility bus when already known, else empty (libatspi
  // then finds it itself). `sharedBus`: a connection to it the caller already
  // holds and keeps open for the registry's lifetime, used for the helper's own
  // calls instead of opening another; null for none.
  explicit ApplicationRegistry(std::string busAddress, DBusConnection* sharedBus = nullptr)
      : busAddress_(std::move(busAddress)), sharedBus_(sharedBus) {}
  ApplicationRegistry(const ApplicationRegistry&) = delete;
  ApplicationRegistry& operator=(const ApplicationRegistry&) = delete;
  ~ApplicationRegistry();

  // Connects to the accessibility bus on first use; false when it cannot be reached.
  // libatspi is not involved unless no bus address is known.
  bool connect();
  // Loads and starts libatspi, which only the typed write needs; false when it
  // cannot be loaded or reach the bus.
  bool useLibatspi();

  // Every application registered on the bus.
  const std::vector<std::unique_ptr<Application>>& applications();
  // The application an object belongs to.
  Application* applicationOf(const ObjectReference& object);

  std::optional<std::int32_t> pidOf(Application& application);
  const ToolkitTraits& traitsOf(Application& application);
  // The question traitsOf asks, for sending along with others, and what to make of
  // its reply; nothing to ask once the traits are known.
  Message toolkitQuestion(const Application& application) const;
  void takeToolkitAnswer(Application& application, const Message& reply);

  // The platform code for a failed call on an object of `application`; a
  // timeout marks the application as not answering.
  AXCode failureCode(Application* application, const CallError& error);

 private:
  Application* add(const ObjectReference& root);
  void markSilentApplications();

  std::string busAddress_;
  DBusConnection* sharedBus_;
  std::optional<std::optional<BusConnection>> callsConnection_;
  bool connected_ = false;
  bool connectFailed_ = false;
  bool libatspiStarted_ = false;
  bool libatspiFailed_ = false;
  bool loaded_ = false;
  std::vector<std::unique_ptr<Application>> applications_;
};

}  // namespace selection_helper::atspi
