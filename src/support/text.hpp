#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers shared by every layer. Texts are UTF-8 byte strings; helpers that take
// "valid" text treat any invalid byte as an ordinary, non-blank character.
namespace vantle::support {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Display form of arbitrary bytes: each maximal invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space characters (line breaks included) at both ends, or only at the end.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of Unicode code points; an invalid byte counts as one.
std::size_t code_point_count(std::string_view text);

// The longest prefix of `text` holding at most `count` code points.
std::string_view take_code_points(std::string_view text, std::size_t count);

}  // namespace vantle::support
