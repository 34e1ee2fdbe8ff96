// The sandbox a generated program runs in: bubblewrap with new user, PID, network, IPC, UTS
// and mount namespaces over an allow-list of the system's own directories, all read-only. The
// run's private directory is the one writable place; no home directory, no runtime directory
// (so no session bus or keyring), no data directory, no other process and no network are
// visible, wherever they lie, because nothing outside the allow-list is mounted at all.
#pragma once

#include <sys/types.h>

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

// Tasks (processes and threads) the sandbox may hold at once, its own init included.
inline constexpr unsigned kSandboxTaskLimit = 64;
// util-linux's prlimit, which sets the task limit inside the sandbox and then executes the
// interpreter.
inline constexpr std::string_view kTaskLimiter = "/usr/bin/prlimit";

// Whether `path`, fully resolved, lies in a directory the sandbox shows (/usr, and /bin, /sbin
// and /lib* where they are directories rather than links into /usr).
bool visible_in_sandbox(const std::filesystem::path& resolved);

// bubblewrap's arguments after its argv[0], to be followed by the interpreter's path and its
// arguments: the namespaces, the read-only system directories, a private /proc and /dev,
// `run_dir` writable at its own path and the working directory, the descriptors bubblewrap
// reports the sandbox's init on (`info_fd`) and reads one byte from once its setup is done,
// before it starts anything (`block_fd`), and the task limiter's command line ending in "--".
std::vector<std::string> sandbox_args(const std::filesystem::path& run_dir, int info_fd,
                                      int block_fd);

}  // namespace bml::runner
