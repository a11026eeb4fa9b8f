/*
 * Builds the application context once at start-up from fixed texts: a configuration, a copy of the
 * embedded pages, the window icon, package details and the access authority. Only two steps can
 * fail, parsing the version text and resolving the access rules, and each failure returns its
 * message instead of a context.
 */
#include "context/app_context.hpp"

#include "access/manifests.hpp"
#include "access/rules.hpp"
#include "build_config.hpp"
#include "context/builtin_icon.hpp"
#include "context/window_icon.hpp"

namespace vantle::context {
namespace {

constexpr std::string_view DISPLAY_NAME = "Vantle";
constexpr std::string_view EXECUTABLE_NAME = "vantle";
constexpr std::string_view VERSION_TEXT = "0.5.0";
constexpr std::string_view PAGE_FOLDER = "../web";
constexpr std::string_view AUTHORS = "Tarv";
constexpr std::string_view DESCRIPTION = "Vantle para escritorio";
constexpr std::string_view PACKAGE_NAME = "vantle-desktop";

AppConfig build_config() {
  AppConfig config;
  config.display_name = std::string(DISPLAY_NAME);
  config.executable_name = std::string(EXECUTABLE_NAME);
  config.version = std::string(VERSION_TEXT);
  // The identifier is the one value here taken from the build configuration rather than from this
  // file.
  config.app_identifier = build::APP_IDENTIFIER;
  config.shell = ShellSettings{};
  config.page_folder = std::filesystem::path(PAGE_FOLDER);

  PackagingConfig& packaging = config.packaging;
  packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};
  packaging.linux_package_release = "1";
  packaging.macos_minimum_version = "10.13";
  packaging.macos_disk_image = DiskImageLayout{
      .window_position = std::nullopt,
      .window_size = {660, 400},
      .app_position = {180, 170},
      .applications_position = {480, 170},
  };
  packaging.ios_minimum_version = "15.0";
  packaging.android_minimum_sdk = 24;
  config.plugin_settings = {};
  return config;
}

}  // namespace

Result<AppContext> build_app_context(const EmbeddedAssetTable& pages, IconSource& icon_source) {
  AppConfig config = build_config();
  // The pages are copied so that the context owns its asset table apart from the caller's.
  EmbeddedAssetTable assets = pages;
  // The icon is optional, and its absence does not stop the build here.
  std::optional<IconImage> window_icon = load_default_window_icon(icon_source);

  PackageDetails package;
  package.name = std::string(DISPLAY_NAME);
  const std::string version_text(VERSION_TEXT);
  auto version = parse_app_version(version_text);
  if (!version)
    return fail("the package version \"" + version_text + "\": " + version.error());
  package.version = std::move(*version);
  package.authors = AUTHORS;
  package.description = DESCRIPTION;
  package.package_name = PACKAGE_NAME;

  // Manifests are built with no failure check; only the resolved rules can fail, and both move
  // into the authority.
  auto manifests = access::build_access_manifests();
  auto resolved = access::build_resolved_access();
  if (!resolved)
    return fail(resolved.error());
  access::AccessAuthority authority(std::move(manifests), std::move(*resolved));

  return AppContext{
      .config = std::move(config),
      .assets = std::move(assets),
      .window_icon = std::move(window_icon),
      .package = std::move(package),
      .access = std::move(authority),
  };
}

Result<AppContext> build_app_context(const EmbeddedAssetTable& pages) {
  // Uses the compiled-in icon group and a reported large-icon size of 0.
  BuiltinIconSource source;
  return build_app_context(pages, source);
}

}  // namespace vantle::context
