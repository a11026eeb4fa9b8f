/*
 * Supplies the window icon from square images compiled into the program. load_app_icon picks the
 * best-fitting image, checks that its pixel buffer matches its size, then copies or rescales it
 * into a MemoryIcon. That icon's bitmaps() returns a colour bitmap and a transparency mask, each a
 * MemoryBitmap that copies its rows out on request.
 */
#include "context/builtin_icon.hpp"

#include <algorithm>
#include <cstring>

namespace vantle::context {
namespace {

// A bitmap held in memory, already at the icon's size.
class MemoryBitmap : public IconBitmap {
 public:
  MemoryBitmap(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height)
      : bgra_(std::move(bgra)), width_(width), height_(height) {}

  // Returns -1 when the width differs from the stored width or out cannot hold width x height
  // pixels. Otherwise it copies as many rows as both heights allow and returns that count, so
  // asking a 32x32 bitmap for 32x40 copies 32 rows.
  std::int64_t copy_rows(std::uint32_t width, std::uint32_t height,
                         std::span<std::uint8_t> out) override {
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    if (width != width_ || out.size() < need)
      return -1;
    const std::uint32_t rows = std::min(height, height_);
    std::memcpy(out.data(), bgra_.data(), static_cast<std::size_t>(width) * rows * 4);
    return rows;
  }

 private:
  std::vector<std::uint8_t> bgra_;
  std::uint32_t width_;
  std::uint32_t height_;
};

class MemoryIcon : public LoadedIcon {
 public:
  MemoryIcon(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height)
      : bgra_(std::move(bgra)), width_(width), height_(height) {}

  Result<IconBitmaps> bitmaps() override {
    // The mask is black where a pixel shows and white where it is fully transparent.
    std::vector<std::uint8_t> mask(bgra_.size(), 0);
    // Only the three colour bytes of a transparent pixel are set, so every alpha byte of the mask
    // stays 0; a trailing partial pixel is skipped.
    for (std::size_t i = 0; i + 3 < bgra_.size(); i += 4) {
      if (bgra_[i + 3] == 0)
        std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(i), 3, 0xFF);
    }
    IconBitmaps out;
    out.colour = std::make_unique<MemoryBitmap>(bgra_, width_, height_);
    out.mask = std::make_unique<MemoryBitmap>(std::move(mask), width_, height_);
    return out;
  }

 private:
  std::vector<std::uint8_t> bgra_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace

const IconGroupImage* best_fitting_image(std::span<const IconGroupImage> group, std::uint32_t width,
                                         std::uint32_t height) {
  const IconGroupImage* larger = nullptr;
  const IconGroupImage* largest = nullptr;
  for (const auto& image : group) {
    if (image.width == width && image.height == height)
      return &image;
    // Among the images that cover the request, the smallest area wins: from 16, 32 and 48, a
    // request of 24 gets 32, while a request of 64 is covered by none and gets 48, the largest.
    if (image.width >= width && image.height >= height &&
        (!larger || image.width * image.height < larger->width * larger->height)) {
      larger = &image;
    }
    if (!largest || image.width * image.height > largest->width * largest->height) {
      largest = &image;
    }
  }
  return larger ? larger : largest;
}

std::vector<std::uint8_t> scale_image(const IconGroupImage& image, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4, 0);
  if (image.width == 0 || image.height == 0)
    return out;
  const std::uint64_t sw = image.width, sh = image.height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each target row covers source rows from y0 up to the ceiling of the next boundary, and
    // always at least one. Shrinking 32 to 16 gives rows 0 and 1 for y=0, while growing 16 to 32
    // gives row 0 alone for y=1.
    const std::uint64_t y0 = y * sh / height;
    const std::uint64_t y1 = std::max(y0 + 1, ((y + 1) * sh + height - 1) / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t x0 = x * sw / width;
      const std::uint64_t x1 = std::max(x0 + 1, ((x + 1) * sw + width - 1) / width);
      std::uint64_t b = 0, g = 0, r = 0, a = 0, n = 0;
      for (std::uint64_t sy = y0; sy < y1 && sy < sh; ++sy) {
        for (std::uint64_t sx = x0; sx < x1 && sx < sw; ++sx) {
          const std::uint8_t* p = image.bgra.data() + (sy * sw + sx) * 4;
          b += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          r += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // A block with no alpha stays all zero. Otherwise the colour is the alpha-weighted mean and
      // the alpha is the plain mean, each rounded to nearest.
      if (a != 0) {
        q[0] = static_cast<std::uint8_t>((b + a / 2) / a);
        q[1] = static_cast<std::uint8_t>((g + a / 2) / a);
        q[2] = static_cast<std::uint8_t>((r + a / 2) / a);
        q[3] = static_cast<std::uint8_t>((a + n / 2) / n);
      }
    }
  }
  return out;
}

Result<std::unique_ptr<LoadedIcon>> BuiltinIconSource::load_app_icon(std::uint32_t width,
                                                                     std::uint32_t height) {
  const IconGroupImage* image = best_fitting_image(group_, width, height);
  if (!image)
    return fail("the program carries no application icon");
  // The size check keeps scale_image and the copy from reading past the pixel span.
  if (image->bgra.size() != static_cast<std::size_t>(image->width) * image->height * 4) {
    return fail("the application icon's image is damaged");
  }
  std::vector<std::uint8_t> pixels;
  if (image->width == width && image->height == height) {
    pixels.assign(image->bgra.begin(), image->bgra.end());
  } else {
    pixels = scale_image(*image, width, height);
  }
  return std::make_unique<MemoryIcon>(std::move(pixels), width, height);
}

}  // namespace vantle::context
