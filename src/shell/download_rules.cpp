/*
 * Picks the folder for downloads and a free file name in it. The folder comes from the desktop's
 * setting checked against the home directory; the name is cleaned first, then numbered until
 * nothing has it.
 */
#include "shell/download_rules.h"

#include <glib.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace bml {

namespace {

// equivalent() sees through symbolic links but fails on a missing path, so the spelling is
// compared next. Appending "" makes /home/u and /home/u/ equal.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path& special_dir,
                                      const std::filesystem::path& home) {
  if (!special_dir.empty() && !same_folder(special_dir, home)) return special_dir;
  return home / "Downloads";
}

std::filesystem::path user_download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return download_folder(dir != nullptr ? dir : "", g_get_home_dir());
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested) {
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A suggestion ending in a slash is empty by now.
  if (name.empty() || name == "." || name == "..") name = "download";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path target = folder / name;
  const std::string stem = target.stem().string(), ext = target.extension().string();
  // symlink_status() does not follow links, so a dangling link counts as taken. Numbers go before
  // the last extension: a.tar.gz becomes a.tar (1).gz.
  for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++i) {
    target = folder / (stem + " (" + std::to_string(i) + ")" + ext);
  }
  return target;
}

}  // namespace bml
