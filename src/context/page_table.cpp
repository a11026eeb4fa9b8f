/*
 * Serves the pages of an EmbeddedAssetTable. get_page finds an entry by exact path and inflates it
 * through inflate_brotli, list_pages hands out the stored bytes still compressed, and csp_hashes
 * joins a page's own hash entries with the global ones. The provider reads only through its
 * pointer, so the table must outlive it.
 */
#include "context/page_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace vantle::context {

std::optional<std::vector<std::uint8_t>> inflate_brotli(std::span<const std::uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::nullopt;

  // The output starts at the stored size and grows as the stream needs.
  std::vector<std::uint8_t> out(std::max<std::size_t>(data.size(), 1));
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // An offset rather than a pointer, so it stays right after the buffer is resized below.
    written = static_cast<std::size_t>(next_out - out.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after a finished stream make the whole input count as damaged.
      if (available_in != 0)
        return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // A 1000-byte stream that inflates to 5000 bytes fills buffers of 1000, 2000 and 4000 bytes,
      // then ends in one of 8000 trimmed to 5000.
      out.resize(out.size() * 2);
      continue;
    }
    // An error, or the input ended before the stream did.
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> PageProvider::get_page(std::string_view path) const {
  for (const auto& entry : table_->entries) {
    if (entry.path == path)
      return inflate_brotli(entry.data);
  }
  return std::nullopt;
}

std::vector<StoredPage> PageProvider::list_pages() const {
  std::vector<StoredPage> pages;
  pages.reserve(table_->entries.size());
  for (const auto& entry : table_->entries)
    pages.push_back({entry.path, entry.data});
  return pages;
}

std::vector<CspHash> PageProvider::csp_hashes(std::string_view path) const {
  std::vector<CspHash> hashes;
  if (auto it = table_->page_csp_hashes.find(path); it != table_->page_csp_hashes.end()) {
    hashes = it->second;
  }
  hashes.insert(hashes.end(), table_->global_csp_hashes.begin(), table_->global_csp_hashes.end());
  return hashes;
}

}  // namespace vantle::context
