#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/authority.hpp"
#include "context/icon_image.hpp"
#include "context/page_table.hpp"
#include "context/version.hpp"
#include "context/window_icon.hpp"
#include "support/result.hpp"

namespace vantle::context {

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window of the macOS disk image, in pixels.
struct DiskImageLayout {
  std::optional<Point> window_position;
  Size window_size;
  Point app_position;
  Point applications_position;
};

// How the packages of the system are made; nothing reads it at run time.
struct PackagingConfig {
  std::vector<std::string> icon_files;
  std::string linux_package_release;
  std::string macos_minimum_version;
  DiskImageLayout macos_disk_image;
  std::string ios_minimum_version;
  std::uint32_t android_minimum_sdk = 0;
};

// The web-view shell's own window, security and build settings. They stay empty: the
// desktop shell builds its one window itself, and there is no development server,
// content-security policy or tray entry.
struct ShellSettings {
  std::vector<std::string> windows;
  std::optional<std::string> dev_url;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> tray_icon;
};

struct AppConfig {
  std::optional<std::string> display_name;
  std::optional<std::string> executable_name;
  std::optional<std::string> version;
  std::string app_identifier;
  ShellSettings shell;
  std::filesystem::path page_folder;
  PackagingConfig packaging;
  // Component name to its settings; empty, so every component runs with its defaults.
  std::map<std::string, nlohmann::json, std::less<>> plugin_settings;
};

struct PackageDetails {
  std::string name;
  AppVersion version;
  // Build-time texts, referred to rather than copied.
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The read-only record that start-up builds once and hands to the web-view shell.
struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  std::optional<IconImage> window_icon;
  PackageDetails package;
  access::AccessAuthority access;
};

// Builds the application context over a copy of `pages`, with the window icon taken
// from `icon_source`. Only a built-in text that does not parse (the package version, an
// access rule's origin or label) fails it; start-up then stops.
Result<AppContext> build_app_context(const EmbeddedAssetTable& pages, IconSource& icon_source);

// The same with the icon group compiled into this program.
Result<AppContext> build_app_context(const EmbeddedAssetTable& pages);

}  // namespace vantle::context
