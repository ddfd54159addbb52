/*
 * Finds the user's folders from the environment, with the password database behind HOME, and
 * creates the application folder before returning its path; an empty string means failure.
 */
#include "platform/win/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor {
namespace {

// Creates the folder and its missing parents (owner only).
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  // The test slash > 0 ends the recursion at a top-level folder such as /a.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST counts as success because another process may create the folder after the stat above.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return h;
}

std::string LocalAppDataFolder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    base = home + "/.local/share";
  }
  const std::string folder = base + "/Virelan";
  if (!MakeFolders(folder)) return {};
  return folder;
}

}  // namespace quor
