// The SKILL.md frontmatter reader: any text gives an answer, and a name or description it
// reads, written back as a quoted YAML value, reads the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "skills/frontmatter.hpp"
#include "support/text.hpp"

namespace {

// A YAML double-quoted scalar holding `value` (valid UTF-8). Everything outside printable
// ASCII is escaped, so no line break, tab or special code point is folded by the reader.
std::string quoted(const std::string& value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '"' || c == '\\')
        out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xf0) {
      cp = c & 0x07u;
      len = 4;
    } else if (c >= 0xe0) {
      cp = c & 0x0fu;
      len = 3;
    } else if (c >= 0xc0) {
      cp = c & 0x1fu;
      len = 2;
    }
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3fu);
    i += len;
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4)
      out += HEX[(cp >> shift) & 0xfu];
  }
  out += '"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantle::skills::parse_frontmatter;
  const auto fm = parse_frontmatter(vantle::fuzz::as_text(data, size));
  FUZZ_CHECK(fm.error || (fm.name && fm.description));
  FUZZ_CHECK(!fm.error || !fm.error->empty());

  std::string again = "---\n";
  for (const auto& [key, value] : {std::pair{"name", fm.name}, {"description", fm.description}}) {
    if (!value)
      continue;
    FUZZ_CHECK(!value->empty());
    if (!vantle::support::is_valid_utf8(*value))
      return 0;
    again += std::string(key) + ": " + quoted(*value) + "\n";
  }
  again += "---\n";
  if (!fm.name && !fm.description)
    return 0;
  const auto back = parse_frontmatter(again);
  FUZZ_CHECK(back.name == fm.name);
  FUZZ_CHECK(back.description == fm.description);
  FUZZ_CHECK(back.error.has_value() == fm.error.has_value());
  return 0;
}
