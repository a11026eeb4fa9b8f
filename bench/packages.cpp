// skills_repo_packages over one package.json of many dependencies against the same call
// over a tenth of them: linear when the time per name stays about the same.
#include <sys/wait.h>
#include <unistd.h>

#include "common.hpp"
#include "skills/packages.hpp"
#include "skills/state.hpp"

namespace {

struct Fixture {
  std::string home, config, skill;
};

// Three characters that sort as the number they spell; 62^3 names fit.
std::string short_name(int n) {
  static const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string name(3, '0');
  for (int i = 2; i >= 0; --i, n /= 62)
    name[static_cast<std::size_t>(i)] = DIGITS[n % 62];
  return name;
}

// A repository whose package.json declares `names` distinct dependencies, written out of
// order; short names keep 100,000 of them under the read limit.
Fixture make_fixture(const std::string& base, int names) {
  Fixture f{base + "/home", base + "/config", base + "/repo/skills/a/SKILL.md"};
  std::filesystem::create_directories(base + "/repo/.git");
  std::filesystem::create_directories(f.config);
  bench::write_file(f.skill, "---\nname: a\ndescription: A skill in a repository\n---\n");
  std::string text = R"({"name":"bench","version":"1.0.0","dependencies":{)";
  for (int i = 0; i < names; ++i) {
    // 7919 is a prime that divides neither size: every name once, in a scattered order.
    const int n = static_cast<int>((static_cast<long long>(i) * 7919) % names);
    text += (i ? ",\"" : "\"") + short_name(n) + "\":\"1\"";
  }
  text += "}}";
  bench::write_file(base + "/repo/package.json", text);
  auto state = vantle::skills::make_skills_state(f.home, f.config);
  if (!vantle::skills::write_roots_file(state->roots_file, {base + "/repo"})) {
    std::fprintf(stderr, "cannot write the roots file\n");
    std::exit(2);
  }
  return f;
}

std::size_t answered(const vantle::skills::SkillsState& state, const Fixture& f) {
  auto out = vantle::skills::skills_repo_packages(state, f.skill);
  return out ? out->size() : 0;
}

// A child process that holds a fixture of `names` dependencies and times the calls it is
// asked for. Each size has a heap of its own: a call right after a larger one would
// find the memory that one freed still at hand, which calls of the smaller size alone never do.
class Sizer {
 public:
  explicit Sizer(int names) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      std::perror("pipe");
      std::exit(2);
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      serve(names, to_child[0], from_child[1]);
      std::exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ask_ = to_child[1];
    answer_ = from_child[0];
    calls_ms(1);  // the fixture is ready and answers right; the heap is warm
  }
  ~Sizer() {
    ::close(ask_);
    ::close(answer_);
    ::waitpid(pid_, nullptr, 0);
  }
  Sizer(const Sizer&) = delete;
  Sizer& operator=(const Sizer&) = delete;

  // The time of `calls` calls one after the other.
  double calls_ms(int calls) {
    double ms = -1;
    if (::write(ask_, &calls, sizeof calls) != sizeof calls ||
        ::read(answer_, &ms, sizeof ms) != sizeof ms || ms < 0) {
      std::fprintf(stderr, "a measuring process failed\n");
      std::exit(2);
    }
    return ms;
  }

 private:
  // Until the parent closes its end or a call answers wrong.
  static void serve(int names, int ask, int answer) {
    bench::TempDir tmp;
    const Fixture f = make_fixture(tmp.path(), names);
    auto state = vantle::skills::make_skills_state(f.home, f.config);
    // Every dependency and the package itself.
    const auto expected = static_cast<std::size_t>(names) + 1;
    for (int calls; ::read(ask, &calls, sizeof calls) == sizeof calls;) {
      std::size_t n = expected;
      double ms = bench::time_ms([&] {
        for (int i = 0; i < calls; ++i) {
          if (const auto got = answered(*state, f); got != expected)
            n = got;
        }
      });
      if (n != expected) {
        std::fprintf(stderr, "skills_repo_packages answered %zu names, not %zu\n", n, expected);
        ms = -1;
      }
      if (::write(answer, &ms, sizeof ms) != sizeof ms || ms < 0)
        return;
    }
  }

  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  // The reference's size, then the subject's.
  const std::string sizes_text = bench::arg(argc, argv, "sizes", "10000,100000");
  const int rounds = std::stoi(bench::arg(argc, argv, "rounds", "15"));
  const double goal = std::stod(bench::arg(argc, argv, "goal", "1.5"));
  const auto comma = sizes_text.find(',');
  if (comma == std::string::npos) {
    std::fprintf(stderr, "--sizes needs two sizes\n");
    return 2;
  }
  const int small = std::stoi(sizes_text.substr(0, comma));
  const int large = std::stoi(sizes_text.substr(comma + 1));
  Sizer small_calls(small), large_calls(large);
  // Interleaved; in each round both sizes answer about as many names, so that both meet the
  // same load of the machine.
  const int repeat = std::max(1, large / small);
  std::vector<double> s, r;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      s.push_back(large_calls.calls_ms(1));
      r.push_back(small_calls.calls_ms(repeat) / repeat);
    } else {
      r.push_back(small_calls.calls_ms(repeat) / repeat);
      s.push_back(large_calls.calls_ms(1));
    }
  }
  const bench::Pair per_name{bench::median(s) * 1000 / large, bench::median(r) * 1000 / small};
  return bench::report("packages", "skills_repo_packages " + std::to_string(large) + " names",
                       std::to_string(small) + " names", per_name, goal, "us/name")
             ? 0
             : 1;
}
