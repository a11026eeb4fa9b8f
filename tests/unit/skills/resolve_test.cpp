/*
 * Checks resolve_skill_path against the roots that build_roots makes from a SkillsState, along
 * with the path-comparison and link helpers it relies on. As the tests show, the root indexes are
 * 0 for the home .claude folder, 1 for .agents, then 2 onward for the repositories in the roots
 * file. The first root whose folder matches a request decides. A resolved path carries the request
 * rebuilt from its components, the real path, the authorising folder and root, whether it is a
 * single file such as CLAUDE.md, and the links whose target holds it. Refusals come back as fixed
 * message texts.
 */
#include "skills/resolve.hpp"

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;
using List = std::vector<std::string>;

class Resolve : public ::testing::Test {
 protected:
  Resolve() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {
    tree_.mkdir("home/.claude/skills");
    tree_.mkdir("home/.agents/skills");
  }

  // An ASSERT inside a void helper returns only from the helper. If writing the roots file fails,
  // the calling test still runs on.
  void set_repos(const List& repos) { ASSERT_TRUE(write_roots_file(state_->roots_file, repos)); }
  Result<ResolvedPath> resolve(const std::string& path) {
    return resolve_skill_path(build_roots(*state_), path);
  }
  std::string p(const std::string& rel) const { return tree_.path(rel); }
  // The message carries the path as requested, not its real path, so link tests expect the link's
  // own path in it.
  std::string outside(const std::string& requested) const {
    return "Fuera de las carpetas autorizadas: " + requested +
           ". Añade el repo en «Carpetas» o elige otro archivo.";
  }
  void expect_refused(const std::string& path, const std::string& message) {
    auto r = resolve(path);
    // The streamed text is evaluated only when the assertion fails, that is when r holds a value,
    // so reading r->real there is valid.
    ASSERT_FALSE(r) << path << " was authorised as " << r->real;
    EXPECT_EQ(r.error(), message) << path;
  }

  TempTree tree_;
  std::shared_ptr<SkillsState> state_;
};

// The checks run in a fixed order: absolute, then no "..", then existence, then the roots. So an
// empty path fails as not absolute, and an existing file outside every root fails only at the last
// check.
TEST_F(Resolve, MessagesOfTheChecksInOrder) {
  tree_.write("home/.claude/skills/a/SKILL.md", "x");
  tree_.write("elsewhere/SKILL.md", "x");
  expect_refused("home/.claude/skills/a/SKILL.md", "La ruta tiene que ser absoluta");
  expect_refused("../x/SKILL.md", "La ruta tiene que ser absoluta");
  expect_refused("", "La ruta tiene que ser absoluta");
  expect_refused(p("home/.claude/skills/a/../a/SKILL.md"), "La ruta no puede contener «..»");
  expect_refused(p("home/.claude/skills/a/missing.md"),
                 "No existe: " + p("home/.claude/skills/a/missing.md"));
  expect_refused(p("elsewhere/SKILL.md"), outside(p("elsewhere/SKILL.md")));
  // A skill folder itself is not below it.
  expect_refused(p("home/.claude/skills"), outside(p("home/.claude/skills")));
}

TEST_F(Resolve, RequestIsRebuiltFromItsComponents) {
  tree_.write("home/.claude/skills/a/SKILL.md", "x");
  // The input has a doubled leading slash, an empty component, "." and a trailing slash. requested
  // drops them all and rebuilds the path from its components.
  auto r = resolve("/" + p("home//.claude/./skills/a/SKILL.md/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->requested, p("home/.claude/skills/a/SKILL.md"));
  EXPECT_EQ(r->real, p("home/.claude/skills/a/SKILL.md"));
  EXPECT_EQ(r->folder, p("home/.claude/skills"));
  EXPECT_EQ(r->root_index, 0u);
  EXPECT_FALSE(r->single_file);
  EXPECT_TRUE(r->linked_from.empty());
  EXPECT_FALSE(is_link_path(*r));
}

TEST_F(Resolve, NulInThePathNamesNoFile) {
  tree_.write("home/.claude/skills/a/SKILL.md", "x");
  // The NUL and the ".txt" after it are not cut off. The request names no file, and the message
  // repeats it in full.
  const std::string request = p("home/.claude/skills/a/SKILL.md") + std::string("\0.txt", 5);
  expect_refused(request, "No existe: " + request);
}

TEST_F(Resolve, FolderDifferingOnlyInLetterCaseDoesNotAuthorise) {
  tree_.write("home/.Claude/skills/a/SKILL.md", "x");
  tree_.write("home/.claude/skills/A/SKILL.md", "x");
  // Matching is case-sensitive. ".Claude" is no root, while inside the real root, skills/A exists
  // but skills/a does not.
  expect_refused(p("home/.Claude/skills/a/SKILL.md"), outside(p("home/.Claude/skills/a/SKILL.md")));
  // Inside an authorised folder the request names another file only by its case.
  expect_refused(p("home/.claude/skills/a/SKILL.md"),
                 "No existe: " + p("home/.claude/skills/a/SKILL.md"));
  // The repository is listed as "Repo", so files under "repo" are not authorised by it.
  set_repos({p("Repo")});
  tree_.write("repo/CLAUDE.md", "x");
  expect_refused(p("repo/CLAUDE.md"), outside(p("repo/CLAUDE.md")));
}

TEST_F(Resolve, FilesDirectlyInASkillFolderAndInBothBuiltInRoots) {
  tree_.write("home/.claude/skills/loose.md", "x");
  tree_.write("home/.agents/skills/b/docs/ref.md", "x");
  // A file lying directly in a skill folder is accepted. Deeper files report the skills folder as
  // their folder, not the skill below it.
  auto loose = resolve(p("home/.claude/skills/loose.md"));
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(loose->root_index, 0u);
  auto nested = resolve(p("home/.agents/skills/b/docs/ref.md"));
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->root_index, 1u);
  EXPECT_EQ(nested->folder, p("home/.agents/skills"));
}

TEST_F(Resolve, HomeClaudeMdAsSingleFile) {
  tree_.write("home/.claude/CLAUDE.md", "x");
  auto r = resolve(p("home/.claude/CLAUDE.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->single_file);
  // A single file's folder is the folder it sits in, home/.claude, under root 0.
  EXPECT_EQ(r->folder, p("home/.claude"));
  EXPECT_EQ(r->root_index, 0u);
  EXPECT_FALSE(is_link_path(*r));
  // The ".agents" root allows no single file.
  tree_.write("home/.agents/CLAUDE.md", "x");
  expect_refused(p("home/.agents/CLAUDE.md"), outside(p("home/.agents/CLAUDE.md")));
}

TEST_F(Resolve, ClaudeMdThatIsALinkToAnotherFolderIsRefused) {
  tree_.write("other/CLAUDE.md", "x");
  // An absolute link from CLAUDE.md to a file in another folder is refused as outside.
  tree_.link("home/.claude/CLAUDE.md", p("other/CLAUDE.md"));
  expect_refused(p("home/.claude/CLAUDE.md"), outside(p("home/.claude/CLAUDE.md")));
}

TEST_F(Resolve, ClaudeMdThatIsALinkWithinItsFolderIsAccepted) {
  tree_.write("home/.claude/real.md", "x");
  // A relative link that stays within .claude is accepted; real points at the target and the path
  // counts as a link.
  tree_.link("home/.claude/CLAUDE.md", "real.md");
  auto r = resolve(p("home/.claude/CLAUDE.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->real, p("home/.claude/real.md"));
  EXPECT_TRUE(is_link_path(*r));
}

TEST_F(Resolve, ClaudeFolderThatIsALinkStillAuthorisesItsClaudeMd) {
  tree_.write("dotfiles/claude/CLAUDE.md", "x");
  tree_.mkdir("home2");
  tree_.link("home2/.claude", p("dotfiles/claude"));
  // This test needs its own state, with a home whose .claude folder is itself a link, and a
  // separate config folder so the fixture's roots file is not shared.
  auto state = make_skills_state(p("home2"), p("config2"));
  auto r = resolve_skill_path(build_roots(*state), p("home2/.claude/CLAUDE.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->real, p("dotfiles/claude/CLAUDE.md"));
  EXPECT_FALSE(is_link_path(*r));  // a single file tests only itself
}

// When the skill folder is a link, folder stays the root's skills folder and linked_from stays
// empty, for files at the top of the skill and deeper in it.
TEST_F(Resolve, SkillFolderThatIsItselfALink) {
  tree_.write("shared/x/SKILL.md", "x");
  tree_.write("shared/x/deep/notes.md", "x");
  tree_.link("home/.claude/skills/x", p("shared/x"));
  for (const char* rel :
       {"home/.claude/skills/x/SKILL.md", "home/.claude/skills/x/deep/notes.md"}) {
    auto r = resolve(p(rel));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->requested, p(rel));
    EXPECT_EQ(r->folder, p("home/.claude/skills"));
    EXPECT_TRUE(r->linked_from.empty());
    EXPECT_TRUE(is_link_path(*r));
  }
}

TEST_F(Resolve, LinkInsideASkillLeadingOutIsRefused) {
  tree_.write("outside/secret.md", "x");
  tree_.mkdir("home/.claude/skills/a");
  // The link sits inside a skill and points at a folder outside every root, so files reached
  // through it are refused.
  tree_.link("home/.claude/skills/a/sub", p("outside"));
  expect_refused(p("home/.claude/skills/a/sub/secret.md"),
                 outside(p("home/.claude/skills/a/sub/secret.md")));
}

TEST_F(Resolve, RepositoryRootsStayInsideTheRepository) {
  // With one repository listed, its root takes index 2, after the two built-in ones.
  set_repos({p("repo")});
  tree_.write("repo/CLAUDE.md", "x");
  tree_.write("repo/AGENTS.md", "x");
  tree_.write("repo/skills/a/SKILL.md", "x");
  tree_.write("repo/.agents/skills/b/SKILL.md", "x");
  tree_.write("outside/x/SKILL.md", "x");
  tree_.write("outside/AGENTS.md", "x");
  tree_.link("repo/.claude/skills/x", p("outside/x"));
  for (const char* rel : {"repo/CLAUDE.md", "repo/AGENTS.md"}) {
    auto r = resolve(p(rel));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->single_file);
    EXPECT_EQ(r->root_index, 2u);
  }
  auto skill = resolve(p("repo/skills/a/SKILL.md"));
  ASSERT_TRUE(skill) << skill.error();
  EXPECT_EQ(skill->folder, p("repo/skills"));
  // The repository's .agents/skills folder is also accepted, next to its top-level skills folder.
  ASSERT_TRUE(resolve(p("repo/.agents/skills/b/SKILL.md")));
  // The linked skill folder leads out of the repository.
  expect_refused(p("repo/.claude/skills/x/SKILL.md"), outside(p("repo/.claude/skills/x/SKILL.md")));
  // Nor does its target count as a linked skill folder.
  expect_refused(p("outside/x/SKILL.md"), outside(p("outside/x/SKILL.md")));
  // The same link in a built-in root is accepted.
  tree_.link("home/.claude/skills/x", p("outside/x"));
  EXPECT_TRUE(resolve(p("home/.claude/skills/x/SKILL.md")));
}

TEST_F(Resolve, RepositoryWhoseFolderIsALink) {
  tree_.write("real-repo/CLAUDE.md", "x");
  tree_.write("real-repo/skills/a/SKILL.md", "x");
  // The listed repository path is itself a link. Files resolve through it to real paths in the
  // linked folder.
  tree_.link("repo-link", p("real-repo"));
  set_repos({p("repo-link")});
  auto claude = resolve(p("repo-link/CLAUDE.md"));
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(claude->real, p("real-repo/CLAUDE.md"));
  auto skill = resolve(p("repo-link/skills/a/SKILL.md"));
  ASSERT_TRUE(skill) << skill.error();
  EXPECT_EQ(skill->real, p("real-repo/skills/a/SKILL.md"));
}

TEST_F(Resolve, RepositoryClaudeMdLinkedOutOfTheRepository) {
  set_repos({p("repo")});
  tree_.write("outside/CLAUDE.md", "x");
  tree_.mkdir("repo");
  // A CLAUDE.md in a repository that links outside the repository is refused, as in the home
  // folder.
  tree_.link("repo/CLAUDE.md", p("outside/CLAUDE.md"));
  expect_refused(p("repo/CLAUDE.md"), outside(p("repo/CLAUDE.md")));
}

TEST_F(Resolve, MissingRepositoryFolder) {
  // A listed repository folder that does not exist gives the existence message, because existence
  // is checked before the roots.
  set_repos({p("gone")});
  expect_refused(p("gone/skills/a/SKILL.md"), "No existe: " + p("gone/skills/a/SKILL.md"));
  expect_refused(p("gone/CLAUDE.md"), "No existe: " + p("gone/CLAUDE.md"));
}

TEST_F(Resolve, OverlappingRootsDecideByListOrder) {
  // home is listed as a repository, so it overlaps the built-in roots. The skill file goes to root
  // 0, which comes first; home/CLAUDE.md matches only the repository root, index 2.
  set_repos({p("home")});
  tree_.write("home/.claude/skills/a/SKILL.md", "x");
  tree_.write("home/CLAUDE.md", "x");
  auto r = resolve(p("home/.claude/skills/a/SKILL.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->root_index, 0u);
  auto repo_file = resolve(p("home/CLAUDE.md"));
  ASSERT_TRUE(repo_file) << repo_file.error();
  EXPECT_EQ(repo_file->root_index, 2u);
}

TEST_F(Resolve, FirstMatchingRootDecidesEvenWhenItRefuses) {
  // The built-in root matches and refuses (a link out of its skill); the repository listed
  // later would not be asked.
  tree_.write("outside/n.md", "x");
  // The link sits inside a skill of the built-in root and leads out.
  tree_.mkdir("home/.claude/skills/a");
  tree_.link("home/.claude/skills/a/sub", p("outside"));
  set_repos({p("home")});
  expect_refused(p("home/.claude/skills/a/sub/n.md"), outside(p("home/.claude/skills/a/sub/n.md")));
}

TEST_F(Resolve, TargetOfALinkedSkillFolder) {
  tree_.write("shared/x/SKILL.md", "x");
  // Only the target folder is requested here, never the path through the link.
  const auto link = tree_.link("home/.claude/skills/x", p("shared/x"));
  auto r = resolve(p("shared/x/SKILL.md"));
  ASSERT_TRUE(r) << r.error();
  // The target folder becomes the folder, the link that points at it fills linked_from, and
  // root_index is the root holding that link.
  EXPECT_EQ(r->folder, p("shared/x"));
  EXPECT_EQ(r->linked_from, List{link});
  EXPECT_EQ(r->root_index, 0u);
  EXPECT_FALSE(r->single_file);
  EXPECT_FALSE(is_link_path(*r));
  // Nothing lies below the target itself.
  expect_refused(p("shared/x"), outside(p("shared/x")));
  // A link inside the target makes the file a linked one.
  tree_.write("store/notes.md", "x");
  tree_.link("shared/x/notes.md", p("store/notes.md"));
  expect_refused(p("shared/x/notes.md"), outside(p("shared/x/notes.md")));  // it leaves the target
  tree_.write("shared/x/real.md", "x");
  // A relative link that stays within the target is accepted and makes the file count as a link.
  tree_.link("shared/x/alias.md", "real.md");
  auto alias = resolve(p("shared/x/alias.md"));
  ASSERT_TRUE(alias) << alias.error();
  EXPECT_TRUE(is_link_path(*alias));
}

TEST_F(Resolve, TwoLinksToOneTarget) {
  tree_.write("shared/x/SKILL.md", "x");
  const auto first = tree_.link("home/.claude/skills/x", p("shared/x"));
  // The second link is written with a trailing slash and still counts as a link to the same
  // target.
  const auto second = tree_.link("home/.agents/skills/y", p("shared/x/"));
  auto r = resolve(p("shared/x/SKILL.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->linked_from, (List{first, second}));
  EXPECT_EQ(r->root_index, 1u);  // the later candidate wins the tie
}

// One linked target is nested inside another. A file in the inner target takes the deeper one as
// its folder; a file only in the outer target takes the outer one.
TEST_F(Resolve, DeeperOfTwoNestedTargets) {
  tree_.write("s/inner/SKILL.md", "x");
  tree_.write("s/top.md", "x");
  const auto inner = tree_.link("home/.claude/skills/inner", p("s/inner"));
  const auto outer = tree_.link("home/.agents/skills/s", p("s"));
  auto r = resolve(p("s/inner/SKILL.md"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->folder, p("s/inner"));
  EXPECT_EQ(r->linked_from, List{inner});
  EXPECT_EQ(r->root_index, 0u);
  auto top = resolve(p("s/top.md"));
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->folder, p("s"));
  EXPECT_EQ(top->linked_from, List{outer});
}

TEST_F(Resolve, LinkCandidatesLeftOut) {
  tree_.write("shared/file.md", "x");
  // A link to a file, a broken link and a link to "/" are all left out as link targets.
  // shared/plain is a real folder that no link points at.
  tree_.link("home/.claude/skills/to-file", p("shared/file.md"));
  tree_.link("home/.claude/skills/broken", p("nowhere"));
  tree_.link("home/.claude/skills/to-root", "/");
  tree_.mkdir("shared/plain");
  // The file is reached only by a link to the file itself, which authorises nothing.
  expect_refused(p("shared/file.md"), outside(p("shared/file.md")));
  // A link to "/" would otherwise authorise every file on the system.
  tree_.write("anything/SKILL.md", "x");
  expect_refused(p("anything/SKILL.md"), outside(p("anything/SKILL.md")));
}

TEST(PathCompare, StripPrefix) {
  struct Case {
    const char* path;
    const char* prefix;
    std::optional<std::string> rest;
  };
  // Prefixes match whole components and letter case exactly. A relative prefix never matches an
  // absolute path, and "\" is part of a name. Examples: "//A/./b//c/" against "/A/b" gives "c";
  // "/A/b" against "/A/b/" gives ""; "/A/bc" against "/A/b" gives no match.
  const std::vector<Case> cases = {
      {"/A/b", "/A", "b"},
      {"/A/b", "/a", std::nullopt},
      {"/A/b", "/A/b/", ""},
      {"/A/b", "/A/bc", std::nullopt},
      {"/A/bc", "/A/b", std::nullopt},
      {"//A/./b//c/", "/A/b", "c"},
      {"/A", "/A/b", std::nullopt},
      {"/a\\b/c", "/a\\b", "c"},
      {"/a\\b/c", "/a", std::nullopt},
      {"/x", "x", std::nullopt},
      {"/x/y", "/", "x/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_path_prefix(c.path, c.prefix), c.rest) << c.path << " against " << c.prefix;
    // path_starts_with must agree with strip_path_prefix on every case: true exactly when a rest
    // is returned.
    EXPECT_EQ(path_starts_with(c.path, c.prefix), c.rest.has_value()) << c.path;
  }
  // paths_equal ignores doubled slashes, "." and a trailing slash, but not letter case, and not
  // the difference between relative and absolute.
  EXPECT_TRUE(paths_equal("/a//b/", "/a/./b"));
  EXPECT_FALSE(paths_equal("/a/b", "/a/B"));
  EXPECT_TRUE(paths_equal("/a//b/", "/a/./b"));
  EXPECT_FALSE(paths_equal("/a/b", "/a/B"));
  EXPECT_FALSE(paths_equal("/a/b", "a/b"));
}

// is_link looks at the entry itself. A broken link still counts, and a path with nothing there
// does not.
TEST(Links, IsLinkDoesNotFollow) {
  TempTree tree;
  tree.write("f", "x");
  tree.link("l", tree.path("f"));
  tree.link("broken", tree.path("none"));
  EXPECT_FALSE(is_link(tree.path("f")));
  EXPECT_TRUE(is_link(tree.path("l")));
  EXPECT_TRUE(is_link(tree.path("broken")));
  EXPECT_FALSE(is_link(tree.path("none")));
}

TEST(Canonicalize, ResolvesLinksOrNamesThePath) {
  TempTree tree;
  tree.write("d/f", "x");
  tree.link("l", tree.path("d"));
  EXPECT_EQ(canonicalize_existing(tree.path("l/f")), tree.path("d/f"));
  // For a missing name, the error is "No existe: " with the path written as the expected text
  // shows it.
  EXPECT_EQ(canonicalize_existing(tree.path("l/\xFF")).error(),
            "No existe: " + tree.path("l/\xEF\xBF\xBD"));
  // The SkillRoot values are built positionally. As the expected results show, with the third
  // field false the root is no repository, a linked repository's canonical folder is its target,
  // and a missing folder has no canonical path.
  EXPECT_FALSE(canonical_repo_dir(SkillRoot{tree.path("d"), {}, false, true}).is_repo);
  const auto repo = canonical_repo_dir(SkillRoot{tree.path("l"), {}, true, false});
  EXPECT_EQ(repo.canonical, tree.path("d"));
  EXPECT_FALSE(canonical_repo_dir(SkillRoot{tree.path("none"), {}, true, false}).canonical);
}

}  // namespace
}  // namespace vantle::skills
