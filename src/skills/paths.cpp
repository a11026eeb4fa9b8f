/*
 * Splits byte-string paths into components and rebuilds them, so paths are compared and walked by
 * component rather than as text; parent_path and file_name both work on path_components, while
 * join_path only concatenates.
 */
#include "skills/paths.hpp"

#include "support/text.hpp"

namespace vantle::skills {

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (path.starts_with('/')) {
    out.emplace_back("/");
    pos = 1;
  }
  // The loop also runs when pos equals the size, visiting a final empty piece that is then
  // dropped: "a//b/" yields ["a", "b"].
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos)
      end = path.size();
    const auto name = path.substr(pos, end - pos);
    // A leading "." of a relative path stays, as the current folder it names.
    const bool leading_dot = name == "." && out.empty() && pos == 0;
    if (!name.empty() && (name != "." || leading_dot))
      out.emplace_back(name);
    pos = end + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (c == "/") {
      // A root component restarts the output, so ["/", "a"] gives "/a" with one separator.
      out.clear();
      out.push_back('/');
      continue;
    }
    if (!out.empty() && !out.ends_with('/'))
      out += '/';
    out += c;
  }
  return out;
}

std::string join_path(std::string_view left, std::string_view right) {
  std::string out(left);
  if (!out.empty() && !out.ends_with('/'))
    out += '/';
  out += right;
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  auto components = path_components(path);
  if (components.empty() || (components.size() == 1 && components[0] == "/"))
    return std::nullopt;
  // For a single relative name such as "a" this leaves no components and the result is the empty
  // string, not nothing; "/a" gives "/".
  components.pop_back();
  return join_components(components);
}

std::optional<std::string> file_name(std::string_view path) {
  const auto components = path_components(path);
  if (components.empty())
    return std::nullopt;
  const auto& last = components.back();
  if (last == "/" || last == ".." || last == ".")
    return std::nullopt;
  return last;
}

bool is_absolute_path(std::string_view path) {
  return path.starts_with('/');
}

std::string display_path(std::string_view path) {
  return support::lossy_utf8(path);
}

}  // namespace vantle::skills
