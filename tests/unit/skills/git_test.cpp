#include "skills/git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skills/bounded_git.hpp"
#include "skills/git_env.hpp"
#include "skills/scoped_env.hpp"

namespace vantle::skills {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedPath;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;

// Prefix expected when git cannot be started; each test appends the system's error text, such as
// "No such file or directory".
const std::string CANNOT_RUN = "No se pudo ejecutar git (¿está instalado?): ";

// Changes the working folder of the whole process for one scope. Relative PATH entries resolve
// against this folder, so the test depends on it.
class ScopedCurrentFolder {
 public:
  // The old folder is saved in the initializer list before the change, so the destructor can
  // always put it back.
  explicit ScopedCurrentFolder(const fs::path& p) : old_(fs::current_path()) {
    fs::current_path(p);
  }
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Fixture for every test that runs git: a fixed, configuration-free git environment and a fresh
// temporary folder.
class GitTest : public ::testing::Test {
 protected:
  // The HOME folder set here is a function-level static, so it is made once and shared by all
  // tests in the process.
  void SetUp() override { testing_support::use_test_git_environment(); }

  // EXPECT rather than ASSERT: gtest's fatal assertions only work in functions returning void, and
  // this one returns the repository path for later run_git calls.
  std::string init_repo(const fs::path& dir) {
    fs::create_directories(dir);
    auto r = run_git(dir.string(), {"init", "-q"});
    EXPECT_TRUE(r.has_value()) << r.error();
    return dir.string();
  }

  // A failed ASSERT here returns only from this helper; the calling test goes on with its next
  // step.
  void git_ok(const std::string& repo, const std::vector<std::string>& args) {
    auto r = run_git(repo, args);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  // Removed with everything under it when the fixture is destroyed, after each test.
  TempDir tmp;
};

TEST_F(GitTest, FindsTheNearestMarkedFolder) {
  const auto outer = tmp.path() / "outer";
  const auto inner = outer / "inner";
  fs::create_directories(outer / ".git");
  fs::create_directories(inner / ".git");
  write_file(inner / "deep" / "SKILL.md", "x");
  write_file(outer / "top.md", "x");

  EXPECT_EQ(find_repo_root((inner / "deep" / "SKILL.md").string()), inner.string());
  EXPECT_EQ(find_repo_root((outer / "top.md").string()), outer.string());
  // The answer is a prefix of the given spelling, not a cleaned-up form of it.
  EXPECT_EQ(find_repo_root(outer.string() + "//inner/./deep/SKILL.md"),
            outer.string() + "//inner/.");
  // The file's own path is never tested, even when it is itself a marked folder.
  EXPECT_EQ(find_repo_root(inner.string()), outer.string());
}

// A regular file named .git, as a linked worktree has, counts as a marker. A symbolic link named
// .git whose target is missing does not, so the search from broken/b.md goes on up to outer.
TEST_F(GitTest, GitFileMarksAndBrokenLinkDoesNot) {
  const auto outer = tmp.path() / "outer";
  fs::create_directories(outer / ".git");
  const auto worktree = outer / "worktree";
  write_file(worktree / ".git", "gitdir: /somewhere/else\n");
  write_file(worktree / "a.md", "x");
  const auto broken = outer / "broken";
  fs::create_directories(broken);
  fs::create_symlink(tmp.path() / "missing-target", broken / ".git");
  write_file(broken / "b.md", "x");

  EXPECT_EQ(find_repo_root((worktree / "a.md").string()), worktree.string());
  EXPECT_EQ(find_repo_root((broken / "b.md").string()), outer.string());
}

// No folder under tmp is marked, so any root found must lie above tmp.
TEST_F(GitTest, NoMarkerAnywhereGivesNothing) {
  write_file(tmp.path() / "plain" / "a.md", "x");
  const auto root = find_repo_root((tmp.path() / "plain" / "a.md").string());
  // Some folder above the temporary folder could be a repository on a developer machine.
  if (root) {
    EXPECT_FALSE(root->starts_with(tmp.str()));
  }
  // Neither "/" nor a bare name has a parent folder left to search.
  EXPECT_EQ(find_repo_root("/"), std::nullopt);
  EXPECT_EQ(find_repo_root("bare-name.md"), std::nullopt);
}

// Paths are compared by components after repeated separators and "." are dropped: "/r//repo/"
// against "/r/repo/./a//f.md" gives "a/f.md". Names stay byte-exact, so letter case, backslashes
// and bytes that are not UTF-8 all count.
TEST(RepoRelativePath, Cases) {
  struct Case {
    const char* label;
    std::string repo;
    std::string file;
    std::optional<std::string> relative;  // nothing: outside the repository
  } cases[] = {
      {"top of the repository", "/r/repo", "/r/repo/SKILL.md", "SKILL.md"},
      {"two folders below", "/r/repo", "/r/repo/a/b/SKILL.md", "a/b/SKILL.md"},
      {"repeated separators and dots", "/r//repo/", "/r/repo/./a//f.md", "a/f.md"},
      {"the folder itself", "/r/repo", "/r/repo/", std::nullopt},
      {"sibling with a common start", "/r/repo", "/r/repo2/f.md", std::nullopt},
      {"letter case differs", "/r/Repo", "/r/repo/f.md", std::nullopt},
      {"relative against absolute", "r/repo", "/r/repo/f.md", std::nullopt},
      {"backslash is part of a name", "/r/repo", "/r/repo/a\\b.md", "a\\b.md"},
      {"name that is not UTF-8 keeps its bytes", "/r/repo", "/r/repo/caf\xE9/x.md", "caf\xE9/x.md"},
  };
  // SCOPED_TRACE adds the case's label to any failure inside this loop pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // "/r/repo2/f.md" starts with the text "/r/repo" but not with its folder, so it is outside.
    // The repository folder itself is outside too.
    const auto r = repo_relative_path(c.repo, c.file);
    if (c.relative) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.relative);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "Ruta fuera del repo");
    }
  }
}

TEST_F(GitTest, DiffAgainstHeadAndFallbackToIndex) {
  // Start without any commit, so HEAD does not resolve yet.
  const auto repo = init_repo(tmp.path() / "repo");
  write_file(tmp.path() / "repo" / "SKILL.md", "one\n");
  git_ok(repo, {"add", "--", "SKILL.md"});

  // No commit yet: the diff against HEAD fails and the index is the base.
  write_file(tmp.path() / "repo" / "SKILL.md", "one\ntwo\n");
  // The working file has "two" added, compared with the staged "one", so "+two" must come from the
  // index fallback.
  auto no_commit = git_diff(repo, "SKILL.md");
  ASSERT_TRUE(no_commit.has_value()) << no_commit.error();
  EXPECT_NE(no_commit->find("+two"), std::string::npos) << *no_commit;

  git_ok(repo, {"add", "--", "SKILL.md"});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  // Working tree, index and HEAD all match, so the result is an empty string, not an error.
  auto unchanged = git_diff(repo, "SKILL.md");
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(*unchanged, "");

  // Against HEAD, a staged change shows as well.
  write_file(tmp.path() / "repo" / "SKILL.md", "one\n");
  git_ok(repo, {"add", "--", "SKILL.md"});
  // The working tree and index both hold "one\n" while HEAD holds "one\ntwo\n". Only a diff
  // against HEAD shows "-two", which proves HEAD is the base once it exists.
  auto staged = git_diff(repo, "SKILL.md");
  ASSERT_TRUE(staged.has_value());
  EXPECT_NE(staged->find("-two"), std::string::npos) << *staged;
}

TEST_F(GitTest, OutputThatIsNotUtf8BecomesReplacementCharacters) {
  const auto repo = init_repo(tmp.path() / "repo");
  write_file(tmp.path() / "repo" / "notes.md", "caf\xE9\n");
  // The untracked file must still give a successful run.
  auto diff = git_diff(repo, "notes.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  // Untracked and not staged: nothing to show against the index, and the run still succeeds.
  EXPECT_EQ(*diff, "");
  git_ok(repo, {"add", "--", "notes.md"});
  git_ok(repo, {"commit", "-q", "-m", "latin-1"});
  write_file(tmp.path() / "repo" / "notes.md", "caf\xE9 cr\xE8me\n");
  diff = git_diff(repo, "notes.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  // Each byte that is not valid UTF-8 (0xE9, 0xE8) must come back as U+FFFD, whose UTF-8 form is
  // EF BF BD.
  EXPECT_NE(diff->find("+caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"), std::string::npos) << *diff;
}

TEST_F(GitTest, SuccessKeepsTheFinalLineBreak) {
  const auto repo = init_repo(tmp.path() / "repo");
  write_file(tmp.path() / "repo" / "a.md", "a\n");
  git_ok(repo, {"add", "--", "a.md"});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  // A commit id is 40 hex characters, so 41 bytes means run_git returns standard output untrimmed
  // on success.
  auto head = run_git(repo, {"rev-parse", "HEAD"});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size(), 41u);
  EXPECT_EQ(head->back(), '\n');
}

// Failure messages read "git <first argument>: <detail>", and the detail is chosen from the two
// outputs.
TEST_F(GitTest, FailureMessages) {
  const auto repo = init_repo(tmp.path() / "repo");
  write_file(tmp.path() / "repo" / "a.md", "a\n");
  git_ok(repo, {"add", "--", "a.md"});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  write_file(tmp.path() / "repo" / "a.md", "b\n");

  // Nothing on either output: the message ends after the colon and blank.
  auto quiet = run_git(repo, {"diff", "--quiet"});
  ASSERT_FALSE(quiet.has_value());
  // "diff --quiet" exits with an error on a change but prints nothing, so only the prefix is left.
  EXPECT_EQ(quiet.error(), "git diff: ");

  // Standard error empty: standard output, trimmed, is the detail.
  auto loud = run_git(repo, {"diff", "--exit-code", "--no-color"});
  ASSERT_FALSE(loud.has_value());
  EXPECT_TRUE(loud.error().starts_with("git diff: diff --git a/a.md b/a.md")) << loud.error();
  // The last diff line is "+b"; its line break is trimmed away, so the message ends in 'b'.
  EXPECT_EQ(loud.error().back(), 'b');

  // Standard error wins, trimmed at both ends.
  const TempDir elsewhere;
  // A folder that is no repository makes git print a fatal message on standard error.
  auto outside = run_git(elsewhere.str(), {"log"});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().starts_with("git log: fatal: not a git repository"))
      << outside.error();
  EXPECT_NE(outside.error().back(), '\n');
}

// Arguments go to git as separate strings, with no shell in between.
TEST_F(GitTest, ArgumentsReachGitUnchangedAndOneByOne) {
  const auto repo = init_repo(tmp.path() / "repo");
  write_file(tmp.path() / "repo" / "-n.md", "a\n");
  git_ok(repo, {"add", "--", "-n.md"});
  // Quotes, $HOME, backquotes, ; | & and globs would all be changed by a shell; the log must show
  // them as they were.
  const std::string message = "Fix \"quoted\" 'name' $HOME `id` ; | & *.md\nsecond  line\twith tab";
  git_ok(repo, {"commit", "-q", "-m", message});
  auto logged = run_git(repo, {"log", "-1", "--format=%B"});
  ASSERT_TRUE(logged.has_value());
  // git log's %B format prints the message and a line break, and one more follows it, hence the
  // two.
  EXPECT_EQ(*logged, message + "\n\n");

  // A path that starts with "-" after "--" is a path, not an option.
  write_file(tmp.path() / "repo" / "-n.md", "b\n");
  // After "--", "-n.md" must be taken as a file name and not read as a short option.
  auto diff = git_diff(repo, "-n.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_NE(diff->find("+b"), std::string::npos) << *diff;
}

TEST_F(GitTest, ProgramIsLookedForInAbsolutePathEntriesOnly) {
  // A stand-in "git" that prints each argument it got, ended by a NUL, and what it read.
  const auto bin = tmp.path() / "bin";
  write_script(bin / "git", "printf '%s\\0' \"$@\"; printf 'stdin=['; cat; printf ']'\n");
  const std::string message = "two\nlines \"and\" 'quotes'  ";
  {
    ScopedPath path("relative/dir::" + bin.string());
    auto r = run_git("/some repo", {"commit", "-m", message, "--", "-x"});
    ASSERT_TRUE(r.has_value()) << r.error();
    using namespace std::string_literals;
    // The s suffix builds std::strings that keep their embedded NULs; a plain literal would stop
    // at the first one.
    EXPECT_EQ(*r, "-C\0/some repo\0commit\0-m\0"s + message + "\0--\0-x\0stdin=[]"s);
  }
  {
    // The same stand-in reachable only through an empty or relative entry is never run.
    ScopedCurrentFolder here(tmp.path());
    // From the current folder tmp, ":", "bin" and "./bin" would all reach tmp/bin/git. The only
    // absolute entry names a folder never created, so no program is found.
    ScopedPath path(":bin:./bin:" + (tmp.path() / "empty").string());
    auto run = run_git(tmp.str(), {"status"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), CANNOT_RUN + "No such file or directory");
    // With a .git folder present, git_diff must fail only for lack of a program, with the same
    // message as run_git.
    fs::create_directory(tmp.path() / ".git");
    auto diff = git_diff(tmp.str(), "a.md");
    ASSERT_FALSE(diff.has_value());
    EXPECT_EQ(diff.error(), CANNOT_RUN + "No such file or directory");
  }
}

TEST_F(GitTest, DiffFallsBackToTheIndexWithTheListedArguments) {
  // A stand-in that logs each command line with the index it reads (and what it holds),
  // the transports it may use, the object stores it is given and its settings; it finds
  // the repository where asked, fails whenever it is asked about HEAD and finds no HEAD.
  const auto bin = tmp.path() / "bin";
  const auto log = tmp.path() / "log";
  // The colon in the repository name matters because a colon separates entries in
  // GIT_ALTERNATE_OBJECT_DIRECTORIES.
  const auto repo = tmp.path() / "r:epo";
  const auto git_dir = repo / ".git";
  // A leading dash and a blank in the file name test both option parsing and splitting.
  write_file(repo / "-a b.md", "x\n");
  write_file(git_dir / "index", "the index");
  const auto scratch = tmp.path() / "scratch";
  fs::create_directory(scratch);
  // Any temporary file git_diff makes lands in scratch, which must be empty at the end.
  testing_support::ScopedEnv tmpdir("TMPDIR", scratch.string().c_str());
  // The script restores its own PATH, since ScopedPath leaves only bin. Case patterns are tried in
  // order: "rev-parse -q --verify HEAD" matches --verify first and exits 1. "diff ... HEAD"
  // matches HEAD before diff and exits 128. check-attr reports the filter driver "a=b.c" as
  // NUL-separated fields.
  write_script(
      bin / "git",
      "PATH=/usr/bin:/bin\n"
      "{ printf '%s|' \"$@\"\n"
      "  printf 'index=%s(%s) protocols=%s lazy=%s objects=%s alternates=%s' "
      "\"$GIT_INDEX_FILE\" \"$(cat \"${GIT_INDEX_FILE:-/dev/null}\")\" "
      "\"${GIT_ALLOW_PROTOCOL-unset}\" \"$GIT_NO_LAZY_FETCH\" \"$GIT_OBJECT_DIRECTORY\" "
      "\"$GIT_ALTERNATE_OBJECT_DIRECTORIES\"\n"
      "  i=0; while [ \"$i\" -lt \"${GIT_CONFIG_COUNT:-0}\" ]; do\n"
      "    eval \"printf ' %s=%s' \\\"\\$GIT_CONFIG_KEY_$i\\\" \\\"\\$GIT_CONFIG_VALUE_$i\\\"\"\n"
      "    i=$((i + 1)); done; echo; } >> '" +
          log.string() +
          "'\n"
          "case \" $* \" in\n"
          "  *' --show-toplevel '*) printf '%s\\n%s\\n%s\\n' '" +
          git_dir.string() + "' '" + git_dir.string() + "' '" + repo.string() +
          "';;\n"
          "  *' --verify '*) exit 1;;\n"
          "  *' check-attr '*) printf '%s\\0filter\\0a=b.c\\0' '-a b.md';;\n"
          "  *' HEAD '*) echo 'no HEAD' >&2; exit 128;;\n"
          "  *' diff '*) echo index-diff;;\n"
          "esac\n");
  ScopedPath path(bin.string());
  auto diff = git_diff(repo.string(), "-a b.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_EQ(*diff, "index-diff\n");
  // git finds the repository from its folder first; then it is told it. The path is no
  // pattern; the repository's configuration runs no command, its filter driver (by a name
  // no setting could hold) is switched off, and no transport is allowed. The diff reads a
  // copy of the index that no path of the repository names, and the repository's objects
  // as another store's (quoted, as its path holds a colon): new ones go nowhere.
  const std::string found = "-C|" + repo.string() +
                            "|rev-parse|--path-format=absolute|--git-dir|--git-common-dir|"
                            "--show-toplevel|index=() protocols=unset lazy= objects= alternates=\n";
  // Every run after the first repeats -C and also names the git dir and work tree taken from the
  // first run's answer, along with --literal-pathspecs.
  const std::string c = "-C|" + repo.string() + "|--git-dir=" + git_dir.string() +
                        "|--work-tree=" + repo.string() + "|--literal-pathspecs|";
  // The first run had no protocol setting at all ("unset"); every later run sets an empty list.
  // The index comes from descriptor 3, holding the bytes "the index".
  const std::string env = "index=/dev/fd/3(the index) protocols= lazy=1 objects=/proc/self/fd "
                          "alternates=\"" + (git_dir / "objects").string() + "\"" +
                          " core.fsmonitor=false core.hooksPath=/dev/null index.sparse=false";
  const std::string attrs = env + "\n";
  // Only runs after check-attr carry the filter overrides, since the driver name "a=b.c" is known
  // only from its answer.
  const std::string diffs = env +
                            " filter.a=b.c.clean= filter.a=b.c.process="
                            " filter.a=b.c.required=false\n";
  // Expected order: find the repository, read the filter attribute, diff against HEAD (exit 128),
  // check HEAD with --verify (exit 1), then diff against the index.
  EXPECT_EQ(read_file(log),
            found + c + "check-attr|-z|filter|--|-a b.md|" + attrs +  //
                c + "diff|--no-color|--no-ext-diff|--no-textconv|HEAD|--|-a b.md|" + diffs +  //
                c + "rev-parse|-q|--verify|HEAD|" + diffs +  //
                c + "diff|--no-color|--no-ext-diff|--no-textconv|--|-a b.md|" + diffs);
  EXPECT_TRUE(fs::is_empty(scratch));
  // The repository's own index file keeps its bytes.
  EXPECT_EQ(read_file(repo / ".git" / "index"), "the index");
}

TEST_F(GitTest, DiffRunsNoCommandOfTheRepositoryConfiguration) {
  const auto dir = tmp.path() / "repo";
  const auto repo = init_repo(dir);
  const auto marker = tmp.path() / "marker";
  // When run, the marker script records its name and arguments, then prints its first argument's
  // file, as a textconv program would.
  write_script(tmp.path() / "leave-marker",
               "echo \"$0 $*\" >> '" + marker.string() + "'\ncat \"$1\"\n");
  const std::string leave = (tmp.path() / "leave-marker").string();
  // Routes every .md file to the diff driver "mark", whose textconv and command both point at the
  // marker script.
  write_file(dir / ".gitattributes", "*.md diff=mark\n");
  write_file(dir / "SKILL.md", "one\n");
  // As a glob, "[ab].md" would match a.md. With literal paths it names only itself, so "+three"
  // from a.md must not appear.
  write_file(dir / "[ab].md", "one\n");
  write_file(dir / "a.md", "one\n");
  git_ok(repo, {"add", "--", "."});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  // core.fsmonitor and diff.external are both set to the marker script too; none of the four
  // settings may run it.
  git_ok(repo, {"config", "core.fsmonitor", leave});
  git_ok(repo, {"config", "diff.mark.textconv", leave});
  git_ok(repo, {"config", "diff.mark.command", leave});
  git_ok(repo, {"config", "diff.external", leave});
  write_file(dir / "SKILL.md", "one\ntwo\n");
  write_file(dir / "[ab].md", "one\ntwo\n");
  write_file(dir / "a.md", "one\nthree\n");

  auto diff = git_diff(repo, "SKILL.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_NE(diff->find("+two"), std::string::npos) << *diff;
  auto literal = git_diff(repo, "[ab].md");
  ASSERT_TRUE(literal.has_value()) << literal.error();
  EXPECT_NE(literal->find("+two"), std::string::npos) << *literal;
  EXPECT_EQ(literal->find("+three"), std::string::npos) << *literal;
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// git's own diff of the working tree, which reads the file as git would store it: the
// reference for repositories that set no filter.
Result<std::string> working_tree_diff(const std::string& repo, const std::string& rel) {
  // Options given to this reference run besides the diff itself: no fsmonitor command, and literal
  // pathspecs.
  const std::vector<std::string> options{"-c", "core.fsmonitor=false", "--literal-pathspecs"};
  auto head = run_git(
      repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD", "--", rel}, options);
  // The HEAD diff fails when there is no commit; the second run then diffs against the index
  // instead.
  if (head)
    return head;
  return run_git(repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--", rel},
                 options);
}

// Each case gets its own repository. git_diff must match git's own working-tree diff, must change
// nothing under .git, and must give a known text where one is listed.
TEST_F(GitTest, DiffMatchesTheWorkingTreeDiffOfAnOrdinaryRepository) {
  struct Case {
    const char* label;
    std::string rel;
    std::function<void(const std::string& repo, const fs::path& dir)> prepare;
    std::optional<std::string> expected;  // nothing: only compared with git's own diff
  };
  // Captures this so it can use git_ok, which belongs to the fixture.
  const auto commit_all = [this](const std::string& repo) {
    git_ok(repo, {"add", "--", "."});
    git_ok(repo, {"commit", "-q", "-m", "base"});
  };
  // Adds only the owner's execute bit and keeps the other permission bits.
  const auto executable = [](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
  };
  const Case cases[] = {
      {"changed after the last commit", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         write_file(dir / "SKILL.md", "one\ntwo\n");
       },
       "diff --git a/SKILL.md b/SKILL.md\nindex 5626abf..814f4a4 100644\n--- a/SKILL.md\n"
       "+++ b/SKILL.md\n@@ -1 +1,2 @@\n one\n+two\n"},
      {"no line break at the end", "a/b/SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "a" / "b" / "SKILL.md", "one\ntwo\n");
         commit_all(repo);
         // The new text ends without a line break, so the diff must carry git's note about the
         // missing final newline.
         write_file(dir / "a" / "b" / "SKILL.md", "one\nthree");
       },
       std::nullopt},
      {"same text as the commit", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         write_file(dir / "SKILL.md", "one\n");
       },
       ""},
      {"untracked beside a commit", "new.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         // new.md is in neither HEAD nor the index, so the expected diff is empty.
         write_file(dir / "new.md", "new\n");
       },
       ""},
      {"staged, never committed", "new.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         write_file(dir / "new.md", "new\n");
         git_ok(repo, {"add", "--", "new.md"});
         // Against HEAD the file is new, so the diff shows "newer" as an added file, not the
         // staged "new".
         write_file(dir / "new.md", "newer\n");
       },
       std::nullopt},
      {"committed, then taken out of the index", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         // The file stays in HEAD but leaves the index, so the diff against HEAD shows it deleted.
         git_ok(repo, {"rm", "-q", "--cached", "--", "SKILL.md"});
         write_file(dir / "SKILL.md", "two\n");
       },
       std::nullopt},
      {"no commit yet, staged then changed", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         git_ok(repo, {"add", "--", "SKILL.md"});
         write_file(dir / "SKILL.md", "one\ntwo\n");
       },
       "diff --git a/SKILL.md b/SKILL.md\nindex 5626abf..814f4a4 100644\n--- a/SKILL.md\n"
       "+++ b/SKILL.md\n@@ -1 +1,2 @@\n one\n+two\n"},
      {"no commit yet, same text as the index", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "SKILL.md", "one\n");
         git_ok(repo, {"add", "--", "SKILL.md"});
       },
       ""},
      {"no commit yet, untracked", "SKILL.md",
       [&](const std::string&, const fs::path& dir) { write_file(dir / "SKILL.md", "one\n"); }, ""},
      {"name that is not UTF-8", "caf\xE9.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "caf\xE9.md", "one\n");
         commit_all(repo);
         write_file(dir / "caf\xE9.md", "two\n");
       },
       std::nullopt},
      {"same size, changed in the second the index was written", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         // The entry's stat data still matches the file, so only git's check of entries
         // no older than the index itself finds the change. Dated well in the past, the
         // case does not depend on when the second turns.
         git_ok(repo, {"config", "core.trustctime", "false"});
         const auto written = fs::file_time_type::clock::now() - std::chrono::minutes(5);
         write_file(dir / "SKILL.md", "one\n");
         fs::last_write_time(dir / "SKILL.md", written);
         commit_all(repo);
         write_file(dir / "SKILL.md", "two\n");
         fs::last_write_time(dir / "SKILL.md", written);
         // The file, rewritten with the same size, and the index both get the same old time,
         // leaving the entry's stat data matching the file.
         fs::last_write_time(dir / ".git" / "index", written);
       },
       "diff --git a/SKILL.md b/SKILL.md\nindex 5626abf..f719efd 100644\n--- a/SKILL.md\n"
       "+++ b/SKILL.md\n@@ -1 +1 @@\n-one\n+two\n"},
      {"name with a blank and pattern characters", "s/[ab] *.md",
       [&](const std::string& repo, const fs::path& dir) {
         // As a glob, "[ab] *.md" matches "a x.md" too ([ab] takes 'a', * takes 'x'), so only a
         // literal path keeps that file's change out.
         write_file(dir / "s" / "[ab] *.md", "one\n");
         write_file(dir / "s" / "a x.md", "one\n");
         commit_all(repo);
         write_file(dir / "s" / "[ab] *.md", "two\n");
         write_file(dir / "s" / "a x.md", "three\n");
       },
       std::nullopt},
      {"executable bit gained", "run.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "run.md", "one\n");
         commit_all(repo);
         write_file(dir / "run.md", "two\n");
         // The diff must report the mode change next to the content change.
         executable(dir / "run.md");
       },
       std::nullopt},
      {"executable bit ignored by the repository", "run.md",
       [&](const std::string& repo, const fs::path& dir) {
         write_file(dir / "run.md", "one\n");
         commit_all(repo);
         // With core.fileMode false the new execute bit is ignored, and only the content changes.
         git_ok(repo, {"config", "core.fileMode", "false"});
         write_file(dir / "run.md", "two\n");
         executable(dir / "run.md");
       },
       std::nullopt},
      {"line ends and keywords converted by the repository", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         // eol=crlf with ident makes git convert line ends and $Id$ on the way in, so the diff
         // must compare the converted text.
         write_file(dir / ".gitattributes", "*.md text eol=crlf ident\n");
         write_file(dir / "SKILL.md", "one\r\n$Id$\r\n");
         commit_all(repo);
         write_file(dir / "SKILL.md", "one\r\n$Id$\r\ntwo\r\n");
       },
       std::nullopt},
      {"split index", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         // A split index keeps part of its entries in a shared index file; the snapshot checks
         // that file as well.
         git_ok(repo, {"config", "core.splitIndex", "true"});
         write_file(dir / "SKILL.md", "one\n");
         commit_all(repo);
         write_file(dir / "SKILL.md", "one\ntwo\n");
       },
       std::nullopt},
      {"line ends git refuses to store as they are", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         git_ok(repo, {"config", "core.autocrlf", "true"});
         write_file(dir / "SKILL.md", "one\r\n");
         commit_all(repo);
         // safecrlf is switched on only after the commit, so the mixed line ends written next meet
         // it only during the diff.
         git_ok(repo, {"config", "core.safecrlf", "true"});
         write_file(dir / "SKILL.md", "one\r\ntwo\n");
       },
       std::nullopt},
      {"text stored in another encoding", "SKILL.md",
       [&](const std::string& repo, const fs::path& dir) {
         // The working file is UTF-16LE and git stores it re-encoded; the raw bytes hold NULs,
         // hence the explicit lengths.
         write_file(dir / ".gitattributes", "*.md working-tree-encoding=UTF-16LE eol=lf\n");
         write_file(dir / "SKILL.md", std::string("o\0n\0e\0\n\0", 8));
         commit_all(repo);
         write_file(dir / "SKILL.md", std::string("o\0n\0e\0\n\0t\0w\0o\0\n\0", 16));
       },
       std::nullopt},
      {"binary text", "data.md",
       [&](const std::string& repo, const fs::path& dir) {
         // The NUL byte makes git treat the file as binary; the diff must still be non-empty and
         // match git's own.
         write_file(dir / "data.md", std::string("a\0b\n", 4));
         commit_all(repo);
         write_file(dir / "data.md", std::string("a\0c\n", 4));
       },
       std::nullopt},
  };
  // Numbers the repository folders so each case starts clean.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto dir = tmp.path() / ("repo" + std::to_string(n++));
    const auto repo = init_repo(dir);
    c.prepare(repo, dir);
    const auto before = testing_support::tree_snapshot(dir / ".git");
    auto diff = git_diff(repo, c.rel);
    ASSERT_TRUE(diff.has_value()) << diff.error();
    // Nothing of the repository is written: no index, no shared index, no object.
    EXPECT_EQ(testing_support::tree_snapshot(dir / ".git"), before);
    // The reference runs only after the snapshots have been compared, since it is git's own diff
    // and is not held to leaving .git untouched.
    auto reference = working_tree_diff(repo, c.rel);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    EXPECT_EQ(*diff, *reference);
    if (c.expected) {
      EXPECT_EQ(*diff, *c.expected);
    } else {
      // Cases without a fixed text must at least show some change.
      EXPECT_NE(*diff, "");
    }
  }
}

TEST_F(GitTest, DiffRunsNoFilterOfTheRepository) {
  const auto scratch = tmp.path() / "scratch";
  fs::create_directory(scratch);
  testing_support::ScopedEnv tmpdir("TMPDIR", scratch.string().c_str());
  const auto marker = tmp.path() / "marker";
  const std::string touch = "touch '" + marker.string() + "'";
  const struct {
    const char* label;
    std::string key;
    std::string command;
  } filters[] = {
      {"clean filter", "clean", touch + "; cat"},
      {"long-running filter process", "process", touch},
  };
  // git prints a driver named "unset" or "unspecified" as it prints those states.
  int n = 0;
  // git's check-attr prints a driver named "unset" or "unspecified" just as it prints those
  // states, so these names must be switched off as well as "drv".
  for (const std::string driver : {"drv", "unset", "unspecified"})
    for (const auto& f : filters) {
      SCOPED_TRACE(driver + ": " + f.label);
      const auto dir = tmp.path() / ("repo" + std::to_string(n++));
      const auto repo = init_repo(dir);
      write_file(dir / ".gitattributes", "*.md filter=" + driver + "\n");
      write_file(dir / "SKILL.md", "one\n");
      git_ok(repo, {"add", "--", "."});
      git_ok(repo, {"commit", "-q", "-m", "first"});
      git_ok(repo, {"config", "filter." + driver + "." + f.key, f.command});
      // required=true would make git fail if the filter were skipped, so git_diff must override it
      // too.
      git_ok(repo, {"config", "filter." + driver + ".required", "true"});
      write_file(dir / "SKILL.md", "one\ntwo\n");
      // The object count before the diff, to show afterwards that no object was added.
      const auto objects = run_git(repo, {"count-objects", "-v"});

      auto diff = git_diff(repo, "SKILL.md");
      ASSERT_TRUE(diff.has_value()) << diff.error();
      EXPECT_EQ(*diff,
                "diff --git a/SKILL.md b/SKILL.md\nindex 5626abf..814f4a4 100644\n"
                "--- a/SKILL.md\n+++ b/SKILL.md\n@@ -1 +1,2 @@\n one\n+two\n");
      EXPECT_FALSE(fs::exists(marker));
      // Removes any marker so the next pass starts clean; a missing file is not an error.
      fs::remove(marker);
      // The text was hashed into private objects only, and those are gone.
      EXPECT_EQ(run_git(repo, {"count-objects", "-v"}), objects);
      EXPECT_TRUE(fs::is_empty(scratch));
    }
}

TEST_F(GitTest, DiffRunsNoHookOfTheRepository) {
  // git runs these whenever an index is written or a reference changes.
  const auto marker = tmp.path() / "marker";
  const std::string leave = "echo \"$0\" >> '" + marker.string() + "'\n";
  int n = 0;
  // Four runs: hooks in .git/hooks or in a core.hooksPath folder, each with and without a commit.
  for (const bool hooks_path : {false, true})
    for (const bool committed : {true, false}) {
      SCOPED_TRACE(std::string(hooks_path ? "core.hooksPath" : ".git/hooks") +
                   (committed ? ", with a commit" : ", without a commit"));
      const auto dir = tmp.path() / ("repo" + std::to_string(n++));
      const auto repo = init_repo(dir);
      write_file(dir / "SKILL.md", "one\n");
      git_ok(repo, {"add", "--", "."});
      if (committed)
        git_ok(repo, {"commit", "-q", "-m", "first"});
      const auto hooks = hooks_path ? dir / "my-hooks" : dir / ".git" / "hooks";
      // Both hooks write their own path to the marker, so a failure names the hook that ran.
      for (const char* hook : {"post-index-change", "reference-transaction"})
        write_script(hooks / hook, leave);
      if (hooks_path)
        git_ok(repo, {"config", "core.hooksPath", hooks.string()});
      write_file(dir / "SKILL.md", "one\ntwo\n");

      auto diff = git_diff(repo, "SKILL.md");
      ASSERT_TRUE(diff.has_value()) << diff.error();
      EXPECT_NE(diff->find("+two"), std::string::npos) << *diff;
      EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
      fs::remove(marker);
    }
}

TEST_F(GitTest, VariablesThatRedirectGitNeverReachIt) {
  const auto dir = tmp.path() / "repo";
  const auto repo = init_repo(dir);
  write_file(dir / "SKILL.md", "one\n");
  git_ok(repo, {"add", "--", "."});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  write_file(dir / "SKILL.md", "one\ntwo\n");
  // Every variable git itself names for this, each set to something that would break a run.
  auto names = run_git(tmp.str(), {"rev-parse", "--local-env-vars"});
  ASSERT_TRUE(names.has_value()) << names.error();
  // A deque keeps its elements in place as it grows, so each c_str pointer handed to a ScopedEnv
  // stays valid.
  std::deque<std::string> kept;  // the names, which each ScopedEnv refers to
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> set;
  // Each name is ended by a line break; text after the last one would be skipped.
  for (std::size_t start = 0, end; (end = names->find('\n', start)) != std::string::npos;
       start = end + 1) {
    kept.push_back(names->substr(start, end - start));
    set.push_back(std::make_unique<testing_support::ScopedEnv>(kept.back().c_str(), "/nowhere/x"));
  }
  // Guards against an empty or cut-short list that would make the test prove nothing.
  ASSERT_GT(kept.size(), 10u);

  // With every one of those variables pointing at "/nowhere/x", run_git must still find the real
  // .git.
  auto found = run_git(repo, {"rev-parse", "--path-format=absolute", "--git-dir"});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, (dir / ".git").string() + "\n");
  auto diff = git_diff(repo, "SKILL.md");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_NE(diff->find("+two"), std::string::npos) << *diff;
}

TEST_F(GitTest, IndexThatIsNoFileGivesNoDiffWithoutBlocking) {
  const auto dir = tmp.path() / "repo";
  const auto repo = init_repo(dir);
  write_file(dir / "SKILL.md", "one\n");
  git_ok(repo, {"add", "--", "."});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  fs::remove(dir / ".git" / "index");
  // Opening a FIFO for reading waits for a writer; git_diff must give an error rather than wait.
  ASSERT_EQ(::mkfifo((dir / ".git" / "index").c_str(), 0600), 0);
  EXPECT_FALSE(git_diff(repo, "SKILL.md").has_value());
  fs::remove(dir / ".git" / "index");
  // No index at all: nothing is staged or checked out.
  EXPECT_EQ(git_diff(repo, "SKILL.md"), "");
  // git itself would wait for ever on a FIFO in its configuration's place.
  fs::rename(dir / ".git" / "config", dir / ".git" / "config.away");
  // The configuration's place is now a FIFO, and git blocks reading it until the deadline ends the
  // run.
  ASSERT_EQ(::mkfifo((dir / ".git" / "config").c_str(), 0600), 0);
  auto waited = git_diff(repo, "SKILL.md");
  ASSERT_FALSE(waited.has_value());
  // The first run to need the configuration is rev-parse; the default limit in the message is 20
  // s.
  EXPECT_EQ(waited.error(), "git rev-parse: no terminó en 20 s");
}

TEST_F(GitTest, DiffFetchesNoMissingObject) {
  // A partial clone fetches a missing object from its promisor remote, whose transport
  // the repository's configuration names: here a command of its own.
  const auto dir = tmp.path() / "repo";
  const auto repo = init_repo(dir);
  const auto marker = tmp.path() / "marker";
  write_file(dir / "SKILL.md", "one\n");
  git_ok(repo, {"add", "--", "."});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  // A loose object lives at objects/<first 2 hex digits>/<remaining 38>, which is the file removed
  // next.
  auto blob = run_git(repo, {"rev-parse", "HEAD:SKILL.md"});
  ASSERT_TRUE(blob.has_value());
  fs::remove(dir / ".git" / "objects" / blob->substr(0, 2) / blob->substr(2, 38));
  git_ok(repo, {"config", "core.repositoryFormatVersion", "1"});
  git_ok(repo, {"config", "extensions.partialClone", "origin"});
  git_ok(repo, {"config", "remote.origin.promisor", "true"});
  // The ext:: transport runs a command, where "% " stands for a blank, so a fetch would create the
  // marker.
  git_ok(repo, {"config", "remote.origin.url", "ext::sh -c touch% " + marker.string()});
  // Allows that transport, so only git_diff's own settings can stop the fetch.
  git_ok(repo, {"config", "protocol.ext.allow", "always"});
  write_file(dir / "SKILL.md", "one\ntwo\n");

  auto diff = git_diff(repo, "SKILL.md");
  // Without the object there is nothing to compare.
  EXPECT_FALSE(diff.has_value());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitTest, BothOutputsAreDrainedTogether) {
  // Far more than a pipe holds on each output before exiting with an error: reading one
  // output to its end before the other would stall.
  const auto bin = tmp.path() / "bin";
  write_script(bin / "git",
               "PATH=/usr/bin:/bin\n"
               "head -c 300000 /dev/zero | tr '\\0' o\n"
               "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
               "head -c 300000 /dev/zero | tr '\\0' o\n"
               "exit 3\n");
  ScopedPath path(bin.string());
  auto r = run_git(tmp.str(), {"diff"});
  ASSERT_FALSE(r.has_value());
  // Compared without printing: a mismatch would otherwise fill the log.
  EXPECT_TRUE(r.error() == "git diff: " + std::string(300000, 'e')) << r.error().size();
}

TEST_F(GitTest, DiffRunsShareOneDeadlineAndOutputHasACap) {
  // A stand-in that finds the repository and answers each question, each run taking the
  // time `delay` says and writing `bytes` bytes more than its answer.
  const auto bin = tmp.path() / "bin";
  const auto repo = tmp.path() / "repo";
  // An index must exist, since git_diff reads it.
  write_file(repo / ".git" / "index", "the index");
  // DELAY and BYTES come from the environment, set per case below, so one script serves both
  // cases.
  write_script(bin / "git",
               "PATH=/usr/bin:/bin\n"
               "sleep \"$DELAY\"\n"
               "head -c \"$BYTES\" /dev/zero\n"
               "case \" $* \" in\n"
               "  *' --show-toplevel '*) printf '%s\\n%s\\n%s\\n' '" +
                   (repo / ".git").string() + "' '" + (repo / ".git").string() + "' '" +
                   repo.string() +
                   "';;\n"
                   "  *' check-attr '*) printf 'a.md\\0filter\\0unset\\0';;\n"
                   "esac\n");
  ScopedPath path(bin.string());
  // Reading is limited to 2 s and output to 1 MiB, that is 1048576 bytes.
  GitLimits limits;
  limits.reading = std::chrono::seconds(2);
  limits.output_bytes = std::size_t{1} << 20;
  // The limits hold only while this object is alive.
  testing_support::ScopedGitLimits bounded(limits);
  const struct {
    const char* label;
    const char* delay;
    const char* bytes;
    std::string ending;  // of the failure
  } cases[] = {
      // Each run ends well within the limit; three of them do not.
      {"runs that each take 0.8 s", "0.8", "0", ": no terminó en 2 s"},
      {"a run that writes 3 MB", "0", "3000000", "git rev-parse: su salida pasa de 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both variables are restored when each pass of the loop ends.
    testing_support::ScopedEnv delay("DELAY", c.delay);
    testing_support::ScopedEnv bytes("BYTES", c.bytes);
    auto diff = git_diff(repo.string(), "a.md");
    // The value is printed only if the run succeeded when it should have failed.
    ASSERT_FALSE(diff.has_value()) << *diff;
    EXPECT_TRUE(diff.error().ends_with(c.ending)) << diff.error();
  }
}

}  // namespace
}  // namespace vantle::skills
