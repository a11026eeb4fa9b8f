/*
 * Helpers for the benchmark programs: a millisecond clock, timing of one piece of work, medians, a
 * subject/reference pair of medians with its ratio, one pass-or-fail result line, a self-deleting
 * scratch folder, file writing and `--name value` arguments. `interleaved` times both sides
 * through `time_ms`, reduces each side with `median`, and hands the `Pair` to `report`, which
 * prints the line and answers the verdict.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// What every benchmark program shares: a temporary folder, interleaved timing, medians
// and the one result line.
namespace bench {

// Takes the vector by value, so sorting leaves the caller's samples alone. Empty answers 0; an
// even count averages the two middle values, e.g. {4,1,3,2} sorts to {1,2,3,4} and answers (2+3)/2
// = 2.5.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

inline double now_ms() {
  using namespace std::chrono;
  // The steady clock never goes back when the wall clock is set, and its epoch is arbitrary, so
  // only differences of two readings mean anything.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double time_ms(const std::function<void()>& work) {
  const double start = now_ms();
  work();
  return now_ms() - start;
}

struct Pair {
  double subject = 0;
  double reference = 0;
  // A reference of 0 or less answers 0 instead of dividing.
  double ratio() const { return reference > 0 ? subject / reference : 0; }
};

// Runs both `rounds` times, alternating which goes first, and answers the medians.
inline Pair interleaved(int rounds, const std::function<void()>& subject,
                        const std::function<void()>& reference) {
  std::vector<double> s, r;
  for (int i = 0; i < rounds; ++i) {
    // Even rounds run the subject first, odd rounds the reference first, e.g. three rounds run s,r
    // then r,s then s,r.
    if (i % 2 == 0) {
      s.push_back(time_ms(subject));
      r.push_back(time_ms(reference));
    } else {
      r.push_back(time_ms(reference));
      s.push_back(time_ms(subject));
    }
  }
  return Pair{median(s), median(r)};
}

// "<row>: <subject> <median>, <reference> <median>, ratio <r> (goal <= <g>): pass|FAIL"
inline bool report(const std::string& row, const std::string& subject_name,
                   const std::string& reference_name, const Pair& p, double goal,
                   const std::string& unit = "ms", const std::string& extra = "",
                   bool extra_ok = true) {
  // A pass needs both the ratio within the goal and `extra_ok`; e.g. subject 3 ms over reference 2
  // ms is 1.5, which passes a goal of 1.5 exactly.
  const bool ok = p.ratio() <= goal && extra_ok;
  std::printf("%-12s %s %.3f %s, %s %.3f %s, ratio %.2f (goal <= %.2f)%s: %s\n", row.c_str(),
              subject_name.c_str(), p.subject, unit.c_str(), reference_name.c_str(), p.reference,
              unit.c_str(), p.ratio(), goal, extra.c_str(), ok ? "pass" : "FAIL");
  // Flushed so each line shows at once even when stdout is a pipe.
  std::fflush(stdout);
  return ok;
}

// A fresh folder under $TMPDIR (or /tmp), removed when the value goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing six X's with a unique suffix and creates the folder.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantle-bench-XXXXXX";
    // mkdtemp writes into its argument, so it gets a mutable, NUL-terminated copy of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
  }
  // Not copyable, so only one value ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  // Missing parent folders are created first; a failed write is not reported.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The value after `--name` in argv, or `fallback`.
inline std::string arg(int argc, char** argv, const std::string& name,
                       const std::string& fallback) {
  // Stops one short of the end so a trailing `--name` with no value is ignored; the first match
  // wins, e.g. `prog --rounds 9` answers "9" for "rounds".
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + name)
      return argv[i + 1];
  }
  return fallback;
}

}  // namespace bench
