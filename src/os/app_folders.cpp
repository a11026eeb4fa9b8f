/*
 * Finds the program's per-user folders. home_folder tries $HOME, then the password database entry
 * of the current user. xdg_app_folder takes an absolute XDG variable or a fallback under that
 * home, adds one "/" if needed and appends the application identifier. The three named folders are
 * that call with fixed variables.
 */
#include "os/app_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "build_config.hpp"

namespace vantle::os {
namespace {

bool is_absolute(const char* text) {
  return text != nullptr && text[0] == '/';
}

}  // namespace

Result<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); is_absolute(home))
    return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && is_absolute(found->pw_dir)) {
    return std::string(found->pw_dir);
  }
  return fail("No se pudo encontrar la carpeta personal del usuario");
}

Result<std::string> xdg_app_folder(const char* variable, const char* fallback_under_home) {
  std::string base;
  // An environment folder counts only when it is absolute, as the XDG rules say.
  if (const char* value = std::getenv(variable); is_absolute(value)) {
    base = value;
  } else {
    auto home = home_folder();
    if (!home)
      return fail(home.error());
    // A home of "/" gives "/.config" rather than "//.config"; the identifier follows after one
    // more "/".
    base = *home + (home->ends_with('/') ? "" : "/") + fallback_under_home;
  }
  if (!base.ends_with('/'))
    base += '/';
  return base + build::APP_IDENTIFIER;
}

Result<std::string> config_folder() {
  return xdg_app_folder("XDG_CONFIG_HOME", ".config");
}

Result<std::string> data_folder() {
  return xdg_app_folder("XDG_DATA_HOME", ".local/share");
}

Result<std::string> cache_folder() {
  return xdg_app_folder("XDG_CACHE_HOME", ".cache");
}

}  // namespace vantle::os
