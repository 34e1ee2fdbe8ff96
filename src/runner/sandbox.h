// The sandbox a generated program runs in: bubblewrap with new user, PID, network, IPC, UTS
// and mount namespaces over an allow-list of the system's own directories, all read-only. The
// run's private directory is the one writable place: a size-limited tmpfs that exists only
// inside the sandbox, so nothing the program writes reaches the host's disk or outlives the
// sandbox. No home directory, no runtime directory (so no session bus or keyring daemon), no
// data directory, no other process and no network are visible, wherever they lie, because
// nothing outside the allow-list is mounted at all. A system-call filter (runner/
// syscall_filter.h) and a session keyring of its own keep the kernel's keyrings out of reach.
#pragma once

#include <sys/types.h>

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

// Tasks (processes and threads) the sandbox may hold at once, its own init included. The
// runner sets it on the init while bubblewrap waits at its block descriptor: by then the init
// lives in the new user namespace, where the count covers this sandbox's tasks alone (set on
// bubblewrap itself, it would count every process of the user, and root is exempt from it).
inline constexpr unsigned kSandboxTaskLimit = 16;

// Address space of each task's process. With the task limit it bounds the memory of a whole
// run: 16 x 256 MiB = 4 GiB at most (threads share their process's, so usually far less),
// plus the run directory below.
inline constexpr std::uint64_t kSandboxAddressSpace = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kSandboxMemoryTotal = kSandboxTaskLimit * kSandboxAddressSpace;

// The run directory's tmpfs: what the program's files may hold in all.
inline constexpr std::uint64_t kRunDirSize = std::uint64_t{64} << 20;

// What the program sees as its search path and host name: system directories only, and a
// name that says nothing about the machine.
inline constexpr std::string_view kSandboxPath = "/usr/local/bin:/usr/bin:/bin";
inline constexpr std::string_view kSandboxHostName = "sandbox";

// Where the run directory is, inside the sandbox, for a run directory named `name`.
std::string run_dir_in_sandbox(std::string_view name);

// Whether `path`, fully resolved, lies in a directory the sandbox shows (/usr, and /bin, /sbin
// and /lib* where they are directories rather than links into /usr).
bool visible_in_sandbox(const std::filesystem::path& resolved);

// The descriptors bubblewrap is given: it reports the sandbox's init on `info` as soon as the
// namespaces exist; reads one byte from `block` once its setup is done, before it starts
// anything; and reads the system-call filter from `filter` (runner/syscall_filter.h). Where
// main.py comes from `program`, bubblewrap reads it to its end while it sets up the run
// directory; otherwise `program` is left open for what the sandbox starts.
struct SandboxFds {
  int info, block, program, filter;
};

// How main.py reaches the run directory: written by bubblewrap during its setup, from
// `program`, or left to what the sandbox starts (runner/sandbox_process.h's starter).
enum class ProgramSource { kSetup, kStarted };

// bubblewrap's arguments after its argv[0], to be followed by the interpreter's path and its
// arguments: the namespaces, the fixed host name, the read-only system directories, a private
// /proc and /dev, the run directory `run_dir` (a path inside the sandbox) as a tmpfs of
// kRunDirSize (holding main.py, for kSetup) and as the working directory, the descriptors,
// ending in "--".
std::vector<std::string> sandbox_args(const std::string& run_dir, const SandboxFds& fds,
                                      ProgramSource source = ProgramSource::kSetup);

}  // namespace bml::runner
