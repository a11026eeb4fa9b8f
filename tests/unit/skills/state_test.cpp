/*
 * Checks the skills state helpers against real files in a TempTree. make_skills_state derives the
 * roots file path under the config folder. build_roots puts the two built-in home roots first,
 * then every repository listed in that file. skill_dirs and allowed_files expand a root by its
 * kind. Most cases drive read_roots_file and write_roots_file together, pinning the accepted JSON
 * forms, the exact bytes written, the replace in one step and the error texts. root_info and
 * write_root_info are checked for existence and JSON shape, and grant keys for path equality.
 */
#include "skills/state.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;
using List = std::vector<std::string>;

TEST(BuildRoots, WithoutRootsFileGivesTheTwoBuiltInRoots) {
  TempTree tree;
  // Neither the home folder nor the roots file exists here, so build_roots has no file to read and
  // gives only the built-in roots.
  auto state = make_skills_state("/home/u", tree.path("config"));
  EXPECT_EQ(state->roots_file, tree.path("config/skills-roots.json"));
  const auto roots = build_roots(*state);
  ASSERT_EQ(roots.size(), 2u);
  // Only the first built-in root carries an extra file, the CLAUDE.md beside its skills folder,
  // and neither built-in root is a repository.
  EXPECT_EQ(roots[0].path, "/home/u/.claude/skills");
  EXPECT_EQ(roots[0].extra_files, List{"/home/u/.claude/CLAUDE.md"});
  EXPECT_TRUE(roots[0].builtin);
  EXPECT_FALSE(roots[0].is_repo);
  EXPECT_EQ(roots[1].path, "/home/u/.agents/skills");
  EXPECT_TRUE(roots[1].extra_files.empty());
  EXPECT_TRUE(roots[1].builtin);
}

TEST(BuildRoots, RepositoryRootsFollowInFileOrderWithRepeats) {
  TempTree tree;
  auto state = make_skills_state("/home/u/", tree.path("config"));
  // Three entries with a repeat: build_roots keeps file order and duplicates and appends them
  // after the two built-ins, so 2 + 3 = 5 roots.
  ASSERT_TRUE(write_roots_file(state->roots_file, {"/r/b", "/r/a", "/r/b"}));
  const auto roots = build_roots(*state);
  ASSERT_EQ(roots.size(), 5u);
  EXPECT_EQ(roots[0].path, "/home/u/.claude/skills");  // no doubled "/" after the home folder
  EXPECT_EQ(roots[2].path, "/r/b");
  EXPECT_EQ(roots[3].path, "/r/a");
  EXPECT_EQ(roots[4].path, "/r/b");
  // From index 2 on every root is a repository root taken from the file, none built in and none
  // with extra files.
  for (std::size_t i = 2; i < roots.size(); ++i) {
    EXPECT_TRUE(roots[i].is_repo);
    EXPECT_FALSE(roots[i].builtin);
    EXPECT_TRUE(roots[i].extra_files.empty());
  }
}

TEST(SkillRoot, FoldersAndAllowedFilesByKind) {
  // The fields go path, extra_files, is_repo, builtin, so these two are global built-in roots and
  // the third is a repository.
  const SkillRoot claude{"/h/.claude/skills", {"/h/.claude/CLAUDE.md"}, false, true};
  const SkillRoot agents{"/h/.agents/skills", {}, false, true};
  const SkillRoot repo{"/r", {}, true, false};
  EXPECT_EQ(skill_dirs(claude), List{"/h/.claude/skills"});
  EXPECT_EQ(skill_dirs(agents), List{"/h/.agents/skills"});
  // A repository root searches three folders under it, in this order, while a global root is its
  // own and only skill folder.
  EXPECT_EQ(skill_dirs(repo), (List{"/r/.claude/skills", "/r/.agents/skills", "/r/skills"}));
  EXPECT_EQ(allowed_files(claude), List{"/h/.claude/CLAUDE.md"});
  EXPECT_TRUE(allowed_files(agents).empty());
  // A global root allows only its extra files, while a repository allows the two instruction files
  // at its top, whatever its extra_files hold.
  EXPECT_EQ(allowed_files(repo), (List{"/r/CLAUDE.md", "/r/AGENTS.md"}));
}

// One read_roots_file case, its file text and the list expected; a refused file is expected as an
// empty list, the same as one without repos.
struct RootsCase {
  const char* name;
  std::string text;
  List expected;
};

TEST(ReadRootsFile, AcceptedFormsAndRefusals) {
  const List ab{"/a", "/b"};
  // Repeats out-of-range numbers until the text reaches 1 << 20 bytes, to show that many such
  // numbers in an ignored value still leave the file readable.
  std::string many_huge_numbers = "1e999";
  while (many_huge_numbers.size() < (1u << 20))
    many_huge_numbers += ",-1E+999";
  // Accepted forms are an object whose "repos" holds an array of strings, or a top array with
  // exactly that list as its one element. Anything malformed anywhere in the text, a second
  // "repos" key, or a non-string entry gives an empty list, while duplicate keys inside ignored
  // values do not.
  const std::vector<RootsCase> cases = {
      {"object", R"({"repos": ["/a", "/b"]})", ab},
      {"array form", R"([["/a", "/b"]])", ab},
      {"white space around", " \t\r\n{\"repos\":[\"/a\",\"/b\"]}\r\n ", ab},
      {"other keys of any type ignored",
       R"({"x": {"y": [1, {"z": null}]}, "repos": ["/a", "/b"], "n": 1.5e400, "t": true})", ab},
      {"duplicate keys inside an ignored value",
       R"({"x": {"k": 1, "k": 2}, "repos": ["/a", "/b"]})", ab},
      {"escaped key", R"({"rep\u006fs": ["/a", "/b"]})", ab},
      {"repeated entry kept", R"({"repos": ["/a", "/a"]})", {"/a", "/a"}},
      {"strings exactly as written",
       R"({"repos": [" /a\\b ", "/c\u00e9", ""]})",
       {" /a\\b ", "/c\xC3\xA9", ""}},
      {"empty repos", R"({"repos": []})", {}},
      {"no repos key", R"({"other": ["/a"]})", {}},
      {"empty top array", "[]", {}},
      {"array form with empty list", "[[]]", {}},
      {"repos null", R"({"repos": null})", {}},
      {"huge numbers ignored", R"({"a": -1e999, "repos": ["/a", "/b"], "b": [2E+400, 1e400]})", ab},
      {"huge number in the list", R"({"repos": ["/a", 1e400]})", {}},
      {"1 MB of huge numbers", R"({"n": [)" + many_huge_numbers + R"(], "repos": ["/a", "/b"]})",
       ab},
      {"1 MB of huge numbers, then a malformed one",
       R"({"n": [)" + many_huge_numbers + R"(], "repos": ["/a", "/b"], "m": --1e999})",
       {}},
      {"huge number run into a letter", R"({"repos": ["/a", "/b"], "m": 1e999x})", {}},
      {"huge number as a key", R"({1e999: 1, "repos": ["/a", "/b"]})", {}},
      {"1 MB of nested arrays",
       R"({"n": )" + std::string(1 << 19, '[') + std::string(1 << 19, ']') +
           R"(, "repos": ["/a", "/b"]})",
       ab},
      {"second repos key", R"({"repos": ["/a"], "repos": ["/b"]})", {}},
      {"number among strings", R"({"repos": ["/a", 1]})", {}},
      {"nested list", R"({"repos": [["/a"]]})", {}},
      {"repos is an object", R"({"repos": {"a": "/a"}})", {}},
      {"trailing comma in list", R"({"repos": ["/a",]})", {}},
      {"trailing comma in object", R"({"repos": ["/a"],})", {}},
      {"text after the value", R"({"repos": ["/a"]} x)", {}},
      {"second value", R"({"repos": ["/a"]}{})", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"repos\": [\"/a\"]}", {}},
      {"form feed is no white space", "\f{\"repos\": [\"/a\"]}", {}},
      {"comment", "/* c */ {\"repos\": [\"/a\"]}", {}},
      {"array form with a second element", R"([["/a"], ["/b"]])", {}},
      {"array form with a string element", R"(["/a"])", {}},
      {"string", R"("/a")", {}},
      {"number", "5", {}},
      {"null", "null", {}},
      {"empty text", "", {}},
      {"invalid UTF-8 inside a string", "{\"repos\": [\"/a\xFF\"]}", {}},
      {"invalid UTF-8 outside strings", "{\"repos\": [\"/a\"]}\xC0", {}},
      {"lone surrogate escape", R"({"repos": ["/a\ud800"]})", {}},
      {"raw control character", "{\"repos\": [\"/a\tb\"]}", {}},
  };
  TempTree tree;
  const auto file = tree.path("skills-roots.json");
  // One file is rewritten for each case, so each read sees only that case's text, and the case
  // name tags any failed expectation.
  for (const auto& c : cases) {
    tree.write("skills-roots.json", c.text);
    EXPECT_EQ(read_roots_file(file), c.expected) << c.name;
  }
}

TEST(ReadRootsFile, MissingOrUnreadableGivesNothing) {
  TempTree tree;
  // A missing path and a path that is a folder both read as an empty list, not an error.
  EXPECT_TRUE(read_roots_file(tree.path("missing.json")).empty());
  tree.mkdir("folder.json");
  EXPECT_TRUE(read_roots_file(tree.path("folder.json")).empty());
}

TEST(WriteRootsFile, ExactBytes) {
  struct Case {
    const char* name;
    List repos;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "{\n  \"repos\": []\n}"},
      {"one", {"/a"}, "{\n  \"repos\": [\n    \"/a\"\n  ]\n}"},
      {"two",
       {"/home/u/a", "/srv/b"},
       "{\n  \"repos\": [\n    \"/home/u/a\",\n    \"/srv/b\"\n  ]\n}"},
      {"escapes",
       {std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\0", 17)},
       "{\n  \"repos\": [\n    \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\\u0000\"\n  "
       "]\n}"},
  };
  TempTree tree;
  // Two missing folder levels, so each write must create the parent folders first.
  const auto file = tree.path("cfg/deeper/skills-roots.json");
  for (const auto& c : cases) {
    ASSERT_TRUE(write_roots_file(file, c.repos)) << c.name;
    EXPECT_EQ(TempTree::read_file(file), c.text) << c.name;
    // Reading back gives the same list, embedded NUL included, so these entries survive a write
    // and read round trip.
    EXPECT_EQ(read_roots_file(file), c.repos) << c.name;
  }
}

TEST(WriteRootsFile, InvalidUtf8EntryKeepsTheOldContent) {
  TempTree tree;
  const auto file = tree.path("cfg/skills-roots.json");
  ASSERT_TRUE(write_roots_file(file, {"/a"}));
  const auto before = TempTree::read_file(file);
  // The bad byte is in the second entry, yet nothing of the new list is written; the check runs
  // before the file is touched.
  auto result = write_roots_file(file, {"/b", "/bad\xFF"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(TempTree::read_file(file), before);
}

TEST(WriteRootsFile, ReplacesTheFileInOneStep) {
  // A second name for the old file still shows the old list: the new text went to a new
  // file that took the old one's place, so a crash mid-write could not have emptied it.
  TempTree tree;
  const auto file = tree.path("cfg/skills-roots.json");
  ASSERT_TRUE(write_roots_file(file, {"/a"}));
  const auto before = TempTree::read_file(file);
  // A hard link gives the old file a second name. Had the writer truncated in place, both names
  // would now show the new list.
  ASSERT_EQ(::link(file.c_str(), tree.path("cfg/old-name").c_str()), 0);
  ASSERT_TRUE(write_roots_file(file, {"/b"}));
  EXPECT_EQ(TempTree::read_file(tree.path("cfg/old-name")), before);
  EXPECT_NE(TempTree::read_file(file), before);
  // No file with the temporary ending is left in the folder after a successful replace.
  EXPECT_EQ(test::temporaries_in(tree.path("cfg")), std::vector<std::string>{});
}

TEST(WriteRootsFile, FailuresNameTheStep) {
  TempTree tree;
  tree.write("plain", "x");
  // "plain" is a regular file, so creating plain/sub fails, and the message names that folder and
  // the system's error text.
  auto no_folder = write_roots_file(tree.path("plain/sub/skills-roots.json"), {"/a"});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "No se pudo crear " + tree.path("plain/sub") + ": Not a directory");

  // A folder where the file should be lets folder creation pass and makes the save step fail, with
  // its own message.
  tree.mkdir("cfg/skills-roots.json");
  auto no_file = write_roots_file(tree.path("cfg/skills-roots.json"), {"/a"});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "No se pudo guardar la configuración: Is a directory");
}

TEST(RootInfo, DescribesKindAndExistenceNow) {
  TempTree tree;
  tree.mkdir("repo");
  tree.write("file", "x");
  tree.link("dirlink", tree.path("repo"));
  tree.link("broken", tree.path("nowhere"));
  struct Case {
    SkillRoot root;
    bool exists;
  };
  // exists is true only for a directory, including one reached through a symbolic link; a regular
  // file, a broken link and a missing path report false.
  const std::vector<Case> cases = {
      {{tree.path("missing/.claude/skills"), {}, false, true}, false},
      {{tree.path("repo"), {}, true, false}, true},
      {{tree.path("file"), {}, true, false}, false},
      {{tree.path("dirlink"), {}, true, false}, true},
      {{tree.path("broken"), {}, true, false}, false},
  };
  for (const auto& c : cases) {
    const auto info = root_info(c.root);
    EXPECT_EQ(info.exists, c.exists) << c.root.path;
    // The kind follows is_repo alone and builtin is copied through, whatever exists reports.
    EXPECT_EQ(info.kind, c.root.is_repo ? RootKind::Repo : RootKind::Global);
    EXPECT_EQ(info.builtin, c.root.builtin);
  }
  // RootInfo takes path, kind, builtin, exists in that order, and the JSON keeps that key order
  // with kind as "global" or "repo".
  EXPECT_EQ(write_root_info(RootInfo{"/h/.claude/skills", RootKind::Global, true, false}).dump(),
            R"({"path":"/h/.claude/skills","kind":"global","builtin":true,"exists":false})");
  // The invalid byte in the path is written as U+FFFD so the JSON stays valid UTF-8; the path does
  // not exist, so exists is false.
  EXPECT_EQ(write_root_info(root_info({"/r/\xFFx", {}, true, false})).dump(),
            "{\"path\":\"/r/\xEF\xBF\xBDx\",\"kind\":\"repo\",\"builtin\":false,\"exists\":false}");
}

TEST(GrantKeys, EqualByComponentsAndCaseSensitive) {
  GrantSet grants;
  grants.insert({GrantAction::Save, "/a/b/SKILL.md"});
  // Keys compare by path components, so doubled slashes and "." segments do not matter, but the
  // action and letter case do.
  EXPECT_TRUE(grants.contains({GrantAction::Save, "/a//b/./SKILL.md"}));
  EXPECT_FALSE(grants.contains({GrantAction::Commit, "/a/b/SKILL.md"}));
  EXPECT_FALSE(grants.contains({GrantAction::Save, "/a/B/SKILL.md"}));
}

}  // namespace
}  // namespace vantle::skills
