#include "skills/packages.hpp"

#include <array>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// The members of a package.json that count, read as events in one pass: no value is built,
// and a key repeated in an object keeps its first value, as a name in the answer does.
class PackageReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  std::optional<std::string> name;     // when the first "name" is a string
  std::optional<std::string> version;  // likewise for "version"
  Pairs dependencies;                  // the string members of the first "dependencies"
  Pairs dev_dependencies;              // and of the first "devDependencies"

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
      dependency_.reset();
      if (seen_dependencies_.insert(text).second)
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
        fill(dependencies);
      else if (kind == Kind::Object && member == Member::DevDependencies)
        fill(dev_dependencies);
    } else if (depth_ == 2 && filling_ != nullptr) {
      auto dependency = std::exchange(dependency_, std::nullopt);
      if (kind == Kind::String && dependency)
        filling_->emplace_back(std::move(*dependency), std::move(*text));
    }
    return true;
  }

  void fill(Pairs& pairs) {
    filling_ = &pairs;
    seen_dependencies_.clear();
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
  Pairs* filling_ = nullptr;      // the list the object now read at depth 2 fills
  std::unordered_set<std::string> seen_dependencies_;
  std::optional<std::string> dependency_;  // the key whose value comes next, when first seen
};

// The package names and versions one package.json gives, in the order they count.
using Found = std::vector<std::pair<std::string, std::string>>;

// What one package.json declares, or nothing when it cannot be read or is not JSON.
std::optional<Found> read_package_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text)
    return std::nullopt;
  // The JSON reader would skip a byte-order mark on its own; a document that starts with
  // one is not JSON.
  if (text->text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  // No number's value is read, so one beyond the range of a double does not stop the reader.
  const std::string json = support::zero_numbers(text->text);
  PackageReader reader;
  try {
    if (!nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true,
                                   false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  Found found;
  if (reader.name && reader.version)
    found.emplace_back(std::move(*reader.name), std::move(*reader.version));
  for (auto* pairs : {&reader.dependencies, &reader.dev_dependencies}) {
    for (auto& pair : *pairs)
      found.push_back(std::move(pair));
  }
  return found;
}

}  // namespace

Result<Json> skills_repo_packages(const SkillsState& state, std::string_view path) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  std::map<std::string, std::string> versions;
  const auto repo = find_repo_root(resolved->real);
  const auto base = repo ? canonicalize_existing(*repo) : fail("no repository");
  if (base) {
    for (const auto& file : candidate_files(*repo)) {
      // A link may lead out of the repository; only files that really lie inside it count.
      const auto real = canonicalize_existing(file);
      if (!real || !path_starts_with(*real, *base))
        continue;
      if (auto found = read_package_file(*real)) {
        for (auto& [name, version] : *found)
          versions.try_emplace(std::move(name), std::move(version));
      }
    }
  }
  Json out = Json::object();
  for (auto& [name, version] : versions)
    out[name] = version;
  return out;
}

}  // namespace vantle::skills
