/*
 * Builds the tray item in one of two forms and tells callers whether a StatusNotifier host is
 * there. build_tray makes the menu and the icon, tries an indicator from a library loaded at run
 * time, and otherwise sets up a GtkStatusIcon with its own button handling. Signals carry a plain
 * Tray pointer and end in the two handlers stored there, so the Tray must outlive both menu and
 * item. The host is asked for twice in different ways: blocking while the tray is built, and
 * asynchronously through ask_status_notifier_host.
 */
#include "app/tray.h"

#include <gtk/gtk.h>
#ifdef BML_HAVE_APPINDICATOR
#include <dlfcn.h>
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <filesystem>
#include <memory>

#include "platform/session_bus.h"

namespace bml {

namespace {

platform::GObjectPtr<GdkPixbuf> transparent_icon() {
  // 32 x 32 RGBA, all 4,096 bytes zero.
  auto pixbuf = platform::adopt_ref(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
  // A new pixbuf's pixels are uninitialised, so without the fill the icon would show whatever the
  // memory held. The pointer is null when the memory could not be had; build_tray reports that.
  if (pixbuf != nullptr) gdk_pixbuf_fill(pixbuf.get(), 0x00000000);
  return pixbuf;
}

GtkWidget* build_menu(Tray* tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& [id, text] : {std::pair<const char*, const char*>{"show", "Show"},
                                 std::pair<const char*, const char*>{"quit", "Quit"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    // The id is a string literal, so the item can keep the bare pointer with no copy and no free
    // function. The "activate" handler reads it back, which lets one handler serve both items.
    g_object_set_data(G_OBJECT(item), "bml-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* t = static_cast<Tray*>(data);
                       const char* item_id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "bml-id"));
                       t->handlers.on_menu(item_id);
                     }),
                     tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

#ifdef BML_HAVE_APPINDICATOR
// The indicator library (and the menu-export libraries it pulls in) is loaded only where a
// StatusNotifier host will show the item: linked, it costs start-up time in every run.
struct IndicatorApi {
  // decltype takes the signatures from the library's header without calling the functions, so
  // nothing here needs the library at link time.
  decltype(&app_indicator_new_with_path) new_with_path = nullptr;
  decltype(&app_indicator_set_status) set_status = nullptr;
  decltype(&app_indicator_set_menu) set_menu = nullptr;
};

bool load_indicator_api(IndicatorApi& api) {
  // RTLD_NOW resolves the library's symbols at once, so an unmet dependency gives null here
  // instead of failing at a later call. The handle is not closed, because the pointers in `api`
  // and the living indicator need the code to stay loaded.
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  api.new_with_path =
      reinterpret_cast<decltype(api.new_with_path)>(dlsym(lib, "app_indicator_new_with_path"));
  api.set_status =
      reinterpret_cast<decltype(api.set_status)>(dlsym(lib, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
  return api.new_with_path != nullptr && api.set_status != nullptr && api.set_menu != nullptr;
}

// Blocks the calling thread, for up to 500 ms in the name query alone. It asks only whether the
// watcher's name has an owner, not whether a host is registered with it; an error or a timeout
// leaves `has` FALSE.
bool status_notifier_host_present() {
  if (platform::missing_session_bus()) return false;
  auto bus = platform::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus == nullptr) return false;
  platform::RefPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr));
  gboolean has = FALSE;
  if (reply != nullptr) g_variant_get(reply.get(), "(b)", &has);
  return has;
}
#endif

}  // namespace

// The answer comes after this function has returned, even when there is no bus: that case goes
// through an idle callback. `pending` passes from callback to callback, and the one that answers
// takes it into a unique_ptr, so it is called once and then freed.
void ask_status_notifier_host(std::function<void(bool)> answer) {
  using Answer = std::function<void(bool)>;
  auto* pending = new Answer(std::move(answer));
  // No bus, no host; asking GLib for one would start a bus of its own.
  if (platform::missing_session_bus()) {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Answer> owned(static_cast<Answer*>(data));
          (*owned)(false);
          return G_SOURCE_REMOVE;
        },
        pending);
    return;
  }
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) {
          std::unique_ptr<Answer> owned(static_cast<Answer*>(data));
          (*owned)(false);
          return;
        }
        // NO_AUTO_START keeps the question from launching a watcher where none runs; the call then
        // fails and the answer is false. A watcher that does not reply counts as absent after 2000
        // ms.
        g_dbus_connection_call(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                          "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
              std::unique_ptr<Answer> owned(static_cast<Answer*>(data));
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
              bool registered = false;
              if (reply != nullptr) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // The call checks only that the reply holds some variant, so the type inside is
                // tested before it is read: a string "true" gives false.
                registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                             g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
              }
              (*owned)(registered);
            },
            data);
        // Drops the reference from g_bus_get_finish; the call under way holds its own on the
        // connection.
        g_object_unref(bus);
      },
      pending);
}

Tray::~Tray() {
  // The item first: its handlers reach the menu.
  item.reset();
  if (menu != nullptr) gtk_widget_destroy(menu);
}

Result<std::unique_ptr<Tray>> build_tray(TrayHandlers handlers, const std::string& icon_dir) {
  // The Tray lives on the heap because its address is handed to the signal handlers; moving the
  // unique_ptr to the caller does not change it.
  auto tray = std::make_unique<Tray>(std::move(handlers));
  tray->menu = build_menu(tray.get());
  const auto icon = transparent_icon();
  if (tray->menu == nullptr || icon == nullptr) {
    return AppError::io("cannot build the tray menu");
  }
#ifdef BML_HAVE_APPINDICATOR
  IndicatorApi indicator_api;
  // The library is loaded only once a watcher has been found. If either test fails, control falls
  // through to the status icon below.
  if (status_notifier_host_present() && load_indicator_api(indicator_api)) {
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    // The indicator takes an icon name and a directory to look in, not pixels, so the file name
    // without ".png" must match the "tray-restore" passed below.
    const std::string file = icon_dir + "/tray-restore.png";
    gdk_pixbuf_save(icon.get(), file.c_str(), "png", nullptr, nullptr);
    AppIndicator* indicator = indicator_api.new_with_path(
        "restore", "tray-restore", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    indicator_api.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_api.set_menu(indicator, GTK_MENU(tray->menu));
    // Neither kind of item is a widget with a floating reference: the constructor's reference is
    // ours, and `item` takes it over without adding one. An indicator reports through the menu
    // only; on_icon is called just for the status icon.
    tray->item = platform::adopt_ref(G_OBJECT(indicator));
    return tray;
  }
#else
  (void)icon_dir;
#endif
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(icon.get());
  gtk_status_icon_set_name(status, "restore");
  gtk_status_icon_set_tooltip_text(status, "");
  gtk_status_icon_set_has_tooltip(status, FALSE);
  gtk_status_icon_set_visible(status, TRUE);
  // GTK sends "activate" on the primary button's press; the main window comes up on its
  // release instead. The press is taken here so that no "activate" follows it; a press that
  // asks for the menu is left to GTK, which answers it with "popup-menu".
  g_signal_connect(status, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer) -> gboolean {
                     // TRUE ends the signal here and FALSE passes it on to GTK: button 1 gives
                     // TRUE, while button 3 gives FALSE and so leads to "popup-menu".
                     return event->button == GDK_BUTTON_PRIMARY &&
                            !gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event));
                   }),
                   tray.get());
  g_signal_connect(
      status, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
        auto* t = static_cast<Tray*>(data);
        // The release of another button is reported as Other, which on_tray_icon_event ignores.
        t->handlers.on_icon(event->button == GDK_BUTTON_PRIMARY ? TrayIconEvent::LeftRelease
                                                                : TrayIconEvent::Other);
        return FALSE;
      }),
      tray.get());
  // The secondary click opens the menu, placed by the icon and grabbed with the click's own
  // button and time (a popup without them gets no grab where no window manager runs).
  g_signal_connect(status, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer data) {
                     auto* t = static_cast<Tray*>(data);
                     gtk_menu_popup(GTK_MENU(t->menu), nullptr, nullptr,
                                    gtk_status_icon_position_menu, icon, button, time);
                   }),
                   tray.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  tray->item = platform::adopt_ref(G_OBJECT(status));
  return tray;
}

}  // namespace bml
