/*
 * Checks that local_page_path accepts only the host vantle.localhost and returns the path as
 * given, and that a shell context built from the builtin page table finds pages by exact path.
 */
#include "shell/gtk/local_scheme.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "shell/gtk/context_access.hpp"

namespace {

TEST(LocalScheme, ServesThePageTableOnTheLocalHostOnly) {
  using vantle::shell::gtk::local_page_path;
  EXPECT_EQ(local_page_path("vantle.localhost", "/index.html"), "/index.html");
  // The host alone decides here: a path that no page has still comes back unchanged.
  EXPECT_EQ(local_page_path("vantle.localhost", "/missing.html"), "/missing.html");
  EXPECT_FALSE(local_page_path("other.localhost", "/index.html"));
  EXPECT_FALSE(local_page_path("", "/index.html"));
  auto built = vantle::context::build_app_context(vantle::context::builtin_page_table());
  ASSERT_TRUE(built);
  const auto context = vantle::shell::gtk::make_shell_context(
      std::make_unique<vantle::context::AppContext>(std::move(*built)));
  EXPECT_TRUE(context.access);
  EXPECT_TRUE(context.get_page("/index.html"));
  // A trailing slash or a change of case finds nothing, so lookup does not normalise the path.
  EXPECT_FALSE(context.get_page("/index.html/"));
  EXPECT_FALSE(context.get_page("/INDEX.html"));
}

}  // namespace
