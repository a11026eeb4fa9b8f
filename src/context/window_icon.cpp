#include "context/window_icon.hpp"

#include <algorithm>
#include <utility>

#include "context/builtin_icon.hpp"

namespace vantle::context {

Result<std::vector<std::uint8_t>> read_bitmap_bits(IconBitmap& bitmap, std::uint32_t width,
                                                   std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
  const auto rows = bitmap.copy_rows(width, height, pixels);
  if (rows != static_cast<std::int64_t>(height)) {
    return fail("copied " + std::to_string(rows) + " of " + std::to_string(height) +
                " bitmap rows");
  }
  return pixels;
}

std::optional<IconImage> load_default_window_icon(IconSource& source) {
  // The two sides fall back independently.
  const std::int32_t reported_w = source.large_icon_width();
  const std::int32_t reported_h = source.large_icon_height();
  const auto w = static_cast<std::uint32_t>(reported_w > 0 ? reported_w : FALLBACK_ICON_SIZE);
  const auto h = static_cast<std::uint32_t>(reported_h > 0 ? reported_h : FALLBACK_ICON_SIZE);

  // The icon and its bitmaps are released on every way out by their owners.
  auto icon = source.load_app_icon(w, h);
  if (!icon || !*icon)
    return std::nullopt;
  auto bitmaps = (*icon)->bitmaps();
  if (!bitmaps)
    return std::nullopt;
  // An icon without a colour bitmap is monochrome; it is not used.
  if (!bitmaps->colour)
    return std::nullopt;

  auto colour = read_bitmap_bits(*bitmaps->colour, w, h);
  if (!colour)
    return std::nullopt;
  std::vector<std::uint8_t>& pixels = *colour;
  const std::size_t pixel_count = pixels.size() / 4;

  bool any_alpha = false;
  for (std::size_t i = 0; i < pixel_count && !any_alpha; ++i)
    any_alpha = pixels[i * 4 + 3] != 0;
  if (!any_alpha) {
    // Without alpha in the colour bitmap the mask says which pixels show: black is opaque.
    if (!bitmaps->mask)
      return std::nullopt;
    auto mask = read_bitmap_bits(*bitmaps->mask, w, h);
    if (!mask)
      return std::nullopt;
    const std::size_t n = std::min(pixel_count, mask->size() / 4);
    for (std::size_t i = 0; i < n; ++i)
      pixels[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
  }

  for (std::size_t i = 0; i < pixel_count; ++i)
    std::swap(pixels[i * 4], pixels[i * 4 + 2]);
  return IconImage{std::move(pixels), w, h};
}

std::optional<IconImage> load_default_window_icon() {
  BuiltinIconSource source;
  return load_default_window_icon(source);
}

}  // namespace vantle::context
