// A granted skills_save of 50 KB outside a repository against the bare sequence of what a
// save must do: read, SHA-256, then the .bak and the file itself each replaced so that a
// crash leaves an old or a new whole file (temporary write, fsync, rename, folder fsync).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.hpp"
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

std::string content_of(char fill) {
  std::string text = "---\nname: bench\ndescription: A skill of 50 KB\n---\n";
  while (text.size() < 50 * 1024)
    text += std::string(71, fill) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::stoi(bench::arg(argc, argv, "rounds", "15"));
  const double goal = std::stod(bench::arg(argc, argv, "goal", "1.5"));
  bench::TempDir tmp;
  const std::string home = tmp.path() + "/home";
  const std::string folder = home + "/.claude/skills/bench";
  const std::string file = folder + "/SKILL.md";
  const std::string bare_folder = tmp.path() + "/bare";
  const std::string bare_file = bare_folder + "/SKILL.md";
  const std::string a = content_of('a'), b = content_of('b');
  bench::write_file(file, a);
  bench::write_file(bare_file, a);
  std::filesystem::create_directories(tmp.path() + "/config");

  auto state = vantle::skills::make_skills_state(home, tmp.path() + "/config");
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
    if (!out || (*out)["status"] != "saved") {
      std::fprintf(stderr, "the save failed: %s\n",
                   out ? out->dump().c_str() : out.error().c_str());
      std::exit(2);
    }
    flip = !flip;
  };
  auto bare = [&] {
    bare_save(bare_folder, bare_file, bare_flip ? a : b);
    bare_flip = !bare_flip;
  };
  save();
  bare();
  const auto p = bench::interleaved(rounds, save, bare);
  return bench::report("save", "skills_save", "bare replace", p, goal) ? 0 : 1;
}
