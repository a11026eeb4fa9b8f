#include "skills/packages.hpp"

#include <gtest/gtest.h>

#include "skills/files.hpp"
#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;

class Packages : public ::testing::Test {
 protected:
  Packages() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {
    EXPECT_TRUE(write_roots_file(state_->roots_file, {tree_.path("repo")}));
    tree_.mkdir("repo/.git");
    skill_ = tree_.write("repo/skills/a/SKILL.md", "s");
  }
  std::string packages() {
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
  EXPECT_EQ(skills_repo_packages(*state_, global)->dump(), "{}");
  EXPECT_EQ(skills_repo_packages(*state_, "relative").error(), "La ruta tiene que ser absoluta");
}

TEST_F(Packages, CandidateOrderAndFirstValueWins) {
  tree_.write("repo/package.json", R"({"name": "root", "dependencies": {"@acme/ui": "workspace:*"},
    "devDependencies": {"vitest": "^1.0.0"}})");
  tree_.write("repo/packages/ui/package.json", R"({"name": "@acme/ui", "version": "2.0.0"})");
  tree_.write("repo/apps/b/package.json", R"({"dependencies": {"react": "^17.0.0"}})");
  tree_.write(
      "repo/apps/a/package.json",
      R"({"name": "web", "version": "0.1.0", "dependencies": {"react": "^18.2.0", "Zod": "3",
                  "both": "dep", "weird": {"x": 1}, "num": 5},
                  "devDependencies": {"both": "dev", "vitest": "^2"}, "peerDependencies": {"peer": "1"}})");
  tree_.write("repo/apps/.hidden/package.json", R"({"name": "hidden", "version": "9"})");
  tree_.write("repo/apps/group/web/package.json", R"({"name": "too-deep", "version": "1"})");
  EXPECT_EQ(packages(),
            R"({"@acme/ui":"workspace:*","Zod":"3","both":"dep","hidden":"9","react":"^18.2.0",)"
            R"("vitest":"^1.0.0","web":"0.1.0"})");
}

TEST_F(Packages, MalformedFilesAreSkipped) {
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

}  // namespace
}  // namespace vantle::skills
