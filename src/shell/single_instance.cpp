#include "shell/single_instance.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/session_bus.h"
#include "shell/shell.h"

namespace bml {

namespace {

std::string startup_id_of(GVariant* platform_data) {
  const char* id = nullptr;
  if (platform_data != nullptr &&
      (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) ||
       g_variant_lookup(platform_data, "activation-token", "&s", &id)) &&
      id != nullptr) {
    return id;
  }
  return {};
}

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Ends the process when the bus or the running instance leaves a hand-over unanswered: a
// launch must not hang where no one sees it.
class Watchdog {
 public:
  Watchdog(int seconds, std::string message)
      : thread_([this, seconds, message = std::move(message)] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fputs(message.c_str(), stderr);
            std::fflush(stderr);
            _exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

// What the application object's class functions and signal handlers share for one launch.
// acquire() makes it; the SingleInstance keeps it as long as the application object.
struct InstanceHooks {
  // The primary's hook, run from the application's startup just before GTK initialises.
  std::function<void()> before_gtk;
  // Armed while this launch may have to hand over; disarmed once it turns out to be the
  // primary instance, so GTK's start-up never counts against it.
  std::unique_ptr<Watchdog> watchdog;
  // The startup id of the request being delivered, read from its platform data before the
  // request's signal is emitted and cleared after it.
  std::string request_startup_id;
};

}  // namespace bml

// A GtkApplication that runs the caller's hook before GTK starts and keeps each request's
// startup id for its handler.
struct BmlInstanceApp {
  GtkApplication parent;
  bml::InstanceHooks* hooks;  // not owned; set by acquire() before registration
};
struct BmlInstanceAppClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(BmlInstanceApp, bml_instance_app, GTK_TYPE_APPLICATION)

static void bml_instance_app_init(BmlInstanceApp* self) {
  self->hooks = nullptr;
}

namespace bml {
namespace {

InstanceHooks& hooks_of(gpointer app) {
  return *reinterpret_cast<BmlInstanceApp*>(app)->hooks;
}

}  // namespace
}  // namespace bml

static void bml_instance_app_class_init(BmlInstanceAppClass* klass) {
  GApplicationClass* app = G_APPLICATION_CLASS(klass);
  app->startup = [](GApplication* self) {
    bml::InstanceHooks& hooks = bml::hooks_of(self);
    hooks.watchdog.reset();
    if (hooks.before_gtk) hooks.before_gtk();
    G_APPLICATION_CLASS(bml_instance_app_parent_class)->startup(self);
  };
  app->before_emit = [](GApplication* self, GVariant* platform_data) {
    bml::hooks_of(self).request_startup_id = bml::startup_id_of(platform_data);
    G_APPLICATION_CLASS(bml_instance_app_parent_class)->before_emit(self, platform_data);
  };
  app->after_emit = [](GApplication* self, GVariant* platform_data) {
    G_APPLICATION_CLASS(bml_instance_app_parent_class)->after_emit(self, platform_data);
    bml::hooks_of(self).request_startup_id.clear();
  };
}

namespace bml {

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const InstanceOptions& options,
                                                                int argc, char** argv,
                                                                int* handover_status) {
  if (!g_application_id_is_valid(options.app_id.c_str())) {
    return AppError::invalid("not a valid application id: " + options.app_id);
  }
  g_set_prgname(options.program_name.c_str());
  auto hooks = std::make_unique<InstanceHooks>();
  hooks->before_gtk = options.before_gtk;
  hooks->watchdog = std::make_unique<Watchdog>(
      kHandoverTimeoutSeconds,
      options.label + ": the session bus or the running instance did not answer within " +
          std::to_string(kHandoverTimeoutSeconds) + " s; this launch was not handed over\n");

  GError* error = nullptr;
  // Where no address or bus socket names a session bus, GLib would start one of its own:
  // such a run is a lone instance instead.
  std::optional<std::string> no_bus = platform::missing_session_bus();
  if (!no_bus) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      g_object_unref(bus);  // the application takes the same shared connection
    } else {
      no_bus = take_message(error);
    }
  }
  const bool on_bus = !no_bus;
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                    G_APPLICATION_HANDLES_OPEN |
                                                    (on_bus ? 0 : G_APPLICATION_NON_UNIQUE));
  auto* app = GTK_APPLICATION(g_object_new(bml_instance_app_get_type(), "application-id",
                                           options.app_id.c_str(), "flags", flags, nullptr));
  reinterpret_cast<BmlInstanceApp*>(app)->hooks = hooks.get();
  error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    hooks->watchdog.reset();
    g_object_unref(app);
    return AppError::io("cannot register " + options.app_id +
                        " on the session bus: " + take_message(error));
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) {
    hooks->watchdog.reset();
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(app, std::move(hooks), on_bus, no_bus.value_or("")));
  }
  // Another process holds the id: it gets this command line and answers with a status. GLib
  // prints the reason of a failed call itself.
  *handover_status = g_application_run(G_APPLICATION(app), argc, argv);
  hooks->watchdog.reset();
  if (*handover_status != 0) {
    std::fprintf(stderr, "%s: the running instance did not take this launch (status %d)\n",
                 options.label.c_str(), *handover_status);
  }
  g_object_unref(app);
  return std::unique_ptr<SingleInstance>();
}

SingleInstance::SingleInstance(GtkApplication* app, std::unique_ptr<InstanceHooks> hooks,
                               bool on_bus, std::string no_bus_reason)
    : app_(app),
      hooks_(std::move(hooks)),
      on_bus_(on_bus),
      no_bus_reason_(std::move(no_bus_reason)) {}

SingleInstance::~SingleInstance() {
  g_object_unref(app_);
}

void SingleInstance::say_lone_instance(const std::string& label) const {
  if (on_bus_) return;
  std::fprintf(stderr,
               "%s: no session bus (%s); running as a lone instance, which a second launch "
               "cannot hand over to\n",
               label.c_str(), no_bus_reason_.c_str());
}

void SingleInstance::listen(Handlers handlers) {
  handlers_ = std::make_unique<Handlers>(std::move(handlers));
  g_signal_connect(
      app_, "command-line",
      G_CALLBACK(+[](GApplication* app, GApplicationCommandLine* cl, gpointer h) -> int {
        SecondLaunchRequest request;
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(cl, &argc);
        for (int i = 0; i < argc; ++i) request.args.emplace_back(argv[i]);
        g_strfreev(argv);
        const char* cwd = g_application_command_line_get_cwd(cl);
        request.cwd = cwd != nullptr ? cwd : "";
        std::size_t size = request.cwd.size();
        for (const auto& a : request.args) size += a.size();
        if (size > kMaxCommandLine) {
          g_application_command_line_printerr(
              cl,
              "the running instance refused this launch: its command line is "
              "longer than %zu bytes\n",
              kMaxCommandLine);
          return 1;
        }
        request.startup_id = hooks_of(app).request_startup_id;
        auto* handlers = static_cast<Handlers*>(h);
        if (handlers->command_line) handlers->command_line(std::move(request));
        return 0;
      }),
      handlers_.get());
  g_signal_connect(
      app_, "open",
      G_CALLBACK(+[](GApplication* app, GFile** files, int n, const char*, gpointer h) {
        std::vector<std::string> uris;
        for (int i = 0; i < n; ++i) {
          char* uri = g_file_get_uri(files[i]);
          uris.emplace_back(uri != nullptr ? uri : "");
          g_free(uri);
        }
        auto* handlers = static_cast<Handlers*>(h);
        if (handlers->open) {
          handlers->open(std::move(uris), hooks_of(app).request_startup_id);
        }
      }),
      handlers_.get());
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication* app, gpointer h) {
                     auto* handlers = static_cast<Handlers*>(h);
                     if (handlers->activate) handlers->activate(hooks_of(app).request_startup_id);
                   }),
                   handlers_.get());
}

void SingleInstance::release() {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (bus == nullptr) return;
  const char* id = g_application_get_application_id(G_APPLICATION(app_));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

void set_startup_id(WindowEntry& window, const std::string& startup_id) {
  if (startup_id.empty() || window.window == nullptr) return;
  gtk_window_set_startup_id(GTK_WINDOW(window.window), startup_id.c_str());
}

}  // namespace bml
