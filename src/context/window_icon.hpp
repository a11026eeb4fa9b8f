#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "context/icon_image.hpp"
#include "support/result.hpp"

namespace vantle::context {

// The size used for a side that the icon source does not report as positive.
inline constexpr std::int32_t FALLBACK_ICON_SIZE = 32;

// One bitmap of a loaded icon. Destroying it releases whatever the platform holds for it.
class IconBitmap {
 public:
  virtual ~IconBitmap() = default;
  // Copies the bitmap as `height` rows of `width` pixels, top row first, four bytes a
  // pixel in blue, green, red, alpha order, into `out` (width x height x 4 bytes).
  // Answers the number of rows copied; a negative number when the copy failed.
  virtual std::int64_t copy_rows(std::uint32_t width, std::uint32_t height,
                                 std::span<std::uint8_t> out) = 0;
};

// The two bitmaps of an icon. A monochrome icon has no colour bitmap.
struct IconBitmaps {
  std::unique_ptr<IconBitmap> colour;
  std::unique_ptr<IconBitmap> mask;
};

// An icon loaded at one size. Destroying it releases the icon itself.
class LoadedIcon {
 public:
  virtual ~LoadedIcon() = default;
  virtual Result<IconBitmaps> bitmaps() = 0;
};

// Where the application icon comes from: the system's large-icon size and the icon
// group, from which the best-fitting image is scaled to the size asked for.
class IconSource {
 public:
  virtual ~IconSource() = default;
  // The system's large-icon width and height; 0 or less when it knows none.
  virtual std::int32_t large_icon_width() = 0;
  virtual std::int32_t large_icon_height() = 0;
  virtual Result<std::unique_ptr<LoadedIcon>> load_app_icon(std::uint32_t width,
                                                            std::uint32_t height) = 0;
};

// The bitmap's pixels as width x height x 4 bytes (blue, green, red, alpha), or an error
// unless exactly `height` rows were copied.
Result<std::vector<std::uint8_t>> read_bitmap_bits(IconBitmap& bitmap, std::uint32_t width,
                                                   std::uint32_t height);

// The application's default window icon as RGBA pixels at the source's large-icon size.
// Any failure gives no icon and reports nothing.
std::optional<IconImage> load_default_window_icon(IconSource& source);

// The same over the icon group compiled into this program.
std::optional<IconImage> load_default_window_icon();

}  // namespace vantle::context
