#include "skills/frontmatter.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/result.hpp"
#include "support/text.hpp"

namespace vantle::skills {
namespace {

constexpr std::string_view MISSING_FENCE =
    "Falta el frontmatter (bloque «---» con name y description)";
constexpr std::string_view UNCLOSED = "El frontmatter no se cierra con «---»";
constexpr std::string_view NOT_YAML = "El frontmatter no es YAML válido: ";
constexpr std::string_view NOT_MAPPING = "El frontmatter tiene que ser un mapa de claves (name: …)";
constexpr std::string_view MISSING_KEYS = "Al frontmatter le falta: ";

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";

// ---- Fences ----

// Walks the text line by line: "\n" ends a line, a "\r" right before it belongs to the
// line end, and a final "\n" opens no further line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    if (pos_ >= text_.size())
      return std::nullopt;
    const auto nl = text_.find('\n', pos_);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, nl - pos_);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      pos_ = nl + 1;
    }
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_fence(std::string_view line, bool closing) {
  const auto t = support::trim_end(line);
  return t == "---" || (closing && t == "...");
}

// ---- Core schema ----

enum class Kind { Null, Bool, Int, Float, Str, Seq, Map, Tagged };

struct Value {
  Kind kind = Kind::Null;
  std::string text;  // for Bool, Int, Float and Str
};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (s == w)
      return true;
  }
  return false;
}

bool is_null_word(std::string_view s) {
  return one_of(s, std::array<std::string_view, 5>{"", "~", "null", "Null", "NULL"});
}

std::optional<bool> bool_word(std::string_view s) {
  if (one_of(s, std::array<std::string_view, 3>{"true", "True", "TRUE"}))
    return true;
  if (one_of(s, std::array<std::string_view, 3>{"false", "False", "FALSE"}))
    return false;
  return std::nullopt;
}

bool all_of_digits(std::string_view s, int base) {
  if (s.empty())
    return false;
  for (char c : s) {
    const bool ok = base == 8    ? (c >= '0' && c <= '7')
                    : base == 10 ? (c >= '0' && c <= '9')
                                 : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok)
      return false;
  }
  return true;
}

// A decimal integer of the core schema: its sign and its digits without leading zeros
// (none for zero).
struct SignedDecimal {
  bool negative = false;
  std::string_view digits;
};

std::optional<SignedDecimal> signed_decimal(std::string_view s) {
  SignedDecimal out;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_of_digits(s, 10))
    return std::nullopt;
  const auto first = s.find_first_not_of('0');
  out.digits = first == std::string_view::npos ? std::string_view() : s.substr(first);
  return out;
}

// An octal or hexadecimal integer of the core schema, of any size.
bool is_based_int(std::string_view s) {
  return (s.starts_with("0o") || s.starts_with("0x")) &&
         all_of_digits(s.substr(2), s[1] == 'o' ? 8 : 16);
}

// An integer of the core schema, written in decimal. Decimal digits keep any size; an
// octal or hexadecimal value has to fit in 64 bits.
std::optional<std::string> int_text(std::string_view s) {
  if (s.starts_with("0o") || s.starts_with("0x")) {
    if (!is_based_int(s))
      return std::nullopt;
    const int base = s[1] == 'o' ? 8 : 16;
    const auto digits = s.substr(2);
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return std::to_string(v);
  }
  const auto decimal = signed_decimal(s);
  if (!decimal)
    return std::nullopt;
  if (decimal->digits.empty())
    return "0";
  return (decimal->negative ? "-" : "") + std::string(decimal->digits);
}

bool matches_float_syntax(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const auto start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+'))
    ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0)
      return false;
  } else {
    if (digits() == 0)
      return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
      ++i;
    if (digits() == 0)
      return false;
  }
  return i == s.size();
}

// The shortest text that reads back as the same float; an integral value keeps ".0" so
// that it still reads as a float.
std::string float_text(double v) {
  if (std::isnan(v))
    return ".nan";
  if (std::isinf(v))
    return v > 0 ? ".inf" : "-.inf";
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string out(buf.data(), ec == std::errc() ? end : buf.data());
  const auto e = out.find('e');
  if (e == std::string::npos) {
    if (out.find('.') == std::string::npos)
      out += ".0";
    return out;
  }
  // to_chars writes the exponent as printf does ("1e-07", "1e+300"); the shortest form
  // has neither the plus sign nor leading zeros.
  std::size_t digits = e + 1;
  if (out[digits] == '-')
    ++digits;
  std::size_t first = digits;
  if (out[first] == '+')
    ++first;
  while (first + 1 < out.size() && out[first] == '0')
    ++first;
  out.erase(digits, first - digits);
  return out;
}

// Whether a float of the syntax above, without its sign, is below one: past a double's
// range that tells zero from infinity. Its first significant digit stands at the power
// of ten given by the digits around the point plus the exponent; the exponent is read
// only as far as it can still change that sum's sign, so nothing overflows.
bool below_one(std::string_view body) {
  const auto e = body.find_first_of("eE");
  const auto mantissa = body.substr(0, e);
  const auto point = mantissa.find('.');
  const auto whole = mantissa.substr(0, point);
  const auto fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  std::int64_t power = 0;
  if (const auto lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
    power = static_cast<std::int64_t>(whole.size() - lead) - 1;
  } else if (const auto first = fraction.find_first_not_of('0'); first != std::string_view::npos) {
    power = -static_cast<std::int64_t>(first) - 1;
  } else {
    return true;  // zero
  }
  if (e == std::string_view::npos)
    return power < 0;
  auto digits = body.substr(e + 1);
  bool negative = false;
  if (digits[0] == '-' || digits[0] == '+') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // |power| is below the length, so an exponent past it decides alone.
  const auto bound = static_cast<std::int64_t>(body.size()) + 1;
  std::int64_t exponent = 0;
  for (char c : digits)
    exponent = std::min(bound, exponent * 10 + (c - '0'));
  return power + (negative ? -exponent : exponent) < 0;
}

std::optional<std::string> float_value_text(std::string_view s) {
  if (one_of(s, std::array<std::string_view, 3>{".nan", ".NaN", ".NAN"}))
    return ".nan";
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (one_of(body, std::array<std::string_view, 3>{".inf", ".Inf", ".INF"})) {
    return negative ? "-.inf" : ".inf";
  }
  if (!matches_float_syntax(s))
    return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a float reader rounds them.
    v = below_one(body) ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return float_text(negative ? -v : v);
}

// ---- Canonical keys ----

// Keys are compared by a canonical form: a kind letter, then the value in one spelling.

int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The hexadecimal digits, lowercase and without leading zeros, of a number written in
// base 8 or 16: each digit is its own bits, so this is linear in the length.
std::string hex_of_binary_digits(std::string_view digits, int bits_per_digit) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;  // least significant digit first
  unsigned acc = 0;
  int bits = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    acc |= static_cast<unsigned>(digit_value(*it)) << bits;
    bits += bits_per_digit;
    while (bits >= 4) {
      out += HEX[acc & 0xfu];
      acc >>= 4;
      bits -= 4;
    }
  }
  if (bits > 0)
    out += HEX[acc & 0xfu];
  while (out.size() > 1 && out.back() == '0')
    out.pop_back();
  std::reverse(out.begin(), out.end());
  return out.empty() ? "0" : out;
}

// The hexadecimal digits of a decimal number without leading zeros. The work grows with
// the square of the length, which the caller bounds.
std::string hex_of_decimal(std::string_view digits) {
  std::vector<std::uint32_t> limbs;  // least significant first
  for (std::size_t i = 0; i < digits.size();) {
    const auto len = std::min<std::size_t>(9, digits.size() - i);
    std::uint64_t carry = 0;
    std::uint64_t scale = 1;
    for (std::size_t k = 0; k < len; ++k, ++i) {
      carry = carry * 10 + static_cast<std::uint64_t>(digits[i] - '0');
      scale *= 10;
    }
    for (auto& limb : limbs) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * scale + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0)
      limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  if (limbs.empty())
    return "0";
  std::string out;
  std::array<char, 8> buf{};
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), *it, 16);
    const std::string_view hex(buf.data(), static_cast<std::size_t>(end - buf.data()));
    if (it != limbs.rbegin())
      out.append(8 - hex.size(), '0');
    out += hex;
  }
  return out;
}

// Longer decimal keys keep their decimal digits: converting them would cost time
// quadratic in their length.
constexpr std::size_t MAX_CONVERTED_DIGITS = 1000;

// The canonical form of a core-schema integer: "-" for a negative value, then "x" and its
// hexadecimal digits. A decimal of more than MAX_CONVERTED_DIGITS digits is "d" and its
// decimal digits instead, so it never equals a hexadecimal or octal key of the same
// value (a conservative answer: two such keys pass as two).
std::optional<std::string> int_form(std::string_view s) {
  if (s.starts_with("0o") || s.starts_with("0x")) {
    const bool octal = s[1] == 'o';
    const auto digits = s.substr(2);
    if (!all_of_digits(digits, octal ? 8 : 16))
      return std::nullopt;
    return "x" + hex_of_binary_digits(digits, octal ? 3 : 4);
  }
  const auto decimal = signed_decimal(s);
  if (!decimal)
    return std::nullopt;
  if (decimal->digits.empty())
    return "x0";
  const auto digits = decimal->digits;
  std::string out = decimal->negative ? "-" : "";
  if (digits.size() > MAX_CONVERTED_DIGITS)
    return out + "d" + std::string(digits);
  return out + "x" + hex_of_decimal(digits);
}

// A tag in a form: its length first, so that no tag and text run into each other.
std::string tag_part(std::string_view tag) {
  return std::to_string(tag.size()) + ":" + std::string(tag);
}

// ---- Reading the block ----

// Nesting the reader accepts: the document counts as one level and each collection adds
// one, so at most 63 collections may be open at once.
constexpr std::size_t MAX_DEPTH = 64;

std::string at(const yaml_mark_t& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string describe_at(std::string_view what, const yaml_mark_t& mark) {
  return std::string(what) + at(mark);
}

// A reader error carries a byte offset rather than a mark; lines and columns count the
// same way as the marks do (columns in characters).
yaml_mark_t mark_of_offset(std::string_view block, std::size_t offset) {
  yaml_mark_t mark{};
  offset = std::min(offset, block.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(block[i]);
    if (c == '\n') {
      ++mark.line;
      mark.column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++mark.column;
    }
  }
  return mark;
}

std::string describe_parser_error(const yaml_parser_t& parser, std::string_view block) {
  if (parser.error == YAML_MEMORY_ERROR)
    return "out of memory";
  std::string out = parser.problem ? parser.problem : "invalid YAML";
  if (parser.error == YAML_READER_ERROR) {
    if (parser.problem_value >= 0) {
      std::array<char, 16> hex{};
      std::snprintf(hex.data(), hex.size(), " #x%02X", static_cast<unsigned>(parser.problem_value));
      out += hex.data();
    }
    return out + at(mark_of_offset(block, parser.problem_offset));
  }
  out += at(parser.problem_mark);
  if (parser.context)
    out += std::string(", ") + parser.context + at(parser.context_mark);
  return out;
}

struct ReadError {
  std::string message;
};

// The value of a scalar under the core schema: plain scalars resolve by their text,
// quoted and block scalars are strings.
std::expected<Value, ReadError> resolve_scalar(std::string_view text, bool plain,
                                               std::string_view core, const yaml_mark_t& mark) {
  const auto bad = [&](std::string_view what) {
    return std::unexpected(
        ReadError{describe_at("invalid value for tag !!" + std::string(what), mark)});
  };
  if (core.empty()) {
    if (!plain)
      return Value{Kind::Str, std::string(text)};
    if (is_null_word(text))
      return Value{Kind::Null, {}};
    if (auto b = bool_word(text))
      return Value{Kind::Bool, *b ? "true" : "false"};
    if (auto i = int_text(text))
      return Value{Kind::Int, *i};
    if (auto f = float_value_text(text))
      return Value{Kind::Float, *f};
    return Value{Kind::Str, std::string(text)};
  }
  if (core == "str")
    return Value{Kind::Str, std::string(text)};
  if (core == "null") {
    if (is_null_word(text))
      return Value{Kind::Null, {}};
    return bad(core);
  }
  if (core == "bool") {
    if (auto b = bool_word(text))
      return Value{Kind::Bool, *b ? "true" : "false"};
    return bad(core);
  }
  if (core == "int") {
    if (auto i = int_text(text))
      return Value{Kind::Int, *i};
    // Past 64 bits an octal or hexadecimal integer keeps its text, as it does untagged.
    if (is_based_int(text))
      return Value{Kind::Str, std::string(text)};
    return bad(core);
  }
  if (core == "float") {
    // The float formats alone: they take decimal integer text, but hexadecimal and octal
    // are integer formats only.
    if (auto f = float_value_text(text))
      return Value{Kind::Float, *f};
    return bad(core);
  }
  return bad(core);
}

enum class TagClass { None, NonSpecific, Core, Other };

TagClass classify_tag(const yaml_char_t* raw, std::string_view& core) {
  if (!raw)
    return TagClass::None;
  const std::string_view tag(reinterpret_cast<const char*>(raw));
  if (tag.empty())
    return TagClass::None;
  if (tag == "!")
    return TagClass::NonSpecific;
  if (tag.starts_with(CORE_TAG_PREFIX)) {
    core = tag.substr(CORE_TAG_PREFIX.size());
    if (one_of(core, std::array<std::string_view, 7>{"str", "int", "float", "bool", "null", "seq",
                                                     "map"})) {
      return TagClass::Core;
    }
  }
  return TagClass::Other;
}

// The value of a scalar event. A tag outside the core schema (a local "!x" tag, or any
// other) makes it Tagged.
std::expected<Value, ReadError> scalar_value(const yaml_event_t& event) {
  const auto& scalar = event.data.scalar;
  const std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
  std::string_view core;
  switch (classify_tag(scalar.tag, core)) {
    case TagClass::Other:
      return Value{Kind::Tagged, {}};
    case TagClass::NonSpecific:
      return Value{Kind::Str, std::string(text)};
    case TagClass::Core:
      if (core == "map" || core == "seq") {
        return std::unexpected(ReadError{
            describe_at("invalid value for tag !!" + std::string(core), event.start_mark)});
      }
      return resolve_scalar(text, scalar.style == YAML_PLAIN_SCALAR_STYLE, core, event.start_mark);
    case TagClass::None:
      break;
  }
  return resolve_scalar(text, scalar.style == YAML_PLAIN_SCALAR_STYLE, {}, event.start_mark);
}

// The canonical form of a scalar whose value is `value`.
std::string scalar_form(const yaml_event_t& event, const Value& value) {
  const auto& scalar = event.data.scalar;
  const std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
  std::string_view core;
  const auto tag_class = classify_tag(scalar.tag, core);
  switch (value.kind) {
    case Kind::Null:
      return "n";
    case Kind::Bool:
      return "b" + value.text;
    case Kind::Float:
      // Zero is one value whatever its sign.
      return "f" + (value.text == "-0.0" ? std::string("0.0") : value.text);
    case Kind::Int:
      return "i" + int_form(text).value_or(value.text);
    case Kind::Tagged:
      return "t" + tag_part(reinterpret_cast<const char*>(scalar.tag)) + std::string(text);
    default:
      break;
  }
  // A plain or !!int hexadecimal or octal integer past 64 bits has no value in decimal
  // and reads as text; as a key it is still the integer it spells.
  if ((tag_class == TagClass::None && scalar.style == YAML_PLAIN_SCALAR_STYLE) ||
      (tag_class == TagClass::Core && core == "int")) {
    if (auto i = int_form(text))
      return "i" + *i;
  }
  return "s" + value.text;
}

std::string_view anchor_of(const yaml_char_t* anchor) {
  return anchor ? std::string_view(reinterpret_cast<const char*>(anchor)) : std::string_view();
}

// A libyaml parser reading `block` as UTF-8, whatever its first bytes look like.
struct Parser {
  explicit Parser(std::string_view block) : ok(yaml_parser_initialize(&p) != 0) {
    if (!ok)
      return;
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(block.data()),
                                 block.size());
    yaml_parser_set_encoding(&p, YAML_UTF8_ENCODING);
  }
  ~Parser() {
    if (ok)
      yaml_parser_delete(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  yaml_parser_t p{};
  bool ok;
};

struct Event {
  Event() = default;
  ~Event() { yaml_event_delete(&e); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t e{};
};

struct Token {
  Token() = default;
  ~Token() { yaml_token_delete(&t); }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  yaml_token_t t{};
};

// libyaml compares each %TAG directive with every earlier one of its document, and each
// tag's handle with all of them, so many directives cost time quadratic in their number.
// No frontmatter needs more than a few; a block with more is refused before it is parsed.
constexpr std::size_t MAX_TAG_DIRECTIVES = 64;

std::optional<std::string> too_many_tag_directives(std::string_view block) {
  std::size_t mentions = 0;
  for (auto pos = block.find("%TAG"); pos != std::string_view::npos;
       pos = block.find("%TAG", pos + 1)) {
    ++mentions;
  }
  if (mentions <= MAX_TAG_DIRECTIVES)
    return std::nullopt;
  // The text appears often enough to matter: count the real directives. A scanner error
  // ends the count, and so does flow nesting too deep to parse (the scanner's own work
  // grows with it); the parse that follows reports either.
  Parser parser(block);
  if (!parser.ok)
    return std::string("out of memory");
  std::size_t directives = 0;
  std::size_t flow_depth = 0;
  for (;;) {
    Token token;
    if (!yaml_parser_scan(&parser.p, &token.t) || token.t.type == YAML_STREAM_END_TOKEN)
      return std::nullopt;
    const auto type = token.t.type;
    if (type == YAML_FLOW_SEQUENCE_START_TOKEN || type == YAML_FLOW_MAPPING_START_TOKEN) {
      if (++flow_depth >= MAX_DEPTH)
        return std::nullopt;
    } else if (type == YAML_FLOW_SEQUENCE_END_TOKEN || type == YAML_FLOW_MAPPING_END_TOKEN) {
      flow_depth -= flow_depth > 0 ? 1 : 0;
    }
    if (type == YAML_TAG_DIRECTIVE_TOKEN && ++directives > MAX_TAG_DIRECTIVES) {
      return describe_at("more than " + std::to_string(MAX_TAG_DIRECTIVES) + " %TAG directives",
                         token.t.start_mark);
    }
  }
}

// The one document of a block: whether its value is a mapping and, for a mapping, its
// entries with each side's value. Flat, so nothing about it is ever walked recursively.
struct Document {
  bool is_mapping = false;
  std::vector<Value> values;
  std::vector<std::pair<std::size_t, std::size_t>> entries;  // indices into `values`
};

// Reads a block through libyaml's events with an explicit stack of open collections.
// Aliases are looked up, never expanded. Keys are equal when they are the same node, so
// they are compared by a canonical form: a scalar by its kind and value under the core
// schema (a scalar with another tag by that tag and its text), a sequence by its items in
// order, a mapping by its entries in any order, a collection with another tag by that tag
// too, and an alias by the form of its anchor's node. Every distinct form gets a number,
// so a collection's form is the list of its children's numbers and a key costs its own
// size. The form is built for each node of a key and each anchored node with its content.
// An alias names the latest anchor written before it, so one inside the collection its
// anchor marks is refused as a cycle: no cycle is ever built, so none is ever followed.
class BlockReader {
 public:
  explicit BlockReader(std::string_view block) : block_(block) {}

  std::expected<Document, std::string> read() {
    if (auto refused = too_many_tag_directives(block_))
      return std::unexpected(std::move(*refused));
    Parser parser(block_);
    if (!parser.ok)
      return std::unexpected(std::string("out of memory"));
    for (;;) {
      Event event;
      if (!yaml_parser_parse(&parser.p, &event.e))
        return std::unexpected(describe_parser_error(parser.p, block_));
      if (event.e.type == YAML_STREAM_END_EVENT)
        return std::move(doc_);
      if (auto problem = on_event(event.e))
        return std::unexpected(std::move(problem->message));
    }
  }

 private:
  // An open collection. The child numbers are kept only while its form is needed.
  struct Frame {
    bool mapping = false;
    bool formed = false;
    Kind kind = Kind::Seq;
    std::string tag;  // a tag outside the core schema
    std::string anchor;
    std::uint64_t anchor_serial = 0;  // which writing of the anchor is this frame's
    yaml_mark_t start{};
    bool expect_key = true;
    std::vector<std::uint32_t> items;  // a sequence's items; a mapping's key, value, ...
    std::unordered_set<std::uint32_t> keys;
    std::uint32_t key_form = 0;
    std::size_t key_value = 0;  // the pending key's index in the document, at the top level
  };

  // A finished node: its value (stored in the document when `stored` is set) and its
  // canonical number when its form is needed.
  struct Node {
    std::optional<std::size_t> stored;
    Value value;
    std::uint32_t form = 0;
  };

  std::optional<ReadError> on_event(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (documents_++ > 0) {
          return ReadError{"more than one document (the second starts at line " +
                           std::to_string(event.start_mark.line + 1) + ")"};
        }
        return std::nullopt;
      case YAML_ALIAS_EVENT: {
        const auto name = anchor_of(event.data.alias.anchor);
        const auto it = anchors_.find(std::string(name));
        if (it == anchors_.end())
          return ReadError{describe_at("unknown alias *" + std::string(name), event.start_mark)};
        if (it->second.open) {
          return ReadError{describe_at(
              "alias *" + std::string(name) + " inside its own node (a cycle)", event.start_mark)};
        }
        Node node{it->second.stored, {}, it->second.form};
        return finish(std::move(node), {}, event.start_mark);
      }
      case YAML_SCALAR_EVENT: {
        auto value = scalar_value(event);
        if (!value)
          return value.error();
        const auto anchor = anchor_of(event.data.scalar.anchor);
        Node node{std::nullopt, std::move(*value), 0};
        if (needs_form() || !anchor.empty())
          node.form = intern(scalar_form(event, node.value));
        return finish(std::move(node), anchor, event.start_mark);
      }
      case YAML_SEQUENCE_START_EVENT:
        return open(false, event.data.sequence_start.tag, event.data.sequence_start.anchor,
                    event.start_mark);
      case YAML_MAPPING_START_EVENT:
        return open(true, event.data.mapping_start.tag, event.data.mapping_start.anchor,
                    event.start_mark);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return std::nullopt;
    }
  }

  // Whether the node that starts now is part of a key or of an anchored node.
  bool needs_form() const {
    if (stack_.empty())
      return false;
    const auto& parent = stack_.back();
    return parent.formed || (parent.mapping && parent.expect_key);
  }

  std::optional<ReadError> open(bool mapping, const yaml_char_t* tag, const yaml_char_t* anchor,
                                const yaml_mark_t& mark) {
    if (stack_.size() + 1 >= MAX_DEPTH)
      return ReadError{describe_at("max depth (" + std::to_string(MAX_DEPTH) + ") exceeded", mark)};
    std::string_view core;
    const auto tag_class = classify_tag(tag, core);
    if (tag_class == TagClass::Core && core != (mapping ? "map" : "seq"))
      return ReadError{describe_at("invalid value for tag !!" + std::string(core), mark)};
    Frame frame;
    frame.mapping = mapping;
    frame.anchor = anchor_of(anchor);
    frame.formed = needs_form() || !frame.anchor.empty();
    frame.kind = tag_class == TagClass::Other ? Kind::Tagged : mapping ? Kind::Map : Kind::Seq;
    if (tag_class == TagClass::Other)
      frame.tag = reinterpret_cast<const char*>(tag);
    frame.start = mark;
    if (!frame.anchor.empty())
      frame.anchor_serial = set_anchor(frame.anchor, Anchor{0, 0, true, 0});
    if (stack_.empty())
      doc_.is_mapping = mapping;
    stack_.push_back(std::move(frame));
    return std::nullopt;
  }

  std::optional<ReadError> close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Node node{std::nullopt, Value{frame.kind, {}}, 0};
    if (frame.formed) {
      if (frame.mapping) {
        // Entries in any order: sort them by their key's number, which is unique here.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::size_t i = 0; i + 1 < frame.items.size(); i += 2)
          pairs.emplace_back(frame.items[i], frame.items[i + 1]);
        std::sort(pairs.begin(), pairs.end());
        frame.items.clear();
        for (const auto& [k, v] : pairs) {
          frame.items.push_back(k);
          frame.items.push_back(v);
        }
      }
      std::string form;
      if (frame.tag.empty()) {
        form = frame.mapping ? "m" : "q";
      } else {
        form = (frame.mapping ? "M" : "Q") + tag_part(frame.tag);
      }
      form.reserve(form.size() + frame.items.size() * sizeof(std::uint32_t));
      for (auto n : frame.items)
        form.append(reinterpret_cast<const char*>(&n), sizeof n);
      node.form = intern(std::move(form));
    }
    // An anchor of the same name written inside the collection is the later one and stays.
    const auto it = anchors_.find(frame.anchor);
    const bool latest = it != anchors_.end() && it->second.serial == frame.anchor_serial;
    return finish(std::move(node), latest ? std::string_view(frame.anchor) : std::string_view(),
                  frame.start);
  }

  std::size_t store(Node& node) {
    if (!node.stored) {
      node.stored = doc_.values.size();
      doc_.values.push_back(std::move(node.value));
    }
    return *node.stored;
  }

  const Value& value_of(const Node& node) const {
    return node.stored ? doc_.values[*node.stored] : node.value;
  }

  // Hands a finished node to the collection that holds it.
  std::optional<ReadError> finish(Node node, std::string_view anchor, const yaml_mark_t& mark) {
    if (!anchor.empty())
      set_anchor(anchor, Anchor{store(node), node.form, false, 0});
    if (stack_.empty())
      return std::nullopt;
    auto& parent = stack_.back();
    const bool top = stack_.size() == 1;
    if (!parent.mapping) {
      if (parent.formed)
        parent.items.push_back(node.form);
      return std::nullopt;
    }
    if (parent.expect_key) {
      if (!parent.keys.insert(node.form).second)
        return ReadError{describe_at("duplicate key", mark)};
      parent.key_form = node.form;
      if (top)
        parent.key_value = store(node);
      parent.expect_key = false;
      return std::nullopt;
    }
    if (parent.formed) {
      parent.items.push_back(parent.key_form);
      parent.items.push_back(node.form);
    }
    if (top)
      doc_.entries.emplace_back(parent.key_value, store(node));
    parent.expect_key = true;
    return std::nullopt;
  }

  std::uint32_t intern(std::string form) {
    return forms_.try_emplace(std::move(form), static_cast<std::uint32_t>(forms_.size()))
        .first->second;
  }

  // An anchored node: where its value is stored and its form, or that it is a collection
  // still open; `serial` tells one writing of a name from another.
  struct Anchor {
    std::size_t stored = 0;
    std::uint32_t form = 0;
    bool open = false;
    std::uint64_t serial = 0;
  };

  std::uint64_t set_anchor(std::string_view name, Anchor anchor) {
    anchor.serial = ++anchor_serials_;
    anchors_.insert_or_assign(std::string(name), anchor);
    return anchor.serial;
  }

  std::string_view block_;
  Document doc_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::uint64_t anchor_serials_ = 0;
  std::unordered_map<std::string, std::uint32_t> forms_;
  int documents_ = 0;
};

// The usable text of `key` in the top-level mapping of a document.
std::optional<std::string> yaml_text_value(const Document& doc, std::string_view key) {
  for (const auto& [k, v] : doc.entries) {
    const auto& key_value = doc.values[k];
    if (key_value.kind != Kind::Str || key_value.text != key)
      continue;
    const auto& value = doc.values[v];
    switch (value.kind) {
      case Kind::Str: {
        const auto t = support::trim(value.text);
        if (t.empty())
          return std::nullopt;
        return std::string(t);
      }
      case Kind::Bool:
      case Kind::Int:
      case Kind::Float:
        return value.text;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

Frontmatter failed(std::string message) {
  Frontmatter fm;
  fm.error = std::move(message);
  return fm;
}

}  // namespace

std::vector<std::string> missing_frontmatter_keys(const std::vector<FrontmatterKey>& keys) {
  std::vector<std::string> out;
  for (const auto& [name, value] : keys) {
    if (!value)
      out.emplace_back(name);
  }
  return out;
}

Frontmatter parse_frontmatter(std::string_view text) {
  if (text.starts_with(BOM))
    text.remove_prefix(BOM.size());
  Lines lines(text);
  const auto opening = lines.next();
  if (!opening || !is_fence(*opening, false))
    return failed(std::string(MISSING_FENCE));

  // The block is the lines strictly between the fences; only the line ends are dropped.
  std::string block;
  bool closed = false;
  bool first = true;
  while (auto line = lines.next()) {
    if (is_fence(*line, true)) {
      closed = true;
      break;
    }
    if (!first)
      block += '\n';
    block += *line;
    first = false;
  }
  if (!closed)
    return failed(std::string(UNCLOSED));

  auto doc = BlockReader(block).read();
  if (!doc)
    return failed(std::string(NOT_YAML) + doc.error());
  // A tag on the whole block is ignored: only the kind of the tagged value counts.
  if (!doc->is_mapping)
    return failed(std::string(NOT_MAPPING));

  Frontmatter fm;
  fm.name = yaml_text_value(*doc, "name");
  fm.description = yaml_text_value(*doc, "description");
  const auto missing =
      missing_frontmatter_keys({{"name", fm.name}, {"description", fm.description}});
  if (!missing.empty()) {
    std::string message(MISSING_KEYS);
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0)
        message += ", ";
      message += missing[i];
    }
    fm.error = std::move(message);
  }
  return fm;
}

std::optional<std::string> frontmatter_error(std::string_view text) {
  return parse_frontmatter(text).error;
}

}  // namespace vantle::skills
