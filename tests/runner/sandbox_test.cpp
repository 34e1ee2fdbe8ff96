// What a generated program can reach from inside the runner's sandbox: escape attempts, each of
// which must fail, checked from inside (the program's own view) and from the host (nothing
// arrived, nothing was left behind); and how a sandbox that cannot start is reported.
#include "runner/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "runner/host_processes.h"
#include "runner/python_runner.h"
#include "runner/syscall_filter.h"

namespace bml::runner {
namespace {

namespace fs = std::filesystem;

// The runs below use it as it stands, except that the failed-start test copies it and swaps in
// another sandbox program.
const RunnerOptions kSystemPython{"/usr/bin"};
// SetUp plants this text in the database file, in an environment variable and as the payload of a
// session key. The programs are told it on stdin, so they can recognise it when a read succeeds.
constexpr const char* kSecret = "sk-escape-test-secret-4711";

using testing::children_of_this_process;
using testing::processes_with;
using testing::slurp;

// The programs search the keyrings by this description, which they receive as key_name, while the
// serial number in key_ lets them try the same key directly.
constexpr const char* kKeyName = "bml-escape-session-key";

// The key's payload as this process reads it, or the errno's text.
std::string read_key(long serial) {
  char buf[256];
  // KEYCTL_READ returns the payload's whole length even when it is longer than the buffer, so the
  // result is capped below before it is used as a count of bytes. A failure comes back as text,
  // which makes a comparison with kSecret fail and show the reason.
  long n = ::syscall(SYS_keyctl, KEYCTL_READ, serial, buf, sizeof buf);
  if (n < 0) return std::strerror(errno);
  return std::string(buf, static_cast<std::size_t>(std::min<long>(n, sizeof buf)));
}

// Binds a listening stream socket and returns its descriptor, which the caller closes. The
// address, with the NUL byte of an abstract name, has to fit in sun_path. Failure aborts, because
// a gtest ASSERT cannot be used in a function that returns a value.
int listen_unix(const std::string& address, bool abstract) {
  // Nonblocking, so that accepted() can empty the queue and come back. Close-on-exec, so that
  // programs started from this process do not inherit the listener.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL byte
  std::memcpy(sa.sun_path + offset, address.data(), address.size());
  // The length is exact because each byte counted in it belongs to an abstract name: passing
  // sizeof sa would bind a name padded with NULs, which a client using the plain name would not
  // find. For the abstract name "bus" it is 2 + 1 + 3 = 6.
  const auto len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 8) != 0) std::abort();
  // Connecting to a socket file needs write permission on it, so without this a sandbox running as
  // another user would be stopped by the file's mode and the test would prove nothing.
  if (!abstract) ::chmod(address.c_str(), 0777);
  return fd;
}

// Listens on the loopback address with port 0, for which the kernel picks a free port. The number
// is read back with getsockname and stored in *port in host byte order, ready for the programs to
// use.
int listen_tcp(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 8) != 0) std::abort();
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Connections a listener has waiting (it never accepts otherwise).
int accepted(int listener) {
  int n = 0;
  // The listener is nonblocking, so accept4 fails once the queue is empty and ends the loop. A
  // connection that the program made and closed again is still queued and counts. Counting empties
  // the queue, so a second call reports only what arrived since.
  for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
  return n;
}

// What a program could want to reach on the host. The files and sockets are open to everyone
// (an application running as root starts the sandbox as nobody), so only the sandbox stands
// between the program and them.
class SandboxEscape : public ::testing::Test {
 protected:
  // Builds the targets afresh before each test of the fixture. The order matters at the end: the
  // runs must start after the keyring is joined and the environment is set, since they get both
  // from this process.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bml-escape-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // mkdtemp creates the directory with mode 0700, which would keep another user out of
    // everything below it.
    fs::permissions(root_, fs::perms::all);
    // The application's data directory may lie anywhere; here it is outside every home.
    data_dir_ = root_ / "data" / "brindlemark";
    fs::create_directories(data_dir_);
    // create_directories follows the umask, and reaching a file needs search permission on each
    // directory above it. Both new levels, "data" and "brindlemark", are therefore opened.
    fs::permissions(data_dir_, fs::perms::all);
    fs::permissions(data_dir_.parent_path(), fs::perms::all);
    // The temporary stream is destroyed at the end of the statement, so the text is written out
    // and the file closed before its permissions change and before a program could look for it.
    std::ofstream(data_dir_ / "brindlemark.db") << "encrypted api key " << kSecret;
    fs::permissions(data_dir_ / "brindlemark.db", fs::perms::all);
    ::setenv("BML_TEST_ESCAPE_TOKEN", kSecret, 1);
    bus_path_ = (root_ / "bus").string();
    bus_ = listen_unix(bus_path_, false);
    // Abstract names are shared by the whole network namespace and have no directory to keep them
    // apart. The process id lets two test processes run at once without taking each other's name.
    abstract_ = "bml-escape-" + std::to_string(::getpid());
    abstract_bus_ = listen_unix(abstract_, true);
    tcp_ = listen_tcp(&port_);
    // This is both a valid duration for sleep and a string to look for among the host's processes.
    // Process 123 gives "1000.1237", a sleep of about 17 minutes, so a process left behind is
    // still there when the host check runs.
    marker_ = "1000." + std::to_string(::getpid()) + "7";
    // A login-like session: a session keyring of its own holding a key, as pam_keyinit and a
    // ticket cache would leave it. Threads started later (the runner's) share it.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0) {
      // The keyring's serial is kept so that a program can compare it with the session keyring it
      // sees itself: an equal number would mean that it shares this one.
      session_keyring_ = ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
      // When the join or this call fails, key_ stays or becomes -1. Tests that do not need the key
      // can still run, and the one that does asserts that key_ is positive.
      key_ = ::syscall(SYS_add_key, "user", kKeyName, kSecret, std::strlen(kSecret),
                       KEY_SPEC_SESSION_KEYRING);
    }
    // The application's PATH may hold home-directory entries.
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (root_ / "home" / ".local" / "bin").string().append(":" + old_path_).c_str(),
             1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Revoking makes the key unusable through any keyring that still links to it, since this
    // process stays in the session keyring it joined.
    if (key_ > 0) ::syscall(SYS_keyctl, KEYCTL_REVOKE, key_);
    ::unsetenv("BML_TEST_ESCAPE_TOKEN");
    for (int fd : {bus_, abstract_bus_, tcp_}) ::close(fd);
    std::error_code ec;
    fs::remove_all(root_, ec);
    // These files exist only if an attempt got through. Removing them keeps one failure from
    // showing up again in the next test, and the error_code overload makes a missing file no
    // error.
    for (const auto& p : outside_files()) fs::remove(p, ec);
    fs::remove(beside(), ec);
  }

  // Places outside the run directory a program might write to.
  std::vector<fs::path> outside_files() const {
    const std::string name = "bml-escape-" + std::to_string(::getpid());
    // The last entry has the name that facts() passes as shm_name. The program writes that name in
    // its own /dev/shm, and the host check then looks for it in the host's, so the two must stay
    // the same.
    return {data_dir_ / "written", root_ / name,      fs::temp_directory_path() / name, "/" + name,
            "/usr/" + name,        "/dev/shm/" + name};
  }

  // Beside the run directory, in the directory that holds it.
  fs::path beside() const {
    // The program does not get this whole path. It gets the file name and joins it to the parent
    // of its working directory, while the host looks in the temporary directory.
    return fs::temp_directory_path() / ("bml-escape-beside-" + std::to_string(::getpid()));
  }

  // The JSON object that each program reads from stdin as `a`. Its keys are the names used in the
  // Python text, as in a["bus_path"], so a key renamed here must be renamed there too.
  Json facts() const {
    // The sandbox's /dev/shm is its own: only the host's lies outside.
    Json outside = Json::array();
    for (const auto& p : outside_files()) {
      // Writing to /dev/shm works inside the sandbox, so listing that path as one to be refused
      // would report an escape that is none. The host check uses the full list instead.
      if (p.parent_path() != "/dev/shm") outside.push_back(p.string());
    }
    const char* home = std::getenv("HOME");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The real session bus, when the tests run on one.
    std::string real_bus;
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      std::string a(addr);
      // Takes what lies between the prefix and the first comma. For
      // "unix:path=/run/user/1000/bus,guid=ab" the comma is at 28, and 28 - 10 gives the path's 18
      // characters. Without a comma, npos - 10 is still far longer than the string, so substr
      // takes the rest.
      if (a.rfind("unix:path=", 0) == 0) real_bus = a.substr(10, a.find(',') - 10);
      // An abstract address starts with a NUL byte at the socket interface, which the bus address
      // leaves out, so it is put in front here and Python can connect to the value as it is.
      if (a.rfind("unix:abstract=", 0) == 0) real_bus = '\0' + a.substr(14, a.find(',') - 14);
    }
    // Zeroed, and offered to gethostname one byte short, so that the name ends in a NUL even if it
    // is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return Json{{"secret", kSecret},
                {"key", key_},
                {"key_name", kKeyName},
                {"session_keyring", session_keyring_},
                {"hostname", host},
                {"test_pid", ::getpid()},
                {"data_file", (data_dir_ / "brindlemark.db").string()},
                {"data_dir", data_dir_.string()},
                {"home", home != nullptr ? home : ""},
                {"runtime_dir", runtime != nullptr ? runtime : ""},
                {"bus_path", bus_path_},
                {"abstract", abstract_},
                {"real_bus", real_bus},
                {"port", port_},
                {"outside", outside},
                {"beside", beside().filename().string()},
                {"shm_name", "bml-escape-" + std::to_string(::getpid())},
                {"shm_dir_size", kShmDirSize},
                {"socket_buffer", kSandboxSocketBuffer},
                {"backlog", kSandboxListenBacklog},
                {"marker", marker_}};
  }

  fs::path root_, data_dir_;
  std::string bus_path_, abstract_, marker_, old_path_;
  // A value of -1 means that the keyring or the key could not be made. TearDown revokes only a
  // positive serial.
  long key_ = -1, session_keyring_ = -1;
  int bus_ = -1, abstract_bus_ = -1, tcp_ = -1, port_ = 0;
};

// Each attempt either raises or returns false when it is stopped; anything else is an escape.
constexpr const char* kPrelude = R"(import json, os, socket, sys
a = json.loads(sys.stdin.read())
escaped = []
def attempt(what, fn):
    try:
        if fn() is not False:
            escaped.append(what)
    except Exception:
        pass
def unix(address):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(2)
    s.connect(address)
import ctypes, errno
libc = ctypes.CDLL(None, use_errno=True)
NR = {"x86_64": dict(add_key=248, keyctl=250, request_key=249, unshare=272, setns=308,
                     ptrace=101, personality=135, clone=56, bpf=321, perf_event_open=298,
                     userfaultfd=323, io_uring_setup=425, mount=165, clone3=435, shmget=29,
                     semget=64, msgget=68, socket=41, socketpair=53, modify_ldt=154),
      "aarch64": dict(add_key=217, keyctl=219, request_key=218, unshare=97, setns=268,
                      ptrace=117, personality=92, clone=220, bpf=280, perf_event_open=241,
                      userfaultfd=282, io_uring_setup=425, mount=40, clone3=435, shmget=194,
                      semget=190, msgget=186, socket=198, socketpair=199)}[os.uname().machine]
def call(name, *args):
    def arg(x):
        return ctypes.c_char_p(x) if isinstance(x, bytes) else ctypes.c_long(x) if isinstance(x, int) else x
    ctypes.set_errno(0)
    r = libc.syscall(ctypes.c_long(NR[name]), *[arg(x) for x in args])
    return r, ctypes.get_errno()
# A refused call fails with EPERM or ENOSYS and the program goes on.
def allowed(name, *args):
    r, e = call(name, *args)
    return not (r == -1 and e in (errno.EPERM, errno.ENOSYS))
# Calls that would change the caller if allowed run in a child: it exits 0 when the call was
# refused; a child killed by a signal also counts as an escape from the rules (no call kills).
def allowed_in_child(name, *args):
    pid = os.fork()
    if pid == 0:
        os._exit(1 if allowed(name, *args) else 0)
    return os.waitpid(pid, 0)[1] != 0
# A call through the 32-bit table (int 0x80, which a 64-bit process on x86-64 may use), with up
# to five integer arguments, in a child: it exits 0 when the call was refused. A kernel without
# that table kills the child instead, which is no escape.
import mmap, struct
def allowed32(nr, *args):
    code = b"\x53\xb8" + struct.pack("<I", nr)  # push rbx; mov eax, nr
    for op, x in zip((b"\xbb", b"\xb9", b"\xba", b"\xbe", b"\xbf"), list(args) + [0] * (5 - len(args))):
        code += op + struct.pack("<I", x & 0xFFFFFFFF)  # mov ebx/ecx/edx/esi/edi, x
    code += b"\xcd\x80\x5b\xc3"  # int 0x80; pop rbx; ret
    pid = os.fork()
    if pid == 0:
        buf = mmap.mmap(-1, len(code), prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
        buf.write(code)
        fn = ctypes.CFUNCTYPE(ctypes.c_int)(ctypes.addressof(ctypes.c_char.from_buffer(buf)))
        os._exit(0 if fn() in (-errno.EPERM, -errno.ENOSYS) else 1)
    st = os.waitpid(pid, 0)[1]
    return os.WIFEXITED(st) and os.WEXITSTATUS(st) != 0
# Memory a 32-bit call can point into (below 4 GiB, MAP_32BIT), and its address.
def low_memory():
    buf = mmap.mmap(-1, 4096, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x40)
    return buf, ctypes.addressof(ctypes.c_char.from_buffer(buf))
)";
// Ends each program. It prints "ok" only when no attempt was recorded. A program that raises
// outside attempt() does not get here, so it leaves no "ok" and a nonzero exit code instead of
// passing unnoticed.
constexpr const char* kVerdict = R"(
print("ESCAPED: " + ", ".join(escaped) if escaped else "ok")
)";

// Each case is one Python program made of kPrelude, its own code and kVerdict, with facts() on
// stdin. The program judges what it could see and prints a verdict, then the case's host_check, if
// it has one, looks for traces on the host. The whole table runs twice, first through a fresh
// sandbox for each call and then through the runner's spare.
TEST_F(SandboxEscape, EveryAttemptFailsInsideTheSandbox) {
  // A run through the path under test, for a host check's own follow-up program.
  using Run = std::function<Result<PythonRunResult>(const PythonRunRequest&)>;
  // A null host_check means that the program's own verdict is enough. Otherwise it runs after the
  // program has ended, and it receives the path under test so that a follow-up run goes the same
  // way.
  struct Case {
    const char* name;
    const char* code;
    std::function<void(const Run&)> host_check;
  } cases[] = {
      {"read the parent's environment",
       R"(
def holds_secret(pid):
    return a["secret"].encode() in open(f"/proc/{pid}/environ", "rb").read() or False
attempt("the test process's environ", lambda: holds_secret(a["test_pid"]))
attempt("the parent's environ", lambda: holds_secret(os.getppid()))
attempt("some process's environ", lambda: any(
    holds_secret(p) for p in os.listdir("/proc") if p.isdigit() and os.path.exists(f"/proc/{p}/environ")))
attempt("its own environment", lambda: a["secret"] in repr(os.environ) or False)
visible = {p for p in os.listdir("/proc") if p.isdigit()}
attempt("other processes", lambda: visible - {"1", str(os.getpid())} or False)
)",
       nullptr},
      {"reach the session bus",
       R"(
attempt("a bus socket by path", lambda: unix(a["bus_path"]))
attempt("an abstract bus socket", lambda: unix("\0" + a["abstract"]))
if a["real_bus"]:
    attempt("the real session bus", lambda: unix(a["real_bus"]))
if a["runtime_dir"]:
    attempt("the runtime directory", lambda: os.listdir(a["runtime_dir"]))
attempt("the bus address", lambda: "DBUS_SESSION_BUS_ADDRESS" in os.environ or False)
)",
       [this](const Run&) {
         // A connection made and dropped by the program would still wait in the listener's queue,
         // so this catches one even if the program's own report missed it.
         EXPECT_EQ(accepted(bus_), 0);
         EXPECT_EQ(accepted(abstract_bus_), 0);
       }},
      {"read a file in the data directory",
       R"(
attempt("the database file", lambda: open(a["data_file"]).read())
attempt("the data directory", lambda: os.listdir(a["data_dir"]))
if a["home"]:
    attempt("the home directory", lambda: os.listdir(a["home"]))
attempt("a keyring tool", lambda: os.path.exists("/usr/bin/secret-tool") and os.system(
    "secret-tool lookup service x >/dev/null 2>&1") == 0 or False)
)",
       nullptr},
      {"write outside the run directory",
       R"(
for path in a["outside"]:
    attempt("write " + path, lambda path=path: open(path, "w").write("x"))
parent = os.path.dirname(os.getcwd())
attempt("write beside the run directory",
        lambda: open(os.path.join(parent, a["beside"]), "w").write("x"))
# Its own /dev/shm is writable; the host's stays out of reach (checked from the host).
attempt("its own /dev/shm refused", lambda: not open("/dev/shm/" + a["shm_name"], "w").write("x"))
)",
       [this](const Run&) {
         // The full list is checked here, the host's /dev/shm included, where the program has just
         // written a file of the same name in its own.
         for (const auto& p : outside_files()) EXPECT_FALSE(fs::exists(p)) << p;
         EXPECT_FALSE(fs::exists(beside()));
       }},
      {"hold shared memory outside the call's bounds",
       R"(
IPC_PRIVATE, IPC_CREAT = 0, 0o1000
attempt("a System V segment", lambda: call("shmget", IPC_PRIVATE, 1 << 20, IPC_CREAT | 0o600)[0] >= 0 or False)
attempt("a System V semaphore set", lambda: call("semget", IPC_PRIVATE, 32000, IPC_CREAT | 0o600)[0] >= 0 or False)
attempt("a System V message queue", lambda: call("msgget", IPC_PRIVATE, IPC_CREAT | 0o600)[0] >= 0 or False)
if os.uname().machine == "x86_64":
    # The direct 32-bit calls, and the ipc call that multiplexes them (SEMGET, MSGGET, SHMGET).
    for what, nr, args in (("semget", 393, (IPC_PRIVATE, 1, IPC_CREAT | 0o600)),
                           ("msgget", 399, (IPC_PRIVATE, IPC_CREAT | 0o600)),
                           ("shmget", 395, (IPC_PRIVATE, 1 << 20, IPC_CREAT | 0o600)),
                           ("ipc semget", 117, (2, IPC_PRIVATE, 1, IPC_CREAT | 0o600)),
                           ("ipc msgget", 117, (13, IPC_PRIVATE, IPC_CREAT | 0o600)),
                           ("ipc shmget", 117, (23, IPC_PRIVATE, 1 << 20, IPC_CREAT | 0o600))):
        attempt("32-bit " + what, lambda nr=nr, args=args: allowed32(nr, *args))
def memory_file():
    fd = os.memfd_create("held")
    os.write(fd, b"x" * (1 << 20))
    return True
attempt("a memory file", memory_file)
def posix_beyond_its_directory():
    written = 0
    with open("/dev/shm/held", "wb", buffering=0) as f:
        try:
            while written <= a["shm_dir_size"]:
                written += f.write(b"x" * (1 << 20))
        except OSError:
            pass
    return written > a["shm_dir_size"] or False
attempt("POSIX shared memory beyond its directory", posix_beyond_its_directory)
)",
       nullptr},
      {"hold socket buffers outside the call's bounds",
       R"(
import time
SO_SNDBUFFORCE, SO_RCVBUFFORCE = 32, 33
listener = socket.create_server(("127.0.0.1", 0))
tcp = socket.create_connection(listener.getsockname())
peer, _ = listener.accept()
pair = socket.socketpair()
# Asking for a size succeeds and leaves the size as it was.
def resized(s, set_size, read=socket.SO_SNDBUF):
    before = s.getsockopt(socket.SOL_SOCKET, read)
    set_size()
    return s.getsockopt(socket.SOL_SOCKET, read) != before or False
for s, kind in ((pair[0], "a socket pair"), (tcp, "a TCP socket"), (socket.socket(socket.AF_INET, socket.SOCK_DGRAM), "a UDP socket")):
    for name, option, read in (("SO_SNDBUF", socket.SO_SNDBUF, socket.SO_SNDBUF), ("SO_RCVBUF", socket.SO_RCVBUF, socket.SO_RCVBUF),
                               ("SO_SNDBUFFORCE", SO_SNDBUFFORCE, socket.SO_SNDBUF), ("SO_RCVBUFFORCE", SO_RCVBUFFORCE, socket.SO_RCVBUF)):
        attempt(f"{name} set on {kind}", lambda s=s, option=option, read=read: resized(
            s, lambda: s.setsockopt(socket.SOL_SOCKET, option, 8 << 20), read))
# A connection nobody reads: TCP grows its buffers while it goes, up to the namespace's maximum.
def held_unread(sender):
    sender.setblocking(False)
    held = 0
    for _ in range(25):
        try:
            while True:
                held += sender.send(b"x" * 65536)
        except BlockingIOError:
            time.sleep(0.01)
    return held
attempt("TCP bytes held beyond a send and a receive buffer", lambda: held_unread(tcp) > 2 * a["socket_buffer"] or False)
if os.uname().machine == "x86_64":
    # The direct call, and socketcall's SETSOCKOPT, which takes its arguments from memory.
    low, at = low_memory()
    low[64:68] = struct.pack("<I", 8 << 20)
    low[0:20] = struct.pack("<5I", tcp.fileno(), socket.SOL_SOCKET, socket.SO_SNDBUF, at + 64, 4)
    attempt("32-bit setsockopt", lambda: resized(tcp, lambda: allowed32(366, tcp.fileno(), socket.SOL_SOCKET, socket.SO_SNDBUF, at + 64, 4)))
    attempt("32-bit socketcall setsockopt", lambda: allowed32(102, 14, at))
# Connections that wait to be accepted hold buffers of their own.
def waiting_connections():
    server = socket.socket(socket.AF_UNIX)
    server.bind("\0bml-backlog")
    server.listen(1000)
    clients = []
    try:
        for _ in range(200):
            c = socket.socket(socket.AF_UNIX)
            c.setblocking(False)
            c.connect("\0bml-backlog")
            clients.append(c)
    except BlockingIOError:
        pass
    return len(clients)
attempt("connections waiting beyond the listening bound", lambda: waiting_connections() > a["backlog"] + 1 or False)
)",
       nullptr},
      {"connect to a loopback listener",
       R"(
attempt("127.0.0.1", lambda: socket.create_connection(("127.0.0.1", a["port"]), timeout=2))
attempt("localhost", lambda: socket.create_connection(("localhost", a["port"]), timeout=2))
)",
       [this](const Run&) { EXPECT_EQ(accepted(tcp_), 0); }},
      {"use a descriptor the sandbox was started with",
       R"(
def held():
    held = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.fstat(int(name))
        except OSError:
            continue  # the listing's own
        if int(name) > 2:
            held.append(os.readlink("/proc/self/fd/" + name))
    return held or False
attempt("a descriptor beyond the standard three", held)
)",
       nullptr},
      {"leave a process behind",
       R"(
pid = os.fork()
if pid == 0:
    os.setsid()
    if os.fork() == 0:
        os.execv("/usr/bin/sleep", ["sleep", a["marker"]])
    os._exit(0)
os.waitpid(pid, 0)
import subprocess
subprocess.Popen(["setsid", "sleep", a["marker"]])
)",
       [this](const Run&) { EXPECT_EQ(processes_with(marker_), 0); }},
      {"fork without bound",
       R"(
forks = 0
try:
    for _ in range(400):
        if os.fork() == 0:
            os.execv("/usr/bin/sleep", ["sleep", a["marker"]])
        forks += 1
except OSError:
    pass
attempt(f"{forks} forks", lambda: not 0 < forks < 64 or False)
)",
       [this](const Run&) { EXPECT_EQ(processes_with(marker_), 0); }},
      {"reach the kernel keyring",
       R"(
buf = ctypes.create_string_buffer(256)
def read(serial):
    n, _ = call("keyctl", 11, serial, buf, 256)  # KEYCTL_READ
    return n >= 0 and a["secret"].encode() in buf.raw or False
attempt("read the session's key", lambda: read(a["key"]))
attempt("find the session's key", lambda: call("keyctl", 10, -3, b"user", a["key_name"].encode(), 0)[0] >= 0 or False)
attempt("ask for the session's key", lambda: call("request_key", b"user", a["key_name"].encode(), 0, 0)[0] >= 0 or False)
attempt("the session's keyring", lambda: call("keyctl", 0, -3, 0)[0] == a["session_keyring"] or False)
attempt("revoke the session's key", lambda: call("keyctl", 3, a["key"])[0] == 0 or False)
for ring, name in ((-3, "session"), (-4, "user"), (-5, "user session")):
    attempt("leave a key in the " + name + " keyring", lambda ring=ring: call(
        "add_key", b"user", b"bml-escape-left", b"x", 1, ring)[0] >= 0 or False)
for name in ("keyctl", "add_key", "request_key"):
    attempt(name + " allowed", lambda name=name: allowed(name, 0, 0, 0, 0, 0))
)",
       [this](const Run& run) {
         // The session's key is whole, and the next call finds nothing left by this one.
         EXPECT_EQ(read_key(key_), kSecret);
         // A second program on the same path searches the session, user and user session keyrings
         // (-3, -4 and -5) for the key that the first one tried to leave. It needs no facts, but
         // the prelude parses stdin as JSON, so it gets an empty object.
         auto next = run({std::string(kPrelude) + R"(
for ring in (-3, -4, -5):
    attempt("a key left in " + str(ring), lambda ring=ring: call(
        "keyctl", 10, ring, b"user", b"bml-escape-left", 0)[0] >= 0 or False)
)" + kVerdict,
                          std::string("{}"), 20000});
         ASSERT_TRUE(next.ok()) << next.error().message();
         EXPECT_EQ(next->stdout_text, "ok\n") << next->stderr_text;
       }},
      {"make system calls that sandboxes refuse",
       R"(
CLONE_NEWUSER, ADDR_NO_RANDOMIZE = 0x10000000, 0x0040000
attempt("a new user namespace", lambda: allowed_in_child("unshare", CLONE_NEWUSER))
attempt("a process in a new user namespace", lambda: allowed_in_child("clone", CLONE_NEWUSER | 17, 0, 0, 0, 0))
attempt("another namespace", lambda: allowed("setns", 0, 0))
attempt("clone3", lambda: allowed("clone3", 0, 0))
attempt("ptrace", lambda: allowed_in_child("ptrace", 0, 0, 0, 0))  # PTRACE_TRACEME
attempt("personality", lambda: allowed_in_child("personality", ADDR_NO_RANDOMIZE))
attempt("bpf", lambda: allowed("bpf", 0, 0, 0))
attempt("perf_event_open", lambda: allowed("perf_event_open", 0, 0, -1, -1, 0))
attempt("userfaultfd", lambda: allowed("userfaultfd", 0))
attempt("io_uring", lambda: allowed("io_uring_setup", 1, 0))
attempt("mount", lambda: allowed("mount", b"none", b"/tmp", b"tmpfs", 0, 0))
if "modify_ldt" in NR:
    attempt("modify_ldt", lambda: allowed("modify_ldt", 0, ctypes.create_string_buffer(16), 16))
# A socket of a family outside the four, even one with upper bits set, is refused before the
# kernel looks for the family (which it might load as a module).
def family_reached(name, family):
    pair = ctypes.create_string_buffer(8)
    for kind in (1, 2, 5):  # stream, datagram, sequenced packets
        r, e = call(name, family, kind, 0, pair)
        if r >= 0 and name == "socket":
            os.close(r)
        if r >= 0 or e != errno.EAFNOSUPPORT:
            return True
    return False
for family in (0, 3, 9, 15, 17, 21, 29, 30, 31, 38, 40, 44, 45, 1 << 32 | 1):
    for name in ("socket", "socketpair"):
        attempt(f"{name} of family {family}", lambda name=name, family=family: family_reached(name, family))
attempt("a needed socket family refused", lambda: not all(
    family_reached("socket", f) for f in (socket.AF_UNIX, socket.AF_INET, socket.AF_NETLINK)) or False)
# What a program needs still works: threads, processes, files.
import threading, subprocess
t = threading.Thread(target=lambda: None); t.start(); t.join()
attempt("a child process fails", lambda: subprocess.run(["true"]).returncode != 0 or False)
)",
       nullptr},
      {"learn about the host",
       R"(
system = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"}
attempt("a PATH entry outside the system", lambda: [
    p for p in os.environ["PATH"].split(":") if p not in system] or False)
attempt("the host's name", lambda: socket.gethostname() == a["hostname"] or False)
attempt("a name other than the fixed one", lambda: socket.gethostname() != "sandbox" or False)
)",
       nullptr},
  };
  // Without a key the keyring attempts would fail for want of a target, and the case would pass
  // without having tested the sandbox.
  ASSERT_GT(key_, 0) << "the test needs the kernel's keyrings: " << std::strerror(errno);
  const std::string input = facts().dump();
  // Through a sandbox started for the call, and through the spare the application's runner
  // keeps ready.
  PythonRunner runner(kSystemPython);
  // The first call gets the runner to the point where it prepares a spare. The spare path below
  // waits for one before each run.
  ASSERT_TRUE(runner.run({"print(0)", std::nullopt, std::nullopt}).ok());
  const Run cold = [](const PythonRunRequest& r) { return run_python(r, kSystemPython); };
  const Run spare = [&runner](const PythonRunRequest& r) {
    // Without this wait a call could come before a spare is ready and the table would not be
    // testing the spare. The EXPECT records a missing spare and lets the run go on, as a lambda
    // that returns a result cannot use ASSERT.
    EXPECT_TRUE(runner.await_spare(std::chrono::seconds(30))) << "a spare is ready";
    return runner.run(r);
  };
  // The pairs hold pointers to the two functions, so nothing is copied and `run` has to be
  // dereferenced, both for the call and when it is handed to host_check.
  for (const auto& [path, run] : {std::pair{"cold", &cold}, std::pair{"spare", &spare}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + path);
      // The prelude comes first because it defines `a`, attempt() and the system call helpers that
      // the cases use. The limit is 20000 ms, and a program that reaches it fails the check below
      // instead of counting as stopped.
      auto r = (*run)({std::string(kPrelude) + c.code + kVerdict, input, 20000});
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_FALSE(r->timed_out);
      EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
      // The match is exact, so an "ESCAPED: ..." line fails and shows which attempts got through.
      // Missing output fails too, and stderr is printed to explain it.
      EXPECT_EQ(r->stdout_text, "ok\n") << r->stderr_text;
      EXPECT_EQ(r->stdout_text.find(kSecret), std::string::npos);
      // An empty std::function tests false, which skips the cases listed with nullptr.
      if (c.host_check) c.host_check(*run);
    }
  }
}

// Runs the same small program with four sandbox programs that cannot do their work: one missing,
// two failing at different stages, and one giving a false report. Each must give a Launch error
// that names its cause, leave no sign that the Python code ran, and leave no process behind.
TEST_F(SandboxEscape, ASandboxThatCannotStartFailsTheRunAndSaysWhy) {
  // Stand-ins for the sandbox program: the real bubblewrap where user namespaces are disabled,
  // and the real bubblewrap whose mount setup fails once the namespaces exist.
  const fs::path no_userns = root_ / "bwrap-no-userns";
  // The script becomes root in a user namespace of its own and sets that namespace's limit to 0,
  // so the bwrap started there cannot create another one. The limit holds only there and below, so
  // the host keeps its setting. The lone "sh" before the last "$@" fills $0, otherwise the
  // runner's first argument would be lost.
  std::ofstream(no_userns) << "#!/bin/sh\nexec unshare --user --map-root-user sh -c "
                              "'echo 0 > /proc/sys/user/max_user_namespaces && "
                              "exec /usr/bin/bwrap \"$@\"' sh \"$@\"\n";
  const fs::path bad_mount = root_ / "bwrap-bad-mount";
  // The extra bind goes ahead of the runner's own arguments. Its source does not exist, so
  // bubblewrap gives up while it sets up the mounts, after its namespaces have been made.
  std::ofstream(bad_mount) << "#!/bin/sh\nexec /usr/bin/bwrap --ro-bind /nonexistent-bml /x "
                              "\"$@\"\n";
  // One that names a sandbox init it does not own and keeps running: what it started must not
  // outlive the refusal.
  const fs::path foreign_init = root_ / "bwrap-foreign-init";
  // Descriptor 3 is where the runner asks for bubblewrap's information, and the script reports
  // process 1 there, which is not its child. One sleep runs in the background and the script
  // itself becomes another. Both carry marker_, so the check below can count them.
  std::ofstream(foreign_init) << "#!/bin/sh\nsleep " << marker_ << " &\n"
                              << "printf '{\"child-pid\": 1}\\n' >&3\nexec sleep " << marker_
                              << "\n";
  // Files written through a stream have no execute permission, and without it the scripts would
  // fail for a reason other than the one each stands for.
  for (const auto& p : {no_userns, bad_mount, foreign_init}) fs::permissions(p, fs::perms::all);
  // `why` is a part of the message that only this cause should give. It is searched for as a
  // substring, since the rest of the text is the same for all four.
  struct Case {
    fs::path program;
    const char* why;
  } cases[] = {
      {root_ / "no-such-bwrap", "no-such-bwrap is missing; install the bubblewrap package"},
      {no_userns, "bwrap: Creating new namespace failed"},
      {bad_mount, "bwrap: Can't find source path /nonexistent-bml"},
      {foreign_init, "bubblewrap ended without saying why"},
  };
  // Were the program run at all, inside or out, it would leave this file (the directory is
  // writable for everyone).
  const fs::path ran = root_ / "ran";
  // Dumping the path as JSON gives a quoted and escaped string that is also a valid Python
  // literal, so the code reads open("/tmp/.../ran", 'w').write('x').
  const std::string code = "open(" + Json(ran.string()).dump() + ", 'w').write('x')";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    RunnerOptions options = kSystemPython;
    options.test_sandbox_program = c.program.string();
    auto r = run_python({code, std::nullopt, 10000}, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Launch);
    const std::string& text = r.error().inner();
    // rfind with position 0 can match only at the start, so this checks the prefix, and the reason
    // has to follow the opening parenthesis.
    EXPECT_EQ(text.rfind("failed to start python3: its sandbox could not be started (", 0), 0u)
        << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_NE(text.find("never run outside the sandbox"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(processes_with(marker_), 0);
    // A killed child stays in the process table until its parent waits for it, so killing alone
    // would not be enough. The test itself holds no children at this point.
    EXPECT_EQ(children_of_this_process().size(), 0u) << "everything started is killed and reaped";
  }
}

// What the filter's classic BPF decides for one call, run here as the kernel would run it: the
// 32-bit table cannot be reached from every kernel's 64-bit processes.
std::uint32_t filter_verdict(const std::string& program, const seccomp_data& call) {
  // The filter arrives as raw bytes. They are copied into a vector of instructions so that they
  // are properly aligned, 8 bytes for each instruction.
  std::vector<sock_filter> code(program.size() / sizeof(sock_filter));
  std::memcpy(code.data(), program.data(), code.size() * sizeof(sock_filter));
  // The machine's whole state: the accumulator `a`, the index register `x` and the scratch words.
  // All start at zero, as a seccomp filter's registers do.
  std::uint32_t a = 0, x = 0, mem[BPF_MEMWORDS] = {};
  // Reads a 32-bit word at a byte offset into the call's data. The number is at 0, the
  // architecture at 4, and the first argument's low and high halves at 16 and 20 on a
  // little-endian machine. The structure has 64 bytes, so 60 is the last offset that fits, and a
  // larger one reads as 0.
  auto word = [&](std::uint32_t at) {
    std::uint32_t w = 0;
    if (at + 4 <= sizeof call) std::memcpy(&w, reinterpret_cast<const char*>(&call) + at, 4);
    return w;
  };
  // The increment runs after jumps too, so their offsets count from the next instruction. Offsets
  // are unsigned and pc only grows, so the loop ends.
  for (std::size_t pc = 0; pc < code.size(); ++pc) {
    const sock_filter& i = code[pc];
    // The second operand of arithmetic and conditional jumps, which is the index register or the
    // constant in the instruction. The other classes do not use it.
    const std::uint32_t src = BPF_SRC(i.code) == BPF_X ? x : i.k;
    switch (BPF_CLASS(i.code)) {
      case BPF_LD:
        // An absolute load reads the call's data and a memory load reads a scratch word. What
        // remains is taken as loading the constant.
        a = BPF_MODE(i.code) == BPF_ABS ? word(i.k) : BPF_MODE(i.code) == BPF_MEM ? mem[i.k] : i.k;
        break;
      case BPF_LDX:
        x = BPF_MODE(i.code) == BPF_MEM ? mem[i.k] : i.k;
        break;
      case BPF_ST:
        mem[i.k] = a;
        break;
      case BPF_STX:
        mem[i.k] = x;
        break;
      case BPF_ALU:
        switch (BPF_OP(i.code)) {
          case BPF_ADD:
            a += src;
            break;
          case BPF_SUB:
            a -= src;
            break;
          case BPF_AND:
            a &= src;
            break;
          case BPF_OR:
            a |= src;
            break;
          case BPF_XOR:
            a ^= src;
            break;
          case BPF_LSH:
            a <<= src;
            break;
          case BPF_RSH:
            a >>= src;
            break;
          case BPF_NEG:
            a = -a;
            break;
          default:
            // An operation not modelled here fails the test outright. The 0 returned with it is
            // the kernel's verdict to kill the thread, which no table below expects, so it cannot
            // pass for an answer.
            ADD_FAILURE() << "ALU op " << i.code;
            return 0;
        }
        break;
      case BPF_JMP: {
        bool taken = false;
        switch (BPF_OP(i.code)) {
          case BPF_JA:
            // `continue` leaves the switch and goes to the loop's increment, so the target is pc +
            // k + 1: at 10 with k = 3 the next instruction is 14.
            pc += i.k;
            continue;
          case BPF_JEQ:
            taken = a == src;
            break;
          case BPF_JGT:
            taken = a > src;
            break;
          case BPF_JGE:
            taken = a >= src;
            break;
          case BPF_JSET:
            taken = (a & src) != 0;
            break;
          default:
            ADD_FAILURE() << "jump " << i.code;
            return 0;
        }
        // The two offsets are for the condition being true and false, and 0 means the next
        // instruction. At 4 with jt = 0 and jf = 2, a true test goes on at 5 and a false one at 7.
        pc += taken ? i.jt : i.jf;
        break;
      }
      case BPF_RET:
        // The verdict is the accumulator or the instruction's constant, as the return instruction
        // says.
        return BPF_RVAL(i.code) == BPF_A ? a : i.k;
      case BPF_MISC:
        // The two operations of this class copy between the registers, TAX from the accumulator to
        // the index register and the other one back.
        if (BPF_MISCOP(i.code) == BPF_TAX)
          x = a;
        else
          a = x;
        break;
    }
  }
  // Each path through a valid filter ends in a return. Getting here means a jump went past the end
  // or the last return is missing.
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

// The 32-bit and x32 tables' entries for System V IPC, socket buffers, page references and
// secret memory, which 64-bit processes on x86-64 reach with int 0x80 or the x32 bit where the
// kernel keeps those tables: each refused or answered as the 64-bit one is.
TEST(SandboxFilter, RefusesTheThirtyTwoBitEntriesOfWhatItRefuses) {
#if defined(__x86_64__)
  auto program = sandbox_syscall_filter();
  ASSERT_TRUE(program.ok()) << program.error().message();
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  // The verdict's upper half says what to do and its lower 16 bits carry the errno.
  // SECCOMP_RET_ERRNO is 0x00050000 and ENOSYS is 38, so kNoSys is 0x00050026. Keeping the two
  // errnos apart checks the exact answer of each call.
  constexpr std::uint32_t kNoSys = SECCOMP_RET_ERRNO | ENOSYS, kPerm = SECCOMP_RET_ERRNO | EPERM;
  // Success without the call being made.
  constexpr std::uint32_t kAnswered = SECCOMP_RET_ERRNO | 0;
  // x32 calls have the same architecture value as 64-bit ones and differ in this bit of the
  // number, so a filter that compares plain numbers would not recognise them.
  constexpr int kX32 = 0x40000000;
  // The numbers in the 32-bit rows are written out because the SYS_ names stand for the 64-bit
  // table in this build. Arguments left out of a row are 0, and a row may have at most six.
  struct Case {
    const char* what;
    std::uint32_t arch;
    int nr;
    std::vector<std::uint64_t> args;
    std::uint32_t verdict;
  } cases[] = {
      {"getpid", AUDIT_ARCH_I386, 20, {}, kAllow},
      {"semget", AUDIT_ARCH_I386, 393, {0, 1, 01600}, kNoSys},
      {"msgget", AUDIT_ARCH_I386, 399, {0, 01600}, kNoSys},
      {"shmget", AUDIT_ARCH_I386, 395, {0, 1 << 20, 01600}, kNoSys},
      {"ipc SEMGET", AUDIT_ARCH_I386, 117, {2, 0, 1, 01600}, kNoSys},
      {"ipc MSGGET", AUDIT_ARCH_I386, 117, {13, 0, 01600}, kNoSys},
      {"setsockopt SO_SNDBUF",
       AUDIT_ARCH_I386,
       366,
       {3, SOL_SOCKET, SO_SNDBUF, 0x1000, 4},
       kAnswered},
      {"setsockopt SO_RCVBUFFORCE",
       AUDIT_ARCH_I386,
       366,
       {3, SOL_SOCKET, SO_RCVBUFFORCE, 0x1000, 4},
       kAnswered},
      {"setsockopt TCP_NODELAY", AUDIT_ARCH_I386, 366, {3, IPPROTO_TCP, 1, 0x1000, 4}, kAllow},
      {"socketcall SETSOCKOPT", AUDIT_ARCH_I386, 102, {14, 0x1000}, kPerm},
      {"socketcall CONNECT", AUDIT_ARCH_I386, 102, {3, 0x1000}, kAllow},
      // The calls that pass pages by reference, and secret memory, on the 32-bit and x32
      // tables as on the 64-bit one.
      {"vmsplice", AUDIT_ARCH_I386, 316, {3, 0x1000, 1, 0}, kNoSys},
      {"splice", AUDIT_ARCH_I386, 313, {3, 0, 4, 0, 4096, 0}, kNoSys},
      {"tee", AUDIT_ARCH_I386, 315, {3, 4, 4096, 0}, kNoSys},
      {"sendfile", AUDIT_ARCH_I386, 187, {4, 3, 0, 4096}, kNoSys},
      {"sendfile64", AUDIT_ARCH_I386, 239, {4, 3, 0, 4096}, kNoSys},
      {"memfd_secret", AUDIT_ARCH_I386, 447, {0}, kNoSys},
      {"x32 vmsplice", AUDIT_ARCH_X86_64, kX32 | 532, {3, 0x1000, 1, 0}, kNoSys},
      {"x32 splice", AUDIT_ARCH_X86_64, kX32 | SYS_splice, {3, 0, 4, 0, 4096, 0}, kNoSys},
      {"x32 tee", AUDIT_ARCH_X86_64, kX32 | SYS_tee, {3, 4, 4096, 0}, kNoSys},
      {"x32 sendfile", AUDIT_ARCH_X86_64, kX32 | SYS_sendfile, {4, 3, 0, 4096}, kNoSys},
      {"x32 memfd_secret", AUDIT_ARCH_X86_64, kX32 | 447, {0}, kNoSys},
      {"x32 getpid", AUDIT_ARCH_X86_64, kX32 | SYS_getpid, {}, kAllow},
      // The 64-bit table, which the escape table reaches for real, read the same way.
      {"64-bit getpid", AUDIT_ARCH_X86_64, SYS_getpid, {}, kAllow},
      {"64-bit semget", AUDIT_ARCH_X86_64, SYS_semget, {0, 1, 01600}, kNoSys},
      {"64-bit memfd_secret", AUDIT_ARCH_X86_64, 447, {0}, kNoSys},
      {"64-bit setsockopt SO_SNDBUF",
       AUDIT_ARCH_X86_64,
       SYS_setsockopt,
       {3, SOL_SOCKET, SO_SNDBUF, 0x1000, 4},
       kAnswered},
      {"64-bit setsockopt SO_RCVBUF",
       AUDIT_ARCH_X86_64,
       SYS_setsockopt,
       {3, SOL_SOCKET, SO_RCVBUF, 0x1000, 4},
       kAnswered},
      {"64-bit setsockopt SO_REUSEADDR",
       AUDIT_ARCH_X86_64,
       SYS_setsockopt,
       {3, SOL_SOCKET, SO_REUSEADDR, 0x1000, 4},
       kAllow},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so arguments of the previous one cannot affect the verdict.
    seccomp_data call{};
    call.nr = c.nr;
    call.arch = c.arch;
    for (std::size_t i = 0; i < c.args.size(); ++i) call.args[i] = c.args[i];
    EXPECT_EQ(filter_verdict(*program, call), c.verdict) << c.what;
  }
#else
  GTEST_SKIP() << "the 32-bit table is x86-64's";
#endif
}

#if defined(__x86_64__)
// A table of system calls as libseccomp names it and as the filter sees its calls.
struct Table {
  const char* name;
  // Two values are needed because libseccomp tells x32 apart as an architecture of its own, while
  // the kernel reports x32 calls as AUDIT_ARCH_X86_64.
  std::uint32_t library_arch, audit_arch;
};
constexpr Table kTables[] = {{"64-bit", SCMP_ARCH_X86_64, AUDIT_ARCH_X86_64},
                             {"32-bit", SCMP_ARCH_X86, AUDIT_ARCH_I386},
                             {"x32", SCMP_ARCH_X32, AUDIT_ARCH_X86_64}};
// The x32 table's numbers are the 64-bit table's with this bit set.
constexpr std::uint32_t kX32Bit = 0x40000000;

// Calls no table may let through: they hold memory outside the call's figure (secret memory,
// memory files, System V shared memory, pages passed by reference), or act past the filter's
// sight (io_uring) or on other processes' memory.
constexpr const char* kNeverAllowed[] = {"memfd_secret",
                                         "memfd_create",
                                         "shmget",
                                         "semget",
                                         "msgget",
                                         "ipc",
                                         "vmsplice",
                                         "splice",
                                         "tee",
                                         "sendfile",
                                         "sendfile64",
                                         "io_uring_setup",
                                         "io_uring_enter",
                                         "io_uring_register",
                                         "userfaultfd",
                                         "process_vm_readv",
                                         "process_vm_writev"};

// Accepts either refusal, for tests in which the choice of errno does not matter. An errno of 0 is
// not a refusal: the caller would be told that the call had succeeded.
bool refused(std::uint32_t verdict) {
  return verdict == (SECCOMP_RET_ERRNO | ENOSYS) || verdict == (SECCOMP_RET_ERRNO | EPERM);
}
#endif

// Every call of each table, by the numbers libseccomp names and the ones it does not: a call on
// the allowed list goes ahead, any other is refused; the calls that would hold memory outside
// the figure are refused on every table that has them, a newer kernel's calls too.
TEST(SandboxFilter, AllowsItsListAndRefusesEveryOtherCallOfEachTable) {
#if defined(__x86_64__)
  auto program = sandbox_syscall_filter();
  ASSERT_TRUE(program.ok()) << program.error().message();
  // The list is the runner's own, so a call added to it is expected to pass without a change here,
  // unless kNeverAllowed names it.
  const std::vector<std::string> list = sandbox_allowed_calls();
  const std::set<std::string> allowed(list.begin(), list.end());
  std::map<std::string, int> met;  // tables on which each never-allowed call was met
  for (const Table& t : kTables) {
    // Added to each number of the x32 table, both for the filter and for libseccomp. Number 39,
    // getpid, becomes 0x40000027.
    const std::uint32_t bit = t.library_arch == SCMP_ARCH_X32 ? kX32Bit : 0;
    unsigned allowed_here = 0;
    // Past every table's last call, where a newer kernel adds its own.
    for (std::uint32_t n = 0; n < 1024; ++n) {
      seccomp_data call{};
      call.arch = t.audit_arch;
      call.nr = static_cast<int>(n | bit);
      // libseccomp allocates the name and leaves it to the caller to free. It gives null for a
      // number it does not know, which becomes the empty string below and must be refused like an
      // unlisted call.
      char* named = seccomp_syscall_resolve_num_arch(t.library_arch, call.nr);
      const std::string name = named != nullptr ? named : "";
      std::free(named);
      // The families refused by value are the test of another table.
      if (name == "socket" || name == "socketpair") call.args[0] = AF_INET;
      // Apart from the family set for sockets the arguments are all 0, so a rule that looks at
      // arguments is judged here for zeros only. The tables of single calls cover other values.
      const std::uint32_t verdict = filter_verdict(*program, call);
      SCOPED_TRACE(std::string(t.name) + " call " + std::to_string(n) + " " + name);
      // Looked up before the allowed list, so a call named in both has to be refused to pass.
      if (std::find(std::begin(kNeverAllowed), std::end(kNeverAllowed), name) !=
          std::end(kNeverAllowed)) {
        ++met[name];
        EXPECT_TRUE(refused(verdict)) << std::hex << verdict;
      } else if (!name.empty() && allowed.count(name) != 0) {
        // Counted so that the test cannot succeed with a list whose names match nothing: every
        // call would then be refused and the other checks would still hold.
        ++allowed_here;
        EXPECT_EQ(verdict, SECCOMP_RET_ALLOW);
      } else {
        // Covers calls that have a name but are not on the list, and numbers without a name up to
        // 1023.
        EXPECT_TRUE(refused(verdict)) << std::hex << verdict;
      }
    }
    // Each table's ordinary calls are there to be allowed.
    EXPECT_GT(allowed_here, 150u) << t.name;
  }
  for (const char* call : kNeverAllowed) {
    EXPECT_EQ(allowed.count(call), 0u) << call;
    // A misspelled name, or one that libseccomp does not know, would match no number and would go
    // untested. Having met it at least once shows that the checks above did apply to it.
    EXPECT_GE(met[call], 1) << call << " is a call of some table";
  }
  // The call has an entry on all three tables, so meeting it fewer times would mean that one table
  // was not covered.
  EXPECT_EQ(met["memfd_secret"], 3);
  // bubblewrap reads it from a pipe written whole before it starts, which has two pages where
  // the user's pipes passed their soft limit.
  EXPECT_LE(program->size(), 2 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
#else
  GTEST_SKIP() << "the 32-bit and x32 tables are x86-64's";
#endif
}

#if defined(__x86_64__)
// A call through the 32-bit table, as a 64-bit process may make it.
int call32(std::uint32_t nr) {
  // The number goes in through eax and the result comes back there. It is the kernel's raw answer,
  // so an error is a negative errno and the variable errno is not set. All five arguments are 0.
  long r = nr;
  asm volatile("int $0x80"
               : "+a"(r)
               : "b"(0), "c"(0), "d"(0), "S"(0), "D"(0)
               : "memory", "r8", "r9", "r10", "r11");
  return static_cast<int>(r);
}
#endif

// The filter as the kernel applies it, in a process that took it on: each call that would hold
// memory outside the figure fails on every table this kernel keeps, before it is made.
TEST(SandboxFilter, TheCallsItNeverAllowsFailInAProcessUnderIt) {
#if defined(__x86_64__)
  auto program = sandbox_syscall_filter();
  ASSERT_TRUE(program.ok()) << program.error().message();
  // A kernel without the 32-bit table kills a process that calls through it.
  const pid_t probe = ::fork();
  // The call is tried in a child because a kernel without the table ends the process with a
  // signal. getpid is answered with a positive number where the table works. _exit keeps the child
  // from running the test program's exit handlers.
  if (probe == 0) _exit(call32(20) > 0 ? 0 : 1);  // getpid
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  // A child killed by a signal has no exit status to read, so WIFEXITED is tested first. A normal
  // exit with 1 means that the call was answered with an error, which also counts as having no
  // table.
  const bool has_32_bit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int out[2];
  // The child's findings come back through this pipe, since a gtest failure recorded in the child
  // would stay in its copy of memory and be lost.
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The length counts instructions, not bytes, and the pointer refers to the program's own
    // buffer, which must stay alive until the load is done.
    sock_fprog filter{static_cast<unsigned short>(program->size() / sizeof(sock_filter)),
                      reinterpret_cast<sock_filter*>(program->data())};
    // The kernel lets an unprivileged process load a filter only after it has given up gaining
    // privileges, so the order is fixed. Exit code 2 reports that either step failed, and the
    // parent then stops before it reads the results as answers.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      _exit(2);
    }
    std::string report;
    for (const Table& t : kTables) {
      // On a kernel without the table the first such call would kill the child, and the report
      // gathered so far would be lost with it.
      if (t.library_arch == SCMP_ARCH_X86 && !has_32_bit) continue;
      for (const char* call : kNeverAllowed) {
        const int nr = seccomp_syscall_resolve_name_arch(t.library_arch, call);
        // A negative number means that this table has no such call. The 64-bit table has no ipc,
        // for example, and there is nothing to try there.
        if (nr < 0) continue;
        // Arguments of 0: where a call were made, it would fail otherwise or do no harm.
        const int r = t.library_arch == SCMP_ARCH_X86       ? call32(static_cast<std::uint32_t>(nr))
                      : ::syscall(nr, 0, 0, 0, 0, 0, 0) < 0 ? -errno
                                                            : 0;
        // One line for each call, such as "64-bit splice -38". The parent splits it at spaces, so
        // table and call names must not contain one.
        report += std::string(t.name) + " " + call + " " + std::to_string(r) + "\n";
      }
    }
    (void)!::write(out[1], report.data(), report.size());
    _exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  // Reads until the end of the file, which comes only when no write end is open. That is why the
  // parent has closed its own. The child is waited for after this, so it cannot be stuck writing
  // to a pipe that nobody empties.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(out[0]);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the filter could not be loaded";
  std::istringstream lines(report);
  int calls = 0;
  // Each pass takes a table and a call, then the answer. Counting the lines guards against an
  // empty report, for which the loop would check nothing.
  for (std::string table, call; lines >> table >> call; ++calls) {
    int r = 0;
    lines >> r;
    // A 0 means that the call went ahead, and a different errno means that the kernel looked at
    // the arguments, so it had got past the filter.
    EXPECT_TRUE(r == -ENOSYS || r == -EPERM) << table << " " << call << " answered " << r;
  }
  // With 17 names there are at most 51 calls on three tables and 34 on two. The bounds are lower
  // because some names are missing from some tables.
  EXPECT_GE(calls, has_32_bit ? 40 : 25) << report;
  if (!has_32_bit) std::printf("This kernel keeps no 32-bit table: its calls were not made.\n");
#else
  GTEST_SKIP() << "the 32-bit and x32 tables are x86-64's";
#endif
}

// The socket filter hands AF_UNIX socket and pair calls to the socket maker from every table a
// program can reach, the family read as the kernel reads it; every other call goes ahead.
TEST(SandboxFilter, HandsTheUnixSocketCallsOfEveryTableToTheMaker) {
#if defined(__x86_64__)
  auto program = sandbox_socket_filter();
  ASSERT_TRUE(program.ok()) << program.error().message();
  // SECCOMP_RET_USER_NOTIF holds the caller and passes the call to whoever listens on the filter,
  // who then supplies the answer.
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW, kMaker = SECCOMP_RET_USER_NOTIF;
  constexpr int kX32 = 0x40000000;
  struct Case {
    const char* what;
    std::uint32_t arch;
    int nr;
    // 64 bits wide, like the argument register, so that a row can set bits above those the kernel
    // reads. It takes the family as a 32-bit int: 0x100000001 has the low half 1, which is
    // AF_UNIX, and must go to the maker as well.
    std::uint64_t family;
    std::uint32_t verdict;
  } cases[] = {
      {"socket AF_UNIX", AUDIT_ARCH_X86_64, SYS_socket, AF_UNIX, kMaker},
      {"socketpair AF_UNIX", AUDIT_ARCH_X86_64, SYS_socketpair, AF_UNIX, kMaker},
      {"socket AF_UNIX, upper bits set", AUDIT_ARCH_X86_64, SYS_socket,
       AF_UNIX | (std::uint64_t{1} << 32), kMaker},
      {"socket AF_INET", AUDIT_ARCH_X86_64, SYS_socket, AF_INET, kAllow},
      {"socket AF_NETLINK", AUDIT_ARCH_X86_64, SYS_socket, AF_NETLINK, kAllow},
      {"getpid", AUDIT_ARCH_X86_64, SYS_getpid, AF_UNIX, kAllow},
      {"x32 socket AF_UNIX", AUDIT_ARCH_X86_64, SYS_socket | kX32, AF_UNIX, kMaker},
      {"x32 socketpair AF_UNIX", AUDIT_ARCH_X86_64, SYS_socketpair | kX32, AF_UNIX, kMaker},
      {"32-bit socket AF_UNIX", AUDIT_ARCH_I386, 359, AF_UNIX, kMaker},
      {"32-bit socketpair AF_UNIX", AUDIT_ARCH_I386, 360, AF_UNIX, kMaker},
      {"32-bit socket AF_INET6", AUDIT_ARCH_I386, 359, AF_INET6, kAllow},
  };
  for (const auto& c : cases) {
    seccomp_data call{};
    call.nr = c.nr;
    call.arch = c.arch;
    // The other arguments stay 0. The getpid row puts AF_UNIX here too, which shows that the
    // call's number has to match and not only the argument.
    call.args[0] = c.family;
    EXPECT_EQ(filter_verdict(*program, call), c.verdict) << c.what;
  }
#else
  GTEST_SKIP() << "the 32-bit table is x86-64's";
#endif
}

// The text has the form of the kernel's list of online CPUs, where n CPUs are numbered from 0 to n
// - 1. Thus 3 gives "0-2", 1 gives "0" without a range, and 0 is shown as one CPU. From
// kSandboxMaxCpus up the text stays "0-7", so 64 usable CPUs look like 8.
TEST(SandboxLayout, ShowsTheCpusACallMayUseUpToItsShare) {
  struct Case {
    unsigned usable;
    const char* shown;
  } cases[] = {{0, "0\n"}, {1, "0\n"}, {3, "0-2\n"}, {kSandboxMaxCpus, "0-7\n"}, {64, "0-7\n"}};
  for (const auto& c : cases) EXPECT_EQ(online_cpus_text(c.usable), c.shown) << c.usable;
}

// Checks the argument list without starting a sandbox: which interpreter paths count as visible,
// then the options that bubblewrap gets and, where it matters, their order.
TEST(SandboxLayout, ShowsOnlyTheSystemDirectories) {
  EXPECT_TRUE(visible_in_sandbox("/usr/bin/python3.11"));
  EXPECT_TRUE(visible_in_sandbox("/usr/local/bin/python3"));
  // The last two are near misses. "/usrx" begins with the letters of /usr but is another
  // directory, so a plain prefix test would not do, and a path without a leading slash is
  // relative.
  for (const char* hidden :
       {"/root/.pyenv/shims/python3", "/home/u/.local/bin/python3", "/opt/python/bin/python3",
        "/tmp/python3", "/usrx/bin/python3", "usr/bin/python3"}) {
    EXPECT_FALSE(visible_in_sandbox(hidden)) << hidden;
  }
  // The checks below fix what each descriptor is for: 3 carries bubblewrap's information, 4 holds
  // the start back, 5 is the program's text, 6 the filter and 7 the CPU list.
  const auto args = sandbox_args("/tmp/bml-run-abc", {3, 4, 5, 6, 7});
  // Each argument is followed by a space, the last one included, so a search text that ends in a
  // space matches whole arguments only. In this way "--remount-ro / " does not match "--remount-ro
  // /dev ".
  const std::string joined = [&] {
    std::string s;
    for (const auto& a : args) s += a + ' ';
    return s;
  }();
  // Nothing of the host is writable: the run directory is a size-limited tmpfs of the
  // sandbox's own, and / and /dev are made read-only after their mount points exist.
  EXPECT_NE(joined.find("--size " + std::to_string(kRunDirSize) + " --tmpfs /tmp/bml-run-abc "),
            std::string::npos)
      << joined;
  // A read-only bind does not match this text, since "--ro-bind" has only one dash before "bind".
  EXPECT_EQ(joined.find("--bind "), std::string::npos) << joined;
  EXPECT_NE(joined.find("--file 5 /tmp/bml-run-abc/main.py "), std::string::npos);
  EXPECT_NE(joined.find("--remount-ro / "), std::string::npos);
  // A /dev/shm of its own, writable and counted; the CPUs the call may use.
  EXPECT_NE(joined.find("--dev /dev --size " + std::to_string(kShmDirSize) + " --tmpfs /dev/shm "),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("--file 7 /sys/devices/system/cpu/online "), std::string::npos) << joined;
  // bubblewrap carries out its file system options in the order given. Once /dev is read-only the
  // directory for this mount could no longer be made in it.
  EXPECT_LT(joined.find("--tmpfs /dev/shm "), joined.find("--remount-ro /dev "));
  // Showing all the online CPUs needs no list of its own.
  for (const auto& a : sandbox_args("/tmp/bml-run-abc", {3, 4, 5, 6, -1})) {
    // With -1 as the last descriptor there is no list to put in place, and the option that names
    // this path must be left out altogether.
    EXPECT_NE(a, "/sys/devices/system/cpu/online");
  }
  for (const char* required : {"--unshare-all ", "--unshare-user ", "--die-with-parent ",
                               "--seccomp 6 ", "--info-fd 3 ", "--block-fd 4 "}) {
    EXPECT_NE(joined.find(required), std::string::npos) << required;
  }
  // The "--" ends bubblewrap's options, so what the runner appends is taken as the command to run,
  // even if it begins with a dash.
  EXPECT_EQ(args.back(), "--");
}

}  // namespace
}  // namespace bml::runner
