#include "runner/sandbox.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace bml::runner {

namespace {

namespace fs = std::filesystem;

// Top-level entries that are links into /usr on a merged-/usr system and directories of their
// own on older ones.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What the dynamic loader, the time functions and the programs' links into /etc/alternatives
// read from /etc; nothing else of it is shown.
constexpr const char* kEtcEntries[] = {"/etc/ld.so.cache", "/etc/localtime", "/etc/alternatives"};

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

bool visible_in_sandbox(const fs::path& resolved) {
  if (!resolved.is_absolute()) return false;
  if (is_within(resolved, "/usr")) return true;
  for (const char* top : kTopLevel) {
    if (is_within(resolved, top) && is_real_directory(top)) return true;
  }
  return false;
}

unsigned shown_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&set)), 1u, kSandboxMaxCpus);
}

std::string online_cpus_text(unsigned shown) {
  shown = std::clamp(shown, 1u, kSandboxMaxCpus);
  return shown == 1 ? "0\n" : "0-" + std::to_string(shown - 1) + "\n";
}

std::vector<NetworkSetting> sandbox_network_settings() {
  const std::string buffer = std::to_string(kSandboxSocketBuffer);
  // TCP's minimum stays the kernel's default; a socket starts with the maximum, so that a
  // connection reaches its speed at once.
  return {
      {"net/ipv4/tcp_rmem", "4096 " + buffer + " " + buffer},
      {"net/ipv4/tcp_wmem", "4096 " + buffer + " " + buffer},
      {"net/core/somaxconn", std::to_string(kSandboxListenBacklog)},
      {"net/unix/max_dgram_qlen", std::to_string(kSandboxDatagramQueue)},
      // A client the short queue turned away retries each second, not after 1, 2, 4... s.
      {"net/ipv4/tcp_syn_linear_timeouts", "10", true},
  };
}

std::string run_dir_in_sandbox(std::string_view name) {
  return "/tmp/" + std::string(name);
}

std::vector<std::string> sandbox_args(const std::string& run_dir, const SandboxFds& fds,
                                      ProgramSource source) {
  // --unshare-all alone would go on without a user namespace where none can be made; the task
  // limit counts per user namespace, so one is required.
  std::vector<std::string> a = {
      "--unshare-all",
      "--unshare-user",
      "--die-with-parent",
      "--hostname",
      std::string(kSandboxHostName),
      "--ro-bind",
      "/usr",
      "/usr",
  };
  std::error_code ec;
  for (const char* top : kTopLevel) {
    auto st = fs::symlink_status(top, ec);
    if (ec) continue;
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(top, ec);
      if (!ec) a.insert(a.end(), {"--symlink", target.string(), top});
    } else if (fs::is_directory(st)) {
      a.insert(a.end(), {"--ro-bind", top, top});
    }
  }
  for (const char* entry : kEtcEntries) {
    auto st = fs::symlink_status(entry, ec);
    if (ec || !fs::exists(st)) continue;
    // A link into what the sandbox shows anyway stays a link (to its resolved target): a bind
    // mount would show the same file and costs bubblewrap a mount and a remount per run.
    if (fs::is_symlink(st)) {
      fs::path target = fs::canonical(entry, ec);
      if (!ec && fs::is_regular_file(target, ec) && visible_in_sandbox(target)) {
        a.insert(a.end(), {"--symlink", target.string(), entry});
        continue;
      }
    }
    a.insert(a.end(), {"--ro-bind", entry, entry});
  }
  // Debian's interpreters read their site customisation from /etc/python3.N.
  for (auto it = fs::directory_iterator("/etc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().rfind("python3.", 0) == 0 && is_real_directory(p)) {
      a.insert(a.end(), {"--ro-bind", p.string(), p.string()});
    }
  }
  // /proc read-only: a process may lower its own out-of-memory score (and its children's) down
  // to the application's through /proc/PID/oom_score_adj, which would undo the sandbox's.
  a.insert(a.end(), {"--proc", "/proc", "--remount-ro", "/proc", "--dev", "/dev", "--size",
                     std::to_string(kShmDirSize), "--tmpfs", "/dev/shm"});
  if (fds.cpus >= 0) {
    a.insert(a.end(), {"--file", std::to_string(fds.cpus), "/sys/devices/system/cpu/online"});
  }
  a.insert(a.end(),
           {"--perms", "0700", "--size", std::to_string(kRunDirSize), "--tmpfs", run_dir,
            // Mount points are made in a fresh tmpfs root; once made, it and /dev
            // become read-only like the rest. The run directory and /dev/shm are
            // mounts of their own and stay writable; main.py is written after them: a sandbox
            // started before its call waits for its program with the rest of its mounts done.
            "--remount-ro", "/dev", "--remount-ro", "/"});
  if (source == ProgramSource::kSetup) {
    a.insert(a.end(),
             {"--perms", "0600", "--file", std::to_string(fds.program), run_dir + "/main.py"});
  }
  a.insert(a.end(), {"--chdir", run_dir, "--seccomp", std::to_string(fds.filter), "--info-fd",
                     std::to_string(fds.info), "--block-fd", std::to_string(fds.block), "--"});
  return a;
}

}  // namespace bml::runner
