#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "app/app_host.h"
#include "app/app_runtime.h"
#include "app/data_dir_lock.h"
#include "app/deep_links.h"
#include "app/links.h"
#include "app/setup.h"
#include "app/updater_service.h"
#include "commands/dispatcher.h"
#include "config/app_identity.h"
#include "platform/opener.h"
#include "platform/session_bus.h"
#include "runner/python_runner.h"
#include "shell/process_end.h"
#include "shell/shell.h"
#include "shell/shell_services.h"
#include "shell/single_instance.h"

namespace bml {

namespace {

// Building the context decompresses and parses the embedded configuration; it runs on a
// thread of its own with a large stack so a big asset table never meets the main stack's
// limit.
std::shared_ptr<const AppContext> build_context_on_big_stack() {
  struct Job {
    Result<std::shared_ptr<const AppContext>> result = AppError::io("context not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = AppContext::build();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start the context thread: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result.ok()) {
    std::fprintf(stderr, "error while building the application context: %s\n",
                 job.result.error().message().c_str());
    std::exit(1);
  }
  return job.result.value();
}

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// The id this program owns on the session bus. Test builds may take another one per run
// (BML_TEST_APP_ID), so parallel runs never hand launches to each other.
std::string application_id() {
#ifdef BML_TEST_BUILD
  if (const char* id = std::getenv("BML_TEST_APP_ID"); id != nullptr && *id != '\0') return id;
#endif
  return std::string(kAppIdentifier);
}

// How long a launch waits for an instance that is ending to let the data go: its exit reaps
// the web engine's helpers, which may take a second or two.
constexpr std::chrono::seconds kExitWait{5};

}  // namespace

void run(int argc, char** argv) {
  // First: from here on nothing of this process or of its children starts a session bus.
  platform::forbid_session_bus_autolaunch();
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> launch_args(argv, argv + argc);

  // A second launch hands its command line (sign-in links among them) to the running instance.
  InstanceOptions instance_options;
  instance_options.app_id = application_id();
  instance_options.program_name = "brindlemark";
  instance_options.label = std::string(kProductName);
  instance_options.before_gtk = [argv] {
    if (!has_display()) {
      std::fprintf(stderr,
                   "Brindlemark Lab needs an X11 display, and DISPLAY is not set.\n"
                   "Start it from a desktop session, or without a screen under Xvfb:\n"
                   "  xvfb-run -a %s\n",
                   argv[0]);
      std::exit(1);
    }
    // The window layer is written for X11 (global hotkeys, the status icon); what the app
    // starts for the user keeps the backend it was started with.
    platform::set_for_this_process("GDK_BACKEND", "x11");
  };
  int handover_status = 0;
  auto instance = SingleInstance::acquire(instance_options, argc, argv, &handover_status);
  if (!instance.ok()) {
    std::fprintf(stderr, "Brindlemark Lab: %s\n", instance.error().message().c_str());
    std::exit(1);
  }
  if (!*instance) {
    // The running instance acts where this launch cannot see it: whoever started this one (a
    // terminal, the start command) is told what became of it instead of a silent end.
    if (handover_status == 0) {
      const SecondLaunch launch = classify_second_launch(launch_args);
      if (launch.show_main || any_sign_in_link(launch.app_links)) {
        std::puts("Brindlemark Lab is already running; its window was brought to the front.");
      }
    }
    std::exit(handover_status);
  }
  // The run's objects: never destroyed, since the process ends inside this function.
  AppRuntime app;
  AppRuntime* const rt = &app;
  app.instance = std::move(*instance);
  // The bus keeps a second launch off the data only when both are on the same one: a launch
  // on another bus (another login, an SSH session) or on none is kept off by the data
  // directory's lock. A launch on the running one's bus has handed over above and never gets
  // here, unless that one is ending: it gives its name up first, and its lock last.
  {
    const std::filesystem::path data_dir = resolve_data_dir();
    auto locked = lock_data_dir(data_dir, kExitWait);
    if (!locked.ok()) {
      std::fprintf(stderr, "Brindlemark Lab: %s\n", locked.error().inner().c_str());
      std::exit(1);
    }
    if (*locked == DataDirLock::HeldByExiting) {
      std::fprintf(stderr,
                   "Brindlemark Lab is still quitting with the data in %s and did not finish "
                   "within %lld s, so this launch ends here; start it again once it has quit.\n",
                   data_dir.c_str(), static_cast<long long>(kExitWait.count()));
      std::exit(1);
    }
    if (*locked == DataDirLock::HeldByRunning) {
      const std::string why = app.instance->on_bus()
                                  ? std::string("It is not on this launch's session bus, so")
                                  : "Without a session bus (" + app.instance->no_bus_reason() + ")";
      std::fprintf(stderr,
                   "Brindlemark Lab is already running with the data in %s. %s this launch "
                   "cannot hand over to it and ends here; use the running window, or quit it "
                   "first.\n",
                   data_dir.c_str(), why.c_str());
      std::exit(1);
    }
  }
  // Only now: a launch that ends above does not run at all.
  app.instance->say_lone_instance(std::string(kProductName));

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
#ifndef BML_TEST_BUILD
  if (automation) {
    std::fputs("this build does not accept --automation\n", stderr);
    std::exit(2);
  }
#endif

  std::shared_ptr<const AppContext> context = build_context_on_big_stack();

  ShellOptions options;
  options.program_name = "brindlemark";
  options.product_name = std::string(kProductName);
  options.data_dir = resolve_data_dir().string();
  options.cache_dir = resolve_cache_dir().string();
  options.automation = automation;
  app.shell = std::make_unique<Shell>(context, options);
  Shell& shell = *app.shell;

  app.instance->listen({
      [rt](SecondLaunchRequest r) {
        on_second_instance(*rt->shell, std::move(r.args), std::move(r.cwd),
                           std::move(r.startup_id));
      },
      [rt](std::vector<std::string> uris, std::string startup_id) {
        on_opened_urls(*rt->shell, *rt->links, uris, std::move(startup_id));
      },
      [rt](std::string startup_id) { on_activated(*rt->shell, std::move(startup_id)); },
  });
  app.links = register_deep_link_service(launch_args);
  shell.set_external_opener([](const std::string& url) { (void)platform::open_with_system(url); });

  // The shell's own services are command groups of the same table as the application's.
  app.host = std::make_unique<AppHost>(shell, *app.links);
  app.shell_services =
      make_gtk_shell_services(shell, make_update_functions(context->updater(), options.cache_dir));
  app.host->attach(app.shell_services.get());
  app.runner = std::make_unique<runner::PythonRunner>();
  app.host->attach(app.runner.get());
  CommandGroups groups = app_command_groups();
  groups.insert(groups.end(), shell_service_groups().begin(), shell_service_groups().end());
  groups.push_back(deep_link_service_commands());
  app.dispatcher = std::make_unique<Dispatcher>(
      *app.host, [rt] { return rt->shell->state(); }, 8, std::move(groups));
  app.dispatcher->set_permission_check(capability_check(*context));
  app.dispatcher->set_scope_check(scope_check(*context));
  shell.set_invoke_handler([rt](CommandRequest& r) { return rt->dispatcher->invoke_handler(r); });
  shell.set_setup_hook([rt](Shell&) { return setup_app(kHotkeys, *rt); });
  shell.set_exit_callback([rt] {
    // Said before the name goes, so a launch that takes the name finds it said.
    mark_data_dir_exiting();
    rt->instance->release();
    // Before the children are ended: the spare waiting for a call is ended and reaped.
    rt->runner->shut_down();
    // Then every call's sandbox, even one whose bubblewrap is still starting: the children's
    // end below would end only bubblewrap, and an init it had not yet let go would stay.
    runner::end_sandboxes_for_exit();
    // A path query still waiting on a mount that does not answer ends with the run.
    platform::cancel_path_queries();
    on_run_event_exit(*rt->shell);
  });

  // SIGTERM and SIGINT take the same orderly exit as the tray's "Quit".
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<AppRuntime*>(data)->shell->exit(0);
          return G_SOURCE_CONTINUE;
        },
        rt);
  }

  const int code = shell.run();
  end_child_processes();
  // Workers may still hold calls; the process ends here without unwinding them.
  _exit(code);
}

}  // namespace bml
