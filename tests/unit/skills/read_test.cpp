/*
 * Checks reading one file under the authorised folders, both as the structured result of
 * read_skill_file and as the JSON of skills_read. Each test gets a fresh TempTree whose home holds
 * the two built-in skill folders, and a SkillsState made from that home and a config folder. The
 * tests then write files and links and inspect the answer's paths, link data, kind, scope, root,
 * repository and writability. A repository counts only after write_roots_file has put its path in
 * the state's roots file.
 */
#include "skills/read.hpp"

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;

class Read : public ::testing::Test {
 protected:
  // tree_.path is called in this initializer list. That works because tree_ is declared above
  // state_, so it is constructed first; swapping the two fields would call path on an unbuilt
  // tree. The skill folders are created only after the state exists.
  Read() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {
    tree_.mkdir("home/.claude/skills");
    tree_.mkdir("home/.agents/skills");
  }
  // Every read goes through the fixture's one shared state, so roots written by a test are seen by
  // the reads that follow it.
  Result<ReadResult> read(const std::string& path) { return read_skill_file(*state_, path); }
  std::string p(const std::string& rel) const { return tree_.path(rel); }

  TempTree tree_;
  std::shared_ptr<SkillsState> state_;
};

TEST_F(Read, PlainSkillFileAsJson) {
  const auto file = tree_.write("home/.claude/skills/a/SKILL.md", "");
  auto json = skills_read(*state_, file);
  ASSERT_TRUE(json) << json.error();
  // "modified" is copied from the answer itself, so this comparison fixes only its key and place.
  // Its value is checked separately below.
  const Json expected =
      Json{{"path", file},
           {"realPath", file},
           {"content", ""},
           {"hash", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"size", 0},
           {"modified", (*json)["modified"]},
           {"kind", "skill"},
           {"scope", "global"},
           {"root", p("home/.claude/skills")},
           {"isLink", false},
           {"linkTarget", nullptr},
           {"repo", nullptr},
           {"writable", true},
           {"original", false},
           {"linkedFrom", Json::array()}};
  // Comparing the dumped text checks every field at once, including the null and empty-array ones
  // that an equality on a few fields would miss.
  EXPECT_EQ(json->dump(), expected.dump());
  EXPECT_GT((*json)["modified"].get<std::uint64_t>(), 0u);
}

TEST_F(Read, RefusalsPassTheirMessages) {
  tree_.write("home/.claude/skills/a/bin.md", "\xFF\xFE");
  // SKILL.md was never written here. The relative path is refused before anything looks at the
  // disk.
  EXPECT_EQ(read("home/.claude/skills/a/SKILL.md").error(), "La ruta tiene que ser absoluta");
  // The path would reach the existing bin.md, but any ".." component is refused before it is
  // resolved.
  EXPECT_EQ(read(p("home/.claude/skills/a/../a/bin.md")).error(), "La ruta no puede contener «..»");
  EXPECT_EQ(read(p("home/.claude/skills/a/bin.md")).error(), "El archivo no es texto UTF-8");
}

// The relative link "run.sh" makes alias.md point at the script. Writability follows what the file
// really is, not the name it is reached by, and link_target comes back as an absolute path.
TEST_F(Read, NonMarkdownIsReadButNotWritable) {
  tree_.write("home/.claude/skills/a/run.sh", "#!/bin/sh\n");
  tree_.link("home/.claude/skills/a/alias.md", "run.sh");
  auto script = read(p("home/.claude/skills/a/run.sh"));
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->content, "#!/bin/sh\n");
  EXPECT_FALSE(script->writable);
  auto alias = read(p("home/.claude/skills/a/alias.md"));
  ASSERT_TRUE(alias) << alias.error();
  EXPECT_TRUE(alias->is_link);
  EXPECT_EQ(alias->link_target, p("home/.claude/skills/a/run.sh"));
  EXPECT_FALSE(alias->writable);
}

TEST_F(Read, ThroughALinkedSkillFolderAndAtItsTarget) {
  tree_.write("shared/x/SKILL.md", "# x");
  const auto first = tree_.link("home/.claude/skills/x", p("shared/x"));
  // Both built-in roots hold a link to the same shared folder. first and second keep the link
  // paths in the order they are expected in linked_from.
  const auto second = tree_.link("home/.agents/skills/x", p("shared/x"));

  auto through = read(p("home/.claude/skills/x/SKILL.md"));
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->path, p("home/.claude/skills/x/SKILL.md"));
  EXPECT_EQ(through->real_path, p("shared/x/SKILL.md"));
  EXPECT_TRUE(through->is_link);
  EXPECT_EQ(through->link_target, p("shared/x/SKILL.md"));
  // Reached through a link, the file is not the original, and linked_from stays empty; that list
  // is filled only when the target itself is read.
  EXPECT_FALSE(through->original);
  EXPECT_TRUE(through->linked_from.empty());

  auto target = read(p("shared/x/SKILL.md"));
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->path, p("shared/x/SKILL.md"));
  EXPECT_FALSE(target->is_link);
  EXPECT_FALSE(target->link_target);
  EXPECT_TRUE(target->original);
  EXPECT_EQ(target->linked_from, (std::vector<std::string>{first, second}));
  EXPECT_EQ(target->scope, "global");
  EXPECT_EQ(target->root, p("home/.agents/skills"));  // the later of two equal links
}

// The roots file lists repo, so repo becomes a repository root. The home CLAUDE.md stays global.
TEST_F(Read, SingleFilesScopeRootAndRepository) {
  ASSERT_TRUE(write_roots_file(state_->roots_file, {p("repo")}));
  tree_.write("home/.claude/CLAUDE.md", "home");
  tree_.write("repo/AGENTS.md", "agents");
  tree_.write("repo/skills/a/SKILL.md", "s");
  tree_.mkdir("repo/.git");
  tree_.mkdir("repo/skills/a/.git");  // a nested repository is the nearest
  auto claude = read(p("home/.claude/CLAUDE.md"));
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(claude->kind, "claude_md");
  EXPECT_EQ(claude->scope, "global");
  // The home CLAUDE.md sits in .claude, yet its root is reported as the .claude/skills folder.
  EXPECT_EQ(claude->root, p("home/.claude/skills"));
  EXPECT_FALSE(claude->repo);
  auto agents = read(p("repo/AGENTS.md"));
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(agents->kind, "agents_md");
  EXPECT_EQ(agents->scope, "repo");
  EXPECT_EQ(agents->root, p("repo"));
  EXPECT_EQ(agents->repo, p("repo"));
  auto nested = read(p("repo/skills/a/SKILL.md"));
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->repo, p("repo/skills/a"));
}

}  // namespace
}  // namespace vantle::skills
