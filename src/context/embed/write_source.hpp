#pragma once

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace vantle::context::embed {

// Writes a generated source through a temporary file, so that a failed run leaves no
// half-written source for the build to compile. Answers the tool's exit code.
inline int write_generated_source(const std::string& out_path, const std::string& text,
                                  const char* tool) {
  const std::string tmp_path = out_path + ".tmp";
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << tool << ": cannot write " << tmp_path << '\n';
      return 1;
    }
  }
  if (std::rename(tmp_path.c_str(), out_path.c_str()) != 0) {
    std::cerr << tool << ": cannot write " << out_path << '\n';
    return 1;
  }
  return 0;
}

}  // namespace vantle::context::embed
