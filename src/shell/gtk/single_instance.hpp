#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.hpp"
#include "support/result.hpp"

namespace vantle::shell::gtk {

// One running instance per user session: a GApplication with the application identifier
// on the D-Bus session bus. Without a session bus every launch runs on its own.
class SingleInstanceGuard {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  SingleInstanceGuard(std::string app_identifier, Handler on_second_instance);
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Claims the identifier. In a second launch this hands the launch's arguments and working
  // folder to the running instance and ends the process with exit code 0, so nothing else
  // of the shell is built. In the first instance the handler is called on the main thread
  // for every later launch.
  Result<void> start();

 private:
  std::string app_identifier_;
  Handler handler_;
  Owned<GApplication> application_;
};

}  // namespace vantle::shell::gtk
