/*
 * Unpacks a ZIP archive in one pass over its entries, followed by a separate pass for symbolic
 * links. Each name is split by components(), its directories are opened one by one from the root
 * descriptor by open_dirs(), and its data is streamed by read_entry() into a file or, for a link,
 * into a string. Links are only collected during the first pass; once every other entry is on disk
 * they are all checked against each other and then created. The first failure ends the extraction
 * and is returned as a ZipFailure.
 */
#include "platform/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace bml::platform {

namespace {

// Bytes a link's target may have; read_entry() stops beyond it, so a huge entry marked as a link
// cannot fill memory.
constexpr std::size_t kMaxLinkTarget = 4096;
// Doubles as a marker: extract_zip compares read_entry()'s result with it to tell the size limit
// from a read or write error.
constexpr std::string_view kOverCap = "over the cap";

// "2 GiB", "512 MiB", or a byte count.
std::string size_text(std::uint64_t bytes) {
  // The largest unit that divides evenly wins: 8 << 30 gives "8 GiB", 1536 << 20 gives "1536 MiB".
  // Zero would divide evenly too, so it is sent on to "0 bytes".
  if (bytes != 0 && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

struct ZipClose {
  // zip_discard closes the archive without writing anything back to it.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

ZipFailure refused(const std::string& name, std::string_view why) {
  return {ZipFailure::Stage::Extract, "entry \"" + name + "\": " + std::string(why)};
}

// The entry name's components, or nullopt when it is not a safe relative name. "." and empty
// components are dropped.
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    // "a//./b" gives {"a", "b"}, while "./" gives an empty list, which is not the same as nullopt:
    // the caller has to handle it before using the last component.
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Opens (creating when missing) the directory `parts[0..count)` below `root`, never through a
// link.
std::optional<UniqueFd> open_dirs(int root, const std::vector<std::string>& parts,
                                  std::size_t count) {
  // A duplicate, so that closing `cur` on the way down leaves the caller's root open.
  UniqueFd cur(::dup(root));
  if (cur.get() < 0) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(cur.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST is tolerated because the directory may have appeared since the first open; the
      // second open still rejects a link or a plain file there.
      if (::mkdirat(cur.get(), part, 0755) != 0 && errno != EEXIST) return std::nullopt;
      next = ::openat(cur.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return std::nullopt;
    // The move assignment closes the parent, so descriptors do not pile up with depth.
    cur = UniqueFd(next);
  }
  return cur;
}

// Streams one entry through `out` in chunks of up to 256 KiB. Returns nullopt on success and the
// error text otherwise. An `out` that returns false must leave its reason in errno.
std::optional<std::string> read_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap,
                                      const std::function<bool(std::string_view)>& out) {
  std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(za, index, 0));
  if (!f) return std::string(zip_strerror(za));
  std::vector<char> buffer(256 * 1024);
  std::uint64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(f.get(), buffer.data(), buffer.size());
    if (n < 0) return std::string(zip_file_strerror(f.get()));
    if (n == 0) return std::nullopt;
    total += static_cast<std::uint64_t>(n);
    // Counts the bytes really unpacked, not a size the archive states, and comes before `out`, so
    // the chunk that crosses the cap is never delivered. Exactly `cap` bytes still pass.
    if (total > cap) return std::string(kOverCap);
    if (!out(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return std::string(std::strerror(errno));
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Whether a link at `parts` (its own name last) pointing to `target` stays inside the root,
// read without passing through another link of the archive as a directory (links through
// links could climb out where each one alone looks inside).
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target,
                       const std::set<std::string>& link_paths) {
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos ||
      target.find('\0') != std::string_view::npos) {
    return false;
  }
  std::vector<std::string_view> steps;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (!part.empty() && part != ".") steps.push_back(part);
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  // `parts` must not be empty. For a link at a/b, "../c" walks from {a} to {} to {c} and stays
  // inside; "../../c" meets its second ".." with nothing left to pop and is refused.
  std::vector<std::string> at(parts.begin(), parts.end() - 1);  // the link's directory
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(steps[i]);
    // Another link as the last step is fine: it is checked from where it stands.
    if (i + 1 < steps.size() && link_paths.contains(joined(at))) return false;
  }
  return true;
}

}  // namespace

std::optional<ZipFailure> extract_zip(const std::filesystem::path& archive,
                                      const std::filesystem::path& target,
                                      const ZipLimits& limits) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // These codes mean the file could not be opened or read; any other is reported as the content
    // not being a ZIP archive.
    const bool open = code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT;
    ZipFailure f{open ? ZipFailure::Stage::Open : ZipFailure::Stage::NotZip,
                 zip_error_strerror(&error)};
    zip_error_fini(&error);
    return f;
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return ZipFailure{ZipFailure::Stage::NotZip, zip_strerror(za.get())};
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return ZipFailure{ZipFailure::Stage::Extract, "the archive has too many entries"};
  }
  // mkdir fails when anything already has this name, so extraction starts in an empty directory of
  // its own.
  if (::mkdir(target.c_str(), 0755) != 0) {
    return ZipFailure{ZipFailure::Stage::Extract, target.string() + ": " + std::strerror(errno)};
  }
  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    return ZipFailure{ZipFailure::Stage::Extract, target.string() + ": " + std::strerror(errno)};
  }

  struct Link {
    std::vector<std::string> parts;
    std::string target;
    std::string name;
  };
  std::vector<Link> links;
  std::uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return ZipFailure{ZipFailure::Stage::Extract, zip_strerror(za.get())};
    const std::string name = raw;
    auto parts = components(name);
    if (!parts) return refused(name, "the name leaves the target directory");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes);
    // Archives made on Unix keep the file's mode in the upper 16 bits of the attributes. For other
    // systems the mode stays 0, so the entry is neither a link nor executable, and only a trailing
    // slash makes it a directory.
    const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    const bool is_dir = name.back() == '/' || S_ISDIR(mode);
    if (parts->empty()) {
      if (is_dir) continue;  // "./" and the like
      return refused(name, "no file name");
    }
    if (is_dir) {
      if (!open_dirs(root.get(), *parts, parts->size())) {
        return refused(name, std::strerror(errno));
      }
      continue;
    }
    if (S_ISLNK(mode)) {
      std::string link_target;
      auto failed = read_entry(za.get(), index, kMaxLinkTarget, [&](std::string_view b) {
        link_target.append(b);
        return true;
      });
      if (failed) return refused(name, *failed);
      // Copies `name` but moves `parts`, which is not used again in this round.
      links.push_back({std::move(*parts), std::move(link_target), name});
      continue;
    }
    // The subtraction cannot wrap, as empty `parts` were dealt with above.
    auto dir = open_dirs(root.get(), *parts, parts->size() - 1);
    if (!dir) return refused(name, std::strerror(errno));
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
    UniqueFd file(::openat(dir->get(), parts->back().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return refused(name, std::strerror(errno));
    auto failed =
        read_entry(za.get(), index, limits.max_total_bytes - written, [&](std::string_view bytes) {
          while (!bytes.empty()) {
            const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written += static_cast<std::uint64_t>(n);
          }
          return true;
        });
    if (failed && *failed == kOverCap) {
      return ZipFailure{ZipFailure::Stage::Extract,
                        "the archive unpacks to more than " + size_text(limits.max_total_bytes)};
    }
    if (failed) return refused(name, *failed);
    // Only whether the entry is executable is taken from the archive: no file of it becomes
    // writable by others.
    const mode_t perms = (mode & 0111) != 0 ? 0755 : 0644;
    // Set explicitly because the file was created 0600, and fchmod, unlike the mode given to open,
    // is not narrowed by the umask.
    if (::fchmod(file.get(), perms) != 0) return refused(name, std::strerror(errno));
  }
  // Last, so no entry can be written through a link the archive made.
  std::set<std::string> link_paths;
  // All paths are gathered before any check, since a link may lead through one that comes later in
  // the archive.
  for (const auto& link : links) link_paths.insert(joined(link.parts));
  for (const auto& link : links) {
    if (!link_stays_inside(link.parts, link.target, link_paths)) {
      return refused(link.name, "the link leads outside the target directory");
    }
  }
  // A loop of its own, so one refused link means that none is created.
  for (const auto& link : links) {
    // A link whose parent directory is itself a link made earlier in this loop fails here, because
    // open_dirs() does not follow it.
    auto dir = open_dirs(root.get(), link.parts, link.parts.size() - 1);
    if (!dir) return refused(link.name, std::strerror(errno));
    if (::symlinkat(link.target.c_str(), dir->get(), link.parts.back().c_str()) != 0) {
      return refused(link.name, std::strerror(errno));
    }
  }
  return std::nullopt;
}

}  // namespace bml::platform
