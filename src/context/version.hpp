#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vantle::context {

// A semantic version (Semantic Versioning 2.0.0). The two identifier parts hold the text
// between "-" and "+" and after "+"; empty means none.
struct AppVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // "1.2.3", then "-" and the pre-release part, then "+" and the build part when present.
  std::string text() const;

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// Parses the whole text as a semantic version; the error names what was wrong and where.
Result<AppVersion> parse_app_version(std::string_view text);

}  // namespace vantle::context
