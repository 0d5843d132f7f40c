/* The floor for any accessibility client's start-up: asks the session bus for the
 * accessibility bus's address, connects to that bus, registers with it, and exits.
 * Prints "1" when all of that worked and "0" otherwise. */
#include <dbus/dbus.h>
#include <stdio.h>
#include <string.h>

static const int kTimeoutMs = 1500;

int main(void) {
  DBusError error;
  dbus_error_init(&error);
  int connected = 0;
  DBusConnection *session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (session) {
    DBusMessage *call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                     "org.a11y.Bus", "GetAddress");
    DBusMessage *reply =
        dbus_connection_send_with_reply_and_block(session, call, kTimeoutMs, &error);
    dbus_message_unref(call);
    const char *address = NULL;
    if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address,
                                       DBUS_TYPE_INVALID)) {
      DBusConnection *bus = dbus_connection_open_private(address, &error);
      if (bus) {
        connected = dbus_bus_register(bus, &error);
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
      }
    }
    if (reply) dbus_message_unref(reply);
    dbus_connection_close(session);
    dbus_connection_unref(session);
  }
  dbus_error_free(&error);
  printf("%d\n", connected);
  return 0;
}
