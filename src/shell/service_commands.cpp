/*
 * Turns page calls such as plugin:window|show into calls on the app or on ShellServices. Each
 * constexpr table row joins a command name to its mode, argument specs and handler, and the
 * functions at the end hand the tables out as spans. A handler that needs ShellServices looks it
 * up in the app on each call and answers with an error when there is none. Most window handlers go
 * through on_window, which settles the target window first. Limits such as pixel_extent sit in the
 * ArgSpec rows, so a handler that casts a value relies on its own row.
 */
#include <cstdint>
#include <string>
#include <thread>

#include "base/app_handle.h"
#include "config/app_identity.h"
#include "shell/shell_services.h"

namespace bml {

namespace {

using enum ArgType;
// kReq and kOpt fill the third column of an ArgSpec row. A handler may read a kReq argument
// directly, while a kOpt one goes through an opt_ reader with a default, as "label" and "code" do.
constexpr bool kReq = true;
constexpr bool kOpt = false;
constexpr CommandMode kSync = CommandMode::Sync;
constexpr CommandMode kAsync = CommandMode::Async;
// An empty span, for commands that declare no arguments; their handlers leave the Args parameter
// unnamed and so cannot read any.
constexpr std::span<const ArgSpec> kNoArgs{};

// The shared answer when the app holds no ShellServices. Every handler that looks the service up
// must test for null and return this before its first call through the pointer.
Result<Json> no_window_system() {
  return AppError::unsupported("no window system");
}

// The window a call names by `label`, the calling window when it names none.
template <typename Fn>
Result<Json> on_window(CommandContext& ctx, const Args& args, Fn fn) {
  // Looked up per call rather than cached, so a handler holds no pointer to the service between
  // calls.
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // A call from window "main" without a label acts on "main"; with label "settings" it acts on
  // "settings", whichever window sent it.
  const std::string label = args.opt_text("label").value_or(ctx.window);
  // Checked before fn runs, so the callbacks can pass the label on without testing it. A wrong
  // label gives a not-found error that names it.
  if (!s->has_window(label)) return AppError::not_found("window " + label);
  return fn(*s, label);
}

// The one place that fixes the keys of a size; the inner size, outer size and monitor replies all
// use it, so renaming a key here changes each of them for the pages.
Json size_json(WindowSize s) {
  return Json{{"width", s.width}, {"height", s.height}};
}
Json position_json(WindowPosition p) {
  return Json{{"x", p.x}, {"y", p.y}};
}

// Physical pixels: a window edge may lie left of or above the screen's origin.
std::optional<std::string> pixel_coordinate(const Json& v) {
  // Arguments declared as Any reach this check with any JSON type, so the type is tested before
  // the number is read. A whole number written as 10.0 is stored as floating point and is refused
  // as well.
  if (!v.is_number_integer()) {
    return "invalid type: " + std::string(json_type_name(v)) + ", expected an integer";
  }
  // Read as unsigned first: a value past INT64_MAX would wrap when read as signed.
  const bool in_range = v.is_number_unsigned()
                            ? v.get<std::uint64_t>() <= 65535
                            : v.get<std::int64_t>() >= -65535 && v.get<std::int64_t>() <= 65535;
  // Both ends are allowed: -65535 and 65535 pass, 65536 and -65536 do not. 18446744073709551615
  // takes the unsigned branch and is refused; read as signed it would be -1 and would pass.
  if (in_range) return std::nullopt;
  return "invalid value: " + v.dump() + ", expected an integer between -65535 and 65535";
}

// Has no type test of its own, unlike pixel_coordinate, so it belongs on arguments declared as
// Integer. Zero is refused because a window needs at least one pixel each way.
std::optional<std::string> pixel_extent(const Json& v) {
  // Both ends are allowed: 1 and 65535 pass, 0 and 65536 are refused. The upper limit also keeps
  // the value within an int, which window_set_size casts to.
  if (v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= 65535) return std::nullopt;
  return "invalid value: " + v.dump() + ", expected a size between 1 and 65535";
}

// --- app -----------------------------------------------------------------------------------

Result<Json> app_version(CommandContext&, const Args&) {
  return Json(std::string(kVersion));
}
Result<Json> app_name(CommandContext&, const Args&) {
  return Json(std::string(kProductName));
}
Result<Json> app_identifier(CommandContext&, const Args&) {
  return Json(std::string(kAppIdentifier));
}

// Rows here and in the other tables stand in alphabetical order of command name, and the last
// column repeats the name without its "plugin:" prefix, so a new command needs both strings kept
// in step. "shell_version" and "version" share one handler and give the same answer.
constexpr CommandSpec kAppCommands[] = {
    {"plugin:app|identifier", kSync, kNoArgs, false, app_identifier, "app|identifier"},
    {"plugin:app|name", kSync, kNoArgs, false, app_name, "app|name"},
    {"plugin:app|shell_version", kSync, kNoArgs, false, app_version, "app|shell_version"},
    {"plugin:app|version", kSync, kNoArgs, false, app_version, "app|version"},
};

// --- event ---------------------------------------------------------------------------------

// Listening happens inside each page; the shell only carries emits.
Result<Json> event_emit(CommandContext& ctx, const Args& args) {
  // Goes through the app itself and needs no ShellServices, so this command also works without a
  // window system. The event name has met event_name_refusal through the kEmit row.
  ctx.app.emit(args.text("event"), args.any("payload"));
  return Json(nullptr);
}

Result<Json> event_emit_to(CommandContext& ctx, const Args& args) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // Unlike a plain emit, delivery to one target is a matter for the windows, so this one goes
  // through ShellServices. The target is passed on without a has_window check, and the reply is
  // null either way.
  s->emit_to(args.text("target"), args.text("event"), args.any("payload"));
  return Json(nullptr);
}

// Answers "listen" and "unlisten" with null and records nothing, so that a page making these calls
// gets a success reply.
Result<Json> event_bookkeeping(CommandContext&, const Args&) {
  return Json(nullptr);
}

// The payload is optional and may be any JSON value. The event name is refused by
// event_name_refusal, which is defined further down, outside the unnamed namespace.
constexpr ArgSpec kEmit[] = {{"event", Text, kReq, event_name_refusal}, {"payload", Any, kOpt}};
constexpr ArgSpec kEmitTo[] = {
    {"target", Text, kReq}, {"event", Text, kReq, event_name_refusal}, {"payload", Any, kOpt}};

constexpr CommandSpec kEventCommands[] = {
    {"plugin:event|emit", kSync, kEmit, false, event_emit, "event|emit"},
    {"plugin:event|emit_to", kSync, kEmitTo, false, event_emit_to, "event|emit_to"},
    {"plugin:event|listen", kSync, kNoArgs, false, event_bookkeeping, "event|listen"},
    {"plugin:event|unlisten", kSync, kNoArgs, false, event_bookkeeping, "event|unlisten"},
};

// --- window --------------------------------------------------------------------------------

Result<Json> window_show(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.show(w);
    return Json(nullptr);
  });
}
// Serves both "hide" and "close" in the table below, so a change here alters what closing a window
// from a page does.
Result<Json> window_hide(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.hide(w);
    return Json(nullptr);
  });
}
Result<Json> window_set_focus(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.focus(w);
    return Json(nullptr);
  });
}
Result<Json> window_unminimize(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.unminimize(w);
    return Json(nullptr);
  });
}
Result<Json> window_is_visible(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return Json(s.is_visible(w));
  });
}
Result<Json> window_is_minimized(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return Json(s.is_minimized(w));
  });
}
Result<Json> window_is_always_on_top(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return Json(s.is_always_on_top(w));
  });
}
Result<Json> window_set_always_on_top(CommandContext& ctx, const Args& args) {
  // args is captured by reference, which holds because on_window calls the lambda before it
  // returns. A callback that was stored or posted for later would need its own copy of the values.
  return on_window(ctx, args, [&args](ShellServices& s, const std::string& w) -> Result<Json> {
    s.set_always_on_top(w, args.boolean("alwaysOnTop"));
    return Json(nullptr);
  });
}
Result<Json> window_title(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return Json(s.title(w));
  });
}
Result<Json> window_start_dragging(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.start_dragging(w);
    return Json(nullptr);
  });
}
Result<Json> window_inner_size(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return size_json(s.inner_size(w));
  });
}
Result<Json> window_outer_size(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return size_json(s.outer_size(w));
  });
}
Result<Json> window_outer_position(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return position_json(s.outer_position(w));
  });
}
Result<Json> window_set_size(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [&args](ShellServices& s, const std::string& w) -> Result<Json> {
    // The casts lose nothing, since the kSize row holds both numbers between 1 and 65535.
    // Loosening pixel_extent would need a new look at this line.
    s.set_size(w,
               {static_cast<int>(args.integer("width")), static_cast<int>(args.integer("height"))});
    return Json(nullptr);
  });
}
Result<Json> window_set_position(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [&args](ShellServices& s, const std::string& w) -> Result<Json> {
    // Read through any because a coordinate may be negative. pixel_coordinate has already made
    // sure that each is an integer within 65535 of zero, so get<int> neither throws nor overflows.
    s.set_position(w, {args.any("x").get<int>(), args.any("y").get<int>()});
    return Json(nullptr);
  });
}
Result<Json> window_scale_factor(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    return Json(s.scale_factor(w));
  });
}
Result<Json> window_current_monitor(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    auto m = s.current_monitor(w);
    // A window with no monitor to report gives null rather than an error, so pages must test the
    // reply before reading its fields.
    if (!m) return Json(nullptr);
    return Json{{"name", m->name},
                {"position", position_json(m->position)},
                {"size", size_json(m->size)},
                {"scaleFactor", m->scale}};
  });
}
// Configured windows exist from start-up, hidden; "create" of one of them finds it and shows
// it, as a window just created would be: a page that could not tell whether it exists still
// gets its window.
Result<Json> window_create(CommandContext& ctx, const Args& args) {
  return on_window(ctx, args, [](ShellServices& s, const std::string& w) -> Result<Json> {
    s.show(w);
    return Json(nullptr);
  });
}
// Names no window, so it skips on_window and makes the service check itself.
Result<Json> window_get_all_windows(CommandContext& ctx, const Args&) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  return Json(s->window_labels());
}

// The spec for window commands that take nothing but an optional target. Leaving the label out
// means the calling window, as on_window decides.
constexpr ArgSpec kLabel[] = {{"label", Text, kOpt}};
constexpr ArgSpec kOnTop[] = {{"label", Text, kOpt}, {"alwaysOnTop", Boolean, kReq}};
// Width and height are both required, so a page cannot change one and leave the other. The label
// stays optional.
constexpr ArgSpec kSize[] = {{"label", Text, kOpt},
                             {"width", Integer, kReq, pixel_extent},
                             {"height", Integer, kReq, pixel_extent}};
// x and y are declared Any, which leaves both the type and the range to pixel_coordinate: -20
// passes, while 1.5 and the string "10" are refused.
constexpr ArgSpec kPosition[] = {
    {"label", Text, kOpt}, {"x", Any, kReq, pixel_coordinate}, {"y", Any, kReq, pixel_coordinate}};

// A window closed from a page is hidden, to be shown again later; it is never destroyed.
constexpr CommandSpec kWindowCommands[] = {
    {"plugin:window|close", kSync, kLabel, false, window_hide, "window|close"},
    {"plugin:window|create", kSync, kLabel, false, window_create, "window|create"},
    {"plugin:window|current_monitor", kSync, kLabel, false, window_current_monitor,
     "window|current_monitor"},
    {"plugin:window|get_all_windows", kSync, kNoArgs, false, window_get_all_windows,
     "window|get_all_windows"},
    {"plugin:window|hide", kSync, kLabel, false, window_hide, "window|hide"},
    {"plugin:window|inner_size", kSync, kLabel, false, window_inner_size, "window|inner_size"},
    {"plugin:window|is_always_on_top", kSync, kLabel, false, window_is_always_on_top,
     "window|is_always_on_top"},
    {"plugin:window|is_minimized", kSync, kLabel, false, window_is_minimized,
     "window|is_minimized"},
    {"plugin:window|is_visible", kSync, kLabel, false, window_is_visible, "window|is_visible"},
    {"plugin:window|outer_position", kSync, kLabel, false, window_outer_position,
     "window|outer_position"},
    {"plugin:window|outer_size", kSync, kLabel, false, window_outer_size, "window|outer_size"},
    {"plugin:window|scale_factor", kSync, kLabel, false, window_scale_factor,
     "window|scale_factor"},
    {"plugin:window|set_always_on_top", kSync, kOnTop, false, window_set_always_on_top,
     "window|set_always_on_top"},
    {"plugin:window|set_focus", kSync, kLabel, false, window_set_focus, "window|set_focus"},
    {"plugin:window|set_position", kSync, kPosition, false, window_set_position,
     "window|set_position"},
    {"plugin:window|set_size", kSync, kSize, false, window_set_size, "window|set_size"},
    {"plugin:window|show", kSync, kLabel, false, window_show, "window|show"},
    {"plugin:window|start_dragging", kSync, kLabel, false, window_start_dragging,
     "window|start_dragging"},
    {"plugin:window|title", kSync, kLabel, false, window_title, "window|title"},
    {"plugin:window|unminimize", kSync, kLabel, false, window_unminimize, "window|unminimize"},
};

// --- opener and process --------------------------------------------------------------------

// The URL has passed the command's configured scope before the handler runs.
Result<Json> opener_open_url(CommandContext& ctx, const Args& args) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // A failed Status becomes the command's error, so the page learns that the URL was not opened.
  // Success carries no value and is answered with null.
  if (auto st = s->open_url(args.text("url")); !st.ok()) return st.error();
  return Json(nullptr);
}

constexpr ArgSpec kUrl[] = {{"url", Text, kReq}};
constexpr CommandSpec kOpenerCommands[] = {
    {"plugin:opener|open_url", kSync, kUrl, false, opener_open_url, "opener|open_url"},
};

// The page's call of either is never answered when it works: the page goes with the process.
Result<Json> process_exit(CommandContext& ctx, const Args& args) {
  // Keeps the low eight bits, the part of an exit status that a POSIX parent sees: 3 stays 3, 256
  // becomes 0 and 259 becomes 3. A missing code means 0.
  ctx.app.exit(static_cast<int>(args.opt_integer("code").value_or(0) & 0xff));
  return Json(nullptr);
}
Result<Json> process_restart(CommandContext& ctx, const Args&) {
  // Restarting needs ShellServices, while process_exit goes straight to the app. Without a window
  // system, "exit" still works and "restart" is refused.
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  s->restart();
  return Json(nullptr);
}

constexpr ArgSpec kExitCode[] = {{"code", Integer, kOpt}};
constexpr CommandSpec kProcessCommands[] = {
    {"plugin:process|exit", kSync, kExitCode, false, process_exit, "process|exit"},
    {"plugin:process|restart", kSync, kNoArgs, false, process_restart, "process|restart"},
};

// --- updater -------------------------------------------------------------------------------

// Async: a check or a download holds its pool worker for the whole exchange.
Result<Json> updater_check(CommandContext& ctx, const Args&) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // The result is returned as it comes, so both the answer and any error have the form
  // update_check gives them.
  return s->update_check();
}

// Turns a Status into a command reply: the error when it failed, null when it succeeded. The
// updater handlers use it for steps that yield no value.
Result<Json> null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

// Reads the required "rid" in the signed form the update calls are given.
// updater_download_and_install calls it twice and gets the same number, as args does not change in
// between.
std::int64_t rid_of(const Args& args) {
  return static_cast<std::int64_t>(args.integer("rid"));
}

Result<Json> updater_download(CommandContext& ctx, const Args& args) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // The calling window's label goes along with the id, so the download is tied to the window that
  // asked for it; update_install takes the id alone.
  return null_or(s->update_download(rid_of(args), ctx.window));
}
Result<Json> updater_install(CommandContext& ctx, const Args& args) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  return null_or(s->update_install(rid_of(args)));
}
Result<Json> updater_download_and_install(CommandContext& ctx, const Args& args) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  // The order matters: a failed download returns its error here and the install is never started.
  // Both steps run within one call, so the page gets a single reply, after the second.
  if (auto st = s->update_download(rid_of(args), ctx.window); !st.ok()) return st.error();
  return null_or(s->update_install(rid_of(args)));
}

// The id is required by the download and install commands; "check" takes no arguments.
constexpr ArgSpec kRid[] = {{"rid", Integer, kReq}};
constexpr CommandSpec kUpdaterCommands[] = {
    {"plugin:updater|check", kAsync, kNoArgs, false, updater_check, "updater|check"},
    {"plugin:updater|download", kAsync, kRid, false, updater_download, "updater|download"},
    {"plugin:updater|download_and_install", kAsync, kRid, false, updater_download_and_install,
     "updater|download_and_install"},
    {"plugin:updater|install", kAsync, kRid, false, updater_install, "updater|install"},
};

// --- test hooks ----------------------------------------------------------------------------

#ifdef BML_TEST_BUILD
// Emits `count` events {seq} from a worker thread, the way audio and stream threads do.
Result<Json> test_emit_burst(CommandContext& ctx, const Args& args) {
  // The thread is detached and holds the app by reference, so the app must outlive the burst. The
  // name and count are captured by value, since the handler returns without waiting and args may
  // be gone by then. A count of 3 emits seq 0, 1 and 2; a count of 0 emits nothing.
  std::thread([&app = ctx.app, name = args.text("event"), count = args.integer("count")] {
    for (std::uint64_t i = 0; i < count; ++i) app.emit(name, Json{{"seq", i}});
  }).detach();
  // Answers at once, so the reply may reach the page before, between or after the events.
  return Json(nullptr);
}
Result<Json> test_bridge_arrivals(CommandContext& ctx, const Args&) {
  ShellServices* s = ctx.app.service<ShellServices>();
  if (s == nullptr) return no_window_system();
  return s->bridge_arrival_stats();
}

constexpr ArgSpec kBurst[] = {{"event", Text, kReq, event_name_refusal}, {"count", Integer, kReq}};
constexpr CommandSpec kTestHooks[] = {
    {"plugin:test|bridge_arrivals", kSync, kNoArgs, false, test_bridge_arrivals,
     "test|bridge_arrivals"},
    {"plugin:test|emit_burst", kSync, kBurst, false, test_emit_burst, "test|emit_burst"},
};
#endif

}  // namespace

// Returns the reason for refusing an event name, or nothing when the name is fine. The value must
// already be known to be a string, as get_ref throws on another type; the specs that use it
// declare the argument as Text.
std::optional<std::string> event_name_refusal(const Json& name) {
  const auto& text = name.get_ref<const std::string&>();
  // Starting from "not empty" settles the empty name, for which the loop below never runs.
  bool valid = !text.empty();
  // Works byte by byte as unsigned char, so each byte of a non-ASCII letter is 128 or more and
  // fails the ranges. "audio:level/1" passes; "a b", "a.b" and "é" do not.
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    valid = valid && (alnum || c == '-' || c == '/' || c == ':' || c == '_');
  }
  if (valid) return std::nullopt;
  return std::string(
      "an event name is not empty and holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

// Here and in the functions below, the span points at a constexpr table with static storage, so it
// stays valid for the life of the program and may be kept without copying.
std::span<const CommandSpec> app_service_commands() {
  return kAppCommands;
}
std::span<const CommandSpec> event_service_commands() {
  return kEventCommands;
}
std::span<const CommandSpec> window_service_commands() {
  return kWindowCommands;
}
std::span<const CommandSpec> opener_service_commands() {
  return kOpenerCommands;
}
std::span<const CommandSpec> process_service_commands() {
  return kProcessCommands;
}
std::span<const CommandSpec> updater_service_commands() {
  return kUpdaterCommands;
}

// Callable in every build, so shell_service_groups needs no #ifdef; outside test builds the span
// is empty and adds no commands.
std::span<const CommandSpec> test_hook_commands() {
#ifdef BML_TEST_BUILD
  return kTestHooks;
#else
  return {};
#endif
}

// Built on the first call and then shared, with C++ guaranteeing that concurrent first calls build
// it once. A new service has to be added to this list to be part of the groups, and one group may
// be empty.
const std::vector<std::span<const CommandSpec>>& shell_service_groups() {
  static const std::vector<std::span<const CommandSpec>> groups = {
      app_service_commands(),    event_service_commands(),   window_service_commands(),
      opener_service_commands(), process_service_commands(), updater_service_commands(),
      test_hook_commands(),
  };
  return groups;
}

}  // namespace bml
