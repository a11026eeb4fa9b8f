// A granted skills_save of 50 KB outside a repository against the bare sequence of what a
// save must do: read, SHA-256, then the .bak and the file itself each replaced so that a
// crash leaves an old or a new whole file (temporary write, fsync, rename, folder fsync).
// With `--repo 1` (the save-repo row), the same save into a git repository against the
// bare read, SHA-256 and replace of the file plus one "git diff HEAD" of that change.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.hpp"
#include "os/process.hpp"
#include "skills/files.hpp"
#include "skills/save.hpp"
#include "skills/state.hpp"

namespace {

// Runs the work at once on the calling thread.
class InlinePool : public vantle::skills::BlockingPool {
 public:
  void spawn_blocking(std::function<void()> work) override { work(); }
};

// A granted save never asks; a dialog here is a fault of the benchmark.
class NoDialogs : public vantle::skills::DialogPort {
 public:
  vantle::skills::DialogAnswer show_message(const vantle::skills::MessageDialogRequest&) override {
    std::fprintf(stderr, "the save asked for consent\n");
    std::exit(2);
  }
  std::optional<vantle::skills::PickedLocation> pick_folder(
      const vantle::skills::FolderPickerRequest&) override {
    return std::nullopt;
  }
};

std::string read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

void write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      std::exit(2);
    done += static_cast<std::size_t>(n);
  }
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

// One crash-safe replace of `folder`/`name`.
void bare_replace(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string temp = folder + "/." + name + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  write_all(fd, bytes);
  ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), (folder + "/" + name).c_str());
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

// The reference: what any careful save of the file and its backup costs.
void bare_save(const std::string& folder, const std::string& file, const std::string& content) {
  const std::string old = read_all(file);
  volatile auto digest = sha256(old).size();
  (void)digest;
  bare_replace(folder, "SKILL.md.bak", old);
  bare_replace(folder, "SKILL.md", content);
}

const std::string SKILL_FOLDER = "skills/bench";

// The reference of the save-repo row: what a save into a repository must do at least,
// then git's own diff of the change.
void bare_repo_save(const std::string& git, const std::string& repo, const std::string& content) {
  const std::string folder = repo + "/" + SKILL_FOLDER;
  const std::string old = read_all(folder + "/SKILL.md");
  volatile auto digest = sha256(old).size();
  (void)digest;
  bare_replace(folder, "SKILL.md", content);
  auto diff = vantle::os::run_process(git, {"-C", repo, "diff", "--no-color", "--no-ext-diff",
                                            "HEAD", "--", SKILL_FOLDER + "/SKILL.md"});
  if (!diff || diff->exit_code != 0 || diff->out.empty())
    std::exit(2);
}

// A repository in `repo` whose one commit holds `text` as its skill's SKILL.md.
void make_repo(const std::string& git, const std::string& repo, const std::string& text) {
  bench::write_file(repo + "/" + SKILL_FOLDER + "/SKILL.md", text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "-q"},
        {"add", "--", "."},
        {"-c", "user.name=Bench", "-c", "user.email=bench@vantle.invalid", "commit", "-q", "-m",
         "base"}}) {
    std::vector<std::string> argv{"-C", repo};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = vantle::os::run_process(git, argv);
    if (!run || run->exit_code != 0) {
      std::fprintf(stderr, "git %s failed\n", args.front().c_str());
      std::exit(2);
    }
  }
}

std::string content_of(char fill) {
  std::string text = "---\nname: bench\ndescription: A skill of 50 KB\n---\n";
  while (text.size() < 50 * 1024)
    text += std::string(71, fill) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::stoi(bench::arg(argc, argv, "rounds", "15"));
  const bool in_repo = bench::arg(argc, argv, "repo", "0") == "1";
  const double goal = std::stod(bench::arg(argc, argv, "goal", in_repo ? "2.5" : "1.5"));
  bench::TempDir tmp;
  const std::string home = tmp.path() + "/home";
  const std::string repo = home + "/work/repo";
  const std::string folder = in_repo ? repo + "/" + SKILL_FOLDER : home + "/.claude/skills/bench";
  const std::string file = folder + "/SKILL.md";
  const std::string bare_folder = tmp.path() + "/bare";
  const std::string bare_file = bare_folder + "/SKILL.md";
  const std::string a = content_of('a'), b = content_of('b');
  const auto git = vantle::os::find_in_path("git");
  if (in_repo && !git) {
    std::fprintf(stderr, "no git\n");
    return 2;
  }
  // In a repository, the last commit holds a third text, so every save has a diff.
  if (in_repo) {
    make_repo(*git, repo, content_of('c'));
    make_repo(*git, bare_folder, content_of('c'));
  }
  bench::write_file(file, a);
  bench::write_file(in_repo ? bare_folder + "/" + SKILL_FOLDER + "/SKILL.md" : bare_file, a);
  std::filesystem::create_directories(tmp.path() + "/config");

  auto state = vantle::skills::make_skills_state(home, tmp.path() + "/config");
  if (in_repo && !vantle::skills::write_roots_file(state->roots_file, {repo})) {
    std::fprintf(stderr, "cannot write the roots file\n");
    return 2;
  }
  state->grants.insert(
      vantle::skills::GrantKey{vantle::skills::GrantAction::Save, std::string(file)});
  InlinePool pool;
  NoDialogs dialogs;
  bool flip = false, bare_flip = false;
  auto save = [&] {
    const std::string& now = flip ? b : a;
    const std::string& next = flip ? a : b;
    auto out = vantle::skills::skills_save(*state, dialogs, pool, file, next,
                                           vantle::skills::content_hash(now));
    if (!out || (*out)["status"] != "saved" || (in_repo && (*out)["diff"] == "")) {
      std::fprintf(stderr, "the save failed: %s\n",
                   out ? out->dump().c_str() : out.error().c_str());
      std::exit(2);
    }
    flip = !flip;
  };
  auto bare = [&] {
    if (in_repo) {
      bare_repo_save(*git, bare_folder, bare_flip ? a : b);
    } else {
      bare_save(bare_folder, bare_file, bare_flip ? a : b);
    }
    bare_flip = !bare_flip;
  };
  save();
  bare();
  const auto p = bench::interleaved(rounds, save, bare);
  if (in_repo)
    return bench::report("save-repo", "skills_save", "bare replace + git diff", p, goal) ? 0 : 1;
  return bench::report("save", "skills_save", "bare replace", p, goal) ? 0 : 1;
}
