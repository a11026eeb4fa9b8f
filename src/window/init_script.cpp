#include "window/init_script.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "policy/url_policy.hpp"

namespace vantle::window {
namespace {

// The page sees the platform this binary was compiled for, not the one it happens to run on.
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view BUILD_ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view BUILD_ARCH = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view BUILD_ARCH = "x86";
#elif defined(__arm__)
constexpr std::string_view BUILD_ARCH = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view BUILD_ARCH = "riscv64";
#elif defined(__powerpc64__)
constexpr std::string_view BUILD_ARCH = "powerpc64";
#elif defined(__s390x__)
constexpr std::string_view BUILD_ARCH = "s390x";
#elif defined(__loongarch64)
constexpr std::string_view BUILD_ARCH = "loongarch64";
#else
#error "Name this processor architecture for the desktop description"
#endif

#if defined(__linux__)
constexpr std::string_view BUILD_OS = "linux";
#elif defined(_WIN32)
constexpr std::string_view BUILD_OS = "windows";
#else
#error "Name this operating system for the desktop description"
#endif

constexpr std::string_view ORIGINS_MARKER = "/*ORIGINS*/[]";
constexpr std::string_view LOCALHOST_MARKER = "/*LOCALHOST*/false";
constexpr std::string_view START_MARKER = "/*START*/\"\"";
constexpr std::string_view DESKTOP_MARKER = "/*DESKTOP*/null";

struct Replacement {
  std::string_view marker;
  std::string value;
};

// Replaces every marker in one pass over the template. A value is never searched again,
// so a marker-like text inside an origin or the start URL stays as it is and cannot break
// the script.
std::string fill_template(std::string_view text, const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t from = 0;
  while (true) {
    std::size_t at = std::string_view::npos;
    const Replacement* found = nullptr;
    for (const auto& r : replacements) {
      std::size_t pos = text.find(r.marker, from);
      if (pos < at) {
        at = pos;
        found = &r;
      }
    }
    if (found == nullptr)
      break;
    out.append(text.substr(from, at - from));
    out.append(found->value);
    from = at + found->marker.size();
  }
  out.append(text.substr(from));
  return out;
}

// Strict dump: text that is not UTF-8 makes the writer throw, and the caller falls back.
std::string compact(const nlohmann::json& value) {
  return value.dump();
}

std::string origins_text(const policy::NavigationPolicy& policy) {
  try {
    return compact(nlohmann::json(app_origins(policy)));
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

std::string start_text(const policy::NavigationPolicy& policy) {
  try {
    return compact(nlohmann::json(policy.start_url.href()));
  } catch (const nlohmann::json::exception&) {
    return "\"\"";
  }
}

// Always an object: a version text that is not UTF-8 gets U+FFFD for its bad bytes.
std::string desktop_text(const DesktopInfo& info) {
  nlohmann::ordered_json object;
  object["arch"] = info.arch;
  object["os"] = info.os;
  object["version"] = info.version;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

DesktopInfo desktop_info(std::string_view version_text) {
  return DesktopInfo{std::string(BUILD_ARCH), std::string(BUILD_OS), std::string(version_text)};
}

std::vector<std::string> app_origins(const policy::NavigationPolicy& policy) {
  // The same origin text that the navigation policy compares with.
  std::vector<std::string> origins{std::string(policy::APP_ORIGIN)};
  if (policy.dev_origin && std::ranges::find(origins, *policy.dev_origin) == origins.end()) {
    origins.push_back(*policy.dev_origin);
  }
  return origins;
}

std::string render_init_script(const policy::NavigationPolicy& policy,
                               std::string_view version_text) {
  return fill_template(INIT_SCRIPT_TEMPLATE,
                       {
                           {ORIGINS_MARKER, origins_text(policy)},
                           {LOCALHOST_MARKER, policy.allow_localhost ? "true" : "false"},
                           {START_MARKER, start_text(policy)},
                           {DESKTOP_MARKER, desktop_text(desktop_info(version_text))},
                       });
}

}  // namespace vantle::window
