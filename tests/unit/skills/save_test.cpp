/*
 * Tests saving an edited skill file through save_file_task and skills_save. A save checks, in this
 * order: the Markdown extension, the byte size, the caller's expected content hash, the
 * frontmatter when the name is SKILL.md in any case, and whether anything changed. Only then does
 * it ask the user in a message dialog and write. The answer is a SaveResult whose status is saved,
 * unchanged, conflict or invalid, or else an error message. Outside a listed git repository the
 * previous text goes to a ".bak" copy; inside one the answer carries a git diff instead. Dialog
 * grants live in the shared state, keyed by real path.
 */
#include "skills/save.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "skills/bounded_git.hpp"
#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/scoped_env.hpp"
#include "skills/workspace_fixture.hpp"
#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::Workspace;
using testing_support::write_file;

// VALID_2 differs from VALID only in its description, so the repository diff shows one changed
// description line.
const std::string VALID = "---\nname: demo\ndescription: A demo\n---\nBody\n";
const std::string VALID_2 = "---\nname: demo\ndescription: A better demo\n---\nBody\n";
// Lacks the description field, which makes a SKILL.md save answer "invalid".
const std::string INVALID = "---\nname: demo\n---\nBody\n";
const std::string REFUSED = "Cancelado: no se permitió el cambio en este equipo";

// Builds an expected hash that differs from the right one only in letter case, and that must still
// count as a conflict. Casting to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class SaveTest : public ::testing::Test {
 protected:
  // A file in a global skill folder holding `text`.
  fs::path skill_file(const std::string& name, const std::string& text) {
    // A global skill folder lies outside every listed repository, so saves there take the backup
    // path.
    const auto path = ws.global_skill("demo") / name;
    write_file(path, text);
    return path;
  }

  Result<SaveResult> save(const fs::path& path, const std::string& content,
                          const std::string& expected) {
    return save_file_task(*ws.state, ws.dialogs, path.string(), content, expected);
  }

  Workspace ws;
};

// No dialog answer is scripted and no case reaches the dialog, so each row shows which check stops
// a save first. The on-disk text and the absent ".bak" are checked after every case.
TEST_F(SaveTest, OrderOfChecks) {
  // With MAX_FILE_BYTES at 1,048,576, big is exactly the limit and too_big is one byte over.
  const std::string big(MAX_FILE_BYTES, 'x');
  const std::string too_big(MAX_FILE_BYTES + 1, 'x');
  // 524,289 two-byte characters: fewer characters than the limit, more bytes.
  std::string wide;
  for (std::size_t i = 0; i < MAX_FILE_BYTES / 2 + 1; ++i)
    wide += "é";
  enum class Hash { Right, Stale, Upper };
  struct Case {
    const char* label;
    std::string name;
    std::string disk;
    std::string content;
    Hash hash;
    std::string outcome;  // a status, or the failure message
  } cases[] = {
      {"stale hash wins over invalid content", "SKILL.md", VALID, INVALID, Hash::Stale, "conflict"},
      {"stale hash wins over unchanged content", "SKILL.md", VALID, VALID, Hash::Stale, "conflict"},
      {"upper-case hash never matches", "SKILL.md", VALID, VALID, Hash::Upper, "conflict"},
      {"invalid before unchanged", "SKILL.md", INVALID, INVALID, Hash::Right, "invalid"},
      {"invalid frontmatter", "SKILL.md", VALID, INVALID, Hash::Right, "invalid"},
      {"any letter case of SKILL.md is validated", "skill.MD", VALID, INVALID, Hash::Right,
       "invalid"},
      {"other files are not validated", "notes.md", VALID, INVALID, Hash::Stale, "conflict"},
      {"unchanged", "SKILL.md", VALID, VALID, Hash::Right, "unchanged"},
      {"other Markdown unchanged", "notes.markdown", "plain", "plain", Hash::Right, "unchanged"},
      {"exactly 1,048,576 bytes pass the size test", "notes.md", VALID, big, Hash::Stale,
       "conflict"},
      {"one byte more is refused", "notes.md", VALID, too_big, Hash::Stale,
       "El contenido pasa de 1 MB"},
      {"bytes count, not characters", "notes.md", VALID, wide, Hash::Stale,
       "El contenido pasa de 1 MB"},
      {"not Markdown before the size", "notes.txt", VALID, too_big, Hash::Stale,
       "Solo se pueden guardar archivos Markdown (.md)"},
  };
  // A big file with a stale hash answers conflict, which shows it passed the size check. A too_big
  // file answers the size error even though its hash is also stale.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = skill_file(c.name, c.disk);
    // The right hash is taken from the disk text; a stale one is the hash of unrelated text.
    const auto right = content_hash(c.disk);
    const std::string expected = c.hash == Hash::Right   ? right
                                 : c.hash == Hash::Upper ? upper(right)
                                                         : content_hash("older text");
    auto r = save(path, c.content, expected);
    // Status outcomes come back as a SaveResult; refusals come back as error text, compared
    // against the same outcome field.
    if (r) {
      EXPECT_EQ(save_status_text(r->status), c.outcome);
      EXPECT_EQ(r->real_path, path.string());
      // A conflict returns the current disk text and its hash so the caller can merge.
      if (r->status == SaveStatus::Conflict) {
        EXPECT_EQ(r->disk_content, c.disk);
        EXPECT_EQ(r->disk_hash, right);
      }
      if (r->status == SaveStatus::Invalid) {
        EXPECT_EQ(r->error, "Al frontmatter le falta: description");
      }
      if (r->status == SaveStatus::Unchanged) {
        EXPECT_EQ(r->hash, right);
      }
    } else {
      EXPECT_EQ(r.error(), c.outcome);
    }
    EXPECT_EQ(read_file(path), c.disk);
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));
    fs::remove(path);
  }
  // Zero dialogs across all cases: every check here runs before the user is asked.
  EXPECT_EQ(ws.dialogs.message_count(), 0u);
}

TEST_F(SaveTest, MissingFileIsNeverCreated) {
  const auto path = ws.global_skill("demo") / "SKILL.md";
  fs::create_directories(path.parent_path());
  // A missing file is refused even with the hash of empty text; the save never creates it.
  auto r = save(path, VALID, content_hash(""));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No existe: " + path.string());
  EXPECT_FALSE(fs::exists(path));
}

// Answers are consumed one per save, in order. Cancelling and closing the dialog both refuse with
// REFUSED; a one-time "Permitir" writes.
TEST_F(SaveTest, DialogAnswers) {
  const auto path = skill_file("SKILL.md", VALID);
  struct Case {
    const char* label;
    DialogAnswer answer;
    bool saved;
  } cases[] = {
      {"cancel button", {DialogAnswer::Kind::Label, "Cancelar"}, false},
      {"closed dialog", {DialogAnswer::Kind::Cancel, ""}, false},
      {"allow once", {DialogAnswer::Kind::Label, "Permitir"}, true},
  };
  // disk follows the file's current text so each save sends the right hash and adds one more line.
  std::string disk = VALID;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string next = disk + "more\n";
    ws.dialogs.push(c.answer);
    auto r = save(path, next, content_hash(disk));
    if (c.saved) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->status, SaveStatus::Saved);
      disk = next;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), REFUSED);
    }
    EXPECT_EQ(read_file(path), disk);
  }
  const auto asked = ws.dialogs.messages();
  // Each of the three saves opened its own dialog, and the message names the file's path.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "¿Guardar este archivo?");
  EXPECT_NE(asked[0].message.find(path.string()), std::string::npos);
}

// The lasting grant answer lets the second save, made through the alias folder, skip the dialog.
// It resolves to the same real path, which real_path reports, and the state holds a single grant.
TEST_F(SaveTest, GrantMakesTheNextSaveOfTheSameFileSilent) {
  const auto path = skill_file("SKILL.md", VALID);
  // Reached through a linked skill folder: the same real file shares the grant.
  fs::create_directory_symlink(ws.global_skill("demo"), ws.global_skill("alias"));
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(save(path, VALID_2, content_hash(VALID)).has_value());
  auto again = save(ws.global_skill("alias") / "SKILL.md", VALID, content_hash(VALID_2));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->status, SaveStatus::Saved);
  EXPECT_EQ(again->real_path, path.string());
  EXPECT_EQ(ws.dialogs.message_count(), 1u);
  EXPECT_EQ(ws.state->grants.size(), 1u);
}

TEST_F(SaveTest, FileChangedWhileTheDialogIsOpenIsNotWritten) {
  const auto path = skill_file("SKILL.md", VALID);
  const std::string mine = VALID + "mine\n";

  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  // while_open runs during the dialog. The rewrite makes the disk text differ from the expected
  // hash, so the save must answer conflict after the dialog instead of writing.
  ws.dialogs.while_open([&] { write_file(path, VALID_2); });
  auto changed = save(path, mine, content_hash(VALID));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(changed->status, SaveStatus::Conflict);
  EXPECT_EQ(changed->disk_content, VALID_2);
  EXPECT_EQ(changed->disk_hash, content_hash(VALID_2));
  // The text written during the dialog survives, and no backup was made for the write that never
  // happened.
  EXPECT_EQ(read_file(path), VALID_2);
  EXPECT_FALSE(fs::exists(path.string() + ".bak"));
  // The grant given in that dialog stays.
  EXPECT_EQ(ws.state->grants.size(), 1u);
}

// The file vanishes while the dialog is open. The read after the dialog fails with an error naming
// the path, and neither the file nor a backup is recreated.
TEST_F(SaveTest, FileDeletedWhileTheDialogIsOpenIsNotWritten) {
  const auto path = skill_file("SKILL.md", VALID);
  ws.dialogs.answer_label("Permitir");
  ws.dialogs.while_open([&] { fs::remove(path); });
  auto r = save(path, VALID_2, content_hash(VALID));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("No se pudo leer " + path.string() + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".bak"));
}

// Each save copies the text it replaces to ".bak": VALID after the first save, VALID_2 after the
// second. Outside a repository repo and diff stay empty.
TEST_F(SaveTest, BackupOutsideARepositoryHoldsTheTextBeforeEachSave) {
  const auto path = skill_file("SKILL.md", VALID);
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  auto first = save(path, VALID_2, content_hash(VALID));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->status, SaveStatus::Saved);
  EXPECT_EQ(first->hash, content_hash(VALID_2));
  EXPECT_EQ(first->backup, path.string() + ".bak");
  EXPECT_EQ(first->repo, std::nullopt);
  EXPECT_EQ(first->diff, std::nullopt);
  EXPECT_EQ(read_file(path.string() + ".bak"), VALID);

  const std::string third = VALID_2 + "third\n";
  ASSERT_TRUE(save(path, third, content_hash(VALID_2)).has_value());
  EXPECT_EQ(read_file(path), third);
  EXPECT_EQ(read_file(path.string() + ".bak"), VALID_2);
  // No fixed-name temporary remains beside the file after the saves.
  EXPECT_FALSE(fs::exists(path.parent_path() / ".SKILL.md.vantle-tmp"));
}

// A symlink already sitting at the ".bak" name is replaced by a plain copy; the file it pointed to
// keeps its text.
TEST_F(SaveTest, LinkPlantedAtTheBackupNameIsReplacedNotFollowed) {
  const auto path = skill_file("SKILL.md", VALID);
  const auto elsewhere = ws.home.path() / "elsewhere.txt";
  write_file(elsewhere, "keep me");
  fs::create_symlink(elsewhere, path.string() + ".bak");
  ws.dialogs.answer_label("Permitir");
  auto r = save(path, VALID_2, content_hash(VALID));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(elsewhere), "keep me");
  EXPECT_FALSE(fs::is_symlink(path.string() + ".bak"));
  EXPECT_EQ(read_file(path.string() + ".bak"), VALID);
}

// Whatever stands at a name a temporary file could have (here the names the file and its
// copy took before, as folders that cannot be removed) is no obstacle and stays as it is:
// every write makes a temporary file of its own.
TEST_F(SaveTest, EntriesAtTemporaryNamesNeitherBlockTheSaveNorAreTouched) {
  // Each planted folder holds a file, so it could not be removed as an empty folder.
  const auto path = skill_file("SKILL.md", VALID);
  const auto folder = path.parent_path();
  write_file(folder / ".SKILL.md.vantle-tmp" / "x", "a folder in the way");
  write_file(folder / ".SKILL.md.bak.vantle-tmp" / "x", "another one");
  ws.dialogs.answer_label("Permitir");
  auto r = save(path, VALID_2, content_hash(VALID));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  EXPECT_EQ(r->hash, content_hash(VALID_2));
  EXPECT_EQ(read_file(path), VALID_2);
  EXPECT_EQ(read_file(path.string() + ".bak"), VALID);
  // Only the two planted entries are listed, so the save left no temporary of its own.
  EXPECT_EQ(test::temporaries_in(folder.string()),
            (std::vector<std::string>{".SKILL.md.bak.vantle-tmp", ".SKILL.md.vantle-tmp"}));
  EXPECT_EQ(read_file(folder / ".SKILL.md.vantle-tmp" / "x"), "a folder in the way");
}

// Sets up a git repository listed as the only root in skills-roots.json, with SKILL.md committed,
// so saves to that file count as inside a repository.
class SaveInRepoTest : public SaveTest {
 protected:
  void SetUp() override {
    repo = ws.home.path() / "work" / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(run_git(repo.string(), {"init", "-q"}).has_value());
    write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + repo.string() + "\"]}");
    file = repo / "skills" / "demo" / "SKILL.md";
    write_file(file, VALID);
    ASSERT_TRUE(run_git(repo.string(), {"add", "--", "skills/demo/SKILL.md"}).has_value());
    ASSERT_TRUE(run_git(repo.string(), {"commit", "-q", "-m", "first"}).has_value());
  }
  fs::path repo;
  fs::path file;
};

// Inside a repository the answer carries the repo, the file's path relative to it and a diff
// against the commit, and no ".bak" copy is made.
TEST_F(SaveInRepoTest, AnswersTheDiffAndMakesNoBackup) {
  ws.dialogs.answer_label("Permitir");
  auto r = save(file, VALID_2, content_hash(VALID));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  EXPECT_EQ(r->repo, repo.string());
  EXPECT_EQ(r->rel_path, "skills/demo/SKILL.md");
  ASSERT_TRUE(r->diff.has_value());
  EXPECT_NE(r->diff->find("+description: A better demo"), std::string::npos) << *r->diff;
  EXPECT_EQ(r->backup, std::nullopt);
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  EXPECT_EQ(read_file(file), VALID_2);

  const auto json = write_save_result(*r);
  // The first 20 characters show that status is the first key and realPath the second.
  EXPECT_EQ(json.dump().substr(0, 20), R"({"status":"saved","r)");
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items())
    keys.push_back(k);
  // The JSON always carries all ten keys in this order; unset values appear as null rather than
  // being left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "realPath", "hash", "error", "diskContent",
                                            "diskHash", "repo", "relPath", "diff", "backup"}));
  EXPECT_TRUE(json["error"].is_null());
  EXPECT_TRUE(json["backup"].is_null());
}

// Every legal name is saved once confirmed: 255 bytes inside a repository, and outside one
// 251, whose ".bak" copy takes the other 4 of the system's limit.
TEST_F(SaveInRepoTest, SavesKilledMidwayLeaveNothingOnceTheNextSaveHasRun) {
  const auto scratch = ws.home.path() / "tmp";
  fs::create_directory(scratch);
  // Temporary files placed under TMPDIR land in a folder the test can list afterwards.
  testing_support::ScopedEnv tmpdir("TMPDIR", scratch.c_str());
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(save(file, VALID_2, content_hash(VALID)).has_value());
  std::mt19937 random(std::random_device{}());
  for (int kill = 0; kill < 24; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves one after the other until it is killed, at any point of one of them.
      for (int i = 0;; ++i)
        (void)save(file, i % 2 == 0 ? VALID : VALID_2, content_hash(read_file(file)));
    }
    // A delay below 30,000 microseconds spreads the kills over different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  auto r = save(file, VALID + "last\n", content_hash(read_file(file)));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  EXPECT_NE(r->diff->find("+last"), std::string::npos) << *r->diff;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(test::temporaries_in(file.parent_path().string()), std::vector<std::string>{});
  // "--untracked-files=all" would list any leftover file inside the repository, and there must be
  // none.
  EXPECT_EQ(run_git(repo.string(), {"status", "--porcelain", "--untracked-files=all"}),
            " M skills/demo/SKILL.md\n");
}

// Byte counts: 252 'x' plus ".md" is 255. 126 two-byte characters (252 bytes) plus ".md" is 255.
// Outside a repository, 248 'y' plus ".md" is 251, and its ".bak" is 255.
TEST_F(SaveInRepoTest, NamesUpToTheSystemsLimitAreSaved) {
  std::string wide;
  for (int i = 0; i < 126; ++i)
    wide += "\xC3\xA9";
  struct Case {
    const char* label;
    fs::path path;
    bool backup;
  } cases[] = {
      {"255 bytes in a repository", repo / "skills" / "demo" / (std::string(252, 'x') + ".md"),
       false},
      {"255 bytes of two-byte characters in a repository",
       repo / "skills" / "demo" / (wide + ".md"), false},
      {"251 bytes outside, its copy 255", ws.global_skill("demo") / (std::string(248, 'y') + ".md"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Guards the intended name lengths before anything is saved.
    ASSERT_EQ(c.path.filename().string().size(), c.backup ? 251u : 255u);
    write_file(c.path, "one\n");
    ws.dialogs.answer_label("Permitir");
    auto r = save(c.path, "one\ntwo\n", content_hash("one\n"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, SaveStatus::Saved);
    EXPECT_EQ(r->hash, content_hash("one\ntwo\n"));
    EXPECT_EQ(read_file(c.path), "one\ntwo\n");
    EXPECT_EQ(r->backup.has_value(), c.backup);
    if (c.backup) {
      EXPECT_EQ(read_file(c.path.string() + ".bak"), "one\n");
    }
    EXPECT_EQ(test::temporaries_in(c.path.parent_path().string()), std::vector<std::string>{});
  }
  // One byte more outside a repository, and the copy's name is longer than any name may be:
  // refused, and nothing is written.
  const auto longer = ws.global_skill("demo") / (std::string(249, 'z') + ".md");
  write_file(longer, "one\n");
  ws.dialogs.answer_label("Permitir");
  auto refused = save(longer, "one\ntwo\n", content_hash("one\n"));
  ASSERT_FALSE(refused.has_value());
  // The error appears while the backup is made, and the file keeps its text.
  EXPECT_EQ(refused.error(), "No se pudo guardar la copia .bak: File name too long");
  EXPECT_EQ(read_file(longer), "one\n");
  EXPECT_EQ(test::temporaries_in(longer.parent_path().string()), std::vector<std::string>{});
}

// A file its owner may not write is refused before anything is written, also its ".bak":
// that keeps the copy made by the last save.
TEST_F(SaveInRepoTest, ReadOnlyTargetIsRefusedBeforeTheBackupIsReplaced) {
  struct Case {
    const char* label;
    fs::path path;
  } cases[] = {
      {"outside a repository, with an earlier copy", ws.global_skill("demo") / "SKILL.md"},
      {"in a repository", file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string backup = c.path.string() + ".bak";
    write_file(c.path, VALID);
    if (c.path != file)
      write_file(backup, "the copy of an earlier save");
    // Writable for everyone but the owner.
    fs::permissions(c.path, fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write |
                                fs::perms::others_write);
    ws.dialogs.answer_label("Permitir");
    auto r = save(c.path, VALID_2, content_hash(VALID));
    ASSERT_FALSE(r.has_value());
    // Outside the repository the earlier copy keeps its text; inside it no ".bak" is made.
    EXPECT_EQ(r.error(), "No se pudo reemplazar el archivo: Permission denied");
    EXPECT_EQ(read_file(c.path), VALID);
    if (c.path != file) {
      EXPECT_EQ(read_file(backup), "the copy of an earlier save");
    } else {
      EXPECT_FALSE(fs::exists(backup));
    }
    EXPECT_EQ(test::temporaries_in(c.path.parent_path().string()), std::vector<std::string>{});
  }
  // One dialog per case: the write permission is only checked after the user has confirmed.
  EXPECT_EQ(ws.dialogs.message_count(), 2u);
}

TEST_F(SaveInRepoTest, FailingGitGivesAnEmptyDiff) {
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("PATH", (ws.home.path() / "no-git-here").c_str(), 1);
  ws.dialogs.answer_label("Permitir");
  auto r = save(file, VALID_2, content_hash(VALID));
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  // Without git the save still writes and gives an empty diff, not a missing one, while rel_path
  // is still reported.
  EXPECT_EQ(r->diff, "");
  EXPECT_EQ(r->rel_path, "skills/demo/SKILL.md");
  EXPECT_EQ(read_file(file), VALID_2);
}

// The byte "\xE9" on its own is not valid UTF-8. The file is written and diffed under its own
// bytes, while the reported paths carry a substitute sequence, so dumping the JSON answer must not
// throw.
TEST_F(SaveInRepoTest, NameThatIsNotUtf8IsWrittenAndDiffedUnderItsOwnBytes) {
  const auto odd = repo / "skills" / "demo" / "caf\xE9.md";
  write_file(odd, "one\n");
  ASSERT_TRUE(run_git(repo.string(), {"add", "--", "skills/demo/caf\xE9.md"}).has_value());
  ASSERT_TRUE(run_git(repo.string(), {"commit", "-q", "-m", "odd"}).has_value());
  ws.dialogs.answer_label("Permitir");
  auto r = save(odd, "one\ntwo\n", content_hash("one\n"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  EXPECT_EQ(r->rel_path, "skills/demo/caf\xEF\xBF\xBD.md");
  EXPECT_EQ(r->real_path, repo.string() + "/skills/demo/caf\xEF\xBF\xBD.md");
  ASSERT_TRUE(r->diff.has_value());
  EXPECT_NE(r->diff->find("+two"), std::string::npos) << *r->diff;
  EXPECT_EQ(read_file(odd), "one\ntwo\n");
  EXPECT_NO_THROW(write_save_result(*r).dump());
}

TEST_F(SaveInRepoTest, ReadWithoutEndIsCutAtTheDataLimit) {
  // A device without end where git reads a file whole: git grows until its data limit
  // stops it, and the save is answered without a diff.
  GitLimits limits;
  // 256 << 20 is 268,435,456 bytes, the data limit applied to git runs through ScopedGitLimits.
  limits.data_bytes = std::uint64_t{256} << 20;
  testing_support::ScopedGitLimits bounded(limits);
  const auto grafts = repo / ".git" / "info" / "grafts";
  // Each case points git at /dev/zero, first as core.attributesFile and then as info/grafts. The
  // save must still write while the diff comes back empty.
  const struct {
    const char* label;
    std::function<void()> plant;
    std::function<void()> undo;
  } cases[] = {
      {"core.attributesFile",
       [&] {
         ASSERT_TRUE(
             run_git(repo.string(), {"config", "core.attributesFile", "/dev/zero"}).has_value());
       },
       [&] {
         ASSERT_TRUE(
             run_git(repo.string(), {"config", "--unset", "core.attributesFile"}).has_value());
       }},
      {"info/grafts",
       [&] {
         fs::create_directories(grafts.parent_path());
         fs::create_symlink("/dev/zero", grafts);
       },
       [&] { fs::remove(grafts); }},
  };
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  std::string text = VALID;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.plant();
    auto r = save(file, text + c.label + "\n", content_hash(text));
    // text follows the file's content so the next case's expected hash matches. undo runs before
    // the checks so the second case starts without the first case's plant.
    text += std::string(c.label) + "\n";
    c.undo();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, SaveStatus::Saved);
    EXPECT_EQ(r->diff, "");
    EXPECT_EQ(read_file(file), text);
    // The largest child this test waited for: the run that met the device.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss is the largest resident size among waited-for children, in kilobytes here, so
    // times 1024 gives bytes; it must stay under 2 × 268,435,456.
    EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, 2 * limits.data_bytes);
  }
}

// git is limited to 2 seconds of reading. grafts is a FIFO that git blocks on, so the diff against
// the last commit times out. The answer must be empty rather than a diff against the index, which
// would leave out the staged line.
TEST_F(SaveInRepoTest, DiffThatTimesOutIsEmptyNeverTheDiffAgainstTheIndex) {
  GitLimits limits;
  limits.reading = std::chrono::seconds(2);
  testing_support::ScopedGitLimits bounded(limits);
  // A staged line, which only the diff against the last commit shows.
  const std::string staged = VALID + "staged\n";
  write_file(file, staged);
  ASSERT_TRUE(run_git(repo.string(), {"add", "--", "skills/demo/SKILL.md"}).has_value());
  // Read only to find the last commit's parents.
  const auto grafts = repo / ".git" / "info" / "grafts";
  testing_support::plant_fifo(grafts);
  // The watchdog bounds how long a reader can stay blocked on the FIFO, at 40 seconds.
  testing_support::FifoWatchdog watchdog({grafts}, std::chrono::seconds(40));
  ws.dialogs.answer_label("Permitir");
  auto r = save(file, staged + "saved\n", content_hash(staged));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, SaveStatus::Saved);
  EXPECT_EQ(r->diff, "");
  EXPECT_EQ(read_file(file), staged + "saved\n");
}

// The names whose entries differ between two snapshots.
std::vector<std::string> changed_entries(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, noted] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != noted)
      names.push_back(name);
  }
  for (const auto& [name, noted] : before) {
    if (!after.contains(name))
      names.push_back(name + " (gone)");
  }
  return names;
}

// Computing the diff in a sparse checkout must not change anything under .git, whether the index
// really is sparse or stays full while the configuration asks for a sparse one.
TEST_F(SaveTest, SparseIndexLeavesTheGitFolderAsItWas) {
  const struct {
    const char* label;
    const char* index_sparse_while_staging;
    bool sparse;  // what the index file is
  } cases[] = {
      {"a sparse index", "true", true},
      {"a full index where the configuration asks for a sparse one", "false", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A repository of its own, checked out sparsely: only the skills' cone, not the other
    // folders beside it.
    const auto top = ws.home.path() / "work" / ("repo" + std::to_string(n++));
    const auto file = top / "skills" / "demo" / "SKILL.md";
    write_file(file, VALID);
    // Files outside the skills cone give sparse-checkout something to leave out.
    for (const char* other : {"c/x.md", "d/e/z.md"})
      write_file(top / other, "other\n");
    write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + top.string() + "\"]}");
    // A lambda that returns a value cannot use ASSERT, so a failed run is reported with EXPECT and
    // yields "".
    const auto git = [&](const std::vector<std::string>& args,
                         const std::vector<std::string>& options = {}) {
      auto run = run_git(top.string(), args, options);
      EXPECT_TRUE(run.has_value()) << run.error();
      return run.value_or("");
    };
    git({"init", "-q"});
    git({"add", "--", "."});
    git({"commit", "-q", "-m", "first"});
    git({"config", "index.sparse", "true"});
    git({"sparse-checkout", "set", "--cone", "skills"});
    // A staged line: the index holds a tree no object stores yet.
    const std::string staged = VALID + "staged\n";
    write_file(file, staged);
    // The "-c" override decides whether the index this add writes is sparse or full.
    git({"add", "--", "skills/demo/SKILL.md"},
        {"-c", std::string("index.sparse=") + c.index_sparse_while_staging});
    // A sparse index carries the extension "sdir", of no bytes.
    const std::string sparse_mark("sdir\0\0\0\0", 8);
    // The case's sparse flag is checked against the index bytes, so the test knows which form it
    // is saving over.
    EXPECT_EQ(read_file(top / ".git" / "index").find(sparse_mark) != std::string::npos, c.sparse);

    const auto before = testing_support::tree_snapshot(top / ".git");
    ws.dialogs.answer_label("Permitir");
    auto r = save(file, staged + "saved\n", content_hash(staged));
    ASSERT_TRUE(r.has_value()) << r.error();
    // Comparing snapshots of every entry under .git shows the save wrote, added and removed
    // nothing there.
    EXPECT_EQ(changed_entries(before, testing_support::tree_snapshot(top / ".git")),
              std::vector<std::string>{});
    ASSERT_TRUE(r->diff.has_value());
    // Both the staged and the saved lines appear as additions, so the diff is taken against the
    // last commit.
    EXPECT_NE(r->diff->find("\n+staged\n+saved\n"), std::string::npos) << *r->diff;
  }
}

TEST_F(SaveTest, NameThatIsNotUtf8KeepsItsBytesInTheBackupName) {
  // A global skill folder, so the save goes through the backup path.
  const auto odd = skill_file("caf\xE9.md", "one\n");
  ws.dialogs.answer_label("Permitir");
  auto r = save(odd, "two\n", content_hash("one\n"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(odd.string() + ".bak"), "one\n");
  // The copy is written beside the file under the original bytes; the reported backup path uses
  // the substitute spelling, and no file exists at that spelling.
  EXPECT_EQ(r->backup, ws.global_skill("demo").string() + "/caf\xEF\xBF\xBD.md.bak");
  EXPECT_FALSE(fs::exists(ws.global_skill("demo") / "caf\xEF\xBF\xBD.md.bak"));
}

// While the save dialog is open, something on the way to a committed skill file is swapped
// for a link to a copy elsewhere holding the same text. Each case has a repository of its own.
TEST_F(SaveTest, SwapDuringTheDialogNeverMovesTheWrite) {
  struct Swap {
    fs::path link;    // the link put in place
    fs::path target;  // the file it now leads to
  };
  struct Case {
    const char* label;
    std::function<Swap(const fs::path& base, const fs::path& repo, const fs::path& gamma)> swap;
    std::string outcome;  // "conflict", or the start of the failure message
  } cases[] = {
      {"skill folder swapped for a link out of the repository",
       [](const fs::path& base, const fs::path&, const fs::path& gamma) {
         write_file(base / "outside" / "SKILL.md", VALID);
         fs::rename(gamma, base / "away");
         fs::create_directory_symlink(base / "outside", gamma);
         return Swap{gamma, base / "outside" / "SKILL.md"};
       },
       "Fuera de las carpetas autorizadas: "},
      {"skill folder swapped for a link to another skill of the repository",
       [](const fs::path& base, const fs::path& repo, const fs::path& gamma) {
         write_file(repo / "skills" / "other" / "SKILL.md", VALID);
         fs::rename(gamma, base / "away");
         fs::create_directory_symlink(repo / "skills" / "other", gamma);
         return Swap{gamma, repo / "skills" / "other" / "SKILL.md"};
       },
       "conflict"},
      {"the file itself swapped for a link out of the repository",
       [](const fs::path& base, const fs::path&, const fs::path& gamma) {
         write_file(base / "outside" / "SKILL.md", VALID);
         fs::rename(gamma / "SKILL.md", base / "away.md");
         fs::create_symlink(base / "outside" / "SKILL.md", gamma / "SKILL.md");
         return Swap{gamma / "SKILL.md", base / "outside" / "SKILL.md"};
       },
       "Fuera de las carpetas autorizadas: "},
      {"the repository folder swapped for a link to a copy",
       [](const fs::path& base, const fs::path& repo, const fs::path&) {
         fs::copy(repo, base / "copy", fs::copy_options::recursive);
         fs::rename(repo, base / "away");
         fs::create_directory_symlink(base / "copy", repo);
         return Swap{repo, base / "copy" / ".claude" / "skills" / "gamma" / "SKILL.md"};
       },
       "conflict"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own base folder and repository, so one swap cannot affect the next case.
    const auto base = ws.home.path() / ("case" + std::to_string(++n));
    const auto repo = base / "repo";
    const auto gamma = repo / ".claude" / "skills" / "gamma";
    write_file(gamma / "SKILL.md", VALID);
    ASSERT_TRUE(run_git(repo.string(), {"init", "-q"}).has_value());
    ASSERT_TRUE(run_git(repo.string(), {"add", "--", "."}).has_value());
    ASSERT_TRUE(run_git(repo.string(), {"commit", "-q", "-m", "gamma"}).has_value());
    // The roots file lists only this case's repository, replacing the previous case's entry.
    write_file(ws.config.path() / "skills-roots.json", "{\"repos\": [\"" + repo.string() + "\"]}");

    Swap swap;
    ws.dialogs.answer_label("Permitir");
    ws.dialogs.while_open([&] { swap = c.swap(base, repo, gamma); });
    auto r = save(gamma / "SKILL.md", VALID_2, content_hash(VALID));
    // Status text and error text are joined into one string so a single prefix check covers both
    // kinds of outcome.
    const std::string answer = r ? save_status_text(r->status) : r.error();
    EXPECT_TRUE(answer.starts_with(c.outcome)) << answer;
    if (r && r->status == SaveStatus::Conflict) {
      EXPECT_EQ(r->real_path, swap.target.string());
      EXPECT_EQ(r->disk_content, VALID);
      EXPECT_EQ(r->disk_hash, content_hash(VALID));
    }
    // Nothing was written anywhere, and the link stands as it was put.
    EXPECT_TRUE(fs::is_symlink(swap.link));
    // Every Markdown file under the base still holds VALID, including the copies and the renamed
    // originals.
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") {
        EXPECT_EQ(read_file(entry.path()), VALID) << entry.path();
      }
    }
  }
}

TEST(SkillsSave, RunsOnThePoolAndReleasesTheLock) {
  Workspace ws;
  const auto path = ws.global_skill("demo") / "SKILL.md";
  write_file(path, VALID);
  // skills_save runs the save as a task on the pool and answers JSON; an unchanged save has a null
  // backup.
  auto r = skills_save(*ws.state, ws.dialogs, ws.pool, path.string(), VALID, content_hash(VALID));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["status"], "unchanged");
  EXPECT_TRUE((*r)["backup"].is_null());
  // A failure inside the task released the lock as well.
  auto refused = skills_save(*ws.state, ws.dialogs, ws.pool, "relative.md", "", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(ws.state->write_lock.try_lock());
  ws.state->write_lock.unlock();
}

// A dialog that cannot be reached in a way the port did not foresee.
class ThrowingDialogs : public testing_support::ScriptedDialogs {
 public:
  // Throws from the dialog call, so the failure happens in the middle of the task.
  DialogAnswer show_message(const MessageDialogRequest&) override {
    throw std::runtime_error("dialog broke");
  }
};

TEST(SkillsSave, AbnormalEndOfTheBlockingWorkIsAnsweredAndFreesTheLock) {
  Workspace ws;
  ThrowingDialogs dialogs;
  const auto path = ws.global_skill("demo") / "SKILL.md";
  write_file(path, VALID);
  auto r = skills_save(*ws.state, dialogs, ws.pool, path.string(), VALID_2, content_hash(VALID));
  ASSERT_FALSE(r.has_value());
  // The exception's text is folded into the error answer, the file keeps its text, and the write
  // lock is free again.
  EXPECT_EQ(r.error(), "La tarea en segundo plano terminó de forma anómala: dialog broke");
  EXPECT_EQ(read_file(path), VALID);
  EXPECT_TRUE(ws.state->write_lock.try_lock());
  ws.state->write_lock.unlock();
}

}  // namespace
}  // namespace vantle::skills
