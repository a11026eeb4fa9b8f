#include "shell/gtk/single_instance.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

namespace {

// The program reads no arguments itself, so the shell gets no argv; the kernel's copy is
// what a second launch hands over.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return args;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) noexcept {
  auto* handler = static_cast<SingleInstanceGuard::Handler*>(data);
  int argc = 0;
  OwnedStrv argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv.get()[i]);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  try {
    if (*handler)
      (*handler)(std::move(args), cwd ? cwd : "");
  } catch (...) {
    // The hand-over is answered whatever the handler did.
  }
  return 0;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::string app_identifier, Handler on_second_instance)
    : app_identifier_(std::move(app_identifier)), handler_(std::move(on_second_instance)) {}

Result<void> SingleInstanceGuard::start() {
  if (application_)
    return {};
  if (!g_application_id_is_valid(app_identifier_.c_str()))
    return fail("identificador de aplicación no válido: " + app_identifier_);
  application_.reset(
      g_application_new(app_identifier_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), &handler_);

  GError* raw = nullptr;
  const gboolean registered = g_application_register(application_.get(), nullptr, &raw);
  OwnedError error(raw);
  if (!registered)
    return fail("no se pudo registrar la instancia única: " + error_text(error.get()));
  if (!g_application_get_is_remote(application_.get()))
    return {};

  // A second launch: the running instance gets the command line with this folder as its
  // working folder, and this process ends without building anything.
  auto args = own_arguments();
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  (void)g_application_run(application_.get(), static_cast<int>(args.size()), argv.data());
  std::exit(0);
}

}  // namespace vantle::shell::gtk
