#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle::access {

// The key of the application's own manifest; it sorts before every component's key.
inline constexpr std::string_view APP_MANIFEST_KEY = "__app__";

// The nine commands of the skills workspace, in byte order.
inline constexpr std::string_view SKILLS_COMMANDS[] = {
    "skills_add_root",    "skills_check_paths",   "skills_commit", "skills_list", "skills_read",
    "skills_remove_root", "skills_repo_packages", "skills_roots",  "skills_save",
};

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct AccessPermission {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // positive when present
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// What one component (or the application) declares. Nothing here admits a call: only
// the resolved access rules do.
struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, AccessPermission, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<nlohmann::json> scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-" / "deny-" + the command name with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The application's own manifest and those of the shell's fifteen components.
ManifestMap build_access_manifests();

}  // namespace vantle::access
