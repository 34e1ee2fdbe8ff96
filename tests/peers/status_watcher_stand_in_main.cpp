// A StatusNotifier watcher stand-in for whole-app tests, on the session bus of its environment:
// it owns org.kde.StatusNotifierWatcher, takes items' registrations and says whether a host
// (a panel that shows tray items) is registered. Usage: bml_status_watcher_stand_in host|nohost.
// Prints "ready" once it holds the name; ends when standard input closes.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// One instance lives on main's stack and is handed to the callbacks as a pointer: on_get reads
// host, the standard-input callback reads loop. It must outlive the main loop, and loop has to be
// set before that loop runs.
struct Watcher {
  bool host = false;
  GMainLoop* loop = nullptr;
};

// Serves both declared methods with the same empty reply. The argument is ignored and nothing is
// recorded, so a registration never changes what on_get reports. The reply itself still matters:
// without it the caller would wait until its own timeout.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus takes over the floating variant returned here, so nothing is unreferenced. Returning
// nullptr is the failure path and needs error set, as the last lines do.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError** error, gpointer data) {
  const auto* watcher = static_cast<Watcher*>(data);
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(watcher->host);
  }
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // A length of 0 still gives a value of the declared type, an array of strings, so clients read
  // an empty list rather than an error.
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    return g_variant_new_strv(nullptr, 0);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::string(argv[1]) != "host" && std::string(argv[1]) != "nohost")) {
    std::fprintf(stderr, "usage: %s host|nohost\n", argv[0]);
    return 2;
  }
  Watcher watcher;
  watcher.host = std::string(argv[1]) == "host";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "status watcher stand-in: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object goes up before the name is requested, so whoever sees the name finds the object
  // behind it. Calls are dispatched by the main loop: those arriving before it runs wait in the
  // queue.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    &watcher, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // Starts at 0 so that a failed call, which leaves owned null, takes the same exit as a refused
  // name and never reaches "ready".
  guint32 reply = 0;
  if (owned != nullptr) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  if (reply != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "status watcher stand-in: the name is taken\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  watcher.loop = g_main_loop_new(nullptr, FALSE);
  // Hang-up and error are watched as well as input, because a closed pipe may report only a
  // hang-up. The unary plus turns the lambda into the plain function pointer GLib takes.
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](int fd, GIOCondition, gpointer data) -> gboolean {
        char buf[256];
        // Input is read only to drain it; left unread, it would make the source fire again at
        // once. 600 waiting bytes take three rounds: 256, 256 and 88. End of file (0) or an error
        // (-1) quits the loop.
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<Watcher*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &watcher);
  g_main_loop_run(watcher.loop);
  g_main_loop_unref(watcher.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
