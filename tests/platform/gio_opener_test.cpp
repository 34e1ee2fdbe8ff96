// The opener against real GIO: handlers are desktop entries in a private XDG data directory,
// chosen by a private mimeapps.list, each a script that records what it was given. Its own
// executable, since GLib reads the XDG directories once per process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/launcher.h"
#include "fakes/recording_app_handle.h"
#include "platform/child_process.h"
#include "platform/opener.h"
#include "platform/session_bus.h"

extern char** environ;

namespace bml::platform {
namespace {

namespace fs = std::filesystem;

fs::path g_root;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A desktop entry `name` for `mime` types whose program appends its argument to `name`.log.
void add_handler(const std::string& name, const std::string& mime) {
  const fs::path script = g_root / (name + ".sh");
  write(script,
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (g_root / (name + ".log")).string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  write(g_root / "data/applications" / (name + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
            " %u\nMimeType=" + mime + ";\n");
}

// A private session bus (for the handler that never answers below), started before anything
// in this process asks GIO for the session bus.
GTestDBus* g_bus = nullptr;

class GioOpener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(g_bus);
    char tmpl[] = "/tmp/bml-gio-opener-XXXXXX";
    g_root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("HOME", g_root.c_str(), 1);
    add_handler("web", "x-scheme-handler/https");
    add_handler("custom", "x-scheme-handler/bmltest");
    add_handler("text", "text/plain");
    // Started over D-Bus (org.freedesktop.Application), by whoever owns its name.
    write(g_root / "data/applications/org.bml.Silent.desktop",
          "[Desktop Entry]\nType=Application\nName=Silent\nExec=/bin/false %u\n"
          "DBusActivatable=true\nMimeType=application/pdf;\n");
    write(g_root / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=web.desktop\n"
          "x-scheme-handler/bmltest=custom.desktop\ntext/plain=text.desktop\n"
          "application/pdf=org.bml.Silent.desktop\n");
  }
  static void TearDownTestSuite() {
    fs::remove_all(g_root);
    g_test_dbus_down(g_bus);
    g_object_unref(g_bus);
  }

  // Runs the GIO launcher on `uri` and iterates the main context until it reports.
  static Status launch(const std::string& uri) {
    std::optional<Status> outcome;
    gio_uri_launcher()(uri, [&](Status st) { outcome = std::move(st); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return outcome ? *outcome : Status(AppError::launch("no outcome"));
  }

  // What handler `name` has recorded, once it has written its line. The shell creates the log
  // before it writes to it, so the file's existence alone does not mean the line is there.
  static std::string recorded(const std::string& name) {
    const fs::path log = g_root / (name + ".log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(log)) {
        text = read(log);
        if (text.ends_with('\n')) break;
      }
      g_usleep(10000);
    }
    fs::remove(log);
    return text;
  }
};

TEST_F(GioOpener, TargetsBecomeUrisOrAreRefused) {
  struct Case {
    std::string target;
    std::optional<std::string> uri;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"about:blank", "about:blank"},
      {"/tmp/a b/é#1.txt", "file:///tmp/a%20b/%C3%A9%231.txt"},
      {"", std::nullopt},
      {"-rf", std::nullopt},
      {"--help", std::nullopt},
      {"relative/path.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto uri = target_uri(c.target);
    ASSERT_EQ(uri.ok(), c.uri.has_value()) << c.target;
    if (c.uri) {
      EXPECT_EQ(uri.value(), *c.uri) << c.target;
    }
  }
}

TEST_F(GioOpener, OpenWithHandsTheUriToTheLauncherAndNothingRefused) {
  std::vector<std::string> launched;
  const UriLauncher recorder = [&](const std::string& uri, std::function<void(Status)> done) {
    launched.push_back(uri);
    done(AppError::launch("no handler"));  // a later failure: reported on stderr, not here
  };
  EXPECT_TRUE(open_with(recorder, "/tmp/x y").ok());
  EXPECT_TRUE(open_with(recorder, "https://example.org/").ok());
  EXPECT_EQ(open_with(recorder, "-x").error().message(), "launch error: invalid target");
  EXPECT_FALSE(open_with(recorder, "x.txt").ok());
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///tmp/x%20y", "https://example.org/"}));
}

TEST_F(GioOpener, TheDefaultHandlerOfTheSchemeGetsTheUri) {
  ASSERT_TRUE(launch("bmltest://auth?code=a&x=%20").ok());
  EXPECT_EQ(recorded("custom"), "bmltest://auth?code=a&x=%20\n");
  ASSERT_TRUE(launch("https://example.org/page").ok());
  EXPECT_EQ(recorded("web"), "https://example.org/page\n");
}

TEST_F(GioOpener, AFileOpensWithTheHandlerOfItsType) {
  const fs::path file = g_root / "notes dir" / "é notes.txt";
  write(file, "plain text\n");
  auto uri = target_uri(file.string());
  ASSERT_TRUE(uri.ok());
  ASSERT_TRUE(launch(uri.value()).ok());
  // GIO gives a handler that takes URLs the local path of a local file.
  EXPECT_EQ(recorded("text"), file.string() + "\n");
}

TEST_F(GioOpener, AboutPagesOpenInTheWebBrowser) {
  ASSERT_TRUE(launch("about:blank").ok());
  EXPECT_EQ(recorded("web"), "about:blank\n");
}

TEST_F(GioOpener, ASchemeWithoutAHandlerFailsWithTheSystemsText) {
  Status st = launch("bmlnohandler:thing");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("launch error: ")) << st.error().message();
  EXPECT_GT(st.error().message().size(), std::string("launch error: ").size());
}

// The open commands answer with what the desktop said: they run on a pool worker, post the
// launch to the main context (this thread, iterated here) and wait for GIO's callback.
TEST_F(GioOpener, OpenCommandsAnswerWithTheDesktopsOutcome) {
  testing::RecordingAppHandle app(false);
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, 2);
  auto call = [&](const std::string& name, Json args) {
    std::mutex mu;
    std::optional<Reply> reply;
    CommandRequest req{name, std::move(args), "main", Resolver([&](Reply r) {
                         std::lock_guard lock(mu);
                         reply = std::move(r);
                       })};
    EXPECT_TRUE(dispatcher.invoke_handler(req)) << name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      app.run_posted();
      g_main_context_iteration(nullptr, FALSE);
      std::lock_guard lock(mu);
      if (reply) return *reply;
    }
    return Reply::refused("no reply");
  };

  // Nothing on this desktop opens the type of this file: the page hears that, with the reason.
  const fs::path unknown = g_root / "blob.bml-no-handler";
  write(unknown, std::string("\x00\x01\x02\x03", 4));
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"open_path", {{"path", unknown.string()}}},
           {"launch_target", {{"kind", "file"}, {"value", unknown.string()}}}}) {
    Reply r = call(name, args);
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << name << " " << r.value.dump() << r.text;
    EXPECT_EQ(r.value["code"], "LAUNCH") << r.value.dump();
    const std::string message = r.value["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("launch error: ")) << message;
    EXPECT_GT(message.size(), std::string("launch error: ").size()) << message;
  }

  // What cannot be found is refused before anything is opened; a link counts by its target.
  const fs::path dangling = g_root / "dangling.txt";
  fs::create_symlink(g_root / "gone.txt", dangling);
  for (const std::string& path :
       {(g_root / "no such dir" / "x.txt").string(), dangling.string(), std::string()}) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"open_path", {{"path", path}}},
             {"launch_target", {{"kind", "file"}, {"value", path}}}}) {
      Reply r = call(name, args);
      ASSERT_EQ(r.kind, Reply::Kind::Failed) << name << " " << r.value.dump() << r.text;
      EXPECT_EQ(r.value["code"], "NOT_FOUND") << r.value.dump();
      EXPECT_EQ(r.value["message"], "not found: path does not exist: " + path);
    }
  }

  // What the desktop can open answers success once the handler has been started.
  const fs::path notes = g_root / "notes.txt";
  write(notes, "plain text\n");
  Reply opened = call("open_path", {{"path", notes.string()}});
  EXPECT_EQ(opened.kind, Reply::Kind::Ok) << opened.value.dump() << opened.text;
  EXPECT_EQ(recorded("text"), notes.string() + "\n");
  Reply page = call("launch_target", {{"kind", "url"}, {"value", "https://example.org/page"}});
  EXPECT_EQ(page.kind, Reply::Kind::Ok) << page.value.dump() << page.text;
  EXPECT_EQ(recorded("web"), "https://example.org/page\n");
}

// The handler of PDF files as a D-Bus activated application that takes every call and never
// answers it, as a hung handler does.
class SilentHandler {
 public:
  SilentHandler() {
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(g_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(conn_, nullptr) << (error ? error->message : "");
    if (conn_ == nullptr) return;
    static const char kXml[] =
        "<node><interface name='org.freedesktop.Application'>"
        "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
        "<method name='Open'><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/></method>"
        "<method name='ActivateAction'><arg type='s' direction='in'/>"
        "<arg type='av' direction='in'/><arg type='a{sv}' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* handler = static_cast<SilentHandler*>(self);
          handler->held_.push_back(invocation);  // kept, never answered
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(conn_, "/org/bml/Silent", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.bml.Silent", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(owned, nullptr) << (error ? error->message : "");
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~SilentHandler() {
    answer_all();
    if (conn_ == nullptr) return;
    g_dbus_connection_unregister_object(conn_, registration_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  SilentHandler(const SilentHandler&) = delete;
  SilentHandler& operator=(const SilentHandler&) = delete;

  std::size_t held() const { return held_.size(); }
  // Lets the held calls end (with a failure), so nothing is left waiting after the test.
  void answer_all() {
    for (auto* invocation : held_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.bml.Error.Gone", "gone");
    }
    held_.clear();
  }

 private:
  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  std::vector<GDBusMethodInvocation*> held_;  // main thread only
};

// Open calls on a small pool, and a wait on this thread, which runs the main context: the
// opens alternate open_path and launch_target "file"; a ping is a pool command of another kind.
struct PoolCalls {
  testing::RecordingAppHandle& app;
  Dispatcher& dispatcher;
  std::mutex mu;
  std::vector<Reply> opened;    // guarded by mu
  std::optional<Reply> pinged;  // guarded by mu

  PoolCalls(testing::RecordingAppHandle& a, Dispatcher& d) : app(a), dispatcher(d) {}

  void open(const fs::path& target, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 2 == 0) {
        start("open_path", {{"path", target.string()}}, [this](Reply r) { opened.push_back(r); });
      } else {
        start("launch_target", {{"kind", "file"}, {"value", target.string()}},
              [this](Reply r) { opened.push_back(r); });
      }
    }
  }
  void ping() {
    start("local_stt_ping", {{"baseUrl", "http://127.0.0.1:1"}},
          [this](Reply r) { pinged = std::move(r); });
  }
  // Runs the main context until `done` holds (asked under mu); false after the hang guard.
  template <typename Done>
  bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      app.run_posted();
      g_main_context_iteration(nullptr, FALSE);
      std::lock_guard lock(mu);
      if (done()) return true;
    }
    return false;
  }

 private:
  void start(const std::string& name, Json args, std::function<void(Reply)> on_reply) {
    CommandRequest req{name, std::move(args), "main", Resolver([this, on_reply](Reply r) {
                         std::lock_guard lock(mu);
                         on_reply(std::move(r));
                       })};
    ASSERT_TRUE(dispatcher.invoke_handler(req)) << name;
  }
};

// A handler that never answers holds no worker: with more such calls in flight than the pool
// has threads, another pool command still answers while every one of them waits.
TEST_F(GioOpener, AHandlerThatNeverAnswersHoldsNoWorker) {
  SilentHandler silent;
  const fs::path pdf = g_root / "held.pdf";
  write(pdf, "%PDF-1.4\n");
  testing::RecordingAppHandle app(false);
  constexpr std::size_t kWorkers = 2;
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, kWorkers);
  PoolCalls calls(app, dispatcher);
  constexpr std::size_t kOpens = 3 * kWorkers;
  calls.open(pdf, kOpens);
  ASSERT_TRUE(calls.iterate_until([&] { return silent.held() == kOpens; }))
      << "the handler was asked " << silent.held() << " times; answers: " << [&] {
           std::lock_guard lock(calls.mu);
           std::string text;
           for (const Reply& r : calls.opened) text += r.value.dump() + r.text + " ";
           return text;
         }();

  calls.ping();
  ASSERT_TRUE(calls.iterate_until([&] { return calls.pinged.has_value(); }))
      << "the pool is held by calls waiting for the handler";
  {
    std::lock_guard lock(calls.mu);
    EXPECT_EQ(calls.pinged->kind, Reply::Kind::Ok);
    EXPECT_TRUE(calls.opened.empty());
  }

  // When the handler does answer, each call hears it.
  silent.answer_all();
  ASSERT_TRUE(calls.iterate_until([&] { return calls.opened.size() == kOpens; }));
  for (const Reply& r : calls.opened) {
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << r.value.dump() << r.text;
    EXPECT_EQ(r.value["code"], "LAUNCH") << r.value.dump();
  }
}

// A mount that stops answering, without mounting one: a seccomp filter hands every stat-family
// call of this process to a supervisor thread, which lets each through at once, except those
// on the path it is told to hold. Those wait in the kernel, as on a hung mount, until it
// answers them. A filter cannot be taken off, so it stays for the rest of the process.
class HeldStats {
 public:
  // Installs the filter on every thread of the process, once; false where it cannot be.
  static HeldStats* get() {
    static HeldStats* held = [] {
      auto* h = new HeldStats;  // serves until the process ends
      return h->install() ? h : nullptr;
    }();
    return held;
  }

  void hold(const std::string& path) {
    std::lock_guard lock(mu_);
    path_ = path;
  }
  std::size_t held() const {
    std::lock_guard lock(mu_);
    return ids_.size();
  }
  // Fails every held call with `error`; later calls on the path pass.
  void release(int error) {
    std::lock_guard lock(mu_);
    path_.clear();
    for (auto id : ids_) answer(id, -error, 0);
    ids_.clear();
  }

 private:
  bool install() {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::vector<long> calls = {SYS_newfstatat, SYS_statx};
#ifdef SYS_stat
    calls.push_back(SYS_stat);
    calls.push_back(SYS_lstat);
#endif
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto to_notify = static_cast<unsigned char>(calls.size() - i);
      code.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i]), to_notify, 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    fd_ = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                   SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_TSYNC |
                                       SECCOMP_FILTER_FLAG_TSYNC_ESRCH,
                                   &prog));
    if (fd_ < 0) return false;
    std::thread([this] { serve(); }).detach();
    return true;
  }

  // Never calls anything that stats (stdio included): it would wait for itself.
  void serve() {
    for (;;) {
      seccomp_notif req{};
      if (ioctl(fd_, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      const bool at = req.data.nr == SYS_newfstatat || req.data.nr == SYS_statx;
      const std::string path = read_path(static_cast<pid_t>(req.pid), req.data.args[at ? 1 : 0]);
      std::lock_guard lock(mu_);
      if (!path_.empty() && path == path_) {
        ids_.push_back(req.id);
      } else {
        answer(req.id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
      }
    }
  }

  static std::string read_path(pid_t pid, std::uint64_t address) {
    char buf[4096];
    iovec local{buf, sizeof buf};
    iovec remote{reinterpret_cast<void*>(address), sizeof buf};
    const ssize_t n = address == 0 ? -1 : process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) return {};
    return std::string(buf, strnlen(buf, static_cast<std::size_t>(n)));
  }

  void answer(std::uint64_t id, int error, unsigned flags) const {
    seccomp_notif_resp resp{};
    resp.id = id;
    resp.error = error;
    resp.flags = flags;
    ioctl(fd_, SECCOMP_IOCTL_NOTIF_SEND, &resp);  // fails only for a call that was interrupted
  }

  int fd_ = -1;
  mutable std::mutex mu_;
  std::string path_;                // guarded by mu_
  std::vector<std::uint64_t> ids_;  // guarded by mu_
};

// The bound of the open commands' wait for the file system, for one test.
struct BoundForTest {
  explicit BoundForTest(std::chrono::milliseconds bound) { commands::set_path_query_bound(bound); }
  ~BoundForTest() { commands::set_path_query_bound(kPathQueryBound); }
  BoundForTest(const BoundForTest&) = delete;
  BoundForTest& operator=(const BoundForTest&) = delete;
};

// Lets every held call go when the test ends, however it ends.
struct ReleaseAtEnd {
  HeldStats* stats;
  ~ReleaseAtEnd() { stats->release(ENOENT); }
};

// A path whose metadata never comes (a hung mount) holds no worker: with more such calls in
// flight than the pool has threads, another pool command still answers; once the file system
// does answer, each call reports the path as missing with the command's own words.
TEST_F(GioOpener, APathOnAMountThatDoesNotAnswerHoldsNoWorker) {
  HeldStats* stats = HeldStats::get();
  ASSERT_NE(stats, nullptr) << "no seccomp user notification here: " << std::strerror(errno);
  const fs::path hung = g_root / "hung mount" / "report.pdf";
  stats->hold(hung.string());

  // The wait for the file system outlasts the test: the answer comes from the file system.
  BoundForTest bound(std::chrono::minutes(10));
  testing::RecordingAppHandle app(false);
  constexpr std::size_t kWorkers = 2;
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, kWorkers);
  // Before the dispatcher ends: its workers are joined, and they may be the ones held.
  ReleaseAtEnd release_at_end{stats};

  PoolCalls calls(app, dispatcher);
  constexpr std::size_t kOpens = 3 * kWorkers;
  calls.open(hung, kOpens);
  calls.ping();
  ASSERT_TRUE(calls.iterate_until([&] { return calls.pinged.has_value(); }))
      << "the pool is held by calls waiting for the file system";
  {
    std::lock_guard lock(calls.mu);
    EXPECT_EQ(calls.pinged->kind, Reply::Kind::Ok);
    EXPECT_TRUE(calls.opened.empty());
  }
  // Each call is in the file system, waiting.
  ASSERT_TRUE(calls.iterate_until([&] { return stats->held() >= kOpens; }))
      << stats->held() << " calls held";

  stats->release(ENOENT);
  ASSERT_TRUE(calls.iterate_until([&] { return calls.opened.size() == kOpens; }));
  for (const Reply& r : calls.opened) {
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << r.value.dump() << r.text;
    EXPECT_EQ(r.value["code"], "NOT_FOUND") << r.value.dump();
    EXPECT_EQ(r.value["message"], "not found: path does not exist: " + hung.string());
  }
}

// A mount that never answers does not leave the open calls waiting: once the bound has passed
// each fails with a reason that names it, while the file system still holds GIO's queries; the
// answers that come later are dropped. A query still waiting when the application exits is
// cancelled and answered at once.
TEST_F(GioOpener, APathOnAMountThatDoesNotAnswerFailsOnceTheBoundHasPassed) {
  HeldStats* stats = HeldStats::get();
  ASSERT_NE(stats, nullptr) << "no seccomp user notification here: " << std::strerror(errno);
  const fs::path hung = g_root / "stalled mount" / "slides.pdf";
  stats->hold(hung.string());
  BoundForTest bound(std::chrono::milliseconds(300));
  testing::RecordingAppHandle app(false);
  Dispatcher dispatcher(
      app, [] { return static_cast<AppState*>(nullptr); }, 2);
  ReleaseAtEnd release_at_end{stats};

  PoolCalls calls(app, dispatcher);
  constexpr std::size_t kOpens = 4;
  calls.open(hung, kOpens);
  ASSERT_TRUE(calls.iterate_until([&] { return calls.opened.size() == kOpens; }))
      << "the calls still wait for the file system";
  EXPECT_GE(stats->held(), 1u) << "the file system answered: nothing was left to the bound";
  for (const Reply& r : calls.opened) {
    ASSERT_EQ(r.kind, Reply::Kind::Failed) << r.value.dump() << r.text;
    EXPECT_EQ(r.value["code"], "LAUNCH") << r.value.dump();
    EXPECT_EQ(r.value["message"], "launch error: cannot open " + hung.string() +
                                      ": its file system did not answer within 300 ms (a "
                                      "network or removable drive that is not responding?)");
  }

  // The late answers: none reaches a call that was answered (a second answer aborts).
  stats->release(ENOENT);
  std::optional<PathAnswer> after;
  query_path_exists(hung.string(), std::chrono::minutes(10), [&](PathAnswer a) { after = a; });
  ASSERT_TRUE(calls.iterate_until([&] { return after.has_value(); }));
  EXPECT_EQ(*after, PathAnswer::Missing);
  {
    std::lock_guard lock(calls.mu);
    EXPECT_EQ(calls.opened.size(), kOpens);
  }

  // At exit.
  stats->hold(hung.string());
  const std::size_t held_before = stats->held();
  std::optional<PathAnswer> at_exit;
  query_path_exists(hung.string(), std::chrono::minutes(10), [&](PathAnswer a) { at_exit = a; });
  ASSERT_TRUE(calls.iterate_until([&] { return stats->held() > held_before; }));
  EXPECT_FALSE(at_exit.has_value());
  cancel_path_queries();
  ASSERT_TRUE(at_exit.has_value());
  EXPECT_EQ(*at_exit, PathAnswer::Cancelled);
  stats->release(ENOENT);
  after.reset();
  query_path_exists(hung.string(), std::chrono::minutes(10), [&](PathAnswer a) { after = a; });
  ASSERT_TRUE(calls.iterate_until([&] { return after.has_value(); }));
  EXPECT_EQ(*at_exit, PathAnswer::Cancelled);
}

// Where the environment of the run below says what it is given.
constexpr char kNoBusRunVariable[] = "BML_TEST_NO_BUS_RUN";

// What a program started by the run prints: the bus address and the display backend it was
// given.
constexpr char kPrintedVariables[] =
    "printf '%s %s\\n' \"${DBUS_SESSION_BUS_ADDRESS-unset}\" \"${GDK_BACKEND-unset}\"";

// The body of the run below, in the process it starts: the application's start without a
// session bus and with its own display backend, then a handler started through GIO and a server
// started as a child, each writing what it was given to a file of `dir`.
void run_without_a_bus(const fs::path& dir) {
  forbid_session_bus_autolaunch();
  set_for_this_process("GDK_BACKEND", "x11");
  ASSERT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:") << "the process's own guard";
  ASSERT_STREQ(std::getenv("GDK_BACKEND"), "x11") << "the process's own backend";
  std::optional<Status> opened;
  gio_uri_launcher()("bmlenv:x", [&](Status st) { opened = std::move(st); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!opened && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->ok()) << opened->error().message();
  ChildProcess::Options options;
  options.argv = {"/bin/sh", "-c", kPrintedVariables};
  options.output_file = dir / "child.env";
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  (*child)->wait();
}

// Without a session bus the application names an unreachable one for itself (so no library
// starts one), and it takes the X11 backend for itself; what it starts for the user gets the
// environment it was started with: a handler opened through GIO, a child process. A process of
// its own, as both are set once at start; started with the backend unset and with one named.
TEST(NoSessionBus, WhatTheApplicationStartsGetsTheEnvironmentItWasStartedWith) {
  if (const char* dir = std::getenv(kNoBusRunVariable)) return run_without_a_bus(dir);

  for (const std::optional<std::string>& backend : {std::optional<std::string>(), {"wayland"}}) {
    SCOPED_TRACE(backend ? "GDK_BACKEND=" + *backend : "GDK_BACKEND unset");
    char tmpl[] = "/tmp/bml-no-bus-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path script = root / "env.sh";
    write(script, "#!/bin/sh\n" + std::string(kPrintedVariables) + " > '" +
                      (root / "handler.part").string() + "' && mv '" +
                      (root / "handler.part").string() + "' '" + (root / "handler.env").string() +
                      "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write(root / "data/applications/env.desktop",
          "[Desktop Entry]\nType=Application\nName=env\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/bmlenv;\n");
    write(root / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/bmlenv=env.desktop\n");

    // This environment without a session bus, with the handler's XDG directories.
    const auto replaced = [](std::string_view entry) {
      for (std::string_view name :
           {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
            "HOME=", "GDK_BACKEND="}) {
        if (entry.starts_with(name)) return true;
      }
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!replaced(*e)) env.emplace_back(*e);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (root / "no-runtime").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("HOME=" + root.string());
    env.push_back(std::string(kNoBusRunVariable) + "=" + root.string());
    if (backend) env.push_back("GDK_BACKEND=" + *backend);
    ForkSpec spec;
    spec.program = fs::read_symlink("/proc/self/exe").string();
    spec.argv = {spec.program, "--gtest_filter=NoSessionBus.*"};
    spec.env = env;
    spec.stderr_fd = STDERR_FILENO;
    spec.stdout_fd = STDOUT_FILENO;
    auto pid = fork_exec(spec);
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    const int status = reap(*pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed: " << status;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(root / "handler.env") && std::chrono::steady_clock::now() < deadline) {
      g_usleep(10000);
    }
    const std::string given = "unset " + backend.value_or("unset") + "\n";
    EXPECT_EQ(read(root / "handler.env"), given) << "the handler's bus address and backend";
    EXPECT_EQ(read(root / "child.env"), given) << "the child's bus address and backend";
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace bml::platform
