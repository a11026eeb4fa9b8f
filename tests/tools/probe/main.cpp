#include <cstring>
#include <iostream>

#include "probe/probe.hpp"

namespace {

struct Subcommand {
  const char* name;
  int (*run)(int, char**);
  const char* about;
};

constexpr Subcommand SUBCOMMANDS[] = {
    {"context", vantle::probe::context_main, "print the built application context"},
    {"version", vantle::probe::version_main, "parse version texts"},
    {"access", vantle::probe::access_main, "ask the access authority about calls"},
    {"url", vantle::probe::url_main, "parse URLs"},
    {"policy", vantle::probe::policy_main, "classify URLs through the web-view hooks"},
    {"init-script", vantle::probe::init_script_main, "print the rendered init script"},
    {"frontmatter", vantle::probe::frontmatter_main, "parse SKILL.md frontmatter"},
    {"invoke", vantle::probe::invoke_main, "run commands through the access list and router"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const auto& sub : SUBCOMMANDS) {
      if (std::strcmp(argv[1], sub.name) == 0) return sub.run(argc - 1, argv + 1);
    }
  }
  std::cerr << "usage: vantle-probe SUBCOMMAND\n";
  for (const auto& sub : SUBCOMMANDS) std::cerr << "  " << sub.name << "  " << sub.about << '\n';
  return 2;
}
