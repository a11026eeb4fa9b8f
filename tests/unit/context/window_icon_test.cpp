/*
 * Tests load_default_window_icon. It asks an IconSource for the large-icon size, loads the icon at
 * that size, reads the colour bitmap and the mask only when needed, and returns RGBA pixels.
 * Script holds the knobs and counters, FakeSource hands out a FakeIcon, and FakeIcon hands out
 * colour and mask FakeBitmaps. Each fake raises Script::live when built and lowers it when
 * destroyed, so a test can check that every exit path released everything. Other tests cover
 * read_bitmap_bits and the built-in icon group: choosing an image, scaling it and converting it
 * from BGRA.
 */
#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "context/builtin_icon.hpp"

namespace vantle::context {
namespace {

// A scriptable icon source that counts the icons and bitmaps it has handed out and not
// yet got back, so that every way out of the loader can be checked for leaks.
struct Script {
  // Reported as the large-icon size. The loader replaces a side that is not positive with 32, each
  // side on its own.
  std::int32_t width = 32;
  std::int32_t height = 32;
  bool load_fails = false;
  bool info_fails = false;
  bool monochrome = false;
  bool no_mask = false;
  // With -2, copy_rows reports h rows. Any other value is returned as it is, so -1 models a failed
  // read and 31 or 33 model a wrong row count.
  std::int64_t colour_rows = -2;  // -2: all rows
  std::int64_t mask_rows = -2;
  // Fills pixel i of the colour and of the mask bitmap (4 bytes each, BGRA).
  std::function<void(std::size_t, std::uint8_t*)> colour = [](std::size_t, std::uint8_t* p) {
    p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 255;
  };
  std::function<void(std::size_t, std::uint8_t*)> mask = [](std::size_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = 0;
  };

  // Number of fake icons and bitmaps currently alive. It must be back to 0 once load returns.
  int live = 0;
  // Counts copy_rows calls on the mask bitmap, which shows whether the loader fell back to the
  // mask.
  int mask_reads = 0;
  // The sides the loader actually passed to load_app_icon.
  std::uint32_t asked_w = 0, asked_h = 0;
};

class FakeBitmap : public IconBitmap {
 public:
  FakeBitmap(Script& s, bool is_mask) : s_(s), is_mask_(is_mask) { ++s_.live; }
  ~FakeBitmap() override { --s_.live; }
  // Writes w*h pixels of four bytes each whatever row count it then reports, so out must hold at
  // least w*h*4 bytes.
  std::int64_t copy_rows(std::uint32_t w, std::uint32_t h, std::span<std::uint8_t> out) override {
    if (is_mask_)
      ++s_.mask_reads;
    const auto rows = is_mask_ ? s_.mask_rows : s_.colour_rows;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
      (is_mask_ ? s_.mask : s_.colour)(i, out.data() + i * 4);
    }
    // For example, with colour_rows 31 and h 32 this returns 31, and the loader must refuse the
    // bitmap.
    return rows == -2 ? h : rows;
  }

 private:
  Script& s_;
  bool is_mask_;
};

class FakeIcon : public LoadedIcon {
 public:
  explicit FakeIcon(Script& s) : s_(s) { ++s_.live; }
  ~FakeIcon() override { --s_.live; }
  // info_fails fails before any bitmap exists. monochrome leaves colour null and no_mask leaves
  // mask null, and each bitmap that is made counts as live.
  Result<IconBitmaps> bitmaps() override {
    if (s_.info_fails)
      return fail("no icon info");
    IconBitmaps b;
    if (!s_.monochrome)
      b.colour = std::make_unique<FakeBitmap>(s_, false);
    if (!s_.no_mask)
      b.mask = std::make_unique<FakeBitmap>(s_, true);
    return b;
  }

 private:
  Script& s_;
};

class FakeSource : public IconSource {
 public:
  explicit FakeSource(Script& s) : s_(s) {}
  std::int32_t large_icon_width() override { return s_.width; }
  std::int32_t large_icon_height() override { return s_.height; }
  Result<std::unique_ptr<LoadedIcon>> load_app_icon(std::uint32_t w, std::uint32_t h) override {
    s_.asked_w = w;
    s_.asked_h = h;
    if (s_.load_fails)
      return fail("no icon group");
    return std::make_unique<FakeIcon>(s_);
  }

 private:
  Script& s_;
};

// The source only lives for this call. Any icon or bitmap it handed out must already be destroyed
// when this returns, which the tests check through s.live.
std::optional<IconImage> load(Script& s) {
  FakeSource source(s);
  return load_default_window_icon(source);
}

TEST(WindowIcon, SidesThatAreNotPositiveFallBackTo32EachOnItsOwn) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t want_w, want_h;
  } cases[] = {
      {0, 32, 32, 32}, {0, 0, 32, 32}, {-5, 48, 32, 48}, {48, 48, 48, 48}, {64, -1, 64, 32}};
  for (const auto& c : cases) {
    Script s;
    s.width = c.w;
    s.height = c.h;
    auto icon = load(s);
    ASSERT_TRUE(icon) << c.w << "x" << c.h;
    EXPECT_EQ(s.asked_w, c.want_w);
    EXPECT_EQ(s.asked_h, c.want_h);
    EXPECT_EQ(icon->width, c.want_w);
    EXPECT_EQ(icon->height, c.want_h);
    // Four bytes per pixel, so a 48 by 48 icon holds 9216 bytes.
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.want_w} * c.want_h * 4);
    EXPECT_EQ(s.live, 0);
  }
}

TEST(WindowIcon, SwapsBlueAndRedAndKeepsStoredAlphaWithoutReadingTheMask) {
  Script s;
  s.colour = [](std::size_t, std::uint8_t* p) {
    p[0] = 0x10, p[1] = 0x20, p[2] = 0x30, p[3] = 0x80;
  };
  auto icon = load(s);
  ASSERT_TRUE(icon);
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
    // Stored B, G, R, A = 0x10, 0x20, 0x30, 0x80 come out as R, G, B, A = 0x30, 0x20, 0x10, 0x80.
    ASSERT_EQ(icon->rgba[i], 0x30) << i;
    ASSERT_EQ(icon->rgba[i + 1], 0x20) << i;
    ASSERT_EQ(icon->rgba[i + 2], 0x10) << i;
    ASSERT_EQ(icon->rgba[i + 3], 0x80) << i;
  }
  EXPECT_EQ(s.mask_reads, 0);
}

TEST(WindowIcon, OneNonZeroAlphaIsEnoughToKeepTheStoredAlpha) {
  Script s;
  s.colour = [](std::size_t i, std::uint8_t* p) {
    // Only pixel 1023, the last of the 32x32 image, has a non-zero alpha. That alone keeps the
    // stored alpha, so pixel 0 stays at 0 instead of being taken from the mask.
    p[0] = p[1] = p[2] = 9, p[3] = i == 1023 ? 1 : 0;
  };
  auto icon = load(s);
  ASSERT_TRUE(icon);
  EXPECT_EQ(s.mask_reads, 0);
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[1023 * 4 + 3], 1);
}

TEST(WindowIcon, TakesAlphaFromTheMaskWhenEveryAlphaIsZero) {
  Script s;
  s.colour = [](std::size_t, std::uint8_t* p) { p[0] = 0x10, p[1] = 0x20, p[2] = 0x30, p[3] = 0; };
  // Black on the even pixels, white on the odd ones.
  s.mask = [](std::size_t i, std::uint8_t* p) { p[0] = p[1] = p[2] = i % 2 ? 0xFF : 0x00; };
  // Every colour alpha is zero, so alpha comes from the mask. A black mask pixel becomes opaque
  // (255) and a white one clear (0), so pixel 0 gets 255 and pixel 1 gets 0.
  auto icon = load(s);
  ASSERT_TRUE(icon);
  EXPECT_EQ(s.mask_reads, 1);
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const std::uint8_t* p = icon->rgba.data() + i * 4;
    ASSERT_EQ(p[3], i % 2 ? 0 : 255) << i;
    ASSERT_EQ(p[0], 0x30) << i;
    ASSERT_EQ(p[2], 0x10) << i;
  }
  EXPECT_EQ(s.live, 0);
}

TEST(WindowIcon, EveryFailureGivesNoIconAndReleasesEverything) {
  struct Case {
    const char* name;
    std::function<void(Script&)> set;
  } cases[] = {
      {"icon cannot be loaded", [](Script& s) { s.load_fails = true; }},
      {"icon info cannot be read", [](Script& s) { s.info_fails = true; }},
      {"monochrome icon", [](Script& s) { s.monochrome = true; }},
      {"monochrome icon without mask", [](Script& s) { s.monochrome = s.no_mask = true; }},
      {"too few colour rows", [](Script& s) { s.colour_rows = 31; }},
      {"too many colour rows", [](Script& s) { s.colour_rows = 33; }},
      {"colour read fails", [](Script& s) { s.colour_rows = -1; }},
      {"mask read fails when alpha is all zero",
       [](Script& s) {
         // An all-zero alpha forces a mask read, and a mask that reports 0 rows makes that read
         // fail.
         s.colour = [](std::size_t, std::uint8_t* p) { std::memset(p, 0, 4); };
         s.mask_rows = 0;
       }},
      {"no mask when alpha is all zero",
       [](Script& s) {
         s.colour = [](std::size_t, std::uint8_t* p) { std::memset(p, 0, 4); };
         s.no_mask = true;
       }},
  };
  for (const auto& c : cases) {
    Script s;
    c.set(s);
    // Each failure must give no icon and leave no fake object alive.
    EXPECT_FALSE(load(s)) << c.name;
    EXPECT_EQ(s.live, 0) << c.name;
  }
}

TEST(ReadBitmapBits, WantsExactlyTheRowsAskedFor) {
  Script s;
  FakeBitmap bitmap(s, false);
  // A 3 by 2 read needs 3*2*4 = 24 bytes.
  auto ok = read_bitmap_bits(bitmap, 3, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 24u);
  s.colour_rows = 1;
  // A bitmap that reports one row when two were asked for is refused.
  EXPECT_FALSE(read_bitmap_bits(bitmap, 3, 2));
}

TEST(BuiltinIcon, TheDefaultIconIsTheCompiled32PixelImageAsRgba) {
  // The overload without arguments uses the built-in icon group as its source.
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  const IconGroupImage* image = best_fitting_image(builtin_icon_group(), 32, 32);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 32u);
  ASSERT_EQ(icon->rgba.size(), image->bgra.size());
  bool some_opaque = false, some_clear = false;
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
    // Red and blue swap places between the BGRA source and the RGBA result, while alpha is copied
    // unchanged.
    ASSERT_EQ(icon->rgba[i], image->bgra[i + 2]);
    ASSERT_EQ(icon->rgba[i + 2], image->bgra[i]);
    ASSERT_EQ(icon->rgba[i + 3], image->bgra[i + 3]);
    some_opaque = some_opaque || icon->rgba[i + 3] == 255;
    some_clear = some_clear || icon->rgba[i + 3] == 0;
  }
  // The mark is drawn on a rounded square: opaque inside, clear in the corners.
  EXPECT_TRUE(some_opaque);
  EXPECT_TRUE(some_clear);
}

TEST(BuiltinIcon, GroupHoldsSixSquareImages) {
  const auto group = builtin_icon_group();
  std::vector<std::uint32_t> sizes;
  for (const auto& image : group) {
    EXPECT_EQ(image.width, image.height);
    EXPECT_EQ(image.bgra.size(), std::size_t{image.width} * image.height * 4);
    sizes.push_back(image.width);
  }
  // Sizes are listed in ascending order.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST(BuiltinIcon, PicksTheBestFittingImageAndScalesIt) {
  struct Case {
    std::uint32_t asked, picked;
  } cases[] = {{16, 16}, {20, 24}, {32, 32}, {33, 48}, {100, 256}, {256, 256}, {300, 256}};
  for (const auto& c : cases) {
    const IconGroupImage* image = best_fitting_image(builtin_icon_group(), c.asked, c.asked);
    ASSERT_TRUE(image) << c.asked;
    EXPECT_EQ(image->width, c.picked) << c.asked;
    BuiltinIconSource source(builtin_icon_group(), static_cast<std::int32_t>(c.asked));
    auto icon = load_default_window_icon(source);
    ASSERT_TRUE(icon) << c.asked;
    EXPECT_EQ(icon->width, c.asked);
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.asked} * c.asked * 4);
  }
  // An empty group has no best image, and a source over an empty group yields no icon.
  EXPECT_FALSE(best_fitting_image({}, 32, 32));
  BuiltinIconSource empty({}, 0);
  EXPECT_FALSE(load_default_window_icon(empty));
}

TEST(BuiltinIcon, ScalingWeighsColourByAlpha) {
  // One opaque red pixel among three clear black ones: red stays red, at a quarter alpha.
  const std::uint8_t pixels[] = {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const IconGroupImage image{2, 2, pixels};
  // Alpha averages to 255/4 = 63.75, rounded to 64. Colour is averaged weighted by alpha, so red
  // is 255*255/255 = 255, where a plain average would give about 64 and the clear black pixels
  // would darken it.
  const auto out = scale_image(image, 1, 1);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 255, 64}));
}

}  // namespace
}  // namespace vantle::context
