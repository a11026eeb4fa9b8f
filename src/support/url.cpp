/*
 * Parses URL text into a Url by the WHATWG basic URL parser, then serialises it and reports its
 * parts. Url::parse hands the text to UrlParser::parse, which cleans it with prepare_input and
 * walks it byte by byte through a state machine. Along the way it fills the Url's scheme, user
 * info, host, port, path or opaque path, query and fragment. Hosts go through parse_host, which
 * picks IPv6, opaque, IPv4 or domain handling, the last by way of ICU's UTS 46 processor, and each
 * other part is percent-encoded with the set chosen for it. When the input ends, serialize builds
 * href_ from those fields, and the accessors read the same fields.
 */
#include "support/url.hpp"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/text.hpp"

namespace vantle::support {

namespace {

// ---- Character classes -------------------------------------------------------------------

bool is_alpha(int c) {
  // ASCII letters only. It takes an int so that the parser's END marker (-1) falls outside every
  // class.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Meaningful only for a character that is_hex accepts. OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so
// 'C' (0x43) becomes 'c' (0x63) and yields 12.
int hex_value(int c) {
  if (is_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Changes only ASCII letters, so UTF-8 bytes above 0x7F pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = to_lower(c);
  return out;
}

// The size check comes first, so strings of different lengths are rejected without making
// lower-cased copies.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length of 17 keeps the leading NUL inside the view; built from the literal alone,
  // the view would end at that NUL and be empty.
  static constexpr std::string_view FORBIDDEN("\0\t\n\r #/:<>?@[\\]^|", 17);
  return FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains refuse everything an opaque host refuses, plus every C0 control, '%' and DEL.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Percent-encoding --------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// C0 controls and bytes above 0x7E (DEL and every non-ASCII byte) belong to every set. Fragment is
// its own branch. Query, path and userinfo nest, each adding characters to the one before, and
// special_query is query plus the apostrophe. So '/' is encoded only in userinfo, and '?' only in
// path and userinfo.
bool in_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E)
    return true;
  if (set == EncodeSet::c0_control)
    return false;
  if (set == EncodeSet::fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  // The query set and everything built on it.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
    return true;
  if (set == EncodeSet::query)
    return false;
  if (set == EncodeSet::special_query)
    return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}')
    return true;
  if (set == EncodeSet::path)
    return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Input is already UTF-8, so encoding a code point is encoding each of its bytes; every
// non-ASCII byte belongs to every set.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Each byte in the set becomes '%' and two upper-case hex digits, so 0xC3 gives "%C3".
  for (unsigned char c : bytes) {
    if (in_set(c, set)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Callers pass the parser's current character, a byte value from 0 to 255, never END.
void append_encoded_byte(std::string& out, int c, EncodeSet set) {
  const char byte = static_cast<char>(c);
  append_encoded(out, std::string_view(&byte, 1), set);
}

// A '%' is decoded only when two hex digits follow it; otherwise it stays literal. So "%zz" is
// kept as it is and "ex%41mple" gives "exAmple". The output may be invalid UTF-8, which
// domain_to_ascii then refuses.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- Schemes -----------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// Used by the port state to drop a port equal to the scheme's default. file and non-special
// schemes have no default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp")
    return 21;
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  return std::nullopt;
}

// ---- Hosts -------------------------------------------------------------------------------

// Parses one IPv4 part; values past 2^32 saturate, since any of them fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number. This also makes ends_in_a_number false for an empty last label.
  if (s.empty())
    return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hex. A leading 0 followed by more characters selects octal, so "010" is
  // 8, while a lone "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare prefix such as "0x" reads as zero.
  if (s.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Clamping at 2^40 keeps the multiplication from wrapping a uint64, and any clamped value is
    // above every limit parse_ipv4 accepts.
    value = std::min<std::uint64_t>(
        value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
        std::uint64_t{1} << 40);
  }
  return value;
}

// Always returns at least one part, with empty parts kept: "a..b." gives "a", "", "b", "". The
// parts are views into s, so s must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A single trailing dot is ignored, so "1.2.3.4." checks "4"; an empty domain or one made only of
// a dot gives false. A last label of digits counts even when it is an invalid octal such as "09",
// so such a host then fails in parse_ipv4 rather than passing as a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
    return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // Drops one trailing dot. An empty input keeps its single empty part and fails below as not a
  // number.
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n)
      return fail("IPv4 address with a part that is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return fail("IPv4 address with a part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  // Every number but the last fills one byte, from the top byte down.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty())
      out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets. at() returns -1 past the end, so a lookahead never reads
// out of range.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : -1; };
  // A leading "::" consumes both colons and skips piece 0, which stays zero. compress records the
  // index where the pieces after the gap start.
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return fail("IPv6 address starting with a single colon");
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8)
      return fail("IPv6 address with too many pieces");
    if (at(p) == ':') {
      if (compress != -1)
        return fail("IPv6 address compressed twice");
      ++p;
      // In the middle, the first colon of "::" was already consumed as a separator after the
      // previous piece. This second colon skips one more piece, so "1::2" writes 1 to piece 0 and
      // 2 to piece 2, with compress = 2.
      compress = ++piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    // Reads at most four hex digits. A fifth one is left unread and then fails as an invalid
    // character below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return fail("IPv6 address with an empty IPv4 part");
      // Rewinds over the digits just read, so the embedded IPv4 part is parsed again as decimal.
      p -= static_cast<std::size_t>(length);
      // The embedded IPv4 part fills two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6)
        return fail("IPv6 address with an IPv4 part too late");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("IPv6 address with a malformed IPv4 part");
          }
        }
        if (!is_digit(at(p)))
          return fail("IPv6 address with a malformed IPv4 part");
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv6 address with a leading zero in its IPv4 part");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return fail("IPv6 address with an IPv4 part out of range");
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return fail("IPv6 address with a short IPv4 part");
      // Leaves the loop with piece_index already advanced past both IPv4 pieces, so the piece
      // store below is skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1)
        return fail("IPv6 address ending in a colon");
    } else if (at(p) != -1) {
      return fail("IPv6 address with an invalid character");
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after the gap to the end of the array. For "1::2", swaps is 3 - 2 =
    // 1, so address[7] takes the 2 and address[2] becomes 0, giving 1:0:0:0:0:0:0:2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6 address with too few pieces");
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  int best_start = -1;
  // Starting at 1, and replacing only on a strictly longer run, means a run must hold at least two
  // zeros to be compressed, and the first of equal runs wins. For 1:0:0:2:0:0:0:3 the run at index
  // 4, of length 3, is chosen.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
      ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  // After the gap marker is written, the zero pieces that follow it are skipped.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0)
      continue;
    ignore0 = false;
    if (i == best_start) {
      // At index 0 no earlier piece has written a colon, so "::" is needed; elsewhere the previous
      // piece's trailing ':' completes it. So 1:0:0:0:0:0:0:0 gives "[1::]", and an all-zero
      // address gives "[::]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t piece = address[static_cast<std::size_t>(i)];
    std::string hex;
    // Lower-case hex without leading zeros; a zero piece prints as "0".
    do {
      hex.insert(hex.begin(), HEX[piece & 0xF]);
      piece = static_cast<std::uint16_t>(piece >> 4);
    } while (piece != 0);
    out += hex;
    if (i != 7)
      out += ':';
  }
  out += ']';
  return out;
}

// UTS 46 as the URL standard runs it (ICU, as the web view does): non-transitional, with the
// bidi and joiner rules; the hyphen and DNS length rules are off, so their errors are let by.
constexpr std::uint32_t IDNA_IGNORED_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The processor is opened once on first use and shared for the rest of the process. If opening
// fails, nullptr is kept and every call to idna_to_ascii then fails.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

Result<std::string> idna_to_ascii(const std::string& domain) {
  // The standard keeps a NUL in the host, where it then fails as a forbidden code point.
  if (domain.find('\0') != std::string::npos)
    return fail("host with a forbidden code point");
  const UIDNA* idna = uts46();
  if (!idna)
    return fail("host refused by IDNA: no UTS 46 processor");
  // Keeps the input length, and the buffer sized from it, inside the int32 lengths ICU takes.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return fail("host refused by IDNA: too long");
  const auto length = static_cast<std::int32_t>(domain.size());
  // Mapping can grow a name (one code point to several); ask again with the size ICU needs.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status))
      return fail(std::string("host refused by IDNA: ") + u_errorName(status));
    // Any UTS 46 error outside the ignored set refuses the host, for example a bidi rule
    // violation.
    if ((info.errors & ~IDNA_IGNORED_ERRORS) != 0)
      return fail("host refused by IDNA");
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  // Reached only when the second attempt overflows as well.
  return fail("host refused by IDNA");
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  // Pure ASCII without Punycode skips ICU entirely: "Example.COM" becomes "example.com".
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lower = ascii_lower(domain);
    bool punycode = false;
    // Any label starting with "xn--" sends the whole name through ICU, so its Punycode is decoded
    // and checked.
    for (auto label : split_dots(lower))
      punycode = punycode || label.starts_with("xn--");
    // For ASCII input without Punycode labels the UTS 46 mapping is just lower-casing.
    if (!punycode)
      return lower;
  } else if (!is_valid_utf8(domain)) {
    return fail("host that is not valid UTF-8");
  }
  auto result = idna_to_ascii(domain);
  if (!result)
    return result;
  // A name such as "." can map to nothing; an empty result is refused.
  if (result->empty())
    return fail("empty host after IDNA");
  // A host is taken only when its ASCII form reads back as itself, so that every URL parses
  // again from its own text to the same URL.
  auto again = idna_to_ascii(*result);
  if (!again || *again != *result)
    return fail("host refused by IDNA: its ASCII form does not read back");
  return result;
}

// Forbidden characters are refused first. After that only C0 controls and bytes above 0x7E are
// encoded, and '%' is allowed here, so existing escapes pass through unchanged.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c))
      return fail("opaque host with a forbidden code point");
  }
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

// Answers the serialised host: a domain, "a.b.c.d" or "[v6]".
Result<std::string> parse_host(std::string_view input, bool opaque) {
  // A leading '[' means IPv6, in every scheme. Without a closing ']' the host fails instead of
  // being read as a domain.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2)
      return fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque)
    return parse_opaque_host(input);
  // Decoding comes before IDNA, so "ex%41mple.com" is checked as "exAmple.com" and serialised as
  // "example.com".
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii)
    return ascii;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c))
      return fail("host with a forbidden code point");
  }
  // A domain whose last label reads as a number must be a valid IPv4 address, and it is replaced
  // by its dotted form.
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths -------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  // Accepts '|' as well as ':', so "c|" counts; the path state later rewrites it to "c:".
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The two characters must end the text or be followed by a delimiter, so "c:/x" qualifies but
// "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Dot segments are matched in their percent-encoded form too, case-insensitively, so "%2E" is a
// single dot. The path state never encodes '%', so these forms reach this check as typed.
bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Decodes UTF-8 leniently: browsers hand the parser code points, so a stray invalid byte
// becomes U+FFFD before parsing, as it would there.
std::string prepare_input(std::string_view raw) {
  // Invalid UTF-8 is replaced through lossy_utf8 before any other step.
  std::string text = is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Strips bytes up to 0x20 (C0 controls and space) at both ends, then drops every tab, LF and CR
  // inside: "  a\tb\n" becomes "ab". Bytes of multi-byte characters are all 0x80 or above, so they
  // are never stripped.
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
    --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
      out += text[i];
  }
  return out;
}

}  // namespace

// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser), without
// state override (this system never uses the setters). Each state follows the section linked
// at its case.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view raw, const Url* base);
  static std::string serialize(const Url& url, bool exclude_fragment);
  static std::string path_string(const Url& url);

 private:
  // Removes the last segment, except for a file URL whose only segment is a drive letter such as
  // "C:". So ".." never climbs above the drive.
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty())
      url.path_.pop_back();
  }
};

namespace {
// One value for each state of the standard's parser.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};
// The value c takes at the position just past the last byte.
constexpr int END = -1;
}  // namespace

// Each pass reads c at p. A state that wants the same character read again by the next state does
// --p, and one that consumes a lookahead character does ++p. buffer collects the pending scheme,
// user info, host, port, path segment or query.
Result<Url> UrlParser::parse(std::string_view raw, const Url* base) {
  const std::string input = prepare_input(raw);
  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());

  // The text after position p; empty at or past the last character.
  auto remaining = [&](std::ptrdiff_t p) -> std::string_view {
    if (p + 1 >= n)
      return {};
    return std::string_view(input).substr(static_cast<std::size_t>(p + 1));
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : END;
    // Recomputed on every pass because the scheme is set during parsing, either here or copied
    // from the base.
    const bool special = is_special_scheme(url.scheme_);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // The no_scheme state reads this same first character again.
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = buffer;
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (is_special_scheme(url.scheme_) && base && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (is_special_scheme(url.scheme_)) {
            state = State::special_authority_slashes;
          } else if (remaining(p).starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            // Anything else is an opaque path, as in "mailto:x".
            url.opaque_path_ = "";
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // Setting -1 makes the loop's ++p restart at 0, so the whole input is parsed again as a
          // scheme-less reference. This happens for "foo/bar" and also when the input ends without
          // a colon.
          p = -1;
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::no_scheme:
        // A base with an opaque path only accepts a fragment-only reference such as "#x".
        if (!base || (base->opaque_path_ && c != '#')) {
          return fail("relative URL without a usable base");
        } else if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::special_relative_or_authority:
        // "//" after a special scheme that matches the base's scheme starts a new authority;
        // anything else is resolved against the base.
        if (c == '/' && remaining(p).starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::relative:
        // On END nothing else is done. The base's fields copied below remain, and the fragment is
        // not among them, so "" resolves to the base without its fragment.
        url.scheme_ = base->scheme_;
        if (c == '/' || (is_special_scheme(url.scheme_) && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          } else if (c != END) {
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::relative_slash:
        // "//" means a new authority. A single slash keeps the base's authority and starts an
        // absolute path.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::special_authority_slashes:
        // Expects "//" but goes on either way; a missing slash is only reread, not refused.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining(p).starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::authority:
        // At each '@' the buffered text is user info. A second '@' shows that the earlier one
        // belonged to the user info, so "%40" is prefixed: "a@b@c" gives username "a%40b" and host
        // "c". Only the first ':' splits username from password; later colons are encoded into the
        // password.
        if (c == '@') {
          if (at_sign_seen)
            buffer.insert(0, "%40");
          at_sign_seen = true;
          for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            auto& target = password_token_seen ? url.password_ : url.username_;
            append_encoded(target, std::string_view(buffer).substr(i, 1), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return fail("user info without a host");
          // Rewinds over the host text gathered since the last '@', plus the current character, so
          // the host state reads the host from its first character.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::host:
        // The bracket flag keeps the colons of an IPv6 address inside the host instead of starting
        // a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty())
            return fail("port without a host");
          // Non-special schemes get an opaque host, with no percent-decoding and no IDNA.
          auto host = parse_host(buffer, !special);
          if (!host)
            return std::unexpected(host.error());
          url.host_ = *host;
          buffer.clear();
          state = State::port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty())
            return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host)
            return std::unexpected(host.error());
          url.host_ = *host;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[')
            inside_brackets = true;
          if (c == ']')
            inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checked at every digit so the value cannot wrap: "65536" fails, "65535" passes.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535)
                return fail("port out of range");
            }
            auto fallback = default_port(url.scheme_);
            if (fallback && *fallback == port) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          // Any other character fails, as in "h:8a".
          return fail("port that is not a number");
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::file:
        url.scheme_ = "file";
        // File URLs always have a host, possibly empty, so they serialise with "//".
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          } else if (c != END) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(
                    std::string_view(input).substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(
                    std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                !base->path_.empty() && is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::file_host:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_ = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host)
              return std::unexpected(host.error());
            url.host_ = (*host == "localhost") ? "" : *host;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::path_start:
        // For special schemes one leading '/' or '\' is consumed here as the separator before the
        // first segment.
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\')
            --p;
        } else if (c == '?') {
          url.query_ = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::fragment;
        } else if (c != END) {
          state = State::path;
          if (c != '/')
            --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::path:
        // The segment ends at any of these delimiters; buffer already holds it percent-encoded.
        if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // When nothing follows "..", an empty segment is pushed so the path keeps a trailing
          // slash: "/a/b/.." gives "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash)
              url.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          }
        } else {
          append_encoded_byte(buffer, c, EncodeSet::path);
        }
        break;

      // https://url.spec.whatwg.org/#opaque-path-state
      case State::opaque_path:
        // Opaque paths encode only C0 controls and bytes above 0x7E.
        if (c == '?') {
          url.query_ = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that the path never
          // ends in a bare space.
          auto rest = remaining(p);
          *url.opaque_path_ += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (c != END) {
          append_encoded_byte(*url.opaque_path_, c, EncodeSet::c0_control);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::query:
        // The query is gathered raw and encoded once it ends. Special schemes use the set that
        // also encodes the apostrophe.
        if (c == '#' || c == END) {
          append_encoded(*url.query_, buffer,
                         special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::fragment:
        // Everything after the first '#' belongs to the fragment, including further '#'
        // characters, which the fragment set leaves as they are.
        if (c != END) {
          append_encoded_byte(*url.fragment_, c, EncodeSet::fragment);
        }
        break;
    }
    // Stops once the END pass has run. A state that rereads END sets p to n - 1, and the following
    // ++p brings it back to n for one more END pass.
    if (p >= n)
      break;
  }
  // href_ is built here once and is not updated by later changes.
  url.href_ = serialize(url, false);
  return url;
}

// An opaque path is returned as it is. Otherwise every segment gets a leading '/': segments "a"
// and "" give "/a/", and no segments give "".
std::string UrlParser::path_string(const Url& url) {
  if (url.opaque_path_)
    return *url.opaque_path_;
  std::string out;
  for (const auto& segment : url.path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// User info appears only when non-empty, and the ':' only when there is a password.
std::string UrlParser::serialize(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme_ + ":";
  if (url.host_) {
    out += "//";
    if (!url.username_.empty() || !url.password_.empty()) {
      out += url.username_;
      if (!url.password_.empty())
        out += ":" + url.password_;
      out += '@';
    }
    out += *url.host_;
    if (url.port_)
      out += ":" + std::to_string(*url.port_);
  } else if (!url.opaque_path_ && url.path_.size() > 1 && url.path_[0].empty()) {
    out += "/.";
  }
  out += path_string(url);
  if (url.query_)
    out += "?" + *url.query_;
  if (!exclude_fragment && url.fragment_)
    out += "#" + *url.fragment_;
  return out;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

// Only the five schemes below give a tuple origin. Every other scheme gives "null".
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL it was made from, for web origins only.
    auto inner = UrlParser::parse(UrlParser::path_string(*this), nullptr);
    if (inner &&
        (inner->scheme_ == "http" || inner->scheme_ == "https" || inner->scheme_ == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    // The port appears only when it differs from the default, because parsing dropped the default
    // port.
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_)
      out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}

// Host and port together, "h:8080" for example, or just the host when there is no port.
std::string Url::host() const {
  if (!host_)
    return "";
  if (!port_)
    return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_.value_or("");
}
std::string Url::port() const {
  return port_ ? std::to_string(*port_) : "";
}
std::string Url::pathname() const {
  return UrlParser::path_string(*this);
}

// A query that is empty gives "" just as a missing one does, so a lone "?" is not shown.
std::string Url::search() const {
  if (!query_ || query_->empty())
    return "";
  return "?" + *query_;
}

// A fragment that is empty gives "" just as a missing one does.
std::string Url::hash() const {
  if (!fragment_ || fragment_->empty())
    return "";
  return "#" + *fragment_;
}

bool Url::has_opaque_path() const {
  return opaque_path_.has_value();
}
bool Url::is_special() const {
  return is_special_scheme(scheme_);
}
// Unset both when no port was given and when the given port was the scheme's default.
std::optional<std::uint16_t> Url::port_number() const {
  return port_;
}

}  // namespace vantle::support
