#include "access/manifests.hpp"

#include <gtest/gtest.h>

namespace vantle::access {
namespace {

TEST(Manifests, SixteenInKeyOrderWith415Permissions) {
  const auto manifests = build_access_manifests();
  struct Want {
    const char* key;
    std::size_t permissions;
    std::optional<std::size_t> default_members;
  } want[] = {
      {"__app__", 18, std::nullopt}, {"core", 0, 9},           {"core:app", 32, 8},
      {"core:event", 8, 4},          {"core:image", 10, 5},    {"core:menu", 44, 22},
      {"core:path", 16, 8},          {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4},       {"core:window", 158, 28}, {"dialog", 10, 3},
      {"global-shortcut", 10, 0},    {"notification", 34, 17}, {"opener", 7, 3},
      {"window-state", 6, 3},
  };
  ASSERT_EQ(manifests.size(), std::size(want));
  std::size_t total = 0;
  auto it = manifests.begin();
  for (const auto& w : want) {
    const auto& [key, m] = *it++;
    EXPECT_EQ(key, w.key);
    EXPECT_EQ(m.permissions.size(), w.permissions) << key;
    ASSERT_EQ(m.default_group.has_value(), w.default_members.has_value()) << key;
    if (m.default_group) {
      EXPECT_EQ(m.default_group->identifier, "default");
      EXPECT_EQ(m.default_group->description, "");
      EXPECT_EQ(m.default_group->permissions.size(), *w.default_members) << key;
    }
    EXPECT_TRUE(m.groups.empty());
    EXPECT_FALSE(m.scope_schema);
    total += m.permissions.size();
  }
  EXPECT_EQ(total, 415u);
  EXPECT_EQ(manifests.begin()->first, APP_MANIFEST_KEY);
}

TEST(Manifests, TheApplicationsOwnSet) {
  const auto manifests = build_access_manifests();
  const auto& app = manifests.at(std::string(APP_MANIFEST_KEY));
  EXPECT_FALSE(app.default_group);
  const auto& save = app.permissions.at("allow-skills-save");
  EXPECT_EQ(save.commands.allow, std::vector<std::string>{"skills_save"});
  EXPECT_TRUE(save.commands.deny.empty());
  EXPECT_FALSE(save.scope.allow);
  EXPECT_FALSE(save.scope.deny);
  const auto& deny = app.permissions.at("deny-skills-save");
  EXPECT_TRUE(deny.commands.allow.empty());
  EXPECT_EQ(deny.commands.deny, std::vector<std::string>{"skills_save"});

  // Identifier and command name derive from each other.
  std::size_t n = 0;
  auto it = app.permissions.begin();
  for (const bool allow : {true, false}) {
    for (auto command : SKILLS_COMMANDS) {
      const auto& [id, p] = *it++;
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(id, allow ? allow_identifier(command) : deny_identifier(command));
      std::string back = id.substr(id.find('-') + 1);
      for (char& c : back)
        c = c == '-' ? '_' : c;
      EXPECT_EQ(back, command);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.version);
      ++n;
    }
  }
  EXPECT_EQ(n, 18u);
}

TEST(Manifests, DefaultGroupsNameExistingPermissions) {
  const auto manifests = build_access_manifests();
  for (const auto& [key, m] : manifests) {
    if (!m.default_group)
      continue;
    for (const auto& member : m.default_group->permissions) {
      if (key == "core") {
        // The core's group lists the default groups of its components.
        const auto component = member.substr(0, member.rfind(':'));
        ASSERT_TRUE(manifests.contains(component)) << member;
        EXPECT_TRUE(manifests.at(component).default_group) << member;
      } else {
        EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
      }
    }
  }
  EXPECT_EQ(manifests.at("core").default_group->permissions.front(), "core:path:default");
  EXPECT_EQ(manifests.at("core").default_group->permissions.back(), "core:tray:default");
}

TEST(Manifests, OnlyTheOpenersUrlPermissionHasAScope) {
  const auto manifests = build_access_manifests();
  std::size_t scoped = 0;
  for (const auto& [key, m] : manifests) {
    for (const auto& [id, p] : m.permissions) {
      if (!p.scope.allow && !p.scope.deny) {
        // Every unscoped permission names exactly one command in one list.
        EXPECT_EQ(p.commands.allow.size() + p.commands.deny.size(), 1u) << key << " " << id;
        continue;
      }
      ++scoped;
      EXPECT_EQ(key, "opener");
      EXPECT_TRUE(p.commands.allow.empty());
      EXPECT_TRUE(p.commands.deny.empty());
      EXPECT_FALSE(p.scope.deny);
      ASSERT_TRUE(p.scope.allow);
      const std::vector<nlohmann::json> urls = {
          {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
      EXPECT_EQ(*p.scope.allow, urls);
      const auto& group = m.default_group->permissions;
      EXPECT_NE(std::find(group.begin(), group.end(), id), group.end());
    }
  }
  EXPECT_EQ(scoped, 1u);
}

}  // namespace
}  // namespace vantle::access
