/*
 * Checks that build_app_context turns a page table and an icon source into a complete context:
 * configuration, package details, its own copy of the assets, a window icon and access rules. Each
 * test builds a fresh context, usually from builtin_page_table() with the default icon source, and
 * reads fields off the returned Result. The tests show that a failing icon source or an empty page
 * table does not fail the context. They only leave the icon or the page lookup empty. The origin
 * test checks the build settings against each other without building a context.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "build_config.hpp"
#include "start_url.hpp"
#include "context/builtin_icon.hpp"
#include "support/url.hpp"

namespace vantle::context {
namespace {

// Reports zero for both icon sides and fails every load, so build_app_context has to carry on with
// no window icon.
class NoIconSource : public IconSource {
 public:
  std::int32_t large_icon_width() override { return 0; }
  std::int32_t large_icon_height() override { return 0; }
  // Sides that are not positive fall back to 32 before this is called. The failure must leave the
  // context's window_icon empty and still let the context build.
  Result<std::unique_ptr<LoadedIcon>> load_app_icon(std::uint32_t, std::uint32_t) override {
    return fail("no icon group");
  }
};

TEST(AppContext, HoldsTheBuiltInConfiguration) {
  auto ctx = build_app_context(builtin_page_table());
  // Stops before any field is read from a failed Result, and prints the error text when it fails.
  ASSERT_TRUE(ctx) << ctx.error();
  const AppConfig& c = ctx->config;
  EXPECT_EQ(c.display_name, "Vantle");
  EXPECT_EQ(c.executable_name, "vantle");
  EXPECT_EQ(c.version, "0.5.0");
  // Compared with the build setting rather than a literal, so this check holds for whatever
  // identifier the build defines.
  EXPECT_EQ(c.app_identifier, build::APP_IDENTIFIER);
  EXPECT_EQ(c.page_folder, std::filesystem::path("../web"));
  // Empty windows and unset optionals mean the built-in configuration declares no shell windows,
  // dev URL, content policy or tray icon.
  EXPECT_TRUE(c.shell.windows.empty());
  EXPECT_FALSE(c.shell.dev_url);
  EXPECT_FALSE(c.shell.content_security_policy);
  EXPECT_FALSE(c.shell.tray_icon);
  EXPECT_TRUE(c.plugin_settings.empty());
  // Vector equality compares element by element, so the order of the icon files matters as well as
  // their names.
  EXPECT_EQ(
      c.packaging.icon_files,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.packaging.linux_package_release, "1");
  EXPECT_EQ(c.packaging.macos_minimum_version, "10.13");
  // Only the disk image window position is unset. Its size and both icon positions carry values.
  EXPECT_FALSE(c.packaging.macos_disk_image.window_position);
  EXPECT_EQ(c.packaging.macos_disk_image.window_size.width, 660u);
  EXPECT_EQ(c.packaging.macos_disk_image.window_size.height, 400u);
  EXPECT_EQ(c.packaging.macos_disk_image.app_position.x, 180u);
  EXPECT_EQ(c.packaging.macos_disk_image.applications_position.x, 480u);
  EXPECT_EQ(c.packaging.macos_disk_image.applications_position.y, 170u);
  EXPECT_EQ(c.packaging.ios_minimum_version, "15.0");
  EXPECT_EQ(c.packaging.android_minimum_sdk, 24u);
}

// The identity comes from the build settings, so these hold for any production host.
TEST(AppContext, OriginIsTheStartAddressesOrigin) {
  const std::string id = build::APP_IDENTIFIER;
  // Exactly two dots, so the identifier splits into three dot-separated parts.
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2) << id;
  // The origin is the https scheme plus the production host, with no port or path.
  EXPECT_EQ(std::string(build::APP_ORIGIN), std::string("https://") + build::PRODUCTION_HOST);
  auto start = support::Url::parse(build::PRODUCTION_URL);
  ASSERT_TRUE(start) << start.error();
  // Parsing the production start URL must give back the same origin, which ties the start address
  // to the origin.
  EXPECT_EQ(start->origin(), build::APP_ORIGIN);
}

TEST(AppContext, HoldsThePackageDetails) {
  auto ctx = build_app_context(builtin_page_table());
  ASSERT_TRUE(ctx);
  const PackageDetails& p = ctx->package;
  EXPECT_EQ(p.name, "Vantle");
  // AppVersion equality covers all five fields, including the empty pre-release and build texts.
  EXPECT_EQ(p.version, (AppVersion{0, 5, 0, "", ""}));
  EXPECT_EQ(p.version.text(), "0.5.0");
  EXPECT_EQ(p.authors, "Tarv");
  EXPECT_EQ(p.description, "Vantle para escritorio");
  EXPECT_EQ(p.package_name, "vantle-desktop");
  // Equal texts, separate values.
  ASSERT_TRUE(ctx->config.display_name);
  EXPECT_EQ(p.name, *ctx->config.display_name);
  // Different data pointers show the package name and the display name are two separate strings
  // with equal text.
  EXPECT_NE(p.name.data(), ctx->config.display_name->data());
}

TEST(AppContext, KeepsItsOwnCopyOfThePageTable) {
  auto description = std::make_unique<EmbeddedAssetTable>(builtin_page_table());
  auto ctx = build_app_context(*description);
  // The table is destroyed before the context is used, so the page lookup below can only succeed
  // if ctx->assets holds its own copy.
  description.reset();
  ASSERT_TRUE(ctx);
  // A PageProvider over the context's assets inflates the stored page. A non-empty result shows
  // the data is still there after the table is gone.
  auto page = PageProvider(ctx->assets).get_page("/index.html");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->empty());
}

TEST(AppContext, WindowIconFromTheSourceOrNone) {
  auto with_icon = build_app_context(builtin_page_table());
  ASSERT_TRUE(with_icon);
  // The default icon source yields a 32 by 32 image.
  ASSERT_TRUE(with_icon->window_icon);
  EXPECT_EQ(with_icon->window_icon->width, 32u);
  EXPECT_EQ(with_icon->window_icon->height, 32u);

  NoIconSource none;
  auto without = build_app_context(builtin_page_table(), none);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->window_icon);
  // The rest of the context is complete all the same.
  EXPECT_EQ(without->access.resolved().command_rules.size(), 9u);
  EXPECT_EQ(without->access.manifests().size(), 16u);
}

TEST(AppContext, AnEmptyPageTableStillMakesAContext) {
  // A default-constructed table has no entries. The context still builds and only the page lookup
  // comes back empty.
  auto ctx = build_app_context(EmbeddedAssetTable{});
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(PageProvider(ctx->assets).get_page("/index.html"));
}

}  // namespace
}  // namespace vantle::context
