/*
 * Replaces a file's contents by writing a temporary file and renaming it over the destination.
 * replace_file_contents drives the class in a fixed order, create_unique, write, set_mode, commit,
 * and returns at the first failure. The destructor then removes the temporary file, with created_
 * and committed_ recording whether there is one to remove.
 */
#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/linux/errno_error.h"

namespace bml::platform {

ReplacementFile::ReplacementFile(std::filesystem::path destination)
    : destination_(std::move(destination)) {}

ReplacementFile::~ReplacementFile() {
  fd_.reset();
  // Without created_, a create() that failed because the name was taken would delete somebody
  // else's file here.
  if (created_ && !committed_) ::unlink(path_.c_str());
}

Status ReplacementFile::create(std::string path) {
  path_ = std::move(path);
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) return errno_error("cannot create", path_, errno);
  created_ = true;
  return ok_status();
}

Status ReplacementFile::create_unique(std::string name_template) {
  path_ = std::move(name_template);
  // mkstemp writes the name it chose into path_ itself, so the later rename and unlink act on the
  // real file.
  fd_.reset(::mkstemp(path_.data()));
  if (!fd_) return errno_error("cannot create", path_, errno);
  created_ = true;
  return ok_status();
}

Status ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("cannot write", path_, errno);
    // write() may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status ReplacementFile::set_mode(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) return errno_error("cannot set the mode of", path_, errno);
  return ok_status();
}

Status ReplacementFile::commit() {
  // Synced before the rename, or a crash could leave the destination's name on incomplete data.
  if (::fsync(fd_.get()) != 0) return errno_error("cannot write", path_, errno);
  if (::close(fd_.release()) != 0) return errno_error("cannot write", path_, errno);
  if (::rename(path_.c_str(), destination_.c_str()) != 0) {
    return errno_error("cannot replace", destination_, errno);
  }
  committed_ = true;
  // The rename is durable only once the directory entry is on disk.
  std::filesystem::path dir = destination_.parent_path();
  if (dir.empty()) dir = ".";
  const UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return ok_status();
}

Status replace_file_contents(const std::filesystem::path& destination, std::string_view bytes,
                             mode_t mode) {
  std::filesystem::path target = destination;
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(destination, ec))) {
    // A user's dotfile may be a link into a folder of their own; the link must survive.
    auto resolved = std::filesystem::canonical(destination, ec);
    if (!ec) target = std::move(resolved);
  }
  struct stat old {};
  // The mask drops the file type: 0100644 becomes 0644.
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
  ReplacementFile file(target);
  // Built piece by piece: `"." + text` makes GCC 12 warn (-Wrestrict) about its own string code.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  // For "conf/app.ini" the template is "conf/.app.ini.XXXXXX"; staying in one directory matters
  // because rename() cannot cross filesystems.
  if (auto st = file.create_unique((target.parent_path() / name).string()); !st.ok()) return st;
  if (auto st = file.write(bytes); !st.ok()) return st;
  if (auto st = file.set_mode(mode); !st.ok()) return st;
  return file.commit();
}

}  // namespace bml::platform
