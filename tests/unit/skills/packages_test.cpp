/*
 * These tests check skills_repo_packages, which takes the absolute path of a skill file inside a
 * repository listed in the roots file and returns a JSON object mapping package names to versions,
 * read from that repository's package.json files. The fixture builds a temporary tree with home
 * and config folders, lists repo in the roots file, creates repo/.git, and puts one skill at
 * repo/skills/a/SKILL.md. packages() runs the lookup for that skill and returns the dumped JSON.
 * The tests cover which files are read and in what order, which of several values wins, malformed
 * or oversized files, JSON edge cases, and links that lead out of the repository.
 */
#include "skills/packages.hpp"

#include <gtest/gtest.h>

#include "skills/files.hpp"
#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;

class Packages : public ::testing::Test {
 protected:
  // State is built before the roots file is written because write_roots_file needs
  // state_->roots_file. Each test starts with a repository holding one skill and no package.json.
  Packages() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {
    EXPECT_TRUE(write_roots_file(state_->roots_file, {tree_.path("repo")}));
    tree_.mkdir("repo/.git");
    skill_ = tree_.write("repo/skills/a/SKILL.md", "s");
  }
  std::string packages() {
    // On error this returns "", which fails any EXPECT_EQ against JSON. The error text is printed
    // beside that failure.
    auto answer = skills_repo_packages(*state_, skill_);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->dump() : "";
  }

  TempTree tree_;
  std::shared_ptr<SkillsState> state_;
  std::string skill_;
};

TEST_F(Packages, NoRepositoryOrNoPackageFiles) {
  EXPECT_EQ(packages(), "{}");
  const auto global = tree_.write("home/.claude/skills/g/SKILL.md", "g");
  tree_.write("home/.claude/skills/g/package.json", R"({"name":"g","version":"1.0.0"})");
  // This skill lies under home, outside every listed root, so its own package.json is never read.
  EXPECT_EQ(skills_repo_packages(*state_, global)->dump(), "{}");
  EXPECT_EQ(skills_repo_packages(*state_, "relative").error(), "La ruta tiene que ser absoluta");
}

TEST_F(Packages, CandidateOrderAndFirstValueWins) {
  // The root file's entries come first. "@acme/ui" keeps "workspace:*" over packages/ui's own
  // "2.0.0", and vitest keeps "^1.0.0" over apps/a's "^2".
  tree_.write("repo/package.json", R"({"name": "root", "dependencies": {"@acme/ui": "workspace:*"},
    "devDependencies": {"vitest": "^1.0.0"}})");
  tree_.write("repo/packages/ui/package.json", R"({"name": "@acme/ui", "version": "2.0.0"})");
  tree_.write("repo/apps/b/package.json", R"({"dependencies": {"react": "^17.0.0"}})");
  // react is taken from apps/a ("^18.2.0") rather than apps/b, so a comes before b. Non-string
  // values ("weird", "num") give nothing. "both" keeps the dependencies value, and
  // peerDependencies are not read.
  tree_.write(
      "repo/apps/a/package.json",
      R"({"name": "web", "version": "0.1.0", "dependencies": {"react": "^18.2.0", "Zod": "3",
                  "both": "dep", "weird": {"x": 1}, "num": 5},
                  "devDependencies": {"both": "dev", "vitest": "^2"}, "peerDependencies": {"peer": "1"}})");
  // A hidden folder name is still read ("hidden":"9"). apps/group/web is two levels below apps and
  // is not read.
  tree_.write("repo/apps/.hidden/package.json", R"({"name": "hidden", "version": "9"})");
  tree_.write("repo/apps/group/web/package.json", R"({"name": "too-deep", "version": "1"})");
  // Keys come out sorted by byte, so "Zod" (Z is 0x5A) falls between "@acme/ui" and "both".
  EXPECT_EQ(packages(),
            R"({"@acme/ui":"workspace:*","Zod":"3","both":"dep","hidden":"9","react":"^18.2.0",)"
            R"("vitest":"^1.0.0","web":"0.1.0"})");
}

TEST_F(Packages, MalformedFilesAreSkipped) {
  // None of these gives an entry except three: "nameonly" contributes its dependency "dep" but no
  // entry of its own because it has no version, and "ok" and "huge" count. The files skipped are
  // the one with a leading BOM, the one with a trailing comma, the top-level array, the file over
  // MAX_FILE_BYTES, the one with a non-string name, and the folder called package.json.
  tree_.write("repo/package.json", "\xEF\xBB\xBF{\"name\": \"bom\", \"version\": \"1\"}");
  tree_.write("repo/apps/a/package.json", R"({"name": "broken", "version": "1",})");
  tree_.write("repo/apps/b/package.json", "[1, 2]");
  tree_.write("repo/apps/c/package.json", "{\"name\": \"big\", \"version\": \"1\", \"pad\": \"" +
                                              std::string(MAX_FILE_BYTES, ' ') + "\"}");
  tree_.write("repo/apps/d/package.json",
              R"({"name": "nameonly", "dependencies": {"dep": "1.2.3"}})");
  tree_.write("repo/apps/e/package.json", R"({"name": 5, "version": "1"})");
  tree_.mkdir("repo/apps/f/package.json");
  tree_.write("repo/packages/ok/package.json", R"({"name": "ok", "version": "1.0.0"})");
  // A number beyond the range of a double is still JSON: the file counts.
  tree_.write("repo/packages/huge/package.json",
              R"({"limits": {"max": 1e400, "min": [-2E+999]}, "name": "huge", "version": "3"})");
  EXPECT_EQ(packages(), R"({"dep":"1.2.3","huge":"3","ok":"1.0.0"})");
}

// Text of about `bytes` bytes: `item` repeated, separated by commas.
std::string repeated(const std::string& item, std::size_t bytes) {
  std::string out = item;
  while (out.size() < bytes)
    out += "," + item;
  return out;
}

TEST_F(Packages, OneDocumentWhateverItHolds) {
  constexpr std::size_t MB = 1 << 20;
  struct Case {
    const char* name;
    std::string text;
    const char* answer;
  };
  // Sizes are trimmed (MB - 100, MB / 2 - 64 twice) so each whole document stays just under 1 MB.
  // The case of unclosed arrays is not JSON and gives {}.
  const Case cases[] = {
      {"1 MB of numbers beyond a double",
       R"({"name":"huge","n":[)" + repeated("1e999", MB - 100) + R"(],"version":"3"})",
       R"({"huge":"3"})"},
      {"integer beyond a double",
       R"({"name":"a","n":1)" + std::string(400, '0') + R"(,"version":"1"})", R"({"a":"1"})"},
      {"huge numbers where values stand",
       R"({"a":-1E+999,"dependencies":{"x":1e999,"y":"2"},"b":{"c":[0.5e999]},"name":"n","version":"1"})",
       R"({"n":"1","y":"2"})"},
      {"1 MB of nested arrays",
       R"({"name":"deep","version":"1","n":)" + std::string(MB / 2 - 64, '[') +
           std::string(MB / 2 - 64, ']') + "}",
       R"({"deep":"1"})"},
      {"1 MB of unclosed arrays", std::string(MB, '['), "{}"},
      {"repeated version", R"({"name":"a","version":"1","version":"2"})", R"({"a":"1"})"},
      {"repeated name", R"({"name":"a","version":"1","name":"b"})", R"({"a":"1"})"},
      {"first version not a string", R"({"name":"a","version":1,"version":"2"})", "{}"},
      {"repeated dependencies member", R"({"dependencies":{"x":"1"},"dependencies":{"y":"2"}})",
       R"({"x":"1"})"},
      {"repeated dependency", R"({"devDependencies":{"x":"1","x":"2"}})", R"({"x":"1"})"},
      {"first dependency value not a string", R"({"dependencies":{"x":{},"x":"2"}})", "{}"},
      {"keys repeated deeper are not read",
       R"({"other":{"name":"b","name":"c"},"name":"a","version":"1"})", R"({"a":"1"})"},
      // Malformed numbers stay malformed, whatever their size.
      {"two minus signs", R"({"name":"a","version":"1","n":--1e999})", "{}"},
      {"leading zero", R"({"name":"a","version":"1","n":01e999})", "{}"},
      {"number run into a letter", R"({"name":"a","version":"1","n":1e999x})", "{}"},
      {"number as a key", R"({1e999:"x","name":"a","version":"1"})", "{}"},
      {"number after a value", R"({"name":"a","version":"1","n":true 1e999})", "{}"},
      {"number inside a string", R"({"name":"1e999","version":"1e999"})", R"({"1e999":"1e999"})"},
      {"escaped quote before a number", R"({"name":"a\"","version":"1","n":1e999})",
       R"({"a\"":"1"})"},
      {"escaped backslash before a number", R"({"name":"a\\","version":"1","n":1e999})",
       R"({"a\\":"1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the root file, and no other package.json exists, so the answer reflects
    // that one document alone.
    tree_.write("repo/package.json", c.text);
    EXPECT_EQ(packages(), c.answer);
  }
}

TEST_F(Packages, WhichValueOfARepeatedNameCounts) {
  // The package's own name, then its dependencies, then its development ones, then the next
  // file, whatever order the members are written in; within one object the first member of a
  // name counts, and gives nothing when its value is not a string.
  struct Case {
    const char* name;
    const char* root;
    const char* package;  // packages/p/package.json, when not empty
    const char* answer;
  };
  const Case cases[] = {
      {"own name written last", R"({"dependencies":{"x":"dep"},"name":"x","version":"own"})", "",
       R"({"x":"own"})"},
      {"development dependencies written first",
       R"({"devDependencies":{"x":"dev","y":"dev"},"dependencies":{"x":"dep"}})", "",
       R"({"x":"dep","y":"dev"})"},
      {"no string first in one object, the next object gives it",
       R"({"dependencies":{"x":{},"x":"2","y":null},"devDependencies":{"y":"dev"}})", "",
       R"({"y":"dev"})"},
      {"no string first in one file, the next file gives it",
       R"({"dependencies":{"x":[],"x":"2"}})", R"({"dependencies":{"x":"3","x":"4"}})",
       R"({"x":"3"})"},
      {"the first file wins over a later one's own name", R"({"devDependencies":{"p":"root"}})",
       R"({"name":"p","version":"own"})", R"({"p":"root"})"},
      {"names sorted by their bytes",
       R"({"dependencies":{"b":"1","\u00e9":"6","B":"2","a":"3","":"4","ab":"5"}})", "",
       R"({"":"4","B":"2","a":"3","ab":"5","b":"1",")"
       "\xC3\xA9"
       R"(":"6"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.write("repo/package.json", c.root);
    // An empty package writes "{}", which overwrites the previous case's file and contributes
    // nothing.
    tree_.write("repo/packages/p/package.json", *c.package ? c.package : "{}");
    EXPECT_EQ(packages(), c.answer);
  }
}

TEST_F(Packages, FilesWhoseRealPlaceIsOutsideTheRepositoryAreSkipped) {
  tree_.write("elsewhere/package.json", R"({"name":"outside","version":"1"})");
  tree_.write("elsewhere/pkg/package.json", R"({"name":"outside-pkg","version":"1"})");
  tree_.write("repo/shared/package.json", R"({"name":"inside","version":"1"})");
  // A file linked to a target outside the repository is skipped, and so is a folder linked to one.
  // packages/in is a link too, but it resolves inside repo, so "inside" counts.
  tree_.link("repo/package.json", tree_.path("elsewhere/package.json"));
  tree_.link("repo/packages/out", tree_.path("elsewhere/pkg"));
  tree_.link("repo/packages/in", tree_.path("repo/shared"));
  tree_.mkdir("repo/apps/own");
  // The relative target resolves from repo/apps/own, climbing three levels to the tree root and
  // then into elsewhere. Its real place is therefore outside the repository.
  tree_.link("repo/apps/own/package.json", "../../../elsewhere/package.json");
  EXPECT_EQ(packages(), R"({"inside":"1"})");
}

}  // namespace
}  // namespace vantle::skills
