#pragma once

#include <string>

#include "support/result.hpp"

// The per-user folders of the program.
namespace vantle::os {

// $HOME when it is set and absolute, else the password database entry of the user.
Result<std::string> home_folder();

// The program's folder under one XDG base folder: $`variable` when it is absolute, else
// `fallback_under_home` in the home folder, joined with the application identifier.
Result<std::string> xdg_app_folder(const char* variable, const char* fallback_under_home);

// $XDG_CONFIG_HOME when absolute, else the home folder's ".config", joined with the
// application identifier: the configuration folder and the application data folder.
Result<std::string> config_folder();

// The same under $XDG_DATA_HOME (".local/share") and $XDG_CACHE_HOME (".cache"): the web
// view's website data and cache.
Result<std::string> data_folder();
Result<std::string> cache_folder();

}  // namespace vantle::os
