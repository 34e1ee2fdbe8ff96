/*
 * Writes the two files that make this executable the desktop's handler for the app's links: first
 * the .desktop entry, then the user's list of default handlers, which names that entry. Each file
 * is read first, so one that is already right is not written again. The first error ends the work,
 * and an error on the entry leaves the list untouched.
 */
#include "app/scheme_registration.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/errno_error.h"
#include "platform/replacement_file.h"

namespace bml {

namespace {

namespace fs = std::filesystem;

// The file's bytes; nullopt when there is no such file.
Result<std::optional<std::string>> read_if_there(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::status(p, ec);
  // This test must stay ahead of the ec check: for a missing path status() may set ec as well as
  // returning not_found, and a missing file is no error here.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return platform::errno_error("cannot read", p, ec.value());
  if (fs::is_directory(status)) return platform::errno_error("cannot read", p, EISDIR);
  std::ifstream in(p, std::ios::binary);
  if (!in) return platform::errno_error("cannot read", p, errno != 0 ? errno : EIO);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return platform::errno_error("cannot read", p, EIO);
  return std::optional<std::string>(ss.str());
}

}  // namespace

Status register_scheme_handler_files(const fs::path& data_dir, const fs::path& config_dir,
                                     const fs::path& executable) {
  // The path is quoted so that a space in it does not split the command; the desktop puts the link
  // in place of %u.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Brindlemark Lab\nExec=\"" +
                            executable.string() +
                            "\" %u\nTerminal=false\nNoDisplay=false\nCategories=Office;\n"
                            "MimeType=x-scheme-handler/brindlemark;\n";
  const auto apps = data_dir / "applications";
  const auto file = apps / "brindlemark-lab.desktop";
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) return platform::errno_error("cannot create", apps, ec.value());
  auto current_entry = read_if_there(file);
  if (!current_entry.ok()) return current_entry.error();
  if (*current_entry != entry) {
    if (auto st = platform::replace_file_contents(file, entry, 0644); !st.ok()) return st;
  }

  const auto mimeapps = config_dir / "mimeapps.list";
  auto current_list = read_if_there(mimeapps);
  // A list that cannot be read is the user's all the same: never replaced by ours alone.
  if (!current_list.ok()) return current_list.error();
  std::string list = current_list->value_or("");
  const std::string line = "x-scheme-handler/brindlemark=brindlemark-lab.desktop";
  if (list.find(line) != std::string::npos) return ok_status();
  fs::create_directories(config_dir, ec);
  if (ec) return platform::errno_error("cannot create", config_dir, ec.value());
  const std::string header = "[Default Applications]";
  const auto pos = list.find(header);
  if (pos == std::string::npos) {
    // Without this the header would join an unfinished last line: "a=b" must become "a=b",
    // newline, "[Default Applications]".
    if (!list.empty() && list.back() != '\n') list += '\n';
    list += header + "\n" + line + "\n";
  } else {
    // The newline goes in front of the new line because the header's own line ending, if it has
    // one, now ends the inserted line. The entries that were below the header follow it.
    list.insert(pos + header.size(), "\n" + line);
  }
  return platform::replace_file_contents(mimeapps, list, 0644);
}

}  // namespace bml
