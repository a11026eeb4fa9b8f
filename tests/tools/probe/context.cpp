/*
 * Builds the application context from the built-in page table and prints it as one JSON object on
 * standard output. The object holds the configuration and packaging settings and the package
 * fields. It also holds per-manifest permission counts with their total, each command rule with
 * its origin and label patterns, every page with its stored and inflated sizes, and the window
 * icon's size. A failed build prints its error to stderr and returns 1. Absent optional values
 * appear as JSON null, so their keys are still present.
 */
#include <iostream>
#include <string>

#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "probe/probe.hpp"

namespace vantle::probe {
namespace {

// An absent text becomes null rather than leaving its key out of the object.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json point(const context::Point& p) {
  return Json{{"x", p.x}, {"y", p.y}};
}

Json config_json(const context::AppConfig& c) {
  const auto& p = c.packaging;
  // The disk image's window position is optional and prints as null when absent; the other
  // positions and the window size are always present.
  const auto& dmg = p.macos_disk_image;
  return Json{
      {"displayName", optional_text(c.display_name)},
      {"executableName", optional_text(c.executable_name)},
      {"version", optional_text(c.version)},
      {"appIdentifier", c.app_identifier},
      {"pageFolder", c.page_folder.generic_string()},
      {"packaging",
       Json{
           {"iconFiles", p.icon_files},
           {"linuxPackageRelease", p.linux_package_release},
           {"macosMinimumVersion", p.macos_minimum_version},
           {"macosDiskImage",
            Json{{"windowPosition", dmg.window_position ? point(*dmg.window_position) : Json()},
                 {"windowSize",
                  Json{{"width", dmg.window_size.width}, {"height", dmg.window_size.height}}},
                 {"appPosition", point(dmg.app_position)},
                 {"applicationsPosition", point(dmg.applications_position)}}},
           {"iosMinimumVersion", p.ios_minimum_version},
           {"androidMinimumSdk", p.android_minimum_sdk},
       }},
  };
}

// Each pattern is printed as its source text, in list order.
Json labels(const std::vector<access::LabelPattern>& patterns) {
  Json out = Json::array();
  for (const auto& p : patterns)
    out.push_back(p.source_text());
  return out;
}

}  // namespace

// No input: prints the built application context as one JSON object.
int context_main(int, char**) {
  auto ctx = context::build_app_context(context::builtin_page_table());
  if (!ctx) {
    std::cerr << "vantle-probe: " << ctx.error() << '\n';
    return 1;
  }
  Json out;
  out["config"] = config_json(ctx->config);
  const auto& pkg = ctx->package;
  out["package"] = Json{{"name", pkg.name},
                        {"version", pkg.version.text()},
                        {"authors", pkg.authors},
                        {"description", pkg.description},
                        {"packageName", pkg.package_name}};

  Json manifests = Json::array();
  std::size_t total = 0;
  // total sums the permissions over all manifests; defaultGroup is null for a manifest without a
  // default group.
  for (const auto& [key, m] : ctx->access.manifests()) {
    manifests.push_back(Json{
        {"key", key},
        {"permissions", m.permissions.size()},
        {"defaultGroup", m.default_group ? Json(m.default_group->permissions.size()) : Json()}});
    total += m.permissions.size();
  }
  out["manifests"] = std::move(manifests);
  out["permissions"] = total;

  Json rules = Json::array();
  for (const auto& [command, list] : ctx->access.resolved().command_rules) {
    for (const auto& rule : list) {
      // get_if returns null for any origin that is not a RemotePage, and such a rule is printed as
      // "local".
      const auto* remote = std::get_if<access::RemotePage>(&rule.origin);
      rules.push_back(Json{{"command", command},
                           {"origin", remote ? Json(remote->pattern.source_text()) : Json("local")},
                           {"windowLabels", labels(rule.window_labels)},
                           {"webviewLabels", labels(rule.webview_labels)}});
    }
  }
  out["rules"] = std::move(rules);

  Json pages = Json::array();
  const context::PageProvider provider(ctx->assets);
  for (const auto& page : provider.list_pages()) {
    // inflated is null when get_page yields no value for a listed path; stored is the size of the
    // page's data as held in the assets.
    auto inflated = provider.get_page(page.path);
    pages.push_back(Json{{"path", page.path},
                         {"stored", page.data.size()},
                         {"inflated", inflated ? Json(inflated->size()) : Json()}});
  }
  out["pages"] = std::move(pages);
  out["windowIcon"] = ctx->window_icon ? Json{{"width", ctx->window_icon->width},
                                              {"height", ctx->window_icon->height}}
                                       : Json();
  // The replace handler substitutes invalid UTF-8 in any text instead of throwing, and an indent
  // of -1 keeps the object on one line.
  std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}

}  // namespace vantle::probe
