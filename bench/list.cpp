// skills_list against a bare walk that does the same file-system work: list the same
// folders, lstat each entry, read each SKILL.md.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common.hpp"
#include "skills/listing.hpp"
#include "skills/state.hpp"

namespace {

// A printf format whose one %s is the skill's name in the front matter.
const char* const SKILL_TEXT =
    "---\nname: %s\ndescription: Does one thing well, for the benchmark\n---\n\n# Skill\n\n"
    "Steps to follow when this skill applies.\n";

struct Fixture {
  std::string home, config;
  std::vector<std::string> skill_dirs;  // where the skills live, one per root
  std::vector<std::string> single_files;
};

// `skills` skills spread over four roots (the two global ones and two repositories), each
// with a SKILL.md and three more files.
Fixture make_fixture(const std::string& base, int skills) {
  // Each repository gets a `.git` folder; skills land in the two folders under home and one folder
  // in each repository.
  Fixture f{base + "/home", base + "/config", {}, {}};
  const std::string repo_a = base + "/repos/a", repo_b = base + "/repos/b";
  std::filesystem::create_directories(repo_a + "/.git");
  std::filesystem::create_directories(repo_b + "/.git");
  std::filesystem::create_directories(f.config);
  // Skill i goes to root i % 4, e.g. skill-5 goes to the repo_a/skills root.
  f.skill_dirs = {f.home + "/.claude/skills", f.home + "/.agents/skills", repo_a + "/skills",
                  repo_b + "/.claude/skills"};
  // Five files are probed but only two are written below, so the walk's lstat finds two of them
  // and `expected` in main adds 2.
  f.single_files = {f.home + "/.claude/CLAUDE.md", repo_a + "/CLAUDE.md", repo_a + "/AGENTS.md",
                    repo_b + "/CLAUDE.md", repo_b + "/AGENTS.md"};
  bench::write_file(f.home + "/.claude/CLAUDE.md", "# Home\n");
  bench::write_file(repo_a + "/CLAUDE.md", "# A\n");
  char text[512];
  for (int i = 0; i < skills; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    const std::string dir = f.skill_dirs[static_cast<std::size_t>(i % 4)] + "/" + name;
    std::snprintf(text, sizeof text, SKILL_TEXT, name.c_str());
    bench::write_file(dir + "/SKILL.md", text);
    bench::write_file(dir + "/reference.md", "Reference notes.\n");
    bench::write_file(dir + "/example.md", "An example.\n");
    bench::write_file(dir + "/run.sh", "#!/bin/sh\necho run\n");
  }
  // The roots file names both repositories, so the listing sees their skill folders too.
  auto state = vantle::skills::make_skills_state(f.home, f.config);
  if (!vantle::skills::write_roots_file(state->roots_file, {repo_a, repo_b})) {
    std::fprintf(stderr, "cannot write the roots file\n");
    std::exit(2);
  }
  return f;
}

// An unopenable folder answers no names; "." and ".." are dropped and the rest sorted so both
// sides see entries in one fixed order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d)
    return names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct stat st {};
  ::fstat(fd, &st);
  // One byte beyond the file size, so the loop reaches end of file through a read that answers 0;
  // the result is the byte count, or 0 when the file will not open.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, bytes.data() + total, bytes.size() - total)) > 0;)
    total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// The reference: the same folders listed, each entry lstat'ed, each SKILL.md read.
std::size_t bare_walk(const Fixture& f) {
  // Counts found single files, SKILL.md files read with content, and inner entries; e.g. four
  // skills give 2 + 4 + 4×4 = 22.
  std::size_t seen = 0;
  struct stat st {};
  for (const auto& file : f.single_files)
    seen += ::lstat(file.c_str(), &st) == 0;
  for (const auto& root : f.skill_dirs) {
    for (const auto& name : names_in(root)) {
      const std::string skill = root + "/" + name;
      if (::lstat(skill.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        continue;
      const std::string md = skill + "/SKILL.md";
      if (::lstat(md.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        seen += read_whole(md) > 0;
      for (const auto& inner : names_in(skill))
        seen += ::lstat((skill + "/" + inner).c_str(), &st) == 0;
    }
  }
  return seen;
}

// Sums the "entries" of every root object the listing answers.
std::size_t listed(const vantle::skills::SkillsState& state) {
  auto out = vantle::skills::skills_list(state);
  std::size_t n = 0;
  for (const auto& root : *out)
    n += root["entries"].size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sizes_text = bench::arg(argc, argv, "sizes", "2000,20000");
  const int rounds = std::stoi(bench::arg(argc, argv, "rounds", "15"));
  const double goal = std::stod(bench::arg(argc, argv, "goal", "1.5"));
  // "--only listing|walk": one pass over a fixture of the first size, for strace.
  const std::string only = bench::arg(argc, argv, "only", "");

  std::vector<int> sizes;
  // Splits on commas, e.g. "2000,20000" gives 2000 (pos 0, comma 4), then 20000 (pos 5, comma set
  // to the end).
  for (std::size_t pos = 0; pos < sizes_text.size();) {
    auto comma = sizes_text.find(',', pos);
    if (comma == std::string::npos)
      comma = sizes_text.size();
    sizes.push_back(std::stoi(sizes_text.substr(pos, comma - pos)));
    pos = comma + 1;
  }

  bool ok = true;
  double first_per_skill = 0;
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    // A fresh folder per size, removed when the iteration ends.
    bench::TempDir tmp;
    const Fixture f = make_fixture(tmp.path(), sizes[s]);
    auto state = vantle::skills::make_skills_state(f.home, f.config);
    const std::size_t expected = static_cast<std::size_t>(sizes[s]) + 2;  // and two CLAUDE.md
    // Writes a marker straight to stderr so a trace can be cut at the measured part, runs only the
    // first size `--repeat` times, and exits.
    if (!only.empty()) {
      const char* marker = "--- measured pass ---\n";
      ::write(2, marker, std::strlen(marker));
      bool good = true;
      for (int i = 0; i < std::stoi(bench::arg(argc, argv, "repeat", "1")); ++i)
        good = (only == "listing" ? listed(*state) == expected : bare_walk(f) > 0) && good;
      return good ? 0 : 2;
    }
    // The listing must be right before it is timed.
    if (listed(*state) != expected) {
      std::fprintf(stderr, "skills_list listed %zu entries, not %zu\n", listed(*state), expected);
      return 2;
    }
    // The listing already ran on the line above; this warms the walk.
    bare_walk(f);  // warm both
    const auto p = bench::interleaved(
        rounds, [&] { listed(*state); }, [&] { bare_walk(f); });
    const double per_skill = p.subject / sizes[s];
    std::string extra;
    bool linear = true;
    if (s == 0) {
      first_per_skill = per_skill;
    } else {
      // Linear: the time per skill grows by no more than the goal's factor.
      const double growth = per_skill / first_per_skill;
      // E.g. 0.010 ms per skill at 2000 and 0.013 ms at 20000 gives growth 1.3, which passes a
      // goal of 1.5.
      linear = growth <= goal;
      char text[96];
      std::snprintf(text, sizeof text, ", per skill %.2fx of %d", growth, sizes[0]);
      extra = text;
    }
    // `report` runs before `&& ok`, so every size prints its line even after an earlier failure.
    ok = bench::report("list/" + std::to_string(sizes[s]), "skills_list", "bare walk", p, goal,
                       "ms", extra, linear) &&
         ok;
  }
  // Exit 1 for a missed goal; setup faults exited with 2 above.
  return ok ? 0 : 1;
}
