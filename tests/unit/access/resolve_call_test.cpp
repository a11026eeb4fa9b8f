#include "access/authority.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"

namespace vantle::access {
namespace {

AccessAuthority real_authority() {
  auto resolved = build_resolved_access();
  EXPECT_TRUE(resolved) << resolved.error();
  return AccessAuthority(build_access_manifests(), std::move(*resolved));
}

const std::string HOST = build::PRODUCTION_HOST;

CallerPage page(const std::string& url) {
  auto parsed = support::Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return *parsed;
}

bool admitted(const AccessAuthority& a, std::string_view command, std::string_view window,
              const CallerPage& caller, std::string_view webview = "main") {
  return a.resolve_call(command, window, webview, caller).has_value();
}

TEST(ResolveCall, AdmitsTheProductionPageInTheMainWindow) {
  const auto authority = real_authority();
  auto rules =
      authority.resolve_call("skills_list", "main", "main", page("https://" + HOST + "/dashboard"));
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_FALSE((*rules)[0].scope_ref);
  const auto* remote = std::get_if<RemotePage>(&(*rules)[0].origin);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->pattern.source_text(), build::APP_ORIGIN);
  for (auto command : SKILLS_COMMANDS) {
    EXPECT_TRUE(admitted(authority, command, "main", page("https://" + HOST + "/dashboard")))
        << command;
  }
}

TEST(ResolveCall, AnyPageOfTheOriginOnTheDefaultPort) {
  const auto authority = real_authority();
  struct Case {
    std::string url;
    bool admit;
  } cases[] = {
      {"https://" + HOST + "/", true},
      {"https://" + HOST, true},
      {"https://" + HOST + "/skills/edit?path=a#top", true},
      {"https://" + HOST + ":443/dashboard", true},
      {"https://user:pw@" + HOST + "/", true},
      {"HTTPS://" + HOST + "/dashboard", true},  // the parser lower-cases scheme and host
      {"https://" + HOST + ":8443/dashboard", false},
      {"https://" + HOST + ":80/dashboard", false},
      {"http://" + HOST + "/dashboard", false},
      {"wss://" + HOST + "/", false},
      {"https://sub." + HOST + "/dashboard", false},
      {"https://evil" + HOST + "/dashboard", false},
      {"https://" + HOST + ".evil.example/dashboard", false},
      {"https://" + HOST.substr(HOST.find('.') + 1) + "/dashboard", false},  // the parent
      {"vantle://vantle.localhost/index.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admitted(authority, "skills_save", "main", page(c.url)), c.admit) << c.url;
  }
}

TEST(ResolveCall, TheLocalLoaderPageIsRefusedEvenInMain) {
  const auto authority = real_authority();
  for (auto command : SKILLS_COMMANDS) {
    EXPECT_FALSE(admitted(authority, command, "main", LocalPage{})) << command;
  }
}

TEST(ResolveCall, OnlyTheWindowLabelMainExactly) {
  const auto authority = real_authority();
  const auto production = page("https://" + HOST + "/dashboard");
  for (const char* window : {"Main", "MAIN", "main2", "mai", "", " main", "main "}) {
    EXPECT_FALSE(admitted(authority, "skills_read", window, production)) << '"' << window << '"';
  }
  // The web view's own label does not stand in for the window's.
  EXPECT_FALSE(admitted(authority, "skills_read", "other", production, "main"));
  EXPECT_TRUE(admitted(authority, "skills_read", "main", production, "anything"));
}

TEST(ResolveCall, CommandNamesMustMatchByteForByte) {
  const auto authority = real_authority();
  const auto production = page("https://" + HOST + "/dashboard");
  for (const char* command :
       {"Skills_list", "SKILLS_LIST", "skills-list", "skills_list ", "skills_lis", "skills_listx",
        "allow-skills-list", "skills_", "", "plugin:window|close"}) {
    EXPECT_FALSE(admitted(authority, command, "main", production)) << '"' << command << '"';
  }
}

TEST(ResolveCall, NoCommandOfTheShellsManifestsIsAdmitted) {
  const auto authority = real_authority();
  const CallerPage callers[] = {page("https://" + HOST + "/dashboard"), LocalPage{}};
  for (const auto& [key, manifest] : authority.manifests()) {
    if (key == APP_MANIFEST_KEY)
      continue;
    for (const auto& [id, permission] : manifest.permissions) {
      for (const auto& command : permission.commands.allow) {
        for (const auto& caller : callers) {
          EXPECT_FALSE(admitted(authority, command, "main", caller)) << key << " " << command;
          // The shell's page scripts call them as "plugin:<component>|<command>".
          EXPECT_FALSE(admitted(authority, "plugin:" + key + "|" + command, "main", caller));
        }
      }
    }
  }
}

TEST(ResolveCall, DeniesNothingAndHoldsNoScopes) {
  const auto authority = real_authority();
  const auto& r = authority.resolved();
  EXPECT_TRUE(r.has_app_manifest);
  EXPECT_TRUE(r.denials.empty());
  EXPECT_TRUE(r.scope_store.empty());
  EXPECT_TRUE(r.shared_scopes.empty());
  ASSERT_EQ(r.command_rules.size(), 9u);
  auto it = r.command_rules.begin();
  for (auto command : SKILLS_COMMANDS) {
    EXPECT_EQ(it->first, command);
    ASSERT_EQ(it->second.size(), 1u);
    const AccessRule& rule = it->second[0];
    ASSERT_EQ(rule.window_labels.size(), 1u);
    EXPECT_EQ(rule.window_labels[0].source_text(), "main");
    EXPECT_TRUE(rule.webview_labels.empty());
    EXPECT_FALSE(rule.scope_ref);
    ++it;
  }
}

// A hand-made policy shows the parts of the decision that the built-in rules leave unused.
TEST(ResolveCall, DenialsAndLocalRulesDecideByOrigin) {
  auto local_rule = [] {
    return AccessRule{LocalPage{}, {*LabelPattern::compile("main")}, {}, std::nullopt};
  };
  auto remote_rule = [](const char* origin, const char* webview) {
    return AccessRule{
        RemotePage{*RemoteOriginPattern::parse(origin)}, {}, {*LabelPattern::compile(webview)}, 7};
  };
  ResolvedAccess r;
  r.has_app_manifest = true;
  r.command_rules["local_only"].push_back(local_rule());
  r.command_rules["two"].push_back(remote_rule("https://a.example", "view*"));
  r.command_rules["two"].push_back(remote_rule("https://*.example", "view1"));
  r.command_rules["denied"].push_back(remote_rule("https://a.example", "*"));
  r.denials["denied"].push_back(remote_rule("https://a.example", "nothing"));
  AccessAuthority authority(ManifestMap{}, std::move(r));

  EXPECT_TRUE(admitted(authority, "local_only", "main", LocalPage{}));
  EXPECT_FALSE(admitted(authority, "local_only", "main", page("https://a.example/")));

  // Both rules match: they come back in list order with their scope.
  auto both = authority.resolve_call("two", "x", "view1", page("https://a.example/"));
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(std::get<RemotePage>((*both)[0].origin).pattern.source_text(), "https://a.example");
  EXPECT_EQ((*both)[1].scope_ref, 7u);
  auto one = authority.resolve_call("two", "x", "view2", page("https://a.example/"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_FALSE(admitted(authority, "two", "x", LocalPage{}, "view1"));

  // A denial needs only the origin; labels play no part.
  EXPECT_FALSE(admitted(authority, "denied", "main", page("https://a.example/"), "any"));
}

}  // namespace
}  // namespace vantle::access
