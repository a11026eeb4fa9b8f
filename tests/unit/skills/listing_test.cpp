/*
 * Tests how skill roots are found and listed: the two global roots under the home folder, then one
 * root per repository named in the roots file. Each test builds a temporary tree of folders, files
 * and symbolic links and compares the JSON listing from skills_list with the expected paths and
 * fields. The entries must match what build_skill_entry gives for each path on its own. Lower
 * helpers are checked separately: list_subdirs for sorted subfolder search, and
 * collect_skill_files for what a skill's file list skips and where it stops.
 */
#include "skills/listing.hpp"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "skills/files.hpp"
#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;
using List = std::vector<std::string>;

// Frontmatter with both a name and a description, so entries built from it need no fallback name
// and have a null frontmatterError.
const char* const SKILL = "---\nname: from-frontmatter\ndescription: Does things\n---\nBody\n";

// Fixture whose state points at the "home" and "config" folders of a fresh temporary tree, so
// every test starts with no roots file and no skills.
class Listing : public ::testing::Test {
 protected:
  // tree_ is declared before state_, so the tree exists when its paths are passed to
  // make_skills_state.
  Listing() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {}

  // Writes the repository list into the roots file the state reads, adding one repo root per path
  // after the two global roots. An ASSERT failure here leaves only this helper, not the calling
  // test.
  void set_repos(const List& repos) { ASSERT_TRUE(write_roots_file(state_->roots_file, repos)); }
  // Dereferences the listing result without checking it, so a failed listing makes the test fail
  // instead of being compared.
  Json list() { return *skills_list(*state_); }
  // The "path" of every entry of one root's listing.
  List paths(const Json& listing) {
    List out;
    for (const auto& e : listing["entries"])
      out.push_back(e["path"].get<std::string>());
    return out;
  }
  std::string p(const std::string& rel) const { return tree_.path(rel); }

  TempTree tree_;
  std::shared_ptr<SkillsState> state_;
};

// With nothing on disk, both global roots are still reported with exists false, and each root of
// the listing repeats the skills_roots record exactly.
TEST_F(Listing, NothingThereGivesTheTwoEmptyGlobalRoots) {
  const Json roots = *skills_roots(*state_);
  const Json expected_roots = Json::parse(R"([{"path":")" + p("home/.claude/skills") +
                                          R"(","kind":"global","builtin":true,"exists":false},)" +
                                          R"({"path":")" + p("home/.agents/skills") +
                                          R"(","kind":"global","builtin":true,"exists":false}])");
  EXPECT_EQ(roots.dump(), expected_roots.dump());
  const Json listing = list();
  ASSERT_EQ(listing.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(listing[i]["root"].dump(), roots[i].dump());
    EXPECT_TRUE(listing[i]["entries"].empty());
  }
}

// Outer (one level) and category/a, category/b (two levels) are listed, while category/deep/x
// (three levels) is not. inner/SKILL.md appears only in outer's files, not as its own entry.
TEST_F(Listing, OneAndTwoLevelSearch) {
  // A skill nested under a listed skill is not treated as a separate skill.
  tree_.write("home/.claude/skills/outer/SKILL.md", SKILL);
  tree_.write("home/.claude/skills/outer/inner/SKILL.md", SKILL);
  tree_.write("home/.claude/skills/category/b/SKILL.md", SKILL);
  tree_.write("home/.claude/skills/category/a/SKILL.md", SKILL);
  tree_.write("home/.claude/skills/category/deep/x/SKILL.md", SKILL);
  tree_.write("home/.claude/skills/Zeta/SKILL.md", SKILL);
  // A loose file, a dangling SKILL.md link and a folder named SKILL.md are all left out. A
  // SKILL.md that links to a file in its own folder is listed.
  tree_.write("home/.claude/skills/loose.md", "not a skill folder");
  tree_.write("home/.claude/skills/to-file/real.md", SKILL);
  tree_.link("home/.claude/skills/to-file/SKILL.md", "real.md");
  tree_.mkdir("home/.claude/skills/broken");
  tree_.link("home/.claude/skills/broken/SKILL.md", "missing.md");
  tree_.mkdir("home/.claude/skills/folder-named/SKILL.md");
  const Json listing = list();
  // Entries are sorted by byte order, so "Zeta" (uppercase) comes before "category", and outer
  // ends up at index 3.
  EXPECT_EQ(
      paths(listing[0]),
      (List{p("home/.claude/skills/Zeta/SKILL.md"), p("home/.claude/skills/category/a/SKILL.md"),
            p("home/.claude/skills/category/b/SKILL.md"), p("home/.claude/skills/outer/SKILL.md"),
            p("home/.claude/skills/to-file/SKILL.md")}));
  const Json& outer = listing[0]["entries"][3];
  EXPECT_EQ(outer["files"], Json::parse(R"(["inner/SKILL.md"])"));
  EXPECT_EQ(outer["name"], "from-frontmatter");
  EXPECT_EQ(outer["description"], "Does things");
  EXPECT_TRUE(outer["frontmatterError"].is_null());
}

// Checks every field of one repository entry at once by comparing the dumped JSON, so the field
// order is part of what is tested.
TEST_F(Listing, EntryShapeInARepository) {
  // A folder with a ".git" folder is taken as a repository root; it becomes the third root, after
  // the two global ones.
  set_repos({p("repo")});
  tree_.mkdir("repo/.git");
  const auto skill = tree_.write("repo/skills/demo/SKILL.md", SKILL);
  tree_.write("repo/skills/demo/notes.md", "n");
  // A time before 1970 is given as 0.
  using namespace std::chrono;
  // Sets the modification time to 1960-01-01, before the Unix epoch, so "modified" is expected as
  // 0 instead of a negative number.
  std::filesystem::last_write_time(skill,
                                   file_clock::from_sys(sys_seconds{sys_days{year{1960} / 1 / 1}}));
  const Json listing = list();
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[2]["root"]["kind"], "repo");
  ASSERT_EQ(listing[2]["entries"].size(), 1u);
  const Json& entry = listing[2]["entries"][0];
  // size is the byte length of SKILL, files lists notes.md but not SKILL.md itself, and repo is
  // the folder that holds the ".git" marker.
  const Json expected = Json{{"path", skill},
                             {"dir", p("repo/skills/demo")},
                             {"kind", "skill"},
                             {"name", "from-frontmatter"},
                             {"description", "Does things"},
                             {"frontmatterError", nullptr},
                             {"isLink", false},
                             {"linkTarget", nullptr},
                             {"realPath", skill},
                             {"size", std::string(SKILL).size()},
                             {"modified", 0},
                             {"repo", p("repo")},
                             {"files", {"notes.md"}}};
  EXPECT_EQ(entry.dump(), expected.dump());
}

// In a global root, a skill folder that is a link is listed. linkTarget is the target folder, and
// realPath and files are resolved through it.
TEST_F(Listing, SkillFolderThatIsALinkToElsewhere) {
  tree_.write("shared/x/SKILL.md", SKILL);
  tree_.write("shared/x/ref.md", "r");
  tree_.link("home/.agents/skills/x", p("shared/x"));
  const Json listing = list();
  ASSERT_EQ(listing[1]["entries"].size(), 1u);
  const Json& entry = listing[1]["entries"][0];
  EXPECT_EQ(entry["path"], p("home/.agents/skills/x/SKILL.md"));
  EXPECT_EQ(entry["dir"], p("home/.agents/skills/x"));
  EXPECT_EQ(entry["isLink"], true);
  EXPECT_EQ(entry["linkTarget"], p("shared/x"));
  EXPECT_EQ(entry["realPath"], p("shared/x/SKILL.md"));
  EXPECT_EQ(entry["files"], Json::parse(R"(["ref.md"])"));

  // The same link in a repository leads out of it: the skill is not listed.
  set_repos({p("repo")});
  tree_.mkdir("repo/.claude/skills");
  tree_.link("repo/.claude/skills/x", p("shared/x"));
  EXPECT_TRUE(list()[2]["entries"].empty());
}

TEST_F(Listing, SingleFilesAndTheirNames) {
  set_repos({p("repo")});
  tree_.write("repo/AGENTS.md", "agents");
  // The link text is relative, but linkTarget is expected as the absolute resolved path, the same
  // as realPath.
  tree_.link("repo/CLAUDE.md", "AGENTS.md");
  tree_.write("home/.claude/CLAUDE.md", "home");
  const Json listing = list();
  ASSERT_EQ(listing[0]["entries"].size(), 1u);  // beside a missing skills folder
  EXPECT_EQ(listing[0]["root"]["exists"], false);
  EXPECT_EQ(listing[0]["entries"][0]["kind"], "claude_md");
  // CLAUDE.md sorts before AGENTS.md here even though "A" < "C" by bytes, so single files are not
  // ordered by plain name.
  const Json& entries = listing[2]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "claude_md");
  EXPECT_EQ(entries[0]["name"], "CLAUDE.md");
  EXPECT_EQ(entries[0]["isLink"], true);
  EXPECT_EQ(entries[0]["realPath"], p("repo/AGENTS.md"));
  EXPECT_EQ(entries[0]["linkTarget"], p("repo/AGENTS.md"));
  EXPECT_TRUE(entries[0]["description"].is_null());
  EXPECT_TRUE(entries[0]["frontmatterError"].is_null());
  EXPECT_EQ(entries[0]["files"], Json::array());
  EXPECT_EQ(entries[1]["kind"], "agents_md");
  EXPECT_EQ(entries[1]["dir"], p("repo"));
}

// Neither skill is dropped: an unreadable or incomplete SKILL.md still gets an entry, with the
// problem in frontmatterError.
TEST_F(Listing, SkillsThatCannotBeReadOrParsed) {
  tree_.write("home/.claude/skills/nodesc/SKILL.md", "---\nname: only-name\n---\n");
  // One byte over MAX_FILE_BYTES makes the file too big to read. Its name falls back to the folder
  // name "big" while size still gives the real byte count.
  tree_.write("home/.claude/skills/big/SKILL.md", std::string(MAX_FILE_BYTES + 1, 'x'));
  const Json entries = list()[0]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "big");
  EXPECT_EQ(entries[0]["size"], MAX_FILE_BYTES + 1);
  EXPECT_EQ(entries[0]["frontmatterError"],
            "El archivo pasa de 1 MB: " + p("home/.claude/skills/big/SKILL.md"));
  EXPECT_TRUE(entries[0]["description"].is_null());
  // A name with no description is reported as a frontmatter error, but the name from the
  // frontmatter is still used.
  EXPECT_EQ(entries[1]["name"], "only-name");
  EXPECT_TRUE(entries[1]["description"].is_null());
  EXPECT_TRUE(entries[1]["frontmatterError"].is_string());
}

// When the home folder is also a repository, its global skill appears under both the global root
// and the repo root, not only the first one.
TEST_F(Listing, FolderReachedByTwoRootsIsListedUnderEach) {
  tree_.write("home/.claude/skills/a/SKILL.md", SKILL);
  set_repos({p("home")});
  const Json listing = list();
  EXPECT_EQ(paths(listing[0]), List{p("home/.claude/skills/a/SKILL.md")});
  EXPECT_EQ(paths(listing[2]), List{p("home/.claude/skills/a/SKILL.md")});
}

// The listing answers for every file what the general description of that one file
// answers, through links at every level and with repositories nested in a root.
TEST_F(Listing, LinksAndNestedRepositoriesAsTheSingleFileDescriptionSeesThem) {
  // The ".claude" folder is a link (above the skill folder), the ".agents" skills folder
  // is one itself.
  tree_.write("dotclaude/skills/plain/SKILL.md", SKILL);
  // own.md sits beside plain's SKILL.md and is reached through the link home/.claude.
  tree_.write("dotclaude/skills/plain/own.md", "o");
  tree_.write("dotclaude/skills/to-file/target.md", SKILL);
  tree_.link("dotclaude/skills/to-file/SKILL.md", "target.md");
  tree_.write("shared/linked/SKILL.md", SKILL);
  tree_.link("dotclaude/skills/linked", p("shared/linked"));
  tree_.write("dotclaude/skills/cat/inner/SKILL.md", SKILL);
  // An inner skill folder that links out of the skill folder is refused; one that stays
  // in it is listed.
  tree_.link("dotclaude/skills/cat/inner-link", p("shared/linked"));
  tree_.link("dotclaude/skills/cat/near", p("dotclaude/skills/plain"));
  // A link on home/.claude, above the root, does not mark plain as linked. The ".agents" skills
  // folder that is itself a link does mark skill a.
  tree_.link("home/.claude", p("dotclaude"));
  tree_.write("agents-real/a/SKILL.md", SKILL);
  tree_.link("home/.agents/skills", p("agents-real"));

  // A repository reached through a link, with repositories of its own inside: a skill
  // folder with a ".git" folder, one with a ".git" file, one inner skill of a category.
  tree_.mkdir("repo-real/.git");
  tree_.write("repo-real/CLAUDE.md", "c");
  tree_.write("repo-real/skills/outer/SKILL.md", SKILL);
  tree_.write("repo-real/skills/own-repo/SKILL.md", SKILL);
  tree_.mkdir("repo-real/skills/own-repo/.git");
  tree_.write("repo-real/skills/git-file/SKILL.md", SKILL);
  // A ".git" file counts as a repository marker just as a ".git" folder does.
  tree_.write("repo-real/skills/git-file/.git", "gitdir: elsewhere\n");
  tree_.write("repo-real/skills/cat/a/SKILL.md", SKILL);
  tree_.write("repo-real/skills/cat/b/SKILL.md", SKILL);
  tree_.mkdir("repo-real/skills/cat/b/.git");
  tree_.write("repo-real/skills/cat/c/SKILL.md", SKILL);
  tree_.link("repo-real/.claude/skills/inside", p("repo-real/skills/outer"));
  tree_.link("repo-real/.claude/skills/broken-git", p("repo-real/skills/cat/c"));
  // A dangling ".git" link is not a marker, so cat/c stays in repo-real's repository.
  tree_.link("repo-real/skills/cat/c/.git", "missing");  // no marker
  // The repository is given through a link, and its repo field is expected as the resolved folder,
  // repo-real.
  tree_.link("repo", p("repo-real"));
  // The roots file order fixes the order of the repo roots: repo becomes listing[2] and home
  // becomes listing[3].
  set_repos({p("repo"), p("home")});

  const Json listing = list();
  ASSERT_EQ(listing.size(), 4u);
  const List global = {
      p("home/.claude/skills/cat/inner/SKILL.md"), p("home/.claude/skills/cat/near/SKILL.md"),
      p("home/.claude/skills/linked/SKILL.md"), p("home/.claude/skills/plain/SKILL.md"),
      p("home/.claude/skills/to-file/SKILL.md")};
  EXPECT_EQ(paths(listing[0]), global);
  EXPECT_EQ(paths(listing[1]), List{p("home/.agents/skills/a/SKILL.md")});
  // CLAUDE.md comes first, then the ".claude/skills" entries, then the "skills" entries, each
  // group sorted by path.
  EXPECT_EQ(paths(listing[2]),
            (List{p("repo/CLAUDE.md"), p("repo/.claude/skills/broken-git/SKILL.md"),
                  p("repo/.claude/skills/inside/SKILL.md"), p("repo/skills/cat/a/SKILL.md"),
                  p("repo/skills/cat/b/SKILL.md"), p("repo/skills/cat/c/SKILL.md"),
                  p("repo/skills/git-file/SKILL.md"), p("repo/skills/outer/SKILL.md"),
                  p("repo/skills/own-repo/SKILL.md")}));
  // The home folder as a repository reaches the global skills again, through the first
  // root that authorises them.
  List again = global;
  again.push_back(p("home/.agents/skills/a/SKILL.md"));
  EXPECT_EQ(paths(listing[3]), again);

  // Each listed entry is rebuilt on its own from the same roots and must dump identically. A path
  // listed under two roots therefore has one answer, so overwriting it in by_path loses nothing.
  const auto roots = build_roots(*state_);
  std::map<std::string, Json> by_path;
  for (const auto& root : listing) {
    for (const auto& entry : root["entries"]) {
      const auto path = entry["path"].get<std::string>();
      const auto alone = build_skill_entry(roots, path);
      ASSERT_TRUE(alone) << path;
      EXPECT_EQ(entry.dump(), alone->dump()) << path;
      by_path[path] = entry;
    }
  }
  // Expected link and repository facts for one path, all relative to the tree. A null link_target
  // or repo means the field must be JSON null.
  struct Expected {
    std::string path;
    bool link;
    Json link_target;
    std::string real;
    Json repo;
  };
  const Json none = nullptr;
  // For to-file, linkTarget is the resolved skill folder and realPath is the file the SKILL.md
  // link reaches. Skills with their own ".git" (own-repo, git-file, cat/b) report that folder as
  // repo; the others report repo-real.
  for (const Expected& e : std::vector<Expected>{
           {"home/.claude/skills/plain/SKILL.md", false, none, "dotclaude/skills/plain/SKILL.md",
            none},
           {"home/.claude/skills/to-file/SKILL.md", true, p("dotclaude/skills/to-file"),
            "dotclaude/skills/to-file/target.md", none},
           {"home/.claude/skills/linked/SKILL.md", true, p("shared/linked"),
            "shared/linked/SKILL.md", none},
           {"home/.claude/skills/cat/near/SKILL.md", true, p("dotclaude/skills/plain"),
            "dotclaude/skills/plain/SKILL.md", none},
           {"home/.agents/skills/a/SKILL.md", true, p("agents-real/a"), "agents-real/a/SKILL.md",
            none},
           {"repo/CLAUDE.md", false, none, "repo-real/CLAUDE.md", p("repo-real")},
           {"repo/skills/outer/SKILL.md", false, none, "repo-real/skills/outer/SKILL.md",
            p("repo-real")},
           {"repo/.claude/skills/inside/SKILL.md", true, p("repo-real/skills/outer"),
            "repo-real/skills/outer/SKILL.md", p("repo-real")},
           {"repo/skills/own-repo/SKILL.md", false, none, "repo-real/skills/own-repo/SKILL.md",
            p("repo-real/skills/own-repo")},
           {"repo/skills/git-file/SKILL.md", false, none, "repo-real/skills/git-file/SKILL.md",
            p("repo-real/skills/git-file")},
           {"repo/skills/cat/a/SKILL.md", false, none, "repo-real/skills/cat/a/SKILL.md",
            p("repo-real")},
           {"repo/skills/cat/b/SKILL.md", false, none, "repo-real/skills/cat/b/SKILL.md",
            p("repo-real/skills/cat/b")},
           {"repo/skills/cat/c/SKILL.md", false, none, "repo-real/skills/cat/c/SKILL.md",
            p("repo-real")},
           {"repo/.claude/skills/broken-git/SKILL.md", true, p("repo-real/skills/cat/c"),
            "repo-real/skills/cat/c/SKILL.md", p("repo-real")},
       }) {
    ASSERT_TRUE(by_path.contains(p(e.path))) << e.path;
    const Json& entry = by_path[p(e.path)];
    EXPECT_EQ(entry["isLink"], e.link) << e.path;
    EXPECT_EQ(entry["linkTarget"], e.link_target) << e.path;
    EXPECT_EQ(entry["realPath"], p(e.real)) << e.path;
    EXPECT_EQ(entry["repo"], e.repo) << e.path;
  }
}

// Only folders and links to folders are returned, sorted by byte order (".hidden", "B", "ab", "b",
// "link"). Files, dangling links and links to files are dropped, and a missing path or a file
// gives an empty list.
TEST(ListSubdirs, SortedFoldersThroughLinks) {
  TempTree tree;
  tree.mkdir("d/b");
  tree.mkdir("d/B");
  tree.mkdir("d/.hidden");
  tree.mkdir("d/ab");
  tree.mkdir("elsewhere");
  tree.write("d/a", "file");
  tree.link("d/link", tree.path("elsewhere"));
  tree.link("d/broken", tree.path("none"));
  tree.link("d/to-file", tree.path("d/a"));
  EXPECT_EQ(list_subdirs(tree.path("d")),
            (List{tree.path("d/.hidden"), tree.path("d/B"), tree.path("d/ab"), tree.path("d/b"),
                  tree.path("d/link")}));
  EXPECT_TRUE(list_subdirs(tree.path("none")).empty());
  EXPECT_TRUE(list_subdirs(tree.path("d/a")).empty());
}

// Only the top-level SKILL.md is skipped; skill.md and a/SKILL.md stay. Names ending in .bak in
// any letter case are skipped, and so are hidden names and whole folders named *.bak, while
// a.bak.md is kept. Nothing below one subfolder level is collected. Links, including dangling
// ones, are listed by name and not followed.
TEST(CollectSkillFiles, SkipsAndDepth) {
  TempTree tree;
  for (const char* rel :
       {"s/SKILL.md", "s/skill.md", "s/a.bak", "s/b.BAK", "s/c.Bak", "s/a.bak.md", "s/.env",
        "s/.git/config", "s/Upper.md", "s/a.md", "s/a/x.md", "s/a/SKILL.md", "s/a/.hidden",
        "s/a/old.bak", "s/a/deeper/no.md", "s/old.bak/inside.md", "elsewhere/f.md"}) {
    tree.write(rel, "x");
  }
  tree.link("s/linked", tree.path("elsewhere"));
  tree.link("s/a/linked-file", tree.path("elsewhere/f.md"));
  tree.link("s/dangling", tree.path("none"));
  EXPECT_EQ(collect_skill_files(tree.path("s")),
            (List{"Upper.md", "a.bak.md", "a.md", "a/SKILL.md", "a/linked-file", "a/x.md",
                  "dangling", "linked", "skill.md"}));
  // A missing folder yields an empty list rather than an error.
  EXPECT_TRUE(collect_skill_files(tree.path("none")).empty());
}

TEST(CollectSkillFiles, LimitAppliesInCollectionOrder) {
  TempTree tree;
  // Zero-pads to two digits so byte order matches numeric order, e.g. i=7 gives "own07.md".
  auto name = [](const char* prefix, int i) {
    return std::string(prefix) + (i < 10 ? "0" : "") + std::to_string(i) + ".md";
  };
  for (int i = 0; i < 30; ++i) {
    tree.write("s/" + name("own", i), "x");
    tree.write("s/a/" + name("f", i), "x");
    tree.write("s/z/" + name("f", i), "x");
  }
  // Out of 90 files, 50 are kept: the 30 top-level ones, then the first 20 of z/, with nothing
  // from a/. So top-level files are taken first, z/ is collected before a/, and the result is
  // sorted only after the cut.
  List expected;
  for (int i = 0; i < 30; ++i)
    expected.push_back(name("own", i));
  for (int i = 0; i < 20; ++i)
    expected.push_back("z/" + name("f", i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(collect_skill_files(tree.path("s")), expected);
}

}  // namespace
}  // namespace vantle::skills
