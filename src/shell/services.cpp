/*
 * Registers the built-in app, event, window, opener and process commands on a Shell as callbacks
 * that take raw JSON arguments and return a Reply. Each callback checks its own arguments, mostly
 * through string_arg and bad_arg, before it touches the shell or GTK. Window commands pass through
 * window_command, which finds the target window first. The process service also reads how the
 * program was started when it is registered, and a restart later uses that record to replace the
 * process once the orderly exit has run.
 */
#include "shell/services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "config/app_identity.h"
#include "platform/opener.h"
#include "shell/process_end.h"
#include "shell/shell.h"

namespace bml {

namespace {

// Builds the refusal for a bad argument, with one wording for every command. For key "url" it
// begins: invalid args `url` for command `plugin:opener|open_url`.
Reply bad_arg(std::string_view command, std::string_view key, std::string_view expected) {
  return Reply::refused("invalid args `" + std::string(key) + "` for command `" +
                        std::string(command) + "`: expected " + std::string(expected));
}

// Missing, null and wrongly typed values all come back as nullopt, so a caller that uses value_or
// treats a label of 5 like no label. The contains test must come before args[key], because reading
// an absent key from a const Json is undefined.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

using WindowOp = std::function<Reply(Shell&, WindowEntry&, const Json&)>;

// Wraps a window operation so that it receives a window that exists. The label falls back to the
// calling window, and an unknown label is refused before op runs, so the operations below take a
// reference and need no null check.
void window_command(Shell& shell, const char* command, WindowOp op) {
  shell.register_plugin("window", command,
                        [command, op](Shell& s, const Json& args, const std::string& caller) {
                          std::string label = string_arg(args, "label").value_or(caller);
                          WindowEntry* w = s.window(label);
                          if (w == nullptr) return Reply::refused("window not found: " + label);
                          return op(s, *w, args);
                        });
}

// Turns GTK's logical pixels into physical ones. A monitor at x 1920, 1280 wide, with scale 2 is
// reported at x 3840 with width 2560.
Json monitor_json(const MonitorRect& m) {
  return Json{{"name", m.name},
              {"position", {{"x", m.x * m.scale}, {"y", m.y * m.scale}}},
              {"size", {{"width", m.width * m.scale}, {"height", m.height * m.scale}}},
              {"scaleFactor", m.scale}};
}

}  // namespace

// Adds the commands of the app, event and window services. The callbacks keep no state and reach
// everything through the Shell and window they are given on each call.
void register_core_services(Shell& shell) {
  shell.register_plugin("app", "version", [](Shell&, const Json&, const std::string&) {
    return Reply::ok(std::string(kVersion));
  });
  shell.register_plugin("app", "name", [](Shell&, const Json&, const std::string&) {
    return Reply::ok(std::string(kProductName));
  });
  shell.register_plugin("app", "identifier", [](Shell&, const Json&, const std::string&) {
    return Reply::ok(std::string(kAppIdentifier));
  });
  shell.register_plugin("app", "shell_version", [](Shell&, const Json&, const std::string&) {
    return Reply::ok(std::string(kVersion));
  });

  // Page-to-page events: listening happens inside each page; the shell only carries emits.
  shell.register_plugin("event", "emit", [](Shell& s, const Json& args, const std::string&) {
    auto event = string_arg(args, "event");
    // A missing, non-string or empty name gets the same refusal. The test on event comes first, so
    // the pointer is not read when there is no value.
    if (!event || event->empty()) return bad_arg("plugin:event|emit", "event", "a string");
    // The payload is optional: without one, listeners get null. string_arg has already shown that
    // args is an object.
    s.emit(*event, args.contains("payload") ? args["payload"] : Json());
    return Reply::ok(nullptr);
  });
  shell.register_plugin("event", "emit_to", [](Shell& s, const Json& args, const std::string&) {
    auto event = string_arg(args, "event");
    auto target = string_arg(args, "target");
    // The event is checked before the target, so a call that lacks both is refused for its event.
    if (!event || event->empty()) return bad_arg("plugin:event|emit_to", "event", "a string");
    if (!target) return bad_arg("plugin:event|emit_to", "target", "a string");
    s.emit_to(*target, *event, args.contains("payload") ? args["payload"] : Json());
    return Reply::ok(nullptr);
  });
  // Both commands answer null and store nothing, as listening is the page's own affair.
  for (const char* c : {"listen", "unlisten"}) {
    shell.register_plugin("event", c, [](Shell&, const Json&, const std::string&) {
      return Reply::ok(nullptr);
    });
  }

  window_command(shell, "show", [](Shell& s, WindowEntry& w, const Json&) {
    s.show(w);
    return Reply::ok(nullptr);
  });
  window_command(shell, "hide", [](Shell& s, WindowEntry& w, const Json&) {
    s.hide(w);
    return Reply::ok(nullptr);
  });
  // A window closed from a page is hidden, to be shown again later; it is never destroyed.
  window_command(shell, "close", [](Shell& s, WindowEntry& w, const Json&) {
    s.hide(w);
    return Reply::ok(nullptr);
  });
  window_command(shell, "set_focus", [](Shell& s, WindowEntry& w, const Json&) {
    s.focus(w);
    return Reply::ok(nullptr);
  });
  window_command(shell, "is_visible", [](Shell& s, WindowEntry& w, const Json&) {
    return Reply::ok(s.is_visible(w));
  });
  window_command(shell, "is_minimized", [](Shell& s, WindowEntry& w, const Json&) {
    return Reply::ok(s.is_minimized(w));
  });
  window_command(shell, "is_always_on_top", [](Shell&, WindowEntry& w, const Json&) {
    // The GDK window is null until the widget is realized, and that counts as not on top. The flag
    // is the state the window manager reports, so it can differ from what set_always_on_top last
    // asked for.
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return Reply::ok(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0);
  });
  window_command(shell, "title", [](Shell&, WindowEntry& w, const Json&) {
    // GTK returns null for a window whose title was never set, and building a std::string from
    // null is undefined, hence the empty string.
    const char* t = gtk_window_get_title(GTK_WINDOW(w.window));
    return Reply::ok(std::string(t != nullptr ? t : ""));
  });
  window_command(shell, "set_size", [](Shell&, WindowEntry& w, const Json& args) {
    // contains is false when args is not an object, so that case is refused here too. Each key is
    // tested before it is read.
    if (!args.contains("width") || !args["width"].is_number() || !args.contains("height") ||
        !args["height"].is_number()) {
      return bad_arg("plugin:window|set_size", "width", "numbers width and height");
    }
    const double width = args["width"].get<double>();
    const double height = args["height"].get<double>();
    // Written as a negated "in range" test, so a comparison that fails for any reason refuses the
    // size. It must come before the casts below, which drop fractions: 800.7 becomes 800, while
    // 0.5 is refused rather than becoming 0.
    if (!(width >= 1 && width <= 65535 && height >= 1 && height <= 65535)) {
      return bad_arg("plugin:window|set_size", "width", "a size between 1 and 65535");
    }
    gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(width), static_cast<int>(height));
    return Reply::ok(nullptr);
  });
  window_command(shell, "set_always_on_top", [](Shell&, WindowEntry& w, const Json& args) {
    if (!args.contains("alwaysOnTop") || !args["alwaysOnTop"].is_boolean()) {
      return bad_arg("plugin:window|set_always_on_top", "alwaysOnTop", "a boolean");
    }
    // This is a request to the window manager, which may ignore it, so the reply does not say that
    // the window is now on top.
    gtk_window_set_keep_above(GTK_WINDOW(w.window), args["alwaysOnTop"].get<bool>());
    return Reply::ok(nullptr);
  });
  window_command(shell, "start_dragging", [](Shell&, WindowEntry& w, const Json&) {
    // A page call carries no GDK event, so the pointer's position is asked for here. The drag then
    // starts from those screen coordinates as if button 1, the left one, had been pressed.
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    return Reply::ok(nullptr);
  });
  window_command(shell, "inner_size", [](Shell& s, WindowEntry& w, const Json&) {
    // GTK gives the size in logical pixels, so it is multiplied by the monitor's scale: 800 by 600
    // at scale 2 is answered as 1600 by 1200.
    const double scale = s.monitor_of(w).scale;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return Reply::ok(Json{{"width", width * scale}, {"height", height * scale}});
  });
  window_command(shell, "outer_position", [](Shell& s, WindowEntry& w, const Json&) {
    // Scaled the same way as the size, so that positions and sizes reported to a page share one
    // unit.
    const double scale = s.monitor_of(w).scale;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    return Reply::ok(Json{{"x", x * scale}, {"y", y * scale}});
  });
  window_command(shell, "scale_factor", [](Shell& s, WindowEntry& w, const Json&) {
    return Reply::ok(s.monitor_of(w).scale);
  });
  window_command(shell, "current_monitor", [](Shell& s, WindowEntry& w, const Json&) {
    return Reply::ok(monitor_json(s.monitor_of(w)));
  });
  // Configured windows exist from start-up, hidden; "create" of one of them finds it.
  window_command(shell, "create", [](Shell&, WindowEntry&, const Json&) {
    // Reached once window_command has found the window, so null tells the page that it exists. An
    // unknown label has been refused by then, and no window is made.
    return Reply::ok(nullptr);
  });
  shell.register_plugin("window", "get_all_windows", [](Shell& s, const Json&, const std::string&) {
    // Starts as an array, so having no windows gives [] and not null.
    Json labels = Json::array();
    for (const auto& l : s.window_labels()) labels.push_back(l);
    return Reply::ok(labels);
  });
}

void register_opener_service(Shell& shell) {
  shell.register_service("opener");
  // This callback has no page call to answer, so the result is dropped; the command below reports
  // a failure instead.
  shell.set_external_opener([](const std::string& url) { (void)platform::open_with_system(url); });
  shell.register_plugin("opener", "open_url", [](Shell& s, const Json& args, const std::string&) {
    auto url = string_arg(args, "url");
    if (!url) return bad_arg("plugin:opener|open_url", "url", "a string");
    // Opening is refused unless a pattern allows it: a null scope, an empty list and a list
    // without a match all leave allowed false. One match is enough.
    const auto* patterns = s.context().scope("opener", "open_url");
    bool allowed = false;
    if (patterns != nullptr) {
      for (const auto& p : *patterns) allowed = allowed || glob_match(p, *url);
    }
    if (!allowed) {
      return Reply::refused("opener.open_url not allowed for this url (only mailto:, tel:, http: and https:)");
    }
    auto st = platform::open_with_system(*url);
    // A URL outside the scope is refused above, while an allowed one that the system could not
    // open is reported as failed, so a page can tell the two apart.
    return st.ok() ? Reply::ok(nullptr) : Reply::failed(st.error());
  });
}

namespace {

// What this process was started as, read at start-up: after an update has replaced the
// executable, /proc/self/exe names a deleted file.
struct LaunchCommand {
  // Empty when the link could not be read; exec_relaunch then ends the process without starting a
  // new one.
  std::string executable;
  // The arguments as the kernel lists them, with the program's own name first. That name need not
  // be a full path, which is why the executable is kept separately.
  std::vector<std::string> argv;
};

// Never throws over an unreadable /proc: the error_code form of read_symlink gives an empty path,
// and a stream that did not open gives an empty string and so no arguments.
LaunchCommand current_launch() {
  LaunchCommand launch;
  std::error_code ec;
  launch.executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Arguments are separated by NUL bytes. For "app", NUL, "--flag", NUL the string is 11 bytes
  // long: the NULs are at 3 and 10, start goes 0, 4, 11, and the loop ends with two entries. Two
  // NULs in a row yield an empty argument, which must be kept so that later ones do not shift.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // A last argument without its NUL runs to the end of the data; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = all.size();
    launch.argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return launch;
}

// Replaces this process with a fresh start of the (possibly updated) executable. Never
// returns: when exec fails the process ends, as the orderly exit it follows would have.
void exec_relaunch(const LaunchCommand& launch) {
  // These pointers borrow the strings in launch.argv, so launch must stay alive and unchanged
  // until execv. The list ends with the null pointer execv needs.
  std::vector<char*> argv;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The web engine's helpers would otherwise outlive the exec as children of the new
  // instance (they end with their parent, and an exec does not end it).
  end_child_processes();
  // Anything another thread opened meanwhile stays behind.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Descriptors from 3 up are only marked to close on a successful exec; 0, 1 and 2 carry over to
  // the new program. Without a path or arguments the exec is skipped.
  if (!launch.executable.empty() && !launch.argv.empty()) {
    ::execv(launch.executable.c_str(), argv.data());
  }
  // Reached when the exec was skipped or failed. _exit runs no atexit handlers or static
  // destructors.
  _exit(0);
}

}  // namespace

// The launch record is taken here, during registration, and not when a restart is asked for. Call
// this at start-up, before an update can replace the executable.
void register_process_service(Shell& shell) {
  shell.register_service("process");
  // After the orderly exit (the exit callback has run and the loop is quitting), the
  // process becomes the new program with the arguments it was started with. The page's call
  // is never answered: the page goes with the process.
  shell.register_plugin("process", "restart",
                        [launch = current_launch()](Shell& s, const Json&, const std::string&) {
                          // exit queues its work and returns, so the exit callback has not run yet
                          // at this point. It must stay ahead of the relaunch below, which would
                          // otherwise replace the process before that callback had run.
                          s.exit(0);
                          // Queued behind the exit, in the same batch, so it runs right after.
                          s.post_to_main([launch] { exec_relaunch(launch); });
                          return Reply::ok(nullptr);
                        });
  shell.register_plugin("process", "exit", [](Shell& s, const Json& args, const std::string&) {
    // Stays 0 when the code is missing or not an integer, so a malformed code still ends the
    // program.
    int code = 0;
    if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
      code = static_cast<int>(args["code"].get<std::int64_t>());
    }
    s.exit(code);
    return Reply::ok(nullptr);
  });
}

}  // namespace bml
