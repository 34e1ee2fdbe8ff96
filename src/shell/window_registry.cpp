/*
 * Builds GTK toplevels around web views, keeps their entries in the order they were added, and
 * carries out window operations on them. The two maker functions fill a heap-allocated WindowEntry
 * and hand its address to signal handlers or a download callback, so the entry itself must never
 * be copied or moved; only the owning pointer travels into the registry. Configured windows are
 * returned realized but hidden, page windows shown and already loading. The operations act on the
 * entry's raw `window`, so they need a toplevel that has not been destroyed.
 */
#include "shell/window_registry.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace bml {

namespace {

// Returning TRUE stops GTK's default answer to the close button, which would destroy the toplevel.
// `on_close` is looked up at each close, so it may be set after the window is made; when set, it
// also decides whether the window is hidden at all.
gboolean hide_on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->on_close) {
    entry->on_close(*entry);
  } else {
    gtk_widget_hide(widget);
  }
  return TRUE;
}

void set_min_size(GtkWindow* w, int min_width, int min_height) {
  GdkGeometry geometry{};
  geometry.min_width = min_width;
  geometry.min_height = min_height;
  // Only the minimum size is flagged, so GTK ignores the other, zeroed fields of the geometry.
  gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Gives a see-through window the visual and page backdrop the screen allows now. Where the page
// is transparent, the view's software rendering does not clear what it drew there before; a
// screen without a compositing manager shows a window's colour channels as they are, so old text
// stayed visible under the new. The window is see-through only while the screen is composited
// and opaque, the page on a backdrop, otherwise. GTK takes a window's visual when it is realized,
// so a realized one is made again with the new visual, where it was, as large, and shown or
// hidden as it was. (Made see-through again, the view keeps the backdrop it drew until its size
// changes.)
void match_compositing(WindowEntry& entry) {
  GtkWidget* win = entry.window;
  GdkScreen* screen = gtk_widget_get_screen(win);
  // Null covers both an uncomposited screen and a composited one without an RGBA visual; either
  // way the system visual is used and the page gets its backdrop.
  GdkVisual* rgba = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
  GdkVisual* visual = rgba != nullptr ? rgba : gdk_screen_get_system_visual(screen);
  // Comes before the early return, because the window may already have the right visual while the
  // view has not yet been told.
  entry.view->set_see_through(rgba != nullptr);
  if (gtk_widget_get_visual(win) == visual) return;
  if (!gtk_widget_get_realized(win)) {
    gtk_widget_set_visual(win, visual);
    return;
  }
  GtkWindow* gw = GTK_WINDOW(win);
  int x = 0, y = 0, width = 0, height = 0;
  // Position, size and visibility are read before hiding and unrealizing, which destroys the
  // GdkWindow; they are put back once the new one exists.
  gtk_window_get_position(gw, &x, &y);
  gtk_window_get_size(gw, &width, &height);
  const bool shown = gtk_widget_get_visible(win);
  gtk_widget_hide(win);
  gtk_widget_unrealize(win);
  gtk_widget_set_visual(win, visual);
  gtk_widget_realize(win);
  gtk_window_resize(gw, width, height);
  gtk_window_move(gw, x, y);
  if (shown) gtk_widget_show(win);
}

}  // namespace

WindowEntry& WindowRegistry::add(std::unique_ptr<WindowEntry> entry) {
  windows_.push_back(std::move(entry));
  // Refers to the entry on the heap, so it stays valid when the vector grows, until `forget` drops
  // the entry.
  return *windows_.back();
}

void WindowRegistry::forget(GtkWidget* window) {
  // Out of the list first, then gone: the entry's handlers may run during its own teardown.
  std::vector<std::unique_ptr<WindowEntry>> gone;
  for (auto& w : windows_) {
    // Moving out leaves a null slot, erased below; the entry is destroyed with `gone` on return,
    // when `find` can no longer reach it.
    if (w->window == window) gone.push_back(std::move(w));
  }
  std::erase_if(windows_, [](const auto& w) { return w == nullptr; });
}

// `add` does not check labels, so of two entries with the same label the one added first is found.
WindowEntry* WindowRegistry::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label);
  return out;
}

// `fn` runs inside the loop over `windows_`, so it must not add or forget a window, which would
// invalidate the iteration.
void WindowRegistry::for_each_bridged(const std::function<void(const std::string&, WebView&)>& fn) {
  for (auto& w : windows_) {
    if (w->bridged && w->view) fn(w->label, *w->view);
  }
}

std::unique_ptr<WindowEntry> make_app_window(const WindowConfig& config,
                                             std::unique_ptr<WebView> view) {
  auto entry = std::make_unique<WindowEntry>();
  entry->label = config.label;
  entry->bridged = true;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  set_min_size(gw, config.min_width, config.min_height);
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_focus_on_map(gw, config.focus);
  entry->signals.push_back(
      connect_signal(win, "delete-event", G_CALLBACK(hide_on_delete), entry.get()));
  gtk_container_add(GTK_CONTAINER(win), view->widget());
  // Shown here because show_window shows the toplevel alone, not its children.
  gtk_widget_show(view->widget());
  entry->window = win;
  entry->view = std::move(view);
  if (config.transparent) {
    gtk_widget_set_app_paintable(win, TRUE);
    // Needs `window` and `view` already set in the entry. The toplevel is not realized yet, so the
    // visual is simply set, without remaking the window.
    match_compositing(*entry);
    entry->signals.push_back(connect_signal(gtk_widget_get_screen(win), "composited-changed",
                                            G_CALLBACK(+[](GdkScreen*, gpointer data) {
                                              match_compositing(*static_cast<WindowEntry*>(data));
                                            }),
                                            entry.get()));
  }
  // Creates the GdkWindow while the toplevel stays hidden, so current_monitor_of has something to
  // ask about before the first show. It must follow the choice of visual, which is fixed at this
  // point.
  gtk_widget_realize(win);
  return entry;
}

std::unique_ptr<WindowEntry> make_page_window(const PageWindowSpec& spec,
                                              std::unique_ptr<WebView> view) {
  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->bridged = false;  // outside pages get neither the bridge nor any event
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
  set_min_size(GTK_WINDOW(win), spec.min_width, spec.min_height);
  gtk_container_add(GTK_CONTAINER(win), view->widget());
  entry->window = win;
  entry->view = std::move(view);
  if (spec.on_download) {
    entry->view->on_download_finished(
        [e = entry.get(), fn = spec.on_download](const DownloadOutcome& o) { fn(*e, o); });
  }
  // Loading starts after the download callback is set, so a download the page starts at once is
  // still reported.
  entry->view->load(spec.url);
  gtk_widget_show_all(win);
  return entry;
}

void show_window(WindowEntry& w) {
  gtk_widget_show(w.window);
}
void hide_window(WindowEntry& w) {
  gtk_widget_hide(w.window);
}
void focus_window(WindowEntry& w) {
  // Presenting also shows a hidden window and can restore an iconified one.
  gtk_window_present(GTK_WINDOW(w.window));
}
void unminimize_window(WindowEntry& w) {
  gtk_window_deiconify(GTK_WINDOW(w.window));
}
void minimize_window(WindowEntry& w) {
  gtk_window_iconify(GTK_WINDOW(w.window));
}

void add_window_shortcut(WindowEntry& w, const char* accelerator, std::function<void()> fn) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator, &key, &mods);
  // The parser leaves the key at 0 when it cannot read the accelerator; no shortcut is added then
  // and `fn` is dropped.
  if (key == 0) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  using Fn = std::function<void()>;
  // The closure owns the heap copy of `fn` and deletes it when it is finalized. Returning TRUE
  // marks the key press as handled. Each call makes a group of its own, so a window can take
  // several shortcuts.
  GClosure* closure = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return TRUE;
      }),
      new Fn(std::move(fn)), [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); });
  gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
  gtk_window_add_accel_group(GTK_WINDOW(w.window), group);
  g_object_unref(group);  // the window keeps it
}

void destroy_window(WindowEntry& w) {
  gtk_widget_destroy(w.window);
}
bool window_visible(const WindowEntry& w) {
  return gtk_widget_get_visible(w.window);
}

bool window_minimized(const WindowEntry& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // A window that is not realized has no GdkWindow and counts as not minimized.
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void set_window_title(WindowEntry& w, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
}

void set_window_frame(WindowEntry& w, int x, int y, int width, int height) {
  // GTK rejects sizes below 1, so a request for 0 by -5 becomes 1 by 1.
  gtk_window_resize(GTK_WINDOW(w.window), std::max(width, 1), std::max(height, 1));
  gtk_window_move(GTK_WINDOW(w.window), x, y);
}

namespace {

MonitorRect rect_of(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  const char* model = gdk_monitor_get_model(monitor);
  // The geometry is already in logical pixels: a 3840 by 2160 monitor at scale 2 gives 1920 by
  // 1080 with scale 2.0. The model may be null, which a std::string cannot be built from.
  return {g.x,
          g.y,
          g.width,
          g.height,
          static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
          model != nullptr ? model : ""};
}

}  // namespace

std::optional<MonitorRect> current_monitor_of(const WindowEntry& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk);
  if (monitor == nullptr) return std::nullopt;
  return rect_of(monitor);
}

std::optional<MonitorRect> primary_monitor_of(const WindowEntry& w) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(w.window));
  if (monitor == nullptr) return std::nullopt;
  return rect_of(monitor);
}

// Tries the window's own monitor, the primary one, then the display's first. With no monitor at
// all the result is 0 by 0 at scale 1.0, so callers must not divide by its size unchecked.
MonitorRect monitor_of(const WindowEntry& w) {
  if (auto current = current_monitor_of(w)) return *current;
  if (auto primary = primary_monitor_of(w)) return *primary;
  GdkMonitor* first = gdk_display_get_monitor(gtk_widget_get_display(w.window), 0);
  return first != nullptr ? rect_of(first) : MonitorRect{};
}

}  // namespace bml
