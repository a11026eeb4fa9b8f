// Reference checks of a skill file: any list of references gives one answer per examined
// reference, and "exists" is true only for a target inside the repository's real folder.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "skills/references.hpp"
#include "skills/state.hpp"
#include "support/text.hpp"

namespace {

struct Workspace {
  vantle::fuzz::Scratch scratch;
  std::shared_ptr<vantle::skills::SkillsState> state;
  std::string skill;
  std::string repo;

  Workspace() {
    scratch.mkdir("home");
    scratch.mkdir("repo/.git");
    skill = scratch.write("repo/skills/a/SKILL.md", "---\nname: a\ndescription: d\n---\n");
    scratch.write("repo/docs/guide.md", "guide");
    scratch.write("repo/skills/a/notes.md", "notes");
    // Targets outside the repository, one reached through a link inside it, one whose
    // folder differs from the repository's only in letter case.
    scratch.write("outside/secret.md", "secret");
    scratch.write("REPO/secret.md", "secret");
    scratch.link("repo/out", scratch.path("outside"));
    scratch.link("repo/up", "../REPO");
    repo = scratch.path("repo");
    state = vantle::skills::make_skills_state(scratch.path("home"), scratch.path("config"));
    FUZZ_CHECK(vantle::skills::write_roots_file(state->roots_file, {repo}));
  }
};

// True when the reference, trimmed, names an existing path whose real location is the
// repository or below it.
bool inside_repo(const std::string& repo, const std::string& reference) {
  const auto rest = vantle::support::trim(reference);
  if (rest.find('\0') != std::string_view::npos)
    return false;
  const std::string joined = repo + "/" + std::string(rest);
  char buffer[PATH_MAX];
  if (::realpath(joined.c_str(), buffer) == nullptr)
    return false;
  const std::string real(buffer);
  return real == repo || real.starts_with(repo + "/");
}

}  // namespace

// The input is the list of references, one per line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace ws;
  const auto text = vantle::fuzz::as_text(data, size);
  std::vector<std::string> refs;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    refs.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  const auto answer = vantle::skills::skills_check_paths(*ws.state, ws.skill, refs);
  FUZZ_CHECK(answer.has_value());
  FUZZ_CHECK(answer->is_array());
  FUZZ_CHECK(answer->size() == std::min(refs.size(), vantle::skills::MAX_CHECKED_REFS));
  for (std::size_t i = 0; i < answer->size(); ++i) {
    const auto& item = (*answer)[i];
    FUZZ_CHECK(item.at("reference") == refs[i]);
    const auto& exists = item.at("exists");
    FUZZ_CHECK(exists.is_boolean() || exists.is_null());
    if (exists.is_boolean() && exists.get<bool>())
      FUZZ_CHECK(inside_repo(ws.repo, refs[i]));
  }
  return 0;
}
