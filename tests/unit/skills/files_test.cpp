/*
 * Tests the file helpers: name checks (markdown, kind, SKILL.md, backup path), the content hash,
 * conversion of a timestamp to Unix milliseconds, bounded reading of UTF-8 text, and atomic
 * writing through a temporary sibling file. TempTree gives each test a throwaway folder for
 * writing files, folders and links. read_without_rights forks and drops privileges, so the
 * permission cases give the same answer when the tests run as root. The WriteAtomic fixture adds a
 * listing of the temporary files left in the tree's top folder.
 */
#include "skills/files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;
namespace fs = std::filesystem;

// The extension check ignores letter case, including non-ASCII letters whose case mapping gives an
// ASCII one. The kind depends only on the base name, so the parent folder never matters. A
// trailing slash is dropped before every check and before the backup name, which is the path plus
// ".bak". A name that is only ".md" has no stem and is not markdown, and "/" gives "/.bak". A null
// backup skips that check.
TEST(FileNames, MarkdownKindSkillMdAndBackup) {
  struct Case {
    const char* path;
    bool markdown;
    FileKind kind;
    bool skill_md;
    const char* backup;
  };
  const std::vector<Case> cases = {
      {"/s/a/SKILL.md", true, FileKind::Skill, true, "/s/a/SKILL.md.bak"},
      {"/s/a/skill.md", true, FileKind::Skill, true, "/s/a/skill.md.bak"},
      {"/s/a/Skill.MD", true, FileKind::Skill, true, "/s/a/Skill.MD.bak"},
      {"/s/a/SKILL.markdown", true, FileKind::Skill, false, "/s/a/SKILL.markdown.bak"},
      {"/s/a/SKILL.md.bak", false, FileKind::Skill, false, "/s/a/SKILL.md.bak.bak"},
      {"/s/a/notes.Markdown", true, FileKind::Skill, false, "/s/a/notes.Markdown.bak"},
      {"/s/a/notes.mdx", false, FileKind::Skill, false, "/s/a/notes.mdx.bak"},
      {"/s/a/notes.txt", false, FileKind::Skill, false, "/s/a/notes.txt.bak"},
      {"/s/a/README", false, FileKind::Skill, false, "/s/a/README.bak"},
      {"/s/a/.md", false, FileKind::Skill, false, "/s/a/.md.bak"},
      {"/s/a/x.\xE2\x84\xAA"
       "ARKDOWN",
       false, FileKind::Skill, false, nullptr},
      {"/s/a/x.mar\xE2\x84\xAA"
       "down",
       true, FileKind::Skill, false, nullptr},  // KELVIN SIGN lowers to k
      {"/r/CLAUDE.md", true, FileKind::ClaudeMd, false, "/r/CLAUDE.md.bak"},
      {"/r/claude.md", true, FileKind::ClaudeMd, false, nullptr},
      {"/r/Claude.Md", true, FileKind::ClaudeMd, false, nullptr},
      {"/r/CLAUDE.markdown", true, FileKind::Skill, false, nullptr},
      {"/r/AGENTS.md", true, FileKind::AgentsMd, false, nullptr},
      {"/r/agent\xC5\xBF.md", true, FileKind::AgentsMd, false, nullptr},  // LONG S uppers to S
      {"/x/skills/CLAUDE.md", true, FileKind::ClaudeMd, false, nullptr},
      {"/s/a/SKILL.md/", true, FileKind::Skill, true, "/s/a/SKILL.md.bak"},
      {"/", false, FileKind::Skill, false, "/.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_markdown(c.path), c.markdown) << c.path;
    EXPECT_EQ(file_kind(c.path), c.kind) << c.path;
    if (c.backup) {
      EXPECT_EQ(backup_path(c.path), c.backup) << c.path;
    }
  }
  EXPECT_STREQ(file_kind_name(FileKind::ClaudeMd), "claude_md");
  EXPECT_STREQ(file_kind_name(FileKind::AgentsMd), "agents_md");
  EXPECT_STREQ(file_kind_name(FileKind::Skill), "skill");
}

// Unlike the kind check, is_skill_md folds only ASCII case. The same non-ASCII letter that still
// matches the agents file name makes "SKIL?.md" fail here, and an absent name is simply false.
TEST(FileNames, IsSkillMd) {
  EXPECT_TRUE(is_skill_md("SKILL.md"));
  EXPECT_TRUE(is_skill_md("skill.md"));
  EXPECT_TRUE(is_skill_md("sKiLl.Md"));
  EXPECT_FALSE(is_skill_md(std::nullopt));
  EXPECT_FALSE(is_skill_md("SKILL.markdown"));
  EXPECT_FALSE(is_skill_md("SKILL.md.bak"));
  EXPECT_FALSE(is_skill_md("SKILLxmd"));
  EXPECT_FALSE(is_skill_md("SKIL\xC5\xBF.md"));
}

// The expected values are the lowercase hex SHA-256 digests of "" and "abc". A leading byte-order
// mark is hashed as content, so it changes the digest.
TEST(ContentHash, Sha256LowerHex) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(content_hash("\xEF\xBB\xBF"
                         "abc"),
            content_hash("abc"));
}

// Negative seconds clamp to 0, even when the nanoseconds would cross zero. Nanoseconds are
// truncated to whole milliseconds: 999999 ns gives 0 and 1000000 gives 1, so 1700000000 s plus
// 123999999 ns gives 1700000000123.
TEST(UnixMs, WholeMillisecondsFrom1970) {
  EXPECT_EQ(unix_ms(-1, 999999999), 0u);
  EXPECT_EQ(unix_ms(-100000, 0), 0u);
  EXPECT_EQ(unix_ms(0, 0), 0u);
  EXPECT_EQ(unix_ms(0, 999999), 0u);
  EXPECT_EQ(unix_ms(0, 1000000), 1u);
  EXPECT_EQ(unix_ms(1700000000, 123999999), 1700000000123u);
}

// MAX_FILE_BYTES is an inclusive bound: a file of exactly that size is read whole, while one byte
// more is refused with the path in the message. Empty files are valid.
TEST(ReadTextFile, SizeBoundAndContent) {
  TempTree tree;
  const auto exact = tree.write("exact.md", std::string(MAX_FILE_BYTES, 'a'));
  const auto over = tree.write("over.md", std::string(MAX_FILE_BYTES + 1, 'a'));
  auto ok = read_text_file(exact);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size, MAX_FILE_BYTES);
  EXPECT_EQ(ok->text.size(), MAX_FILE_BYTES);
  EXPECT_EQ(read_text_file(over).error(), "El archivo pasa de 1 MB: " + over);

  const auto empty = tree.write("empty.md", "");
  auto e = read_text_file(empty);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "");
  EXPECT_EQ(e->size, 0u);

  // A byte-order mark and CRLF line ends are kept byte for byte, so the hash of what was read
  // equals the hash of what was written.
  const std::string bom = "\xEF\xBB\xBF# T\r\nx";
  auto b = read_text_file(tree.write("bom.md", bom));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, bom);
  EXPECT_EQ(content_hash(b->text), content_hash(bom));

  // With the modification time set to now, modified_ms must fall between a minute before the clock
  // reading and 1 ms after it, which leaves room for filesystem timestamp granularity.
  fs::last_write_time(exact, fs::file_time_type::clock::now());
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto fresh = read_text_file(exact);
  ASSERT_TRUE(fresh);
  EXPECT_LE(static_cast<long long>(fresh->modified_ms), before + 1);
  EXPECT_GT(static_cast<long long>(fresh->modified_ms), before - 60000);
}

// Refusals cover invalid UTF-8, a folder, a missing file and a broken link. Each has its own
// message, and the missing and broken cases carry the system's error text after the path.
TEST(ReadTextFile, Refusals) {
  TempTree tree;
  const auto latin1 = tree.write("latin1.md", "caf\xE9");
  const auto folder = tree.mkdir("folder.md");
  const auto target = tree.write("target.md", "linked");
  const auto link = tree.link("link.md", target);
  const auto broken = tree.link("broken.md", tree.path("none.md"));
  EXPECT_EQ(read_text_file(latin1).error(), "El archivo no es texto UTF-8");
  EXPECT_EQ(read_text_file(folder).error(), "No es un archivo: " + folder);
  EXPECT_EQ(read_text_file(tree.path("missing.md")).error(),
            "No se pudo leer " + tree.path("missing.md") + ": No such file or directory");
  EXPECT_EQ(read_text_file(broken).error(),
            "No se pudo leer " + broken + ": No such file or directory");
  // A link to a readable file is followed, and the target's content is returned.
  EXPECT_EQ(read_text_file(link)->text, "linked");
  // A NUL never cuts the path down to another file.
  EXPECT_EQ(read_text_file(target + std::string("\0x", 2)).error(),
            "No se pudo leer " + target + std::string("\0x", 2) + ": No such file or directory");
  // Messages show a name that is not UTF-8 in its display form.
  EXPECT_EQ(read_text_file(tree.path("\xFF.md")).error(),
            "No se pudo leer " + tree.path("\xEF\xBF\xBD.md") + ": No such file or directory");
}

// The answer of read_text_file for a reader without any right to the file's content; root
// reads everything, so it gives up its rights in a child first.
std::string read_without_rights(const std::string& path) {
  // Collapses the result to "read" or the error text, so the parent and a child can compare it as
  // one string.
  const auto answer = [&] {
    auto read = read_text_file(path);
    return read ? std::string("read") : read.error();
  };
  // A non-root user already lacks the rights once the permissions are cleared, so no child process
  // is needed.
  if (::geteuid() != 0)
    return answer();
  // The pipe carries the child's answer back, since the child's memory is separate after fork.
  int fds[2];
  if (::pipe(fds) != 0)
    return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group must be changed before the user: once the user is no longer root, setgid would
    // fail. If either call fails, the child reports "rights kept" instead of a misleading answer.
    const std::string out = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? answer() : "rights kept";
    // The child exits with 0 only when the whole answer went into the pipe. _exit skips the test
    // framework's exit handlers inherited from the parent.
    const ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent closed its write end, so reading stops at end of file once the child has exited.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // waitpid only reaps the child. Its status is not checked, because the answer text is what the
  // test compares.
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

// Both files have every permission bit cleared. The over-limit file still reports its size rather
// than "Permission denied", which shows the size comes from metadata before any open is tried.
TEST(ReadTextFile, MetadataIsJudgedBeforeTheFileIsOpened) {
  TempTree tree;
  struct Case {
    const char* name;
    std::size_t size;
    std::string answer;  // after the path
  };
  const Case cases[] = {
      {"unreadable", 10, "No se pudo leer {}: Permission denied"},
      {"unreadable and over 1 MB", MAX_FILE_BYTES + 1, "El archivo pasa de 1 MB: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = tree.write(std::string(c.name) + ".md", std::string(c.size, 'a'));
    fs::permissions(file, fs::perms::none);
    auto expected = c.answer;
    // Puts the real path in place of the {} placeholder, so each case can state its message
    // without knowing the temporary folder.
    expected.replace(expected.find("{}"), 2, file);
    EXPECT_EQ(read_without_rights(file), expected);
  }
}

// Each test gets a fresh TempTree, and temporaries() lets it check that no temporary file outlives
// a write.
class WriteAtomic : public ::testing::Test {
 protected:
  // The temporary files in the tree's top folder.
  std::vector<std::string> temporaries() const { return test::temporaries_in(tree_.root()); }
  TempTree tree_;
};

// Replacing a file with longer content and then with empty content must leave exactly the new
// bytes, and no temporary file remains.
TEST_F(WriteAtomic, CreatesAndReplaces) {
  const auto target = tree_.path("SKILL.md");
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(tree_.read("SKILL.md"), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(tree_.read("SKILL.md"), "second, longer");
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(tree_.read("SKILL.md"), "");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Names up to the system's limit, whatever their length the temporary file's name is short.
TEST_F(WriteAtomic, LongestNameIsWritten) {
  // 252 characters plus ".md" make 255 bytes. Adding a dot and a suffix to that name would make it
  // longer still, which the existing comment rules out for the temporary file.
  const std::string name = std::string(252, 'x') + ".md";
  ASSERT_TRUE(write_atomic(tree_.path(name), "first"));
  ASSERT_TRUE(write_atomic(tree_.path(name), "second"));
  EXPECT_EQ(tree_.read(name), "second");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Entries at names a temporary file once had, or that another writer's has now, are not
// ours: the write goes through a file of its own and leaves them as they are, a link there
// is never followed.
TEST_F(WriteAtomic, EntriesAtTemporaryNamesAreLeftAsTheyAre) {
  // Entries already sit at the three temporary-looking names: a regular file, a link to
  // victim.txt, and a folder. Each write must still succeed and must leave a regular file at the
  // target, not a link.
  const auto victim = tree_.write("victim.txt", "keep me");
  tree_.write("SKILL.md", "old");
  tree_.write(".SKILL.md.vantle-tmp", "another writer's text");
  tree_.link(".notes.md.vantle-tmp", victim);
  tree_.write(".busy.md.vantle-tmp/x", "a folder in the way");
  for (const std::string name : {"SKILL.md", "notes.md", "busy.md"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_atomic(tree_.path(name), "new"));
    EXPECT_EQ(tree_.read(name), "new");
    EXPECT_FALSE(fs::is_symlink(tree_.path(name)));
  }
  // All three entries keep their content and kind, and the link's target is untouched.
  // temporaries() lists them because they match the temporary naming, while the write itself added
  // none.
  EXPECT_EQ(tree_.read(".SKILL.md.vantle-tmp"), "another writer's text");
  EXPECT_TRUE(fs::is_symlink(tree_.path(".notes.md.vantle-tmp")));
  EXPECT_EQ(tree_.read("victim.txt"), "keep me");
  EXPECT_EQ(tree_.read(".busy.md.vantle-tmp/x"), "a folder in the way");
  EXPECT_EQ(temporaries(), (std::vector<std::string>{".SKILL.md.vantle-tmp", ".busy.md.vantle-tmp",
                                                     ".notes.md.vantle-tmp"}));
}

// This odd mix of bits (owner read and write, group read, others execute) could not match a
// default creation mode by chance, so an equal result shows the old bits were copied over.
TEST_F(WriteAtomic, KeepsThePermissionBits) {
  const auto target = tree_.write("SKILL.md", "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_exec);
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_exec);
}

// A failed replace leaves the target as it was and no temporary file of any name.
TEST_F(WriteAtomic, FailedReplaceKeepsTheTargetAndRemovesTheTempFile) {
  const auto read_only = tree_.write("SKILL.md", "old");
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write);
  tree_.write("busy/inside", "x");  // a non-empty folder cannot be replaced by a file
  struct Case {
    const char* name;
    const char* answer;
    const char* kept;  // the file that keeps its content
    const char* content;
  } cases[] = {
      {"SKILL.md", "No se pudo reemplazar el archivo: Permission denied", "SKILL.md", "old"},
      {"busy", "No se pudo reemplazar el archivo: Is a directory", "busy/inside", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = write_atomic(tree_.path(c.name), "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
    EXPECT_EQ(tree_.read(c.kept), c.content);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// A missing parent folder fails at the write step and is not created. "sub/.." names a folder,
// which also fails at the write step and leaves no temporary file behind.
TEST_F(WriteAtomic, FailedWriteTouchesNothing) {
  auto missing = write_atomic(tree_.path("no-folder/SKILL.md"), "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No se pudo escribir: No such file or directory");
  EXPECT_EQ(write_atomic(tree_.path("sub/.."), "new").error(),
            "No se pudo escribir: Is a directory");
  EXPECT_FALSE(tree_.exists("no-folder"));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantle::skills
