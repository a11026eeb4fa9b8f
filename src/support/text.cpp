/*
 * UTF-8 helpers built on one strict decoder that rejects overlong forms, surrogates and values
 * above U+10FFFF by narrowing the range of a sequence's second byte. On it rest validation, lossy
 * repair with one U+FFFD per maximal ill-formed subpart, trimming of Unicode white space from both
 * ends, and counting or taking code points, where each ill-formed byte counts as one.
 */
#include "support/text.hpp"

#include <optional>

namespace vantle::support {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed
};

// Decodes one code point at `pos`. On an ill-formed sequence returns nothing and sets
// `bad_length` to the length of its maximal subpart (at least 1), as the Unicode
// standard's "substitution of maximal subparts" counts it.
std::optional<Decoded> decode(std::string_view s, std::size_t pos, std::size_t& bad_length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad_length = 1;
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  // Range for the second byte: E0 starts at A0 and F0 at 90 to refuse overlong forms, ED stops at
  // 9F to refuse surrogates, F4 stops at 8F to stay within U+10FFFF; so E0 80 80 fails at the
  // second byte with `bad_length` 1.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end counts the bytes present: E2 82 at the end gives `bad_length`
    // 2.
    if (pos + i >= s.size()) {
      bad_length = i;
      return std::nullopt;
    }
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      bad_length = i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, need + 1};
}

// Decodes the code point that ends at `end` (exclusive), if the bytes before it form one.
std::optional<Decoded> decode_last(std::string_view s, std::size_t end) {
  // Tries lengths 1 to 4 and takes the first decode that uses exactly that many bytes: for C3 A9,
  // A9 alone fails and C3 A9 decodes with length 2.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t bad = 0;
    if (auto d = decode(s, end - len, bad); d && d->length == len) return d;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    auto d = decode(bytes, pos, bad);
    if (!d) return false;
    pos += d->length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    if (auto d = decode(bytes, pos, bad)) {
      out.append(bytes.substr(pos, d->length));
      pos += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1, so the loop always advances.
      pos += bad;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    auto d = decode_last(text, end);
    // An ill-formed byte also stops the trim, so it is kept.
    if (!d || !is_white_space(d->code_point)) break;
    end -= d->length;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t pos = 0, bad = 0;
  while (pos < text.size()) {
    auto d = decode(text, pos, bad);
    if (!d || !is_white_space(d->code_point)) break;
    pos += d->length;
  }
  return trim_end(text.substr(pos));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t pos = 0, bad = 0, count = 0;
  while (pos < text.size()) {
    auto d = decode(text, pos, bad);
    // Each ill-formed byte counts as one code point, not each maximal subpart: E2 82 alone counts
    // 2.
    pos += d ? d->length : 1;
    ++count;
  }
  return count;
}

std::string_view take_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0, bad = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    auto d = decode(text, pos, bad);
    pos += d ? d->length : 1;
  }
  return text.substr(0, pos);
}

}  // namespace vantle::support
