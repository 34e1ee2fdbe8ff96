/*
 * Runs the GTK application: its main loop, its windows and the wiring between web views, the
 * command bridge and the event hub. The constructor sets up GTK and the view factory, and run
 * starts the loop, whose first task creates the configured windows and then calls the setup hook.
 * Each app window is fully wired before its page is handed to the startup loads. Exit goes through
 * the hub, so the exit callback and the quit happen as one queued step, and run then returns the
 * code.
 */
#include "shell/shell.h"

#include <gtk/gtk.h>

#include <unistd.h>
#include <cstdio>

#include "shell/bridge_script.h"
#include "shell/navigation_policy.h"

namespace bml {

// Members are initialized in the order the class declares them, so hooks_ has to precede bridge_
// and startup_loads_, which use it. The bridge copies context_, because the context parameter has
// been moved from by then. Several callbacks keep this, so a Shell must stay at one address.
Shell::Shell(std::shared_ptr<const AppContext> context, ShellOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      hooks_(make_test_hooks(options_.automation)),
      hub_([this](const auto& fn) { windows_.for_each_bridged(fn); }),
      bridge_([ctx = context_](
                  std::string_view window, std::string_view service,
                  std::string_view command) { return ctx->is_granted(window, service, command); },
              [this](std::function<void()> fn) { hub_.in_order(std::move(fn)); }, *hooks_),
      startup_loads_(*hooks_) {
  // From here on the option holds what the hooks allow, not what the caller asked for;
  // create_window reads it for each view.
  options_.automation = hooks_->allows_automation();
  g_set_prgname(options_.program_name.c_str());
  // How the desktop names the program (task switcher, WM_CLASS), which windows without a
  // title of their own would otherwise leave unnamed.
  if (!options_.product_name.empty()) {
    g_set_application_name(options_.product_name.c_str());
    gdk_set_program_class(options_.product_name.c_str());
  }
  gtk_init(nullptr, nullptr);
  views_ = std::make_unique<WebKitViews>(context_, options_.data_dir, options_.cache_dir);
  // Passed as a lookup because no window exists yet. It gives null until a window labelled "main"
  // has been created.
  hooks_->prepare(*views_, [this]() -> WebView* {
    WindowEntry* main = window("main");
    return main != nullptr ? main->view.get() : nullptr;
  });
}

Shell::~Shell() = default;

void Shell::set_invoke_handler(std::function<bool(CommandRequest&)> handler) {
  bridge_.set_command_handler(std::move(handler));
}

void Shell::set_setup_hook(std::function<Status(Shell&)> hook) {
  // Called from the first task in run, so it must be set before the loop starts.
  setup_hook_ = std::move(hook);
}

void Shell::set_exit_callback(std::function<void()> on_exit) {
  on_exit_ = std::move(on_exit);
}

int Shell::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<Shell*>(self);
        // Comes before the setup hook, so the hook can already find the configured windows.
        shell->create_configured_windows();
        // The dark theme goes on once the first page is loading: switching it reloads the
        // theme, tens of milliseconds that would otherwise hold back the web process's start.
        // The windows are still hidden, so none is ever seen in the light theme.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);
        if (shell->setup_hook_) {
          Status st = shell->setup_hook_(*shell);
          if (!st.ok()) {
            const std::string& product = shell->options_.product_name;
            std::fprintf(stderr,
                         "error while building %s: Failed to setup app: error encountered during "
                         "setup hook: %s\n",
                         product.empty() ? "the application" : product.c_str(),
                         st.error().message().c_str());
            // _exit below does not flush stdio and does not run the exit callback.
            std::fflush(stderr);
            _exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Blocks until the task queued by exit calls gtk_main_quit, after exit_code_ has been set.
  gtk_main();
  return exit_code_;
}

void Shell::exit(int code) {
  hub_.post([this, code] {
    // The first exit wins: exit(2) followed by exit(0) returns 2 from run, and the exit callback
    // runs once.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (on_exit_) on_exit_();
    gtk_main_quit();
  });
}

void Shell::set_capture_hidden(std::string_view label, bool hidden) {
  // An unknown label is ignored.
  if (WindowEntry* w = window(label)) set_capture_hidden(*w, hidden);
}

void Shell::create_configured_windows() {
  for (const auto& config : context_->windows()) create_window(config);
}

WindowEntry& Shell::create_window(const WindowConfig& config) {
  // Read before this window is added, so null means that this is the first one. That choice
  // decides below whether its page leads the startup loads or joins them.
  WindowEntry* first = windows_.first();
  auto view =
      views_->create_app_view(first != nullptr ? first->view.get() : nullptr, options_.automation);
  // The script, bridge and navigation policy go on before the page's address is handed over, so
  // the page cannot start without them.
  view->add_start_script(bridge_script(config.label));
  bridge_.attach(*view, config.label);
  view->set_navigation_policy([this](const NavigationRequest& request) {
    // open_external_ is read at each navigation, so an opener set after the window was made still
    // applies.
    return decide_app_navigation(request, open_external_);
  });
  WindowEntry& entry = windows_.add(make_app_window(config, std::move(view)));
  // A window configured without a title (a title bar that is not shown) still carries the
  // program's name where the desktop lists windows.
  if (config.title.empty() && !options_.product_name.empty()) {
    set_window_title(entry, options_.product_name);
  }
  std::string uri = std::string(kAppOrigin) + config.page;
  if (first == nullptr) {
    startup_loads_.lead(*entry.view, uri);
  } else {
    startup_loads_.add(*entry.view, std::move(uri));
  }
  return entry;
}

WindowEntry& Shell::open_page_window(const PageWindowSpec& spec) {
  WindowEntry& entry = windows_.add(make_page_window(spec, views_->create_page_view(spec.profile)));
  // When GTK destroys the window its entry is forgotten, so the returned reference must not be
  // used after that. The connection is kept in the entry's own signals.
  entry.signals.push_back(connect_signal(entry.window, "destroy",
                                         G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                                           static_cast<Shell*>(self)->windows_.forget(w);
                                         }),
                                         this));
  return entry;
}

// A bridged window is hidden and can be shown again; another is destroyed, and w must not be used
// afterwards.
void Shell::close(WindowEntry& w) {
  if (w.bridged) {
    hide_window(w);
  } else {
    destroy_window(w);
  }
}

}  // namespace bml
