#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "context/window_icon.hpp"

namespace vantle::context {

// One image of an icon group: square, blue-green-red-alpha pixels, rows from the top.
struct IconGroupImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> bgra;
};

// The application's icon group compiled into this program (16, 24, 32, 48, 64 and 256
// pixels; generated when it is built from icons/).
std::span<const IconGroupImage> builtin_icon_group();

// The image of `group` that fits width x height best: the same size, else the smallest
// larger one, else the largest. Null for an empty group.
const IconGroupImage* best_fitting_image(std::span<const IconGroupImage> group, std::uint32_t width,
                                         std::uint32_t height);

// `image` scaled to width x height by averaging the source pixels each target pixel
// covers, with alpha-weighted colour so that transparent pixels leave no dark fringe.
std::vector<std::uint8_t> scale_image(const IconGroupImage& image, std::uint32_t width,
                                      std::uint32_t height);

// The icon source of this program on Linux: the system has no large-icon size to
// report, so both sides are `reported_size` (0 by default), and icons come from `group`.
class BuiltinIconSource : public IconSource {
 public:
  explicit BuiltinIconSource(std::span<const IconGroupImage> group = builtin_icon_group(),
                             std::int32_t reported_size = 0)
      : group_(group), reported_size_(reported_size) {}

  std::int32_t large_icon_width() override { return reported_size_; }
  std::int32_t large_icon_height() override { return reported_size_; }
  Result<std::unique_ptr<LoadedIcon>> load_app_icon(std::uint32_t width,
                                                    std::uint32_t height) override;

 private:
  std::span<const IconGroupImage> group_;
  std::int32_t reported_size_;
};

}  // namespace vantle::context
