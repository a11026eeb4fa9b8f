#pragma once

#include <string>

#include "support/result.hpp"

// The per-user folders of the program.
namespace vantle::os {

// $HOME when it is set and absolute, else the password database entry of the user.
Result<std::string> home_folder();

// $XDG_CONFIG_HOME when absolute, else the home folder's ".config", joined with the
// application identifier: the configuration folder and the application data folder.
Result<std::string> config_folder();

}  // namespace vantle::os
