#pragma once

#include <cstdint>
#include <vector>

namespace vantle::context {

// RGBA pixels, four bytes a pixel, rows from the top.
struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace vantle::context
