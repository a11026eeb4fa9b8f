/*
 * Parses semantic versions with one forward cursor, pos_. read takes the major, minor and patch
 * numbers with a dot after each of the first two, then an optional "-" pre-release part and "+"
 * build part, and fails unless the cursor has reached the end of the text. Each step fails with a
 * message naming the part and what stood at the cursor; AppVersion::text writes the same shape
 * back.
 */
#include "context/version.hpp"

#include <limits>

namespace vantle::context {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Bytes below 0x20 and from 0x7F up are shown in hex, so an error message never carries a raw
// control byte; a tab reads "byte 0x09".
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    return std::string("byte 0x") + HEX[b >> 4] + HEX[b & 0xF];
  }
  return std::string("'") + c + "'";
}

class VersionReader {
 public:
  explicit VersionReader(std::string_view text) : text_(text) {}

  Result<AppVersion> read() {
    if (text_.empty())
      return fail("empty version text");
    AppVersion v;
    auto major = number("major");
    if (!major)
      return fail(major.error());
    v.major = *major;
    if (auto dot = expect('.', "major"); !dot)
      return fail(dot.error());
    auto minor = number("minor");
    if (!minor)
      return fail(minor.error());
    v.minor = *minor;
    if (auto dot = expect('.', "minor"); !dot)
      return fail(dot.error());
    auto patch = number("patch");
    if (!patch)
      return fail(patch.error());
    v.patch = *patch;
    // peek answers '\0' at the end, so a version with no suffix falls through to the end check.
    if (peek() == '-') {
      ++pos_;
      auto pre = identifiers("pre-release", true);
      if (!pre)
        return fail(pre.error());
      v.pre_release = std::move(*pre);
    }
    if (peek() == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build)
        return fail(build.error());
      v.build = std::move(*build);
    }
    // For example, "1.2.3 " fails on the space at position 5.
    if (pos_ < text_.size()) {
      return fail("unexpected character " + describe(text_[pos_]) + " at position " +
                  std::to_string(pos_) + " of the version");
    }
    return v;
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  std::string found() const {
    return at_end() ? std::string("end of text") : describe(text_[pos_]);
  }

  Result<void> expect(char c, const char* after) {
    if (at_end() || text_[pos_] != c) {
      return fail(std::string("expected '") + c + "' after the " + after + " number, found " +
                  found());
    }
    ++pos_;
    return {};
  }

  Result<std::uint64_t> number(const char* part) {
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Checked before multiplying: 18446744073709551615 is accepted, while 18446744073709551616
      // fails at its last digit, where value 1844674407370955161 exceeds (MAX - 6) / 10.
      if (value > (MAX - digit) / 10) {
        return fail(std::string("the ") + part + " number does not fit in 64 bits");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) {
      return fail(std::string("expected the ") + part + " number, found " + found());
    }
    // A lone "0" passes; "01" fails.
    if (pos_ - start > 1 && text_[start] == '0') {
      return fail(std::string("the ") + part + " number may not begin with a leading zero");
    }
    return value;
  }

  // Dot-separated identifiers up to "+" (pre-release only) or the end.
  Result<std::string> identifiers(const char* part, bool numeric_rules) {
    const std::size_t start = pos_;
    for (;;) {
      const std::size_t id_start = pos_;
      bool all_digits = true;
      while (!at_end() && is_identifier_char(text_[pos_])) {
        all_digits = all_digits && is_digit(text_[pos_]);
        ++pos_;
      }
      const std::size_t len = pos_ - id_start;
      // Catches "1.2.3-", "1.2.3-a..b" and a trailing dot such as "1.2.3-a.".
      if (len == 0) {
        return fail(std::string("empty ") + part + " identifier at position " +
                    std::to_string(id_start) + ", found " + found());
      }
      // Build metadata skips this rule, so "+007" passes and "-007" fails; "-0a7" passes because
      // it is not all digits.
      if (numeric_rules && all_digits && len > 1 && text_[id_start] == '0') {
        return fail(std::string("the numeric ") + part +
                    " identifier may not begin with a leading zero");
      }
      // Any other character, '+' included, ends the run and is left for read.
      if (peek() != '.')
        break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Only empty parts are left out, so the text of a parsed version gives back its input.
std::string AppVersion::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    out += "-" + pre_release;
  if (!build.empty())
    out += "+" + build;
  return out;
}

Result<AppVersion> parse_app_version(std::string_view text) {
  return VersionReader(text).read();
}

}  // namespace vantle::context
