#include "skills/packages.hpp"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/listing.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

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

// Finds where the JSON reader stops at a number beyond the range of a double: valid JSON
// that the reader refuses.
class NumberOverflow : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::pair<std::size_t, std::size_t>> at;  // offset and length

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    // Each retry shortens the text, so the retries end.
    if (error.id == 406 && token.size() > 1 && position >= token.size())
      at = {position - token.size(), token.size()};
    return false;
  }
};

// The document of one package.json, or nothing when it cannot be read or parsed.
std::optional<nlohmann::json> read_package_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text)
    return std::nullopt;
  // The JSON reader would skip a byte-order mark on its own; a document that starts with
  // one is not JSON.
  if (text->text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  std::string json = std::move(text->text);
  for (;;) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_discarded())
      return doc;
    // A huge number stands where no name or version is read (those are strings): put a 0
    // in its place and read again, so that the rest of the file still counts.
    NumberOverflow overflow;
    try {
      nlohmann::json::sax_parse(json, &overflow, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!overflow.at)
      return std::nullopt;
    json[overflow.at->first] = '0';
    json.erase(overflow.at->first + 1, overflow.at->second - 1);
  }
}

void add_packages(const nlohmann::json& doc, std::map<std::string, std::string>& versions) {
  if (!doc.is_object())
    return;
  const auto name = doc.find("name");
  const auto version = doc.find("version");
  if (name != doc.end() && version != doc.end() && name->is_string() && version->is_string()) {
    versions.try_emplace(name->get<std::string>(), version->get<std::string>());
  }
  for (const char* member : {"dependencies", "devDependencies"}) {
    const auto deps = doc.find(member);
    if (deps == doc.end() || !deps->is_object())
      continue;
    for (const auto& [dep, value] : deps->items()) {
      if (value.is_string())
        versions.try_emplace(dep, value.get<std::string>());
    }
  }
}

}  // namespace

Result<Json> skills_repo_packages(const SkillsState& state, std::string_view path) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  std::map<std::string, std::string> versions;
  if (auto repo = find_repo_root(resolved->real)) {
    for (const auto& file : candidate_files(*repo)) {
      if (auto doc = read_package_file(file))
        add_packages(*doc, versions);
    }
  }
  Json out = Json::object();
  for (auto& [name, version] : versions)
    out[name] = version;
  return out;
}

}  // namespace vantle::skills
