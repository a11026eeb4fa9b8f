/*
 * Tests the bridge checks that decide whether a call from a web page reaches a command handler.
 * judge_call runs against the access rules built from the builtin page table. It is given the
 * sender's document address and the address committed in the window's main frame. attribute_call
 * sorts a caller into a local page or a web Url, and parse_bridge_request reads the JSON message,
 * refusing malformed or too deeply nested ones. The refusal texts are pinned word for word.
 */
#include "shell/bridge_judge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "context/app_context.hpp"
#include "context/page_table.hpp"

namespace {

using vantle::shell::attribute_call;
using vantle::shell::parse_bridge_request;

// The application origin as the build defines it; the cases append paths to it.
const std::string APP = vantle::build::APP_ORIGIN;
// The shell's own loader page, under its vantle scheme.
const std::string LOADER = "vantle://vantle.localhost/index.html";

// The real access rules of this build.
const vantle::access::AccessAuthority& real_access() {
  // Built once on first use and kept for the whole test process; the build result is dereferenced
  // on the assumption that it succeeded.
  static const auto context = [] {
    auto built = vantle::context::build_app_context(vantle::context::builtin_page_table());
    return std::make_unique<vantle::context::AppContext>(std::move(*built));
  }();
  return context->access;
}

// Whether a call of `command` from the document at `document`, with `committed` in the main
// frame of the window `window`, reaches the command handler.
bool admitted(const std::string& command, const std::string& document, const std::string& committed,
              const std::string& window = "main") {
  // The same window label is passed as both window arguments, and admission is read from whether
  // judge_call returns a value.
  return vantle::shell::judge_call(real_access(), command, window, window, document, committed)
      .has_value();
}

// Only in the rows where the command has a rule, the window is main, and both the document and the
// committed address are application pages on the default port is the call admitted.
TEST(BridgeJudge, OnlyTheApplicationInMainMayCall) {
  struct Case {
    const char* name;
    std::string command, document, committed, window;
    bool admitted;
  };
  const std::vector<Case> cases{
      {"application page in main", "skills_roots", APP + "/dashboard", APP + "/dashboard", "main",
       true},
      {"after a same-document URL change", "skills_list", APP + "/skills?x=1", APP + "/dashboard",
       "main", true},
      {"another window", "skills_roots", APP + "/dashboard", APP + "/dashboard", "other", false},
      {"a command of no rule", "plugin:opener|open_url", APP + "/dashboard", APP + "/dashboard",
       "main", false},
      {"near-miss name", "Skills_roots", APP + "/dashboard", APP + "/dashboard", "main", false},
      {"the loader page", "skills_roots", LOADER, LOADER, "main", false},
      {"a remote page on the local host", "skills_roots", "http://vantle.localhost/x",
       "http://vantle.localhost/x", "main", false},
      {"another origin", "skills_roots", "https://github.com/login", "https://github.com/login",
       "main", false},
      {"the application on another port", "skills_roots", APP + ":8443/dashboard",
       APP + ":8443/dashboard", "main", false},
      // A load that started but has not committed leaves the sender's document to decide
      // (the rows above); once the next document committed, a late message is refused.
      {"earlier application document after an outside commit", "skills_roots", APP + "/dashboard",
       "https://github.com/login", "main", false},
      {"outside document claiming to be sent after the app committed", "skills_roots",
       "https://github.com/login", APP + "/dashboard", "main", false},
      {"nothing committed yet", "skills_roots", APP + "/dashboard", "", "main", false},
      {"unparsable document address", "skills_roots", "::", APP + "/dashboard", "main", false},
  };
  for (const auto& c : cases) {
    // The row's name tags any failing expectation.
    EXPECT_EQ(admitted(c.command, c.document, c.committed, c.window), c.admitted) << c.name;
  }
}

TEST(BridgeJudge, TheLoaderPageIsALocalCaller) {
  // For the loader page, the document and committed addresses are both LOADER.
  auto caller = attribute_call(LOADER, LOADER);
  ASSERT_TRUE(caller);
  EXPECT_TRUE(std::holds_alternative<vantle::access::LocalPage>(*caller));
  // Only the local scheme on the local host is the shell's own page.
  auto remote =
      attribute_call("http://vantle.localhost/index.html", "http://vantle.localhost/index.html");
  ASSERT_TRUE(remote);
  // The same host under http comes back as a web Url, not a LocalPage.
  ASSERT_TRUE(std::holds_alternative<vantle::support::Url>(*remote));
  EXPECT_EQ(std::get<vantle::support::Url>(*remote).host(), "vantle.localhost");
}

TEST(BridgeJudge, ReadsOnlyWellFormedMessages) {
  // A well-formed call gives back its document URL, command and args.
  auto request = parse_bridge_request(
      R"({"url":"https://a.b/","command":"skills_read","args":{"path":"/x"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->document_url, "https://a.b/");
  EXPECT_EQ(request->command, "skills_read");
  EXPECT_EQ(request->args, nlohmann::json({{"path", "/x"}}));

  auto no_args = parse_bridge_request(R"({"url":"https://a.b/","command":"skills_list"})");
  ASSERT_TRUE(no_args);
  // A missing args field reads as an empty object.
  EXPECT_EQ(no_args->args, nlohmann::json::object());

  // Refused here: empty text, a non-object top level, invalid JSON, a missing url or command, and
  // a url or command that is not a string.
  for (const char* bad :
       {"", "[]", "not json", R"({"command":"skills_list"})", R"({"url":"x"})",
        R"({"url":1,"command":"skills_list"})", R"({"url":"x","command":["skills_list"]})"}) {
    EXPECT_FALSE(parse_bridge_request(bad)) << bad;
  }
}

// A call whose "args" holds `levels` nested arrays: the message itself is two levels more.
std::string call_with_nested_args(std::size_t levels) {
  // E.g. levels 2 gives {"url":…,"args":{"a":[[]]}}: the message object, the args object and two
  // arrays make 4 levels.
  return R"({"url":"https://a.b/","command":"skills_list","args":{"a":)" +
         std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(BridgeJudge, DeeplyNestedMessagesAreRefusedWhole) {
  // 2^20, i.e. 1048576 characters.
  constexpr std::size_t MB = 1 << 20;
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  std::string objects;
  // Appends {"a": five characters at a time until there are at least 1 MB, leaving every object
  // open.
  while (objects.size() < MB)
    objects += R"({"a":)";
  // 126 arrays plus the message and args objects make 128 levels, the deepest that is read; 127
  // arrays make 129 and are refused. Brackets inside a string value do not count as nesting, so a
  // message of over 1 MB is still read.
  const Case cases[] = {
      {"128 levels", call_with_nested_args(126), true},
      {"129 levels", call_with_nested_args(127), false},
      {"1 MB of nested arrays", call_with_nested_args(MB / 2), false},
      {"1 MB of nested objects",
       R"({"url":"https://a.b/","command":"skills_list","args":)" + objects, false},
      {"1 MB of unclosed arrays", std::string(MB, '['), false},
      {"brackets inside a string",
       R"({"url":"https://a.b/","command":"skills_list","args":{"a":")" + std::string(MB, '[') +
           R"("}})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused message yields no value at all, rather than a partly read request.
    auto request = parse_bridge_request(c.text);
    EXPECT_EQ(request.has_value(), c.read);
    if (request) {
      EXPECT_EQ(request->command, "skills_list");
      // Every message that is read keeps args as an object.
      EXPECT_TRUE(request->args.is_object());
    }
  }
}

TEST(BridgeJudge, AnswersNameTheCommand) {
  // The command name is embedded as given, so the misspelt skills_lists appears verbatim.
  EXPECT_EQ(vantle::shell::not_allowed_message("skills_list"), "Command skills_list not allowed");
  EXPECT_EQ(vantle::shell::not_found_message("skills_lists"), "Command skills_lists not found");
}

}  // namespace
