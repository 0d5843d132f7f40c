#include "platform/atspi/application_registry.h"

#include "platform/atspi/call_failure.h"

namespace selection_helper::atspi {
namespace {

std::string busNameOf(AtspiAccessible* object) {
  const AtspiObject* base = ATSPI_OBJECT(object);
  return base->app != nullptr && base->app->bus_name != nullptr ? base->app->bus_name : "";
}

}  // namespace

ApplicationRegistry::~ApplicationRegistry() {
  applications_.clear();
  // libatspi keeps its connection and caches until told to let go.
  if (connected_) atspi_exit();
}

bool ApplicationRegistry::connect() {
  if (connected_) return true;
  if (connectFailed_) return false;
  atspi_set_timeout(kApplicationCallTimeoutMs, kApplicationCallTimeoutMs);
  // libatspi takes the bus from this variable before asking the X server and the
  // session bus for it; an address the user set stays.
  if (!busAddress_.empty()) g_setenv("AT_SPI_BUS_ADDRESS", busAddress_.c_str(), FALSE);
  const int status = atspi_init();
  if ((status != 0 && status != 1) || atspi_get_a11y_bus() == nullptr) {
    connectFailed_ = true;
    return false;
  }
  connected_ = true;
  return true;
}

const std::vector<std::unique_ptr<Application>>& ApplicationRegistry::applications() {
  if (loaded_ || !connect()) return applications_;
  loaded_ = true;
  ObjectRef<AtspiAccessible> desktop = ObjectRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
  if (!desktop) return applications_;
  CallError error;
  const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
  for (gint i = 0; i < count; ++i) {
    ObjectRef<AtspiAccessible> root =
        ObjectRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
    if (root) add(root.get());
  }
  markSilentApplications();
  return applications_;
}

void ApplicationRegistry::markSilentApplications() {
  // libatspi reports some timed-out calls as plain empty answers, so a stopped
  // application would look like one without windows, and be waited for on
  // every call. One ping to each, all sent before any answer is awaited, finds
  // the silent ones within a single timeout.
  DBusConnection* bus = atspi_get_a11y_bus();
  if (bus == nullptr) return;
  std::vector<std::pair<Application*, DBusPendingCall*>> pending;
  for (const auto& application : applications_) {
    DBusMessage* ping = dbus_message_new_method_call(application->busName.c_str(), "/",
                                                     "org.freedesktop.DBus.Peer", "Ping");
    if (ping == nullptr) continue;
    DBusPendingCall* call = nullptr;
    if (dbus_connection_send_with_reply(bus, ping, &call, kApplicationCallTimeoutMs) && call != nullptr) {
      pending.emplace_back(application.get(), call);
    }
    dbus_message_unref(ping);
  }
  for (auto& [application, call] : pending) {
    dbus_pending_call_block(call);
    DBusMessage* reply = dbus_pending_call_steal_reply(call);
    dbus_pending_call_unref(call);
    if (reply == nullptr) {
      application->unresponsive = true;
      continue;
    }
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR &&
        dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) {
      application->unresponsive = true;
    }
    dbus_message_unref(reply);
  }
}

Application* ApplicationRegistry::add(AtspiAccessible* root) {
  const std::string busName = busNameOf(root);
  for (const auto& application : applications_) {
    if (application->busName == busName) return application.get();
  }
  auto application = std::make_unique<Application>();
  application->root = ObjectRef<AtspiAccessible>::share(root);
  application->busName = busName;
  applications_.push_back(std::move(application));
  return applications_.back().get();
}

Application* ApplicationRegistry::applicationOf(AtspiAccessible* object) {
  applications();
  const std::string busName = busNameOf(object);
  for (const auto& application : applications_) {
    if (application->busName == busName) return application.get();
  }
  CallError error;
  ObjectRef<AtspiAccessible> root =
      ObjectRef<AtspiAccessible>::adopt(atspi_accessible_get_application(object, error.out()));
  if (!root) return nullptr;
  return add(root.get());
}

std::optional<std::int32_t> ApplicationRegistry::pidOf(Application& application) {
  if (!application.pidRead) {
    application.pidRead = true;
    // Answered by the bus itself, so a stopped application cannot hold it up.
    CallError error;
    const guint pid = atspi_accessible_get_process_id(application.root.get(), error.out());
    if (!error.failed() && pid != 0) application.pid = static_cast<std::int32_t>(pid);
  }
  return application.pid;
}

const ToolkitTraits& ApplicationRegistry::traitsOf(Application& application) {
  if (!application.traits) {
    std::string name;
    if (!application.unresponsive) {
      CallError error;
      name = takeString(atspi_accessible_get_toolkit_name(application.root.get(), error.out()));
      if (error.failed()) failureCode(&application, error);
    }
    application.traits = traitsForToolkit(name);
  }
  return *application.traits;
}

AXCode ApplicationRegistry::failureCode(Application* application, const CallError& error) {
  const CallFailure failure = classifyCallFailure(error.message());
  if (failure == CallFailure::timedOut && application != nullptr) application->unresponsive = true;
  return codeForFailure(failure);
}

}  // namespace selection_helper::atspi
