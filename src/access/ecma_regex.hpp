#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vantle::access {

// A compiled ECMAScript regular expression, matched against whole texts. It keeps
// <regex> in one source file of its own.
class EcmaRegex {
 public:
  static Result<EcmaRegex> compile(const std::string& source);
  // False also when the engine cannot finish the match.
  bool full_match(std::string_view text) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace vantle::access
