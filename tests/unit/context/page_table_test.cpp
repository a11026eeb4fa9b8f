/*
 * Tests PageProvider over an EmbeddedAssetTable whose entries hold Brotli-compressed pages.
 * get_page inflates on every call, and its output is compared with a loader page read from disk at
 * the VANTLE_TEST_LOADER_PAGE path. list_pages hands back the stored compressed bytes unchanged.
 * csp_hashes puts a page's own hashes ahead of the table's global ones. Damaged data and any path
 * other than the exact stored one give an empty result.
 */
#include "context/page_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vantle::context {
namespace {

// Reads the whole file as raw bytes. A missing file yields an empty vector, which the
// ASSERT_FALSE(expected.empty()) check below turns into a failure.
std::vector<std::uint8_t> loader_page_file() {
  std::ifstream in(VANTLE_TEST_LOADER_PAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageTable, ServesTheLoaderPageInflated) {
  PageProvider pages(builtin_page_table());
  auto first = pages.get_page("/index.html");
  auto second = pages.get_page("/index.html");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const auto expected = loader_page_file();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(*first, expected);
  // Each call inflates into a buffer of its own.
  EXPECT_EQ(*first, *second);
  // Equal contents at different addresses show each call returns a fresh buffer, not a cached one.
  EXPECT_NE(first->data(), second->data());
}

TEST(PageTable, ListsTheStoredCompressedPage) {
  PageProvider pages(builtin_page_table());
  auto listed = pages.list_pages();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, "/index.html");
  // The listed data is smaller than the page file, so list_pages returns the stored compressed
  // form, not the inflated page.
  EXPECT_LT(listed[0].data.size(), loader_page_file().size());
  EXPECT_EQ(inflate_brotli(listed[0].data), loader_page_file());
  // The built-in table carries no CSP hashes, neither for its stored page nor for an unknown path.
  EXPECT_TRUE(pages.csp_hashes("/index.html").empty());
  EXPECT_TRUE(pages.csp_hashes("/other.html").empty());
}

TEST(PageTable, FindsOnlyTheExactPath) {
  PageProvider pages(builtin_page_table());
  // Lookup is byte-exact. No slash is added, case is not folded, no trailing slash or query is
  // stripped, and neither the empty path nor "/" maps to the index page.
  for (const char* path : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/index.htm",
                           "//index.html", "/index.html?x", "", "/"}) {
    EXPECT_FALSE(pages.get_page(path)) << '"' << path << '"';
  }
}

TEST(PageTable, DamagedDataGivesNothing) {
  // Copies the first entry's compressed bytes; at() throws if the built-in table has no entries.
  const auto stored = builtin_page_table().entries.at(0).data;
  const std::vector<std::uint8_t> whole(stored.begin(), stored.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"cut in half", {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)}},
      {"last byte missing", {whole.begin(), whole.end() - 1}},
      {"empty", {}},
      {"not Brotli at all", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"stray bytes after the stream",
       [&] {
         // A complete stream followed by one zero byte must still be refused, so get_page rejects
         // input with bytes left over after the stream.
         auto d = whole;
         d.push_back(0x00);
         return d;
       }()},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh table with the damaged bytes under the real path, so only the data
    // differs from the working table.
    EmbeddedAssetTable table;
    table.entries.push_back({"/index.html", c.data});
    EXPECT_FALSE(PageProvider(table).get_page("/index.html")) << c.name;
  }
}

TEST(PageTable, HashesOfThePageComeBeforeTheGlobalOnes) {
  EmbeddedAssetTable table;
  table.global_csp_hashes = {"sha256-global"};
  table.page_csp_hashes["/a.html"] = {"sha256-a1", "sha256-a2"};
  PageProvider pages(table);
  // The page's own hashes come first in their stored order, then the global ones. A page with no
  // entry of its own gets only the global list.
  EXPECT_EQ(pages.csp_hashes("/a.html"),
            (std::vector<CspHash>{"sha256-a1", "sha256-a2", "sha256-global"}));
  EXPECT_EQ(pages.csp_hashes("/b.html"), (std::vector<CspHash>{"sha256-global"}));
}

}  // namespace
}  // namespace vantle::context
