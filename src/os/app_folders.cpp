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
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && is_absolute(found->pw_dir)) {
    return std::string(found->pw_dir);
  }
  return fail("No se pudo encontrar la carpeta personal del usuario");
}

Result<std::string> config_folder() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); is_absolute(config)) {
    base = config;
  } else {
    auto home = home_folder();
    if (!home)
      return fail(home.error());
    base = *home + (home->ends_with('/') ? "" : "/") + ".config";
  }
  if (!base.ends_with('/'))
    base += '/';
  return base + build::APP_IDENTIFIER;
}

}  // namespace vantle::os
