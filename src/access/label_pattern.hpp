#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vantle::access {

// A wildcard pattern for window and web-view labels. It must match the whole label and
// letter case counts. "*" stands for any run of characters, "?" for one character and
// "[...]" for one character of a set ("[!...]" for one outside it); "\" takes the next
// character literally. A pattern without these matches only the same label.
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view source);

  bool matches(std::string_view label) const;
  const std::string& source_text() const { return source_text_; }

  struct Compiled;

 private:
  std::string source_text_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace vantle::access
