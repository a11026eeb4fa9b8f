// Package versions of a repository: any package.json gives an answer, an object of
// version texts sorted by name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "skills/packages.hpp"
#include "skills/state.hpp"

namespace {

struct Workspace {
  vantle::fuzz::Scratch scratch;
  std::shared_ptr<vantle::skills::SkillsState> state;
  std::string skill;

  Workspace() {
    scratch.mkdir("home");
    scratch.mkdir("repo/.git");
    skill = scratch.write("repo/skills/a/SKILL.md", "---\nname: a\ndescription: d\n---\n");
    state = vantle::skills::make_skills_state(scratch.path("home"), scratch.path("config"));
    FUZZ_CHECK(vantle::skills::write_roots_file(state->roots_file, {scratch.path("repo")}));
  }
};

}  // namespace

// The input is the repository's package.json; after a NUL byte, the rest is the package.json
// of "packages/p".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace ws;
  const auto text = vantle::fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  ws.scratch.write("repo/package.json", text.substr(0, nul));
  std::error_code ec;
  if (nul == std::string_view::npos)
    std::filesystem::remove_all(ws.scratch.path("repo/packages"), ec);
  else
    ws.scratch.write("repo/packages/p/package.json", text.substr(nul + 1));

  const auto answer = vantle::skills::skills_repo_packages(*ws.state, ws.skill);
  FUZZ_CHECK(answer.has_value());
  FUZZ_CHECK(answer->is_object());
  std::optional<std::string> previous;
  for (auto it = answer->begin(); it != answer->end(); ++it) {
    FUZZ_CHECK(it->is_string());
    FUZZ_CHECK(!previous || *previous < it.key());
    previous = it.key();
  }
  return 0;
}
