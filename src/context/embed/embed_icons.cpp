// Build-time generator: decodes the icon group's PNG images and writes a C++ source file
// that holds each image's pixels in blue, green, red, alpha order, rows from the top.
//
//   vantle-embed-icons OUTPUT.cpp IMAGE.png...
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "write_source.hpp"

namespace {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

bool decode(const std::string& path, Decoded& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::cerr << "vantle-embed-icons: " << path << ": " << image.message << '\n';
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  out.width = image.width;
  out.height = image.height;
  out.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
    std::cerr << "vantle-embed-icons: " << path << ": " << image.message << '\n';
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vantle-embed-icons OUTPUT.cpp IMAGE.png...\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated at build time by vantle-embed-icons; do not edit.\n"
      << "#include \"context/builtin_icon.hpp\"\n\n"
      << "namespace vantle::context {\nnamespace {\n\n";
  std::vector<Decoded> images;
  for (int i = 2; i < argc; ++i) {
    Decoded d;
    if (!decode(argv[i], d))
      return 1;
    if (d.width != d.height) {
      std::cerr << "vantle-embed-icons: " << argv[i] << " is not square\n";
      return 1;
    }
    src << "constexpr std::uint8_t IMAGE_" << images.size() << "[] = {";
    for (std::size_t j = 0; j < d.bgra.size(); ++j) {
      src << (j % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(d.bgra[j]) << ',';
    }
    src << "\n};\n\n";
    images.push_back(std::move(d));
  }
  src << "constexpr IconGroupImage GROUP[] = {\n";
  for (std::size_t i = 0; i < images.size(); ++i) {
    src << "    {" << images[i].width << ", " << images[i].height << ", IMAGE_" << i << "},\n";
  }
  src << "};\n\n}  // namespace\n\n"
      << "std::span<const IconGroupImage> builtin_icon_group() { return GROUP; }\n\n"
      << "}  // namespace vantle::context\n";

  return vantle::context::embed::write_generated_source(argv[1], src.str(), "vantle-embed-icons");
}
