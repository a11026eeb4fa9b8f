/*
 * Wraps std::regex with the ECMAScript grammar behind a shared const Impl: `compile` turns a bad
 * pattern into a failed Result carrying its source, and `full_match` needs the whole text to
 * match, answering false without an Impl or when matching throws.
 */
#include "access/ecma_regex.hpp"

#include <regex>

namespace vantle::access {

struct EcmaRegex::Impl {
  std::regex regex;
};

Result<EcmaRegex> EcmaRegex::compile(const std::string& source) {
  try {
    auto flags = std::regex::ECMAScript;
#if defined(__GLIBCXX__)
    // The breadth-first matcher of libstdc++ keeps its stack flat on long inputs.
    flags |= std::regex_constants::__polynomial;
#endif
    EcmaRegex out;
    out.impl_ = std::make_shared<const Impl>(Impl{std::regex(source, flags)});
    return out;
  } catch (const std::regex_error& e) {
    return fail("invalid regular expression \"" + source + "\": " + e.what());
  }
}

bool EcmaRegex::full_match(std::string_view text) const {
  if (!impl_)
    return false;
  try {
    return std::regex_match(text.begin(), text.end(), impl_->regex);
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace vantle::access
