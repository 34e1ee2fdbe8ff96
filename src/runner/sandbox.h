// The sandbox a generated program runs in: bubblewrap with new user, PID, network, IPC, UTS
// and mount namespaces over an allow-list of the system's own directories, all read-only. The
// run's private directory is the one writable place: a size-limited tmpfs that exists only
// inside the sandbox, so nothing the program writes reaches the host's disk or outlives the
// sandbox. No home directory, no runtime directory (so no session bus or keyring daemon), no
// data directory, no other process and no network are visible, wherever they lie, because
// nothing outside the allow-list is mounted at all. A system-call filter (runner/
// syscall_filter.h) and a session keyring of its own keep the kernel's keyrings out of reach.
// Its AF_UNIX sockets are made for it by its socket maker (runner/socket_maker.h), with a send
// buffer the program cannot enlarge.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bml::runner {

// Debian's bubblewrap. A fixed path, never looked up on PATH: a look-alike earlier on PATH
// would run the program with the user's full rights.
inline constexpr std::string_view kSandboxProgram = "/usr/bin/bwrap";

// Root is exempt from the process-count limit and owns root's files, so an application running
// as root starts the sandbox as this unprivileged user (nobody) instead.
inline constexpr uid_t kSandboxIdForRoot = 65534;

// Tasks (processes and threads) the sandbox may hold at once, its own init included: room for
// a pool of 32 workers, threads or processes, beside the program and the pool's own threads;
// not for a multiprocessing manager shared by such a pool, whose server takes a thread for each
// worker connected to it.
// The runner sets it on the init while bubblewrap waits at its block descriptor: by then the
// init lives in the new user namespace, where the count covers this sandbox's tasks alone (set
// on bubblewrap itself, it would count every process of the user, and root is exempt from it).
inline constexpr unsigned kSandboxTaskLimit = 40;
// The limit as the init gets it, and the program sees it: its socket maker (runner/
// socket_maker.h), a process of the application's that joins the sandbox's user namespace as
// the same user, counts among its tasks.
inline constexpr unsigned kSandboxTaskRlimit = kSandboxTaskLimit + 1;

// Address space of each process, shared by its threads: room for 32 threads (each reserves an
// 8 MiB stack) beside the interpreter and its data.
inline constexpr std::uint64_t kSandboxAddressSpace = std::uint64_t{384} << 20;

// The run directory's tmpfs: what the program's files may hold in all. One file may take all
// of it.
inline constexpr std::uint64_t kRunDirSize = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kSandboxFileSize = kRunDirSize;

// The sandbox's own /dev/shm, a tmpfs like the run directory: POSIX shared memory and the
// semaphores of multiprocessing.
inline constexpr std::uint64_t kShmDirSize = std::uint64_t{32} << 20;

// How many files, directories and links each tmpfs may hold (its inodes, which a size does not
// bound), and what the kernel keeps for each at most: the inode, its directory entry with a
// name of up to 255 bytes, a short link target, and since Linux 6.6 extended attributes out of
// the same count.
inline constexpr unsigned kRunDirInodes = 32768;
inline constexpr unsigned kShmDirInodes = 1024;
inline constexpr std::uint64_t kTmpfsInodeHold = 2048;

// The interpreter's open files, in each of its processes: a pool of 32 processes holds two
// pipes' ends for each, and its workers what they inherit.
inline constexpr unsigned kSandboxOpenFiles = 96;

// What each TCP socket of a call may hold, its unsent bytes and its unread bytes each, and how
// many connections a listening socket (of any family) may hold before they are accepted, and
// datagrams an AF_UNIX datagram socket before they are read, one more than each: connections
// and datagrams that wait hold what their closed senders sent, while only the listener or the
// receiver holds a descriptor. The sandbox's network namespace takes them (TCP's maximums, its
// listening sockets' and its datagram sockets' bounds) while bubblewrap waits for its setup to
// end. A queue this short makes a burst of TCP clients beyond it retry each second until the
// server has accepted the ones before; the namespace retries at that pace rather than backing
// off. (Shorter, an asyncio server's burst of a dozen clients can stall for tens of seconds.)
inline constexpr std::uint64_t kSandboxSocketBuffer = 4096;
inline constexpr unsigned kSandboxListenBacklog = 4;
inline constexpr unsigned kSandboxDatagramQueue = 1;

// Every AF_UNIX socket and pair end a program makes has a send buffer of this size, which its
// sockets' maker gives it (runner/socket_maker.h) and the program may not change (the filter
// answers a request for another size with success, runner/syscall_filter.h): what a sender
// holds in the queues of others, connections waiting on a listener, datagrams waiting in a
// receiver, and one datagram's most, 32 KiB less a little. Only the connections a listener
// accepts keep the kernel's default, net.core.wmem_default, which a namespace of its own may
// read but not change. One message may be nearly a buffer's size and a sender may start one
// more before it waits, so what one sender holds is at most two, each with a page and a
// buffer head besides.
inline constexpr std::uint64_t kSandboxUnixBuffer = 32768;
inline constexpr std::uint64_t kHostSocketBuffer = 212992;
constexpr std::uint64_t unix_send_hold(std::uint64_t buffer) {
  return 2 * (buffer + 8192);
}
inline constexpr std::uint64_t kUnixSendHold = unix_send_hold(kSandboxUnixBuffer);
inline constexpr std::uint64_t kAcceptedSendHold = unix_send_hold(kHostSocketBuffer);
// What one direction of a TCP socket may hold: its buffer, the one packet it takes beyond it
// and the kernel's rounding to pages.
inline constexpr std::uint64_t kTcpQueueHold = 2 * kSandboxSocketBuffer + 4096;

// What a run's sockets can be reached through: every descriptor of every task, and those sent
// in messages and not yet received, which the kernel bounds per user by the sender's descriptor
// limit and one message more of up to 253.
inline constexpr std::uint64_t kSandboxSocketHolders =
    std::uint64_t{kSandboxTaskLimit} * kSandboxOpenFiles + kSandboxOpenFiles + 253;

// How many connections a listener keeps waiting at most.
inline constexpr std::uint64_t kSandboxQueueHeld = kSandboxListenBacklog + 1;

// What one holder can keep in all, what it reaches for nobody else: as a listener, its waiting
// connections with what their gone clients sent; as a datagram receiver, what it sent itself
// and what waits for it, from at most kSandboxDatagramQueue + 1 senders and from its peer, whom
// that bound spares; as a connected end, what it sent and what its peer sent, where one of the
// two may be a connection a listener accepted.
inline constexpr std::uint64_t kSandboxHolderMost =
    std::max({kSandboxQueueHeld * kUnixSendHold, (kSandboxDatagramQueue + 3) * kUnixSendHold,
              kAcceptedSendHold + kUnixSendHold});

// What a run's sockets may hold in all, and of it TCP: each holder a listener whose waiting
// connections hold what they received and their gone clients what those could not send (a TCP
// holder holds less than an AF_UNIX one). That part counts against the host's TCP memory
// (net.ipv4.tcp_mem), which every TCP socket of the machine shares.
inline constexpr std::uint64_t kSandboxSocketMemory = kSandboxSocketHolders * kSandboxHolderMost;
inline constexpr std::uint64_t kSandboxTcpMemory =
    kSandboxSocketHolders * kSandboxQueueHeld * 2 * kTcpQueueHold;

// The settings of the sandbox's network namespace that bound its sockets: paths under
// /proc/sys and their values. One a kernel may lack (older kernels back off from the start) is
// skipped there.
struct NetworkSetting {
  const char* path;
  std::string value;
  bool optional = false;
};
std::vector<NetworkSetting> sandbox_network_settings();

// What one call may hold in all. The kernel counts tasks, not processes, so each task may be a
// process of its own address space; the two tmpfs hold what no process maps, and their inodes;
// the sockets what
// kSandboxSocketMemory says. The memory that none of these would count, System V segments,
// semaphore sets and message queues, POSIX message queues, memory files and secret memory
// (memfd_create, memfd_secret), is refused, as is every call the filter does not list
// (runner/syscall_filter.h). Not in it: the page tables behind each process's mappings, which
// the address-space limit does not count (small mappings spread across a process's address
// space take hundreds of MiB of them, bounded only by the count of mappings a process may
// have, vm.max_map_count); and what pipes and epoll watches hold, which the kernel bounds per
// user (pipe-user-pages-soft, max_user_watches) rather than per call, so every sandbox of the
// user shares one bound. Where these take the machine's memory, the out-of-memory killer ends
// the run first (kSandboxOomScoreAdj).
inline constexpr std::uint64_t kSandboxMemoryTotal =
    kSandboxTaskLimit * kSandboxAddressSpace + kRunDirSize + kShmDirSize +
    std::uint64_t{kRunDirInodes + kShmDirInodes} * kTmpfsInodeHold + kSandboxSocketMemory;

// The sandbox's processes are the out-of-memory killer's first choice: where the machine runs
// out of memory anyway (its own programs, or a way past the figure above), a run ends rather
// than the user's browser or call. The application keeps its own setting. The sandbox's /proc
// is read-only, so that none of its processes can lower its own or another's.
inline constexpr int kSandboxOomScoreAdj = 1000;

// The CPUs the sandbox shows (as the system's online CPUs, which os.cpu_count() reads): those
// the call may run on, at most this many, so that the pools sized by default (one process per
// CPU, or CPU count + 4 threads) stay within the task limit with room for the program's own.
inline constexpr unsigned kSandboxMaxCpus = 8;

// How many CPUs a sandbox started by this thread shows.
unsigned shown_cpus();

// The user name the program finds in its environment (USER, LOGNAME).
inline constexpr std::string_view kSandboxUserName = "sandbox";

// What the program sees as its search path and host name: system directories only, and a
// name that says nothing about the machine.
inline constexpr std::string_view kSandboxPath = "/usr/local/bin:/usr/bin:/bin";
inline constexpr std::string_view kSandboxHostName = "sandbox";

// The list of online CPUs a sandbox showing `shown` of them has: "0-N\n" for the first
// min(`shown`, kSandboxMaxCpus), at least one.
std::string online_cpus_text(unsigned shown);

// Where the run directory is, inside the sandbox, for a run directory named `name`.
std::string run_dir_in_sandbox(std::string_view name);

// Whether `path`, fully resolved, lies in a directory the sandbox shows (/usr, and /bin, /sbin
// and /lib* where they are directories rather than links into /usr).
bool visible_in_sandbox(const std::filesystem::path& resolved);

// The descriptors bubblewrap is given: it reports the sandbox's init on `info` as soon as the
// namespaces exist; reads one byte from `block` once its setup is done, before it starts
// anything; reads the system-call filter from `filter` (runner/syscall_filter.h) and the
// CPUs it shows from `cpus` (as /sys/devices/system/cpu/online, online_cpus_text(); -1 where
// they are all the system's online CPUs, which the sandbox's /proc shows anyway). Where
// main.py comes from `program`, bubblewrap reads it to its end while it sets up the run
// directory; otherwise `program` is left open for what the sandbox starts.
struct SandboxFds {
  int info, block, program, filter, cpus;
};

// How main.py reaches the run directory: written by bubblewrap during its setup, from
// `program`, or left to what the sandbox starts (runner/starter.h).
enum class ProgramSource { kSetup, kStarted };

// bubblewrap's arguments after its argv[0], to be followed by the interpreter's path and its
// arguments: the namespaces, the fixed host name, the read-only system directories, a private
// read-only /proc and /dev with a /dev/shm of kShmDirSize, the CPUs shown, the run directory
// `run_dir` (a path inside the sandbox) as a tmpfs of kRunDirSize (holding main.py, for kSetup) and
// as the working directory, the descriptors, ending in "--".
std::vector<std::string> sandbox_args(const std::string& run_dir, const SandboxFds& fds,
                                      ProgramSource source = ProgramSource::kSetup);

}  // namespace bml::runner
