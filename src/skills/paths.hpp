#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Paths as byte strings, split into components the Linux way: "/" alone separates, a
// leading "/" is the root component, repeated and trailing "/" and "." components are not
// components, ".." is one. "\" is an ordinary character of a name.
namespace vantle::skills {

std::vector<std::string> path_components(std::string_view path);

// The path rebuilt from components: "/" followed by the names joined with "/".
std::string join_components(const std::vector<std::string>& components);

// Appends one "/" between the parts unless the left part already ends in one.
std::string join_path(std::string_view left, std::string_view right);

// The parent folder; nothing for "/" and for an empty path.
std::optional<std::string> parent_path(std::string_view path);

// The last component when it is a name (not the root, not ".." ).
std::optional<std::string> file_name(std::string_view path);

bool is_absolute_path(std::string_view path);

// Display text of a path: each maximal invalid UTF-8 sequence shown as U+FFFD.
std::string display_path(std::string_view path);

}  // namespace vantle::skills
