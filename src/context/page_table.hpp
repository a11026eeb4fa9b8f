#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::shell {
class App;
}

namespace vantle::context {

// One page compiled into the program: its path (with the leading "/") and its bytes,
// Brotli-compressed. Both refer to read-only data that lives as long as the program.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

// A content-security hash entry ("sha256-..."), build-time data.
using CspHash = std::string_view;

// The page table. It describes build-time data and never copies the page bytes.
struct EmbeddedAssetTable {
  std::vector<EmbeddedAsset> entries;
  std::vector<CspHash> global_csp_hashes;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_csp_hashes;
};

// A page as list_pages hands it out: its path and its stored, still compressed bytes.
struct StoredPage {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

// How the web-view shell reads the page table. Every operation is read-only and may be
// called from any thread at the same time.
class PageProvider {
 public:
  explicit PageProvider(const EmbeddedAssetTable& table) : table_(&table) {}

  // The shell hands itself over once it is built; the table needs nothing from it.
  void set_up(shell::App&) const {}

  // The inflated bytes of the page at exactly `path`, in a new buffer; nothing when no
  // page has that path or its stored bytes do not inflate.
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view path) const;

  std::vector<StoredPage> list_pages() const;

  // The page's own hash entries, then the global ones.
  std::vector<CspHash> csp_hashes(std::string_view path) const;

 private:
  const EmbeddedAssetTable* table_;
};

// Inflates a complete Brotli stream; nothing when it is damaged, cut short or followed
// by stray bytes.
std::optional<std::vector<std::uint8_t>> inflate_brotli(std::span<const std::uint8_t> data);

// The table of pages compiled into this program (generated when it is built).
const EmbeddedAssetTable& builtin_page_table();

}  // namespace vantle::context
