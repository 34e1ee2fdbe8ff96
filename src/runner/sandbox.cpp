#include "runner/sandbox.h"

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

std::vector<std::string> sandbox_args(const fs::path& run_dir, int info_fd, int block_fd) {
  // --unshare-all alone would go on without a user namespace where none can be made; the task
  // limit counts per user namespace, so one is required.
  std::vector<std::string> a = {
      "--unshare-all", "--unshare-user", "--die-with-parent", "--ro-bind", "/usr", "/usr",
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
    if (fs::exists(fs::symlink_status(entry, ec))) a.insert(a.end(), {"--ro-bind", entry, entry});
  }
  // Debian's interpreters read their site customisation from /etc/python3.N.
  for (auto it = fs::directory_iterator("/etc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().rfind("python3.", 0) == 0 && is_real_directory(p)) {
      a.insert(a.end(), {"--ro-bind", p.string(), p.string()});
    }
  }
  const std::string dir = run_dir.string();
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--bind", dir, dir,
                     // Mount points are made in a fresh tmpfs root; once made, it and /dev
                     // become read-only like the rest.
                     "--remount-ro", "/dev", "--remount-ro", "/", "--chdir", dir, "--info-fd",
                     std::to_string(info_fd), "--block-fd", std::to_string(block_fd), "--"});
  // The task limit is set inside the new user namespace, where it counts this sandbox's tasks
  // alone; set before, it would count every process of the user (and root is exempt from it).
  const std::string tasks = std::to_string(kSandboxTaskLimit);
  a.insert(a.end(), {std::string(kTaskLimiter), "--nproc=" + tasks + ":" + tasks, "--"});
  return a;
}

}  // namespace bml::runner
