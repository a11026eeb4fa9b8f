#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The YAML frontmatter that opens a SKILL.md: the block between a "---" line and the
// next "---" or "..." line, which must be a mapping with a usable name and description.
namespace vantle::skills {

struct Frontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
  // The reason the frontmatter is unusable; absent when it is valid.
  std::optional<std::string> error;
};

// Never fails: a problem with the text is reported in `error`.
Frontmatter parse_frontmatter(std::string_view text);

std::optional<std::string> frontmatter_error(std::string_view text);

using FrontmatterKey = std::pair<std::string_view, std::optional<std::string>>;

// The names whose value is absent, in the given order.
std::vector<std::string> missing_frontmatter_keys(const std::vector<FrontmatterKey>& keys);

}  // namespace vantle::skills
