/*
 * Builds the skills workspace: the shared state, the list of roots (two built-in ones under the
 * home folder, then one per entry of the roots file), the folders and files each root authorises,
 * and the roots file's reading, writing and cross-process lock. The roots file is read by a strict
 * event reader, and any refusal or read problem gives an empty list. Writing rebuilds the whole
 * text in a fixed form and replaces the file, or the file a link leads to, in one step.
 */
#include "skills/state.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "os/fs.hpp"
#include "skills/files.hpp"
#include "skills/paths.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"

namespace vantle::skills {

// Orders by action first, then by the component lists of the paths, so two keys whose paths split
// into the same components are one entry of the set.
bool GrantKeyLess::operator()(const GrantKey& a, const GrantKey& b) const {
  if (a.action != b.action)
    return a.action < b.action;
  return path_components(a.real_path) < path_components(b.real_path);
}

std::shared_ptr<SkillsState> make_skills_state(const std::string& home_dir,
                                               const std::string& config_dir) {
  return std::make_shared<SkillsState>(home_dir, join_path(config_dir, ROOTS_FILE_NAME));
}

// The fields are path, extra files, is_repo and builtin: the ".claude" root also authorises its
// CLAUDE.md, and roots-file entries are repos that are never builtin.
std::vector<SkillRoot> build_roots(const SkillsState& state) {
  std::vector<SkillRoot> roots;
  const std::string claude = join_path(state.home_dir, ".claude");
  roots.push_back(
      SkillRoot{join_path(claude, "skills"), {join_path(claude, "CLAUDE.md")}, false, true});
  roots.push_back(
      SkillRoot{join_path(join_path(state.home_dir, ".agents"), "skills"), {}, false, true});
  for (auto& repo : read_roots_file(state.roots_file)) {
    roots.push_back(SkillRoot{std::move(repo), {}, true, false});
  }
  return roots;
}

// A global root is itself the skill folder; a repository has three candidate folders.
std::vector<std::string> skill_dirs(const SkillRoot& root) {
  if (!root.is_repo)
    return {root.path};
  return {join_path(join_path(root.path, ".claude"), "skills"),
          join_path(join_path(root.path, ".agents"), "skills"), join_path(root.path, "skills")};
}

// A repository also authorises the CLAUDE.md and AGENTS.md at its top.
std::vector<std::string> allowed_files(const SkillRoot& root) {
  std::vector<std::string> files = root.extra_files;
  if (root.is_repo) {
    files.push_back(join_path(root.path, "CLAUDE.md"));
    files.push_back(join_path(root.path, "AGENTS.md"));
  }
  return files;
}

namespace {

// Reads the roots file's one JSON value as events, so that what a DOM parser would
// silently accept (a repeated "repos" key, whose last value would win) is refused.
class RootsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> repos;
  // Set by every refusal; `read_roots_file` requires it clear as well as a successful parse.
  bool refused = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  // A string at depth 2 while collecting is one element of the list; any other string is judged as
  // a scalar.
  bool string(string_t& value) override {
    if (collecting_ && depth_ == 2) {
      repos.push_back(value);
      return true;
    }
    return scalar();
  }
  // `depth_` counts the containers open around the next event; the top one only records its kind.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::Object;
    } else if (!value_at_depth_one_is_container(false)) {
      return refuse();
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::Array;
    } else if (!value_at_depth_one_is_container(true)) {
      return refuse();
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // Leaving the list (back at depth 1) stops collecting, so strings of later arrays are not taken.
  bool end_array() override {
    --depth_;
    if (depth_ == 1)
      collecting_ = false;
    return true;
  }
  // Only top-level keys count; each one resets `expecting_repos_`, so another key's value is never
  // judged as the list, and a second "repos" is refused.
  bool key(string_t& name) override {
    if (depth_ != 1)
      return true;
    expecting_repos_ = name == "repos";
    if (expecting_repos_) {
      if (seen_repos_)
        return refuse();
      seen_repos_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return refuse();
  }

 private:
  enum class Top { None, Object, Array };

  bool refuse() {
    refused = true;
    return false;
  }

  // A scalar: refused at the top, as an element of the list, or as the "repos" value.
  bool scalar() {
    if (depth_ == 0)
      return refuse();
    if (collecting_ && depth_ == 2)
      return refuse();
    if (depth_ == 1 && (expecting_repos_ || top_ == Top::Array))
      return refuse();
    return true;
  }

  // A container starting one level inside the top value; false refuses it.
  bool value_at_depth_one_is_container(bool is_array) {
    // For `[["a","b"]]` the inner array bumps `elements_` to 1 and starts collecting, so "a" and
    // "b" are taken; `[["a"],["b"]]` is refused at the second inner array, where `elements_`
    // becomes 2.
    if (collecting_ && depth_ == 2)
      return false;  // a list element that is not a string
    if (depth_ != 1)
      return true;
    if (top_ == Top::Object) {
      if (!expecting_repos_)
        return true;
      expecting_repos_ = false;
      if (!is_array)
        return false;
    } else {
      if (++elements_ > 1 || !is_array)
        return false;
    }
    collecting_ = true;
    return true;
  }

  Top top_ = Top::None;
  int depth_ = 0;
  bool seen_repos_ = false;
  bool expecting_repos_ = false;
  bool collecting_ = false;
  // Containers directly inside a top-level array; only one is accepted.
  int elements_ = 0;
};

// No sane roots file comes near this; it only keeps a huge file out of memory.
constexpr std::uint64_t MAX_ROOTS_FILE_BYTES = 64ull << 20;

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::vector<std::string> read_roots_file(const std::string& path) {
  auto read = os::read_file_bounded(path, MAX_ROOTS_FILE_BYTES);
  // Any outcome of the bounded read but Ok gives the empty list.
  if (!read || read->outcome != os::BoundedRead::Outcome::Ok)
    return {};
  const std::string& bytes = read->bytes;
  if (!support::is_valid_utf8(bytes))
    return {};
  // The JSON reader skips a leading byte-order mark on its own; here it is no white space.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return {};
  // No number's value is read, so one beyond the range of a double does not stop the reader.
  const std::string text = support::zero_numbers(bytes);
  RootsReader reader;
  bool ok = false;
  try {
    // Strict, so the whole text must be one value; comments are not allowed.
    ok =
        nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  // Both are needed: the parser's answer and the reader's own refusal.
  if (ok && !reader.refused)
    return std::move(reader.repos);
  return {};
}

// For {"a"} the text is `{`, `  "repos": [`, `    "a"`, `  ]`, `}` on five lines; for no entries
// it is `{`, `  "repos": []`, `}`. One entry that is not UTF-8 fails the whole text.
Result<std::string> roots_file_text(const std::vector<std::string>& repos) {
  std::string text = "{\n  \"repos\": [";
  for (std::size_t i = 0; i < repos.size(); ++i) {
    if (!support::is_valid_utf8(repos[i]))
      return fail("path contains invalid UTF-8 characters");
    text += i == 0 ? "\n" : ",\n";
    text += "    ";
    append_json_string(text, repos[i]);
  }
  if (!repos.empty())
    text += "\n  ]";
  else
    text += "]";
  text += "\n}";
  return text;
}

namespace {

constexpr std::string_view CANNOT_SAVE = "No se pudo guardar la configuración: ";

Result<void> make_parent(const std::string& path) {
  // A path with no parent, or an empty one, needs no folder made.
  if (auto parent = parent_path(path); parent && !parent->empty()) {
    if (auto made = os::create_directories(*parent); !made) {
      return fail("No se pudo crear " + display_path(*parent) + ": " + made.error().text);
    }
  }
  return {};
}

}  // namespace

Result<void> write_roots_file(const std::string& path, const std::vector<std::string>& repos) {
  if (auto made = make_parent(path); !made)
    return made;
  // The text is built before anything on disk changes, so an invalid entry leaves the file as it
  // was.
  auto text = roots_file_text(repos);
  if (!text)
    return fail(text.error());
  // A roots file kept elsewhere (a dotfiles folder) and linked here stays linked.
  auto destination = os::link_destination(path);
  if (!destination)
    return fail(std::string(CANNOT_SAVE) + destination.error().text);
  // Replaced in one step, so a crash mid-write can never empty the list of added folders.
  if (auto written = os::replace_file(*destination, *text); !written) {
    return fail(std::string(CANNOT_SAVE) + written.error().error.text);
  }
  return {};
}

Result<os::FileLock> lock_roots_file(const std::string& path) {
  if (auto made = make_parent(path); !made)
    return fail(made.error());
  // The lock is on a separate file, so the roots file itself can be replaced while the lock is
  // held.
  auto lock = os::lock_file(path + ".lock");
  if (!lock)
    return fail(std::string(CANNOT_SAVE) + lock.error().text);
  return std::move(*lock);
}

RootInfo root_info(const SkillRoot& root) {
  // `exists` is checked at this moment through `os::is_directory`.
  return RootInfo{display_path(root.path), root.is_repo ? RootKind::Repo : RootKind::Global,
                  root.builtin, os::is_directory(root.path)};
}

Json write_root_info(const RootInfo& info) {
  Json out = Json::object();
  out["path"] = info.path;
  out["kind"] = info.kind == RootKind::Repo ? "repo" : "global";
  out["builtin"] = info.builtin;
  out["exists"] = info.exists;
  return out;
}

}  // namespace vantle::skills
