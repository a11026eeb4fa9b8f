#include "window/init_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "build_config.hpp"
#include "start_url.hpp"
#include "shell/local_pages.hpp"
#include "support/url.hpp"

namespace vantle::window {
namespace {

constexpr std::string_view MARKERS[] = {"/*ORIGINS*/[]", "/*LOCALHOST*/false", "/*START*/\"\"",
                                        "/*DESKTOP*/null"};

policy::NavigationPolicy make_policy(std::optional<std::string> dev_origin = std::nullopt,
                                     bool allow_localhost = false) {
  auto start = support::Url::parse(vantle::build::PRODUCTION_URL);
  EXPECT_TRUE(start.has_value());
  return policy::NavigationPolicy{.start_url = start.value_or(support::Url{}),
                                  .dev_origin = std::move(dev_origin),
                                  .allow_localhost = allow_localhost};
}

// The initial value that the script declares for `name`, as rendered.
std::string declared(const std::string& script, std::string_view name) {
  std::string head = "const " + std::string(name) + " = ";
  auto at = script.find(head);
  if (at == std::string::npos)
    return "<no declaration of " + std::string(name) + ">";
  at += head.size();
  return script.substr(at, script.find(";\n", at) - at);
}

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(InitScriptTemplate, DeclaresEachPlaceholderOnceAndKnowsTheLocalPages) {
  for (auto marker : MARKERS)
    EXPECT_EQ(occurrences(INIT_SCRIPT_TEMPLATE, marker), 1u) << marker;
  // The template recognises the loader page by the shell's own scheme and host.
  EXPECT_NE(INIT_SCRIPT_TEMPLATE.find(in_quotes(std::string(shell::LOCAL_SCHEME) + ":")),
            std::string_view::npos);
  EXPECT_NE(INIT_SCRIPT_TEMPLATE.find(in_quotes(shell::LOCAL_HOST)), std::string_view::npos);
}

TEST(RenderInitScript, ProductionPolicyFillsEveryVariableAndLeavesNoMarker) {
  std::string script = render_init_script(make_policy(), "0.5.0");
  for (auto marker : MARKERS)
    EXPECT_EQ(script.find(marker), std::string::npos) << marker;
  for (auto comment : {"/*ORIGINS*/", "/*LOCALHOST*/", "/*START*/", "/*DESKTOP*/"}) {
    EXPECT_EQ(script.find(comment), std::string::npos) << comment;
  }
  EXPECT_EQ(declared(script, "ORIGINS"), "[" + in_quotes(vantle::build::APP_ORIGIN) + "]");
  EXPECT_EQ(declared(script, "LOCALHOST"), "false");
  EXPECT_EQ(declared(script, "START"), in_quotes(vantle::build::PRODUCTION_URL));
  DesktopInfo info = desktop_info("0.5.0");
  EXPECT_EQ(declared(script, "DESKTOP"),
            R"({"arch":")" + info.arch + R"(","os":")" + info.os + R"(","version":"0.5.0"})");
}

TEST(DesktopInfo, NamesTheBuildPlatform) {
  DesktopInfo info = desktop_info("1.2.3-beta.1+build.5");
  EXPECT_EQ(info.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "x86_64");
#endif
  EXPECT_EQ(info.version, "1.2.3-beta.1+build.5");
}

TEST(RenderInitScript, DevOriginIsAddedOnceAndLocalhostFollowsTheFlag) {
  const std::string app = in_quotes(vantle::build::APP_ORIGIN);
  struct Case {
    std::optional<std::string> dev_origin;
    bool allow_localhost;
    std::string origins;
    std::string localhost;
  } cases[] = {
      {std::nullopt, false, "[" + app + "]", "false"},
      {"http://localhost:5173", true, "[" + app + ",\"http://localhost:5173\"]", "true"},
      {vantle::build::APP_ORIGIN, false, "[" + app + "]", "false"},
  };
  for (const auto& c : cases) {
    std::string script = render_init_script(make_policy(c.dev_origin, c.allow_localhost), "0.5.0");
    EXPECT_EQ(declared(script, "ORIGINS"), c.origins) << c.dev_origin.value_or("<none>");
    EXPECT_EQ(declared(script, "LOCALHOST"), c.localhost) << c.dev_origin.value_or("<none>");
  }
}

TEST(RenderInitScript, ValuesAreWrittenAsJsonAndCannotBreakOutOfTheirLiterals) {
  const std::string app = in_quotes(vantle::build::APP_ORIGIN);
  struct Case {
    const char* name;
    std::optional<std::string> dev_origin;
    std::string version;
    std::string origins;
    std::string desktop_version;
  } cases[] = {
      {"quotes, backslash, line break and a closing tag", "http://a\"b\\c\nd</script>", "0.5.0",
       "[" + app + R"(,"http://a\"b\\c\nd</script>"])", R"("0.5.0")"},
      {"control character and non-ASCII text", "http://\x01\xC3\xA9", "1.0.0-\"x\"\t",
       "[" + app + ",\"http://\\u0001\xC3\xA9\"]", R"("1.0.0-\"x\"\t")"},
      // ORIGINS falls back to an empty list; DESKTOP stays an object with U+FFFD.
      {"bytes that are not UTF-8", "http://\xFF", "0.5.0-\xFF", "[]", "\"0.5.0-\xEF\xBF\xBD\""},
      // A marker inside a value is not expanded again.
      {"marker text inside a value", "http://x/*DESKTOP*/null", "/*START*/\"\"",
       "[" + app + ",\"http://x/*DESKTOP*/null\"]", R"("/*START*/\"\"")"},
  };
  for (const auto& c : cases) {
    std::string script = render_init_script(make_policy(c.dev_origin), c.version);
    EXPECT_EQ(declared(script, "ORIGINS"), c.origins) << c.name;
    std::string desktop = declared(script, "DESKTOP");
    EXPECT_TRUE(desktop.ends_with(",\"version\":" + c.desktop_version + "}"))
        << c.name << ": " << desktop;
    EXPECT_EQ(declared(script, "START"), in_quotes(vantle::build::PRODUCTION_URL)) << c.name;
  }
}

}  // namespace
}  // namespace vantle::window
