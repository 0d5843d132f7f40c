#include "platform/atspi/application_registry.h"

#include <dlfcn.h>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/child_lists.h"
#include "platform/atspi/direct_calls.h"
#include "platform/atspi/library_loading.h"


namespace selection_helper::atspi {
namespace {

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

DBusConnection* helperCallsBus = nullptr;
bool libatspiRunning = false;

}  // namespace

DBusConnection* callsBus() {
  if (helperCallsBus != nullptr) return helperCallsBus;
  return libatspiRunning ? atspi_get_a11y_bus() : nullptr;
}

Deadline roundDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(kApplicationCallTimeoutMs);
}

ObjectRef<AtspiAccessible> accessibleFor(const ObjectReference& reference) {
  // libatspi's own reader of an object reference, exported but not in its headers. It
  // is the only way to give libatspi a reference the helper checked itself; without
  // it no object is made from a reference. Looked up once libatspi is loaded.
  using Consume = AtspiAccessible* (*)(DBusMessageIter*);
  static Consume consume = nullptr;
  if (consume == nullptr && libatspiRunning) {
    consume = reinterpret_cast<Consume>(::dlsym(RTLD_DEFAULT, "_atspi_dbus_consume_accessible"));
  }
  if (consume == nullptr || !dbus_validate_bus_name(reference.busName.c_str(), nullptr) ||
      !dbus_validate_path(reference.path.c_str(), nullptr)) {
    return {};
  }
  Message holder(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  if (!holder) return {};
  DBusMessageIter append;
  DBusMessageIter fields;
  dbus_message_iter_init_append(holder.get(), &append);
  const char* name = reference.busName.c_str();
  const char* path = reference.path.c_str();
  if (!dbus_message_iter_open_container(&append, DBUS_TYPE_STRUCT, nullptr, &fields) ||
      !dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &name) ||
      !dbus_message_iter_append_basic(&fields, DBUS_TYPE_OBJECT_PATH, &path) ||
      !dbus_message_iter_close_container(&append, &fields)) {
    return {};
  }
  DBusMessageIter read;
  if (!dbus_message_iter_init(holder.get(), &read)) return {};
  return ObjectRef<AtspiAccessible>::adopt(consume(&read));
}

std::string pathOf(AtspiAccessible* object) {
  const char* path = object != nullptr ? ATSPI_OBJECT(object)->path : nullptr;
  return path != nullptr ? path : "";
}

ApplicationRegistry::~ApplicationRegistry() {
  applications_.clear();
  helperCallsBus = nullptr;
  callsConnection_.reset();
  // libatspi keeps its connection and caches until told to let go.
  if (libatspiStarted_) {
    libatspiRunning = false;
    atspi_exit();
  }
}

bool ApplicationRegistry::connect() {
  if (connected_) return true;
  if (connectFailed_) return false;
  if (sharedBus_ != nullptr) {
    helperCallsBus = sharedBus_;
  } else if (!busAddress_.empty()) {
    callsConnection_.emplace(BusConnection::open(busAddress_));
    if (*callsConnection_) helperCallsBus = (*callsConnection_)->raw();
  }
  // Without a bus of its own the helper goes over libatspi's, which finds the bus
  // itself (from the X server or the session bus).
  if (helperCallsBus == nullptr && !useLibatspi()) {
    connectFailed_ = true;
    return false;
  }
  connected_ = true;
  return true;
}

bool ApplicationRegistry::useLibatspi() {
  if (libatspiStarted_) return true;
  if (libatspiFailed_ || !loadAccessibilityLibraries()) {
    libatspiFailed_ = true;
    return false;
  }
  // libatspi and GLib report trouble on standard error; the helper's only channel
  // is its reply, so their messages are dropped.
  g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                        nullptr, nullptr);
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  atspi_set_timeout(kApplicationCallTimeoutMs, kApplicationCallTimeoutMs);
  // libatspi takes the bus from this variable before asking the X server and the
  // session bus for it; an address the user set stays.
  if (!busAddress_.empty()) g_setenv("AT_SPI_BUS_ADDRESS", busAddress_.c_str(), FALSE);
  const int status = atspi_init();
  if ((status != 0 && status != 1) || atspi_get_a11y_bus() == nullptr) {
    libatspiFailed_ = true;
    return false;
  }
  libatspiStarted_ = true;
  libatspiRunning = true;
  return true;
}

const std::vector<std::unique_ptr<Application>>& ApplicationRegistry::applications() {
  if (loaded_ || !connect()) return applications_;
  loaded_ = true;
  // The registry's list, read and checked here: libatspi would hand a bogus name
  // that an application registered with straight to libdbus.
  const std::vector<ChildList> listed = childListsBefore(
      callsBus(), {ObjectReference{"org.a11y.atspi.Registry", kRootPath}}, true, kApplicationCap,
      roundDeadline());
  for (const IndexedReference& child : listed[0].children) {
    if (dbus_validate_bus_name(child.reference.busName.c_str(), nullptr) &&
        dbus_validate_path(child.reference.path.c_str(), nullptr)) {
      add(child.reference);
    }
  }
  markSilentApplications();
  return applications_;
}

namespace {

// The process id behind a bus name, as the bus itself knows it.
Message processIdQuestion(const std::string& busName) {
  Message call = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID");
  const char* name = busName.c_str();
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) call.reset();
  return call;
}

void takeProcessId(Application& application, const Message& reply) {
  application.pidRead = true;
  if (const std::optional<std::uint32_t> pid = uint32In(reply); pid && *pid != 0) {
    application.pid = static_cast<std::int32_t>(*pid);
  }
}

}  // namespace

void ApplicationRegistry::markSilentApplications() {
  // libatspi reports some timed-out calls as plain empty answers, so a stopped
  // application would look like one without windows, and be waited for on
  // every call. One ping to each, all sent before any answer is awaited, finds
  // the silent ones within a single timeout. Each one's process id goes in the
  // same round (the bus answers it, so a stopped application cannot hold it up),
  // and its name, which a run asks of the application it is about, and the count of
  // its windows, which a run reads next.
  DBusConnection* bus = callsBus();
  if (bus == nullptr) return;
  std::vector<Message> calls;
  for (const auto& application : applications_) {
    calls.push_back(methodCall(application->busName, "/", DBUS_INTERFACE_PEER, "Ping"));
  }
  for (const auto& application : applications_) calls.push_back(processIdQuestion(application->busName));
  for (const auto& application : applications_) {
    calls.push_back(propertyCall(application->busName, application->rootPath, kAccessibleInterface, "Name"));
  }
  for (const auto& application : applications_) {
    calls.push_back(propertyCall(application->busName, application->rootPath, kAccessibleInterface, "ChildCount"));
  }
  std::vector<Message> replies = callAllBefore(bus, calls, roundDeadline());
  const std::size_t count = applications_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!replies[i]) applications_[i]->unresponsive = true;
    takeProcessId(*applications_[i], replies[count + i]);
    applications_[i]->nameAsked = true;
    applications_[i]->nameReply = std::move(replies[2 * count + i]);
    applications_[i]->windowCountReply = std::move(replies[3 * count + i]);
  }
}

Application* ApplicationRegistry::add(const ObjectReference& root) {
  const std::string& busName = root.busName;
  for (const auto& application : applications_) {
    if (application->busName == busName) return application.get();
  }
  auto application = std::make_unique<Application>();
  application->busName = busName;
  application->rootPath = root.path;
  applications_.push_back(std::move(application));
  return applications_.back().get();
}

Application* ApplicationRegistry::applicationOf(const ObjectReference& object) {
  applications();
  const std::string& busName = object.busName;
  for (const auto& application : applications_) {
    if (application->busName == busName) return application.get();
  }
  // Every object the helper holds came from an application it listed; asking an
  // object for its application would take a reference from it unchecked.
  return nullptr;
}

std::optional<std::int32_t> ApplicationRegistry::pidOf(Application& application) {
  // Normally read with the pings; asked here only for an application added since.
  if (!application.pidRead) {
    std::vector<Message> calls;
    calls.push_back(processIdQuestion(application.busName));
    takeProcessId(application, askTogether(std::move(calls))[0]);
  }
  return application.pid;
}

Message ApplicationRegistry::toolkitQuestion(const Application& application) const {
  if (application.traits || application.unresponsive) return Message();
  return propertyCall(application.busName, application.rootPath, kApplicationInterface, "ToolkitName");
}

void ApplicationRegistry::takeToolkitAnswer(Application& application, const Message& reply) {
  if (application.traits) return;
  std::string name;
  if (!application.unresponsive && replyCode(application, reply) == kAXSuccess) {
    name = stringIn(reply).value_or("");
  }
  application.traits = traitsForToolkit(name);
}

const ToolkitTraits& ApplicationRegistry::traitsOf(Application& application) {
  if (!application.traits) {
    std::vector<Message> calls;
    calls.push_back(toolkitQuestion(application));
    const bool asked = static_cast<bool>(calls[0]);
    const Message reply = asked ? std::move(askTogether(std::move(calls))[0]) : Message();
    if (asked) {
      takeToolkitAnswer(application, reply);
    } else {
      application.traits = traitsForToolkit("");
    }
  }
  return *application.traits;
}

AXCode ApplicationRegistry::failureCode(Application* application, const CallError& error) {
  const CallFailure failure = classifyCallFailure(error.message());
  if (failure == CallFailure::timedOut && application != nullptr) application->unresponsive = true;
  return codeForFailure(failure);
}

}  // namespace selection_helper::atspi
