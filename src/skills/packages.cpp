#include "skills/packages.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/listing.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"
#include "support/json_text.hpp"

namespace vantle::skills {
namespace {

std::vector<std::string> candidate_files(const std::string& repo) {
  std::vector<std::string> files{join_path(repo, "package.json")};
  for (const char* group : {"apps", "packages"}) {
    for (const auto& dir : list_subdirs(join_path(repo, group))) {
      files.push_back(join_path(dir, "package.json"));
    }
  }
  return files;
}

// One name as a package.json gives it. `group` numbers the object it stands in, in the
// order the objects count; `valued` is false when its value is not a string. Only the first
// of a name in a group counts, and a group gives nothing for a name whose first value there
// is not a string.
struct Entry {
  std::string name;
  std::string version;
  std::size_t group = 0;
  bool valued = true;
};
using Entries = std::vector<Entry>;

// The members of a package.json that count, read as events in one pass: no value is built.
// Every member of the dependency objects is kept as it comes; which of a repeated key counts
// is judged with the answer's names.
class PackageReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> name;     // when the first "name" is a string
  std::optional<std::string> version;  // likewise for "version"
  Entries dependencies;                // the members of the first "dependencies"
  Entries dev_dependencies;            // and of the first "devDependencies"

  bool null() override { return value(Kind::Other); }
  bool boolean(bool) override { return value(Kind::Other); }
  bool number_integer(number_integer_t) override { return value(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool binary(binary_t&) override { return value(Kind::Other); }
  bool string(string_t& text) override { return value(Kind::String, &text); }
  bool start_object(std::size_t) override {
    value(Kind::Object);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(Kind::Other);
    ++depth_;
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool key(string_t& text) override {
    if (depth_ == 1 && top_is_object_) {
      member_ = Member::None;
      for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
        if (text == MEMBERS[i] && !seen_[i]) {
          seen_[i] = true;
          member_ = static_cast<Member>(i);
        }
      }
    } else if (depth_ == 2 && filling_ != nullptr) {
      dependency_ = std::move(text);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { String, Object, Other };
  // In the order of MEMBERS.
  enum class Member { Name, Version, Dependencies, DevDependencies, None };
  static constexpr std::array<std::string_view, 4> MEMBERS = {"name", "version", "dependencies",
                                                              "devDependencies"};

  // A value starts at the present depth.
  bool value(Kind kind, string_t* text = nullptr) {
    if (depth_ == 0) {
      top_is_object_ = kind == Kind::Object;
    } else if (depth_ == 1 && top_is_object_) {
      const Member member = std::exchange(member_, Member::None);
      if (kind == Kind::String && member == Member::Name)
        name = std::move(*text);
      else if (kind == Kind::String && member == Member::Version)
        version = std::move(*text);
      else if (kind == Kind::Object && member == Member::Dependencies)
        filling_ = &dependencies;
      else if (kind == Kind::Object && member == Member::DevDependencies)
        filling_ = &dev_dependencies;
    } else if (depth_ == 2 && filling_ != nullptr) {
      const bool valued = kind == Kind::String;
      filling_->push_back(
          Entry{std::move(dependency_), valued ? std::move(*text) : std::string(), 0, valued});
    }
    return true;
  }

  bool end() {
    if (--depth_ == 1)
      filling_ = nullptr;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::array<bool, 4> seen_{};
  Member member_ = Member::None;  // the member of the top object whose value comes next
  Entries* filling_ = nullptr;    // the list the object now read at depth 2 fills
  std::string dependency_;        // the key whose value comes next
};

// Appends what one package.json declares, its own name and each dependency object a group
// of its own from `next_group` on; nothing when the file cannot be read or is not JSON.
void read_package_file(const std::string& path, Entries& found, std::size_t& next_group) {
  auto text = read_text_file(path);
  if (!text)
    return;
  // The JSON reader would skip a byte-order mark on its own; a document that starts with
  // one is not JSON.
  if (text->text.starts_with("\xEF\xBB\xBF"))
    return;
  // No number's value is read, so one beyond the range of a double does not stop the reader.
  const std::string json = support::zero_numbers(text->text);
  PackageReader reader;
  try {
    if (!nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true,
                                   false)) {
      return;
    }
  } catch (const std::exception&) {
    return;
  }
  // The lists are moved whole, not entry by entry; the groups keep the order that counts.
  const std::size_t own = next_group, dependencies = own + 1, dev_dependencies = own + 2;
  next_group += 3;
  for (auto& entry : reader.dependencies)
    entry.group = dependencies;
  for (auto& entry : reader.dev_dependencies)
    entry.group = dev_dependencies;
  if (reader.name && reader.version)
    reader.dependencies.push_back(
        Entry{std::move(*reader.name), std::move(*reader.version), own, true});
  for (auto* entries : {&reader.dependencies, &reader.dev_dependencies}) {
    if (found.empty())
      found = std::move(*entries);
    else
      found.insert(found.end(), std::make_move_iterator(entries->begin()),
                   std::make_move_iterator(entries->end()));
  }
}

}  // namespace

Result<Json> skills_repo_packages(const SkillsState& state, std::string_view path) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  Entries found;
  std::size_t groups = 0;
  const auto repo = find_repo_root(resolved->real);
  const auto base = repo ? canonicalize_existing(*repo) : fail("no repository");
  if (base) {
    for (const auto& file : candidate_files(*repo)) {
      // A link may lead out of the repository; only files that really lie inside it count.
      const auto real = canonicalize_existing(file);
      if (real && path_starts_with(*real, *base))
        read_package_file(*real, found, groups);
    }
  }
  // The places sorted by name, each name's in the order they count; the answer is then
  // appended name after name, with no search for any.
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int c = found[a].name.compare(found[b].name); c != 0)
      return c < 0;
    return found[a].group != found[b].group ? found[a].group < found[b].group : a < b;
  });
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(found.size());
  for (std::size_t run = 0; run < order.size();) {
    const std::string& name = found[order[run]].name;
    std::size_t end = run + 1;
    while (end < order.size() && found[order[end]].name == name)
      ++end;
    // The first group whose first entry of the name has a string value gives it.
    Entry* winner = nullptr;
    std::optional<std::size_t> group;
    for (std::size_t i = run; i < end && winner == nullptr; ++i) {
      Entry& entry = found[order[i]];
      if (entry.group == group)
        continue;
      group = entry.group;
      if (entry.valued)
        winner = &entry;
    }
    if (winner != nullptr)
      members.emplace_back(std::move(winner->name), std::move(winner->version));
    run = end;
  }
  return out;
}

}  // namespace vantle::skills
