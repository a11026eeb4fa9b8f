/*
 * Tests for commit_file_task, which checks a message and a path, asks permission in a dialog, and
 * then commits that one file with git. Each test starts from a fresh repository under the
 * workspace home that skills-roots.json lists as the only allowed root. `ws.dialogs` answers
 * dialogs from labels queued with answer_label, and runs a while_open callback while a dialog is
 * showing; tests use that callback to move folders or start a save mid-dialog. The tests cover
 * message trimming and limits, commit grants kept apart from save grants, literal paths,
 * repositories swapped during the dialog, foreign ownership, inherited git variables, time bounds,
 * and the exact git command lines, recorded by a script named git placed first on PATH.
 */
#include "skills/commit.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "skills/bounded_git.hpp"
#include "skills/confirm.hpp"
#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/save.hpp"
#include "skills/scoped_env.hpp"
#include "skills/workspace_fixture.hpp"

namespace vantle::skills {
namespace {

namespace fs = std::filesystem;
using testing_support::FifoWatchdog;
using testing_support::plant_fifo;
using testing_support::processes_naming;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::ScopedGitLimits;
using testing_support::ScopedPath;
using testing_support::tree_snapshot;
using testing_support::Workspace;
using testing_support::write_file;
using testing_support::write_script;

// Valid skill text with front matter. Tests write it as the starting contents and pass
// content_hash(SKILL) to save_file_task as the hash the file must have before it is overwritten.
const std::string SKILL = "---\nname: demo\ndescription: A demo\n---\nBody\n";

// Concatenates `n` copies of `unit`: repeat("ab", 3) gives "ababab", and n = 0 gives an empty
// string. The message-length cases use it to build inputs of a known size.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

class CommitTest : public ::testing::Test {
 protected:
  // The config file is rewritten with each setup, so only this test's repository is an allowed
  // root. The path is pasted into the JSON without escaping.
  void SetUp() override {
    repo = ws.home.path() / "work" / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(run_git(repo.string(), {"init", "-q"}).has_value());
    write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + repo.string() + "\"]}");
    file = repo / "skills" / "demo" / "SKILL.md";
    write_file(file, SKILL);
  }

  // Goes through the same state and dialogs as the save calls, so grants given to one task are
  // seen by later calls in the same test.
  Result<CommitResult> commit(const fs::path& path, const std::string& message) {
    return commit_file_task(*ws.state, ws.dialogs, path.string(), message);
  }

  // Runs git directly in the test repository, bypassing commit_file_task. A failed run is recorded
  // as a test failure and returns an empty string, so the comparison that follows also fails
  // instead of throwing.
  std::string git(const std::vector<std::string>& args) {
    auto r = run_git(repo.string(), args);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
  }

  // Another repository, which a commit must never reach: one commit of `text` at `rel`.
  fs::path other_repository(const fs::path& rel, const std::string& text) {
    // Lives beside "work" under the workspace home. That is why the relative "../../other/.git" in
    // the swap test, read from repo's folder, reaches it.
    const auto other = ws.home.path() / "other";
    fs::create_directories(other);
    EXPECT_TRUE(run_git(other.string(), {"init", "-q"}).has_value());
    write_file(other / rel, text);
    EXPECT_TRUE(run_git(other.string(), {"add", "--", "."}).has_value());
    EXPECT_TRUE(run_git(other.string(), {"commit", "-q", "-m", "other"}).has_value());
    return other;
  }

  Workspace ws;
  fs::path repo;
  fs::path file;
};

TEST_F(CommitTest, CommitsTheTrimmedMessageAndAnswersHashAndSummary) {
  ws.dialogs.answer_label("Permitir");
  // Leading blanks and a trailing line break plus a multibyte sequence surround the text. The
  // expected log and dialog text below show that all of it is trimmed while the inner blank line
  // and the double space are kept.
  const std::string message = " \n\tAdd \"demo\" skill\n\nWith a body  line\n\xE3\x80\x80";
  auto r = commit(file, message);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->repo, repo.string());
  EXPECT_EQ(r->rel_path, "skills/demo/SKILL.md");
  // rev-parse output ends in a line break, so the answered hash must be the short hash with no
  // break of its own.
  EXPECT_EQ(r->commit + "\n", git({"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(r->commit.find('\n'), std::string::npos);
  EXPECT_TRUE(r->summary.starts_with("[")) << r->summary;
  EXPECT_NE(r->summary.find("Add \"demo\" skill"), std::string::npos) << r->summary;
  EXPECT_EQ(r->summary.find('\n'), std::string::npos);
  // %B prints the stored message followed by one more line break, which gives the two trailing
  // breaks.
  EXPECT_EQ(git({"log", "-1", "--format=%B"}), "Add \"demo\" skill\n\nWith a body  line\n\n");

  const auto asked = ws.dialogs.messages();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "¿Hacer commit de este archivo?");
  EXPECT_NE(asked[0].message.find("Mensaje:\nAdd \"demo\" skill\n\nWith a body  line\n\n"),
            std::string::npos)
      << asked[0].message;

  // The JSON keys are checked in order, not only for presence.
  const auto json = write_commit_result(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "relPath", "commit", "summary"}));
}

TEST_F(CommitTest, MessageChecks) {
  struct Case {
    const char* label;
    std::string path;
    std::string message;
    // Each case runs with no answer queued, so accepted messages reach the dialog and end as
    // "Cancelado". Refused ones must fail before any dialog, which the count check below proves.
    std::string error;  // empty: accepted (then refused at the dialog)
  } cases[] = {
      {"blanks and line breaks only", file.string(), " \n\t\r\n ",
       "Escribe un mensaje para el commit"},
      {"2000 code points of three bytes", file.string(), repeat("€", 2000), ""},
      {"blanks around do not count", file.string(), "  " + repeat("a", 2000) + "\n", ""},
      {"2001 code points", file.string(), repeat("a", 2001),
       "El mensaje del commit es demasiado largo"},
      {"path before message", "/etc/passwd", "", "Fuera de las carpetas autorizadas: /etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Counting before each case isolates it from the dialogs of the earlier rows.
    const auto before = ws.dialogs.message_count();
    auto r = commit_file_task(*ws.state, ws.dialogs, c.path, c.message);
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      EXPECT_EQ(r.error(), "Cancelado: no se permitió el cambio en este equipo");
      EXPECT_EQ(ws.dialogs.message_count(), before + 1);
    } else {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(ws.dialogs.message_count(), before);
    }
  }
}

TEST_F(CommitTest, OutsideAnyRepositoryAnswersBeforeAnyDialog) {
  const auto outside = ws.global_skill("demo") / "SKILL.md";
  write_file(outside, SKILL);
  auto r = commit(outside, "message");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "El archivo no está en un repo git");
  EXPECT_EQ(ws.dialogs.message_count(), 0u);
}

TEST_F(CommitTest, GitEntryLeadingToNoFolderAnswersBeforeAnyDialog) {
  const auto marker = repo / ".git";
  // Moving the real .git folder away lets each text stand as a .git file: one that is not a gitdir
  // line, an empty gitdir, and a gitdir naming a folder that does not exist. All three must be
  // judged "not in a git repo" before any dialog.
  fs::rename(marker, ws.home.path() / "away.git");
  const std::string texts[] = {"not a git file\n", "gitdir: \n",
                               "gitdir: " + (ws.home.path() / "missing").string()};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write_file(marker, text);
    auto r = commit(file, "message");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "El archivo no está en un repo git");
    EXPECT_EQ(ws.dialogs.message_count(), 0u);
  }
}

TEST_F(CommitTest, GrantsAreKeptApartFromSaveGrants) {
  // A save grant for the file does not spare the commit dialog.
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(
      save_file_task(*ws.state, ws.dialogs, file.string(), SKILL + "x\n", content_hash(SKILL))
          .has_value());
  // This second label answers the commit dialog. The save grant did not cover the commit, so two
  // dialogs are counted.
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  EXPECT_EQ(ws.dialogs.message_count(), 2u);
  // The commit grant now answers for the next commit.
  write_file(file, SKILL + "y\n");
  auto second = commit(file, "second");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(ws.dialogs.message_count(), 2u);
}

TEST_F(CommitTest, NothingIsUndoneWhenALaterRunFails) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());

  // Nothing to commit: the commit run fails (git says so on standard output).
  auto nothing = commit(file, "again");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().starts_with("git commit: ")) << nothing.error();

  // A hook that refuses the commit: the file staged by the add run stays staged.
  write_script(repo / ".git" / "hooks" / "pre-commit", "echo refused by hook >&2\nexit 1\n");
  write_file(file, SKILL + "changed\n");
  auto hooked = commit(file, "third");
  ASSERT_FALSE(hooked.has_value());
  EXPECT_EQ(hooked.error(), "git commit: refused by hook");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "skills/demo/SKILL.md\n");
}

TEST_F(CommitTest, PathIsOneLiteralNameNotAPattern) {
  const auto folder = repo / "skills" / "demo";
  write_file(folder / "a.md", "a\n");
  write_file(folder / "b.md", "b\n");
  write_file(folder / "[ab].md", "pattern\n");
  write_file(folder / "*.md", "star\n");
  // The user's own files, committed and then changed: a pattern would take them along.
  git({"add", "--", "skills/demo/a.md", "skills/demo/b.md"});
  git({"commit", "-q", "-m", "user files"});
  write_file(folder / "a.md", "a changed\n");
  write_file(folder / "b.md", "b changed\n");
  // Each name is committed alone: HEAD names only that file and nothing else stays staged.
  for (const std::string name : {"[ab].md", "*.md"}) {
    SCOPED_TRACE(name);
    ws.dialogs.answer_label("Permitir");
    auto r = commit(folder / name, "add " + name);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->rel_path, "skills/demo/" + name);
    EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}), "skills/demo/" + name + "\n");
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  }
  EXPECT_EQ(git({"ls-files"}),
            "skills/demo/*.md\nskills/demo/[ab].md\nskills/demo/a.md\nskills/demo/b.md\n");
  EXPECT_EQ(git({"diff", "--name-only"}), "skills/demo/a.md\nskills/demo/b.md\n");
}

TEST_F(CommitTest, NameThatIsNotUtf8IsCommittedUnderItsOwnBytes) {
  const auto odd = repo / "skills" / "demo" / "caf\xE9.md";
  write_file(odd, "x\n");
  ws.dialogs.answer_label("Permitir");
  auto r = commit(odd, "odd name");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The answered rel_path carries a different byte sequence in place of the odd byte so that the
  // JSON dump does not throw, while git's index keeps the byte itself.
  EXPECT_EQ(r->rel_path, "skills/demo/caf\xEF\xBF\xBD.md");
  EXPECT_NO_THROW(write_commit_result(*r).dump());
  // git quotes the byte it cannot show.
  EXPECT_EQ(git({"ls-files"}), "\"skills/demo/caf\\351.md\"\n");
  const auto asked = ws.dialogs.messages();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].message.find("1 archivo: skills/demo/caf\xEF\xBF\xBD.md"), std::string::npos);
}

// The file is committed first so that the later change is a real difference the commit would
// record if it went ahead.
TEST_F(CommitTest, SwapDuringTheDialogCommitsNothing) {
  write_file(file, SKILL);
  ASSERT_TRUE(run_git(repo.string(), {"add", "--", "."}).has_value());
  ASSERT_TRUE(run_git(repo.string(), {"commit", "-q", "-m", "first"}).has_value());
  const auto head = git({"rev-parse", "HEAD"});
  const auto demo = file.parent_path();
  const auto outside = ws.home.path() / "outside";
  write_file(outside / "SKILL.md", SKILL + "changed\n");
  write_file(file, SKILL + "changed\n");
  ws.dialogs.answer_label("Permitir");
  // During the dialog the demo folder becomes a symlink to a folder outside the repository. The
  // path checked again after permission now leads out of the allowed roots, so the commit is
  // refused and HEAD and the index stay as they were.
  ws.dialogs.while_open([&] {
    fs::rename(demo, ws.home.path() / "away");
    fs::create_directory_symlink(outside, demo);
  });
  auto r = commit(file, "swapped");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Fuera de las carpetas autorizadas: ")) << r.error();
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
}

TEST_F(CommitTest, GitFolderSwappedDuringTheDialogCommitsNowhere) {
  ws.dialogs.answer_label("Permitir");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto head = git({"rev-parse", "HEAD"});
  const auto other = other_repository("other.md", "other\n");
  const auto other_head = run_git(other.string(), {"rev-parse", "HEAD"});
  ASSERT_TRUE(other_head.has_value());

  const auto marker = repo / ".git";
  const auto away = ws.home.path() / "away.git";
  // Each row replaces the .git entry during the dialog with a different way of reaching the other
  // repository: a symlink, an absolute gitdir file, or a relative one.
  const struct {
    const char* label;
    std::function<void()> plant;
  } swaps[] = {
      {"a link to the other git folder",
       [&] { fs::create_directory_symlink(other / ".git", marker); }},
      {"a file naming the other git folder",
       [&] { write_file(marker, "gitdir: " + (other / ".git").string() + "\n"); }},
      {"a file naming it relatively", [&] { write_file(marker, "gitdir: ../../other/.git\n"); }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.label);
    write_file(file, SKILL + swap.label + "\n");
    ws.dialogs.answer_label("Permitir");
    ws.dialogs.while_open([&] {
      fs::rename(marker, away);
      swap.plant();
    });
    auto r = commit(file, "swapped");
    // A success is turned into a string holding its hash, so an unwanted commit shows up in the
    // failure message instead of passing unnoticed.
    EXPECT_EQ(r ? "committed " + r->commit : r.error(),
              "El archivo cambió de sitio mientras se pedía permiso: " + file.string());
    EXPECT_EQ(run_git(other.string(), {"rev-parse", "HEAD"}).value_or("?"), *other_head);
    EXPECT_EQ(run_git(other.string(), {"diff", "--cached", "--name-only"}).value_or("?"), "");
    // The real .git folder is put back before the checks, since the git helper runs against `repo`
    // and would otherwise read the planted entry.
    fs::remove(marker);
    fs::rename(away, marker);
    EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  }
}

TEST_F(CommitTest, GitFolderReplacedByAnotherDuringTheDialogCommitsNowhere) {
  ws.dialogs.answer_label("Permitir");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto head = git({"rev-parse", "HEAD"});
  const auto other = other_repository("other.md", "other\n");
  const auto other_before = tree_snapshot(other / ".git");

  // The other repository's git folder takes the place of this one's: the same path.
  write_file(file, SKILL + "changed\n");
  const auto away = ws.home.path() / "away.git";
  ws.dialogs.answer_label("Permitir");
  // The path of the git folder stays the same, but the folder now belongs to the other repository.
  // The commit must notice the change of folder and not of name alone, and the snapshot check
  // proves the other repository was left untouched.
  ws.dialogs.while_open([&] {
    fs::rename(repo / ".git", away);
    fs::rename(other / ".git", repo / ".git");
  });
  auto r = commit(file, "replaced");
  EXPECT_EQ(r ? "committed " + r->commit : r.error(),
            "El archivo cambió de sitio mientras se pedía permiso: " + file.string());
  fs::rename(repo / ".git", other / ".git");
  fs::rename(away, repo / ".git");
  EXPECT_EQ(tree_snapshot(other / ".git"), other_before);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
}

// Another user's repository, as git judges one: chowned when the test runs as root, else
// by git's own switch for it.
class OtherOwner {
 public:
  // As root the whole tree is chowned to uid 65534; otherwise the environment switch is held in
  // `assume_` for the lifetime of the object.
  explicit OtherOwner(const fs::path& root) : root_(root) {
    if (::geteuid() == 0) {
      own(65534);
    } else {
      assume_.emplace("GIT_TEST_ASSUME_DIFFERENT_OWNER", "1");
    }
  }
  // As root, ownership is given back to uid 0 so that later git runs in the test, and the removal
  // of the workspace, treat the repository as their own again.
  ~OtherOwner() {
    if (::geteuid() == 0)
      own(0);
  }

 private:
  // lchown changes symlinks themselves and never follows them out of the tree. Failures are
  // ignored so that an entry that cannot be chowned does not stop the rest.
  void own(uid_t uid) {
    (void)::lchown(root_.c_str(), uid, uid);
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      (void)::lchown(entry.path().c_str(), uid, uid);
  }
  fs::path root_;
  std::optional<ScopedEnv> assume_;
};

TEST_F(CommitTest, RepositoryOfAnotherUserIsNeitherCommittedNorDiffed) {
  ws.dialogs.answer_label("Permitir");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto head = git({"rev-parse", "HEAD"});
  const auto marker = ws.home.path() / "marker";
  // Every hook and the fsmonitor append their own name to the marker. The marker must not exist at
  // the end, which proves git ran none of them for the save or the commit.
  const std::string leave = "echo \"$0\" >> '" + marker.string() + "'\n";
  for (const char* hook : {"pre-commit", "post-index-change", "post-commit"})
    write_script(repo / ".git" / "hooks" / hook, leave);
  write_script(ws.home.path() / "fsmonitor", leave);
  git({"config", "core.fsmonitor", (ws.home.path() / "fsmonitor").string()});
  const auto messages = ws.dialogs.message_count();
  {
    OtherOwner owner(repo);
    ws.dialogs.answer_label("Permitir hasta cerrar la app");
    auto saved = save_file_task(*ws.state, ws.dialogs, file.string(), SKILL + "changed\n",
                                content_hash(SKILL));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->status, SaveStatus::Saved);
    // Git refuses to work in the foreign repository, yet the save still succeeds, with an empty
    // diff instead of an error.
    EXPECT_EQ(saved->diff, "");
    auto r = commit(file, "into another user's repository");
    ASSERT_FALSE(r.has_value()) << r->commit;
    EXPECT_NE(r.error().find("detected dubious ownership"), std::string::npos) << r.error();
  }
  // The save asked once; the commit, which git refuses, asks nothing.
  EXPECT_EQ(ws.dialogs.message_count(), messages + 1);
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
}

TEST_F(CommitTest, GitVariablesOfTheProgramRedirectNothing) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto other = other_repository(fs::path("skills") / "demo" / "SKILL.md", "other\n");
  const auto other_before = tree_snapshot(other);

  // The results are kept outside the scope and checked only after the variables are gone, because
  // the git helper used in the checks would itself follow GIT_DIR, GIT_WORK_TREE and
  // GIT_INDEX_FILE.
  Result<SaveResult> saved = fail("not run");
  Result<CommitResult> committed = fail("not run");
  {
    // As when the program is started from a git hook, or from a shell inside a repository.
    ScopedEnv dir("GIT_DIR", (other / ".git").c_str());
    ScopedEnv tree("GIT_WORK_TREE", other.c_str());
    ScopedEnv index("GIT_INDEX_FILE", (other / ".git" / "index").c_str());
    ws.dialogs.answer_label("Permitir hasta cerrar la app");
    saved = save_file_task(*ws.state, ws.dialogs, file.string(), SKILL + "changed\n",
                           content_hash(SKILL));
    committed = commit(file, "second");
  }
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The diff is made against the test repository, which shows that the save ignored the inherited
  // variables.
  EXPECT_EQ(saved->diff,
            "diff --git a/skills/demo/SKILL.md b/skills/demo/SKILL.md\n"
            "index b0ab320..5508c8b 100644\n"
            "--- a/skills/demo/SKILL.md\n+++ b/skills/demo/SKILL.md\n"
            "@@ -3,3 +3,4 @@ name: demo\n description: A demo\n ---\n Body\n+changed\n");
  ASSERT_TRUE(committed.has_value()) << committed.error();
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "second\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(tree_snapshot(other), other_before);
}

TEST_F(CommitTest, GitFileLeadsTheCommitToItsGitFolder) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto main_head = git({"rev-parse", "HEAD"});

  // A worktree of the repository: its ".git" file names a folder inside the main one.
  const auto worktree = ws.home.path() / "work" / "side";
  git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  // A repository whose git folder lives elsewhere, named relatively.
  const auto separate = ws.home.path() / "work" / "separate";
  fs::create_directories(separate);
  ASSERT_TRUE(run_git(separate.string(), {"init", "-q"}).has_value());
  fs::rename(separate / ".git", ws.home.path() / "store.git");
  // From separate, which is home/work/separate, "../../store.git" leads to home/store.git, where
  // its git folder was moved.
  write_file(separate / ".git", "gitdir: ../../store.git\n");
  write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + repo.string() + "\", \"" +
                                                         worktree.string() + "\", \"" +
                                                         separate.string() + "\"]}");

  // Both repositories are listed as roots above. Each commit must land in its own repository, and
  // the main HEAD must stay as it was.
  for (const auto& top : {worktree, separate}) {
    SCOPED_TRACE(top.string());
    const auto inside = top / "skills" / "demo" / "SKILL.md";
    write_file(inside, SKILL + "changed\n");
    ws.dialogs.answer_label("Permitir");
    auto r = commit(inside, "in " + top.filename().string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->repo, top.string());
    auto subject = run_git(top.string(), {"log", "-1", "--format=%s"});
    ASSERT_TRUE(subject.has_value()) << subject.error();
    EXPECT_EQ(*subject, "in " + top.filename().string() + "\n");
    EXPECT_EQ(run_git(top.string(), {"rev-parse", "--short", "HEAD"}).value_or("?"),
              r->commit + "\n");
  }
  EXPECT_EQ(git({"rev-parse", "HEAD"}), main_head);
}

// The live processes naming `text`, once those just killed have had a second to go.
std::vector<std::string> processes_left(const std::string& text) {
  // Retries up to 10 times, 100 ms apart, so processes that were just killed have about a second
  // to disappear before they count as left behind.
  auto left = processes_naming(text);
  for (int i = 0; i < 10 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_naming(text);
  }
  return left;
}

TEST_F(CommitTest, ReadThatNeverEndsIsCutAtItsBoundAndFreesTheWriteLock) {
  // A FIFO where git reads: git waits on it until the run's bound. A save sent meanwhile
  // waits on the write lock and is answered once the commit is.
  GitLimits limits;
  // Two different bounds let the expected message tell which run was cut: 2 s for git add, 3 s for
  // git commit.
  limits.reading = std::chrono::seconds(2);
  limits.commit = std::chrono::seconds(3);
  ScopedGitLimits bounded(limits);
  const std::string staging = "git add: no terminó en 2 s";
  const struct {
    const char* label;
    std::function<fs::path(const fs::path& top)> where;
    std::string answer;
    // git commit stores the commit before it reads the old text for its report.
    bool committed = false;
  } cases[] = {
      {"info/attributes", [](const fs::path& top) { return top / ".git" / "info" / "attributes"; },
       staging},
      {"info/exclude", [](const fs::path& top) { return top / ".git" / "info" / "exclude"; },
       staging},
      {"objects/info/alternates",
       [](const fs::path& top) { return top / ".git" / "objects" / "info" / "alternates"; },
       staging},
      {"the work tree's .gitattributes", [](const fs::path& top) { return top / ".gitattributes"; },
       staging},
      {"HEAD's object of the file",
       [](const fs::path& top) {
         auto blob = run_git(top.string(), {"rev-parse", "HEAD:skills/demo/SKILL.md"});
         EXPECT_TRUE(blob.has_value());
         const auto hex = blob.value_or("xx\n");
         // rev-parse prints the hash followed by a line break. For a 40-digit hash the size is 41,
         // so substr(2, 38) takes the rest of the digits without the break. If rev-parse fails,
         // "xx\n" gives the folder "xx" and an empty name.
         return top / ".git" / "objects" / hex.substr(0, 2) / hex.substr(2, hex.size() - 3);
       },
       "git commit: no terminó en 3 s", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A repository of its own for each row.
    const auto top = ws.home.path() / "work" / ("row" + std::to_string(n++));
    fs::create_directories(top);
    ASSERT_TRUE(run_git(top.string(), {"init", "-q"}).has_value());
    const auto inside = top / "skills" / "demo" / "SKILL.md";
    write_file(inside, SKILL);
    ASSERT_TRUE(run_git(top.string(), {"add", "--", "."}).has_value());
    ASSERT_TRUE(run_git(top.string(), {"commit", "-q", "-m", "first"}).has_value());
    write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + top.string() + "\"]}");
    const auto head = run_git(top.string(), {"rev-parse", "HEAD"});
    const auto fifo = c.where(top);
    plant_fifo(fifo);
    // The watchdog waits 40 s, well past both bounds, so it only acts when a bound failed to stop
    // the reader.
    FifoWatchdog watchdog({fifo}, std::chrono::seconds(40));
    write_file(inside, SKILL + "changed\n");

    // Two answers are queued: the first for the commit dialog, the second for the save started
    // while that dialog is open.
    ws.dialogs.answer_label("Permitir");
    ws.dialogs.answer_label("Permitir");
    Result<SaveResult> saved = fail("not run");
    std::thread save;
    ws.dialogs.while_open([&] {
      save = std::thread([&] {
        saved = save_file_task(*ws.state, ws.dialogs, inside.string(), SKILL + "saved\n",
                               content_hash(SKILL + "changed\n"));
      });
    });
    auto r = commit(inside, "never ends");
    // The save thread is joined before `saved` is read. The save must still complete with its own
    // text once the cut commit has released the write lock.
    save.join();
    EXPECT_EQ(r ? "committed " + r->commit : r.error(), c.answer);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->status, SaveStatus::Saved);
    EXPECT_EQ(read_file(inside), SKILL + "saved\n");
    // No process naming the row's folder may survive the cut run.
    EXPECT_EQ(processes_left(top.string()), std::vector<std::string>{});
    // git was asked to end, so it took its lock of the index with it: the next commit works.
    EXPECT_FALSE(fs::exists(top / ".git" / "index.lock"));
    fs::remove(fifo);
    // Only the HEAD-object row expects HEAD to have moved, since git stores the commit before it
    // reads that object.
    EXPECT_EQ(run_git(top.string(), {"rev-parse", "HEAD"}) != head, c.committed);
  }
}

// git add stopped at its bound while it holds the index's lock (its clean filter never
// ends): git is asked to end before it is killed, so the lock goes with it and the next
// commit works.
TEST_F(CommitTest, StagingStoppedAtItsBoundLeavesNoLockOfTheIndex) {
  GitLimits limits;
  limits.reading = std::chrono::seconds(2);
  ScopedGitLimits bounded(limits);
  // The clean filter sleeps 30 s, which outlasts the 2 s reading bound, so git add is cut while it
  // holds the index lock.
  git({"config", "filter.slow.clean", "sleep 30"});
  write_file(repo / ".gitattributes", "SKILL.md filter=slow\n");
  ws.dialogs.answer_label("Permitir");
  auto r = commit(file, "slow");
  EXPECT_EQ(r ? "committed " + r->commit : r.error(), "git add: no terminó en 2 s");
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));

  // The attributes file stays in place. Once the filter command is unset, the next commit must
  // succeed, showing that no stale index.lock is left.
  git({"config", "--unset", "filter.slow.clean"});
  ws.dialogs.answer_label("Permitir");
  auto again = commit(file, "after");
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST_F(CommitTest, DiffAndCommitTakeTheSameRepositoryOrNone) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto head = git({"rev-parse", "HEAD"});
  const auto demo = file.parent_path();
  const auto elsewhere = ws.home.path() / "elsewhere";
  write_file(elsewhere / "skills" / "demo" / "SKILL.md", "another text\n");
  const struct {
    const char* label;
    std::function<void()> plant;
    std::function<void()> undo;
  } cases[] = {
      {"a stray .git folder holding only an index",
       [&] {
         // A .git folder inside the demo folder holding only a copy of the index. It makes git see
         // a different repository for the file than the allowed one.
         fs::create_directories(demo / ".git");
         fs::copy_file(repo / ".git" / "index", demo / ".git" / "index");
       },
       [&] { fs::remove_all(demo / ".git"); }},
      {"core.worktree naming another folder",
       [&] { git({"config", "core.worktree", elsewhere.string()}); },
       [&] { git({"config", "--unset", "core.worktree"}); }},
  };
  // `text` follows the file's current contents, so each save passes the hash the file really has.
  std::string text = SKILL;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.plant();
    ws.dialogs.answer_label("Permitir hasta cerrar la app");
    auto saved = save_file_task(*ws.state, ws.dialogs, file.string(), text + c.label + "\n",
                                content_hash(text));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->status, SaveStatus::Saved);
    text += std::string(c.label) + "\n";
    EXPECT_EQ(saved->diff, "");
    auto r = commit(file, c.label);
    // In both cases the save succeeds with an empty diff, and the commit is refused as not being
    // in a git repository, so neither repository receives a commit.
    EXPECT_EQ(r ? "committed " + r->commit : r.error(), "El archivo no está en un repo git");
    c.undo();
    EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  }
}

TEST_F(CommitTest, CommonFolderRenamedDuringTheDialogCommitsNowhere) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  const auto main_head = git({"rev-parse", "HEAD"});
  const auto side = ws.home.path() / "work" / "side";
  git({"worktree", "add", "-q", "-b", "side", side.string()});
  write_file(ws.config.path() / "skills-roots.json",
             "{\"repos\": [\"" + repo.string() + "\", \"" + side.string() + "\"]}");
  const auto side_head = run_git(side.string(), {"rev-parse", "HEAD"});
  const auto other = other_repository("other.md", "other\n");
  const auto other_before = tree_snapshot(other / ".git");

  // The linked work tree's git folder names the folder it shares with the main one.
  const auto commondir = repo / ".git" / "worktrees" / "side" / "commondir";
  const auto named = read_file(commondir);
  const auto inside = side / "skills" / "demo" / "SKILL.md";
  write_file(inside, SKILL + "changed\n");
  ws.dialogs.answer_label("Permitir");
  // During the dialog the linked work tree's commondir is rewritten to point at the other
  // repository. The commit must refuse, and the original contents are written back afterwards.
  ws.dialogs.while_open([&] { write_file(commondir, (other / ".git").string() + "\n"); });
  auto r = commit(inside, "into the other repository");
  EXPECT_EQ(r ? "committed " + r->commit : r.error(),
            "El archivo cambió de sitio mientras se pedía permiso: " + inside.string());
  write_file(commondir, named);
  EXPECT_EQ(tree_snapshot(other / ".git"), other_before);
  EXPECT_EQ(run_git(side.string(), {"rev-parse", "HEAD"}), side_head);
  EXPECT_EQ(run_git(side.string(), {"diff", "--cached", "--name-only"}).value_or("?"), "");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), main_head);
}

TEST_F(CommitTest, PathspecVariablesOfTheProgramChangeNothing) {
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(commit(file, "first").has_value());
  const std::string quarantine = (ws.home.path() / "quarantine").string();
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"GIT_GLOB_PATHSPECS", "1"},   {"GIT_NOGLOB_PATHSPECS", "1"},
      {"GIT_ICASE_PATHSPECS", "1"},  {"GIT_LITERAL_PATHSPECS", "1"},
      {"GIT_QUARANTINE_PATH", quarantine.c_str()},
  };
  // One "until the app closes" grant answers the first dialog and then covers every later save and
  // commit in the loop.
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  std::string text = SKILL;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string next = text + c.name + "\n";
    Result<SaveResult> saved = fail("not run");
    Result<CommitResult> committed = fail("not run");
    {
      // The save and the commit run with the variable set; the checks run after it is cleared, so
      // the git helper is not affected.
      ScopedEnv set(c.name, c.value);
      saved = save_file_task(*ws.state, ws.dialogs, file.string(), next, content_hash(text));
      committed = commit(file, c.name);
    }
    text = next;
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(saved->diff.has_value());
    EXPECT_TRUE(saved->diff->starts_with("diff --git a/skills/demo/SKILL.md b/skills/demo/SKILL.md\n"))
        << *saved->diff;
    EXPECT_NE(saved->diff->find("\n+" + std::string(c.name) + "\n"), std::string::npos)
        << *saved->diff;
    ASSERT_TRUE(committed.has_value()) << committed.error();
    EXPECT_EQ(git({"log", "-1", "--format=%s"}), std::string(c.name) + "\n");
    EXPECT_EQ(git({"status", "--porcelain"}), "");
  }
}

// What git prints for the pin's question in `repo`: its git folder, which is also its common
// folder, and the work tree, one a line (the last line break is the stand-in's).
std::string found_lines(const fs::path& repo) {
  // For repo "/h/work/repo" this gives "/h/work/repo/.git' '/h/work/repo/.git' '/h/work/repo".
  // Pasted between single quotes after printf '%s\n' in the script, it becomes three arguments,
  // printed one per line.
  return (repo / ".git").string() + "' '" + (repo / ".git").string() + "' '" + repo.string();
}

TEST_F(CommitTest, JudgesTheRepositoryThenRunsGitThreeTimesWithTheListedArguments) {
  // A stand-in git: one log line per run, each argument ended by "|", and the outputs of a
  // commit whose report ends its first line with a carriage return.
  const auto bin = ws.home.path() / "bin";
  // The script appends each run's arguments to this log, each ended by "|", with one line per run.
  const auto log = ws.home.path() / "git.log";
  const std::string answer = found_lines(repo);
  write_script(bin / "git",
               "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + log.string() +
                   "'\necho >> '" + log.string() +
                   "'\n"
                   "case \" $* \" in\n"
                   "  *' --path-format=absolute '*) printf '%s\\n' '" + answer +
                   "';;\n"
                   "  *' commit '*) printf '  [main 1a2b3c4] Fix it \\r\\n 1 file changed\\n';;\n"
                   "  *' rev-parse '*) printf '1a2b3c4\\n';;\n"
                   "esac\n");
  ScopedPath path(bin.string());
  ws.dialogs.answer_label("Permitir");
  // The quotes and $HOME must reach the log unchanged, which shows the message is passed as a
  // single argument and is not expanded.
  const std::string message = "Fix it: \"quoted\" $HOME\n\n  -- body";
  // The blanks and line breaks around the message are trimmed before it reaches git commit.
  auto r = commit(file, "\n " + message + " \n");
  ASSERT_TRUE(r.has_value()) << r.error();
  // git judges the repository from its folder first; after that it is told the
  // repository's git folder and work tree, and never looks for them.
  const std::string found = "-C|" + repo.string() +
                            "|rev-parse|--path-format=absolute|--git-dir|--git-common-dir|"
                            "--show-toplevel|\n";
  const std::string c = "-C|" + repo.string() + "|--git-dir=" + (repo / ".git").string() +
                        "|--work-tree=" + repo.string() + "|";
  // Paths are literal names to git, never patterns.
  const std::string l = c + "--literal-pathspecs|";
  // Four runs in order: the repository check, add, commit, and rev-parse for the short hash. Only
  // add and commit carry --literal-pathspecs, and both name the file after "--".
  EXPECT_EQ(read_file(log), found + l + "add|--|skills/demo/SKILL.md|\n" + l + "commit|-m|" +
                                message + "|--|skills/demo/SKILL.md|\n" + c +
                                "rev-parse|--short|HEAD|\n");
  EXPECT_EQ(r->commit, "1a2b3c4");
  // The report's first line is trimmed of its leading blanks, its trailing blank and its carriage
  // return, and the second line is dropped.
  EXPECT_EQ(r->summary, "[main 1a2b3c4] Fix it");
}

TEST_F(CommitTest, EmptyCommitReportGivesAnEmptySummary) {
  const auto bin = ws.home.path() / "bin";
  // This script prints nothing for commit, so the report is empty. rev-parse answers "abc", and
  // the test checks that this is used as the commit hash.
  write_script(bin / "git",
               "case \" $* \" in\n"
               "  *' --path-format=absolute '*) printf '%s\\n' '" + found_lines(repo) +
                   "';;\n"
                   "  *' rev-parse '*) echo abc;;\n"
                   "esac\n");
  ScopedPath path(bin.string());
  ws.dialogs.answer_label("Permitir");
  auto r = commit(file, "m");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->summary, "");
  EXPECT_EQ(r->commit, "abc");
}

}  // namespace
}  // namespace vantle::skills
