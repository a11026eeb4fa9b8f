// Build-time generator: compresses each page with Brotli and writes a C++ source file
// that holds the compressed bytes and the page table that refers to them.
//
//   vantle-embed-pages OUTPUT.cpp PATH=FILE...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "write_source.hpp"

namespace {

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0)
    size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             in.data(), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vantle-embed-pages OUTPUT.cpp PATH=FILE...\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated at build time by vantle-embed-pages; do not edit.\n"
      << "#include \"context/page_table.hpp\"\n\n"
      << "namespace vantle::context {\nnamespace {\n\n";
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || arg.empty() || arg[0] != '/') {
      std::cerr << "vantle-embed-pages: expected /PATH=FILE, got " << arg << '\n';
      return 2;
    }
    std::vector<std::uint8_t> raw, packed;
    if (!read_file(arg.substr(eq + 1), raw)) {
      std::cerr << "vantle-embed-pages: cannot read " << arg.substr(eq + 1) << '\n';
      return 1;
    }
    if (!compress(raw, packed)) {
      std::cerr << "vantle-embed-pages: cannot compress " << arg.substr(eq + 1) << '\n';
      return 1;
    }
    src << "// " << arg.substr(0, eq) << ": " << raw.size() << " bytes, " << packed.size()
        << " stored\n";
    src << "constexpr std::uint8_t PAGE_" << paths.size() << "[] = {";
    for (std::size_t j = 0; j < packed.size(); ++j) {
      src << (j % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(packed[j]) << ',';
    }
    src << "\n};\n\n";
    paths.push_back(arg.substr(0, eq));
  }
  src << "}  // namespace\n\n"
      << "const EmbeddedAssetTable& builtin_page_table() {\n"
      << "  static const EmbeddedAssetTable table{\n      {\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    src << "          {\"" << escape(paths[i]) << "\", PAGE_" << i << "},\n";
  }
  src << "      },\n      {},\n      {},\n  };\n  return table;\n}\n\n"
      << "}  // namespace vantle::context\n";

  return vantle::context::embed::write_generated_source(argv[1], src.str(), "vantle-embed-pages");
}
