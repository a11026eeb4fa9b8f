/*
 * Implements the WHATWG URL Pattern standard for the shell's origin rules.
 * parse_constructor_string decodes a pattern string to code points, tokenizes it leniently and
 * runs a state machine that cuts it into protocol, username, password, hostname, port, pathname,
 * search and hash strings. UrlPattern::compile fills absent components with "*"; for each
 * component it tokenizes strictly, turns the tokens into parts with fixed text canonicalised by a
 * per-component callback, builds an anchored regular expression and picks a matcher: anything, one
 * exact string, or an EcmaRegex. UrlPattern::matches tests a parsed support::Url one component at
 * a time.
 */
#include "access/url_pattern.hpp"

#include <array>
#include <functional>
#include <vector>

#include "access/ecma_regex.hpp"
#include "support/text.hpp"

namespace vantle::access {
namespace {

// ---------------------------------------------------------------------------------
// Code points. The standard works on code point indices, so the pattern text is
// decoded once; invalid UTF-8 bytes become U+FFFD.

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char b = byte(i);
    // The lead byte's top bits give the sequence length; a continuation byte, or a byte from 0xF8
    // up, gives 0.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    // A bad sequence costs one U+FFFD and one byte, so the bytes after it are decoded afresh.
    if (len == 0 || i + len > text.size() || !support::is_valid_utf8(text.substr(i, len))) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // Example: "é" is C3 A9; C3 gives len 2 and the payload 0x03, then (0x03 << 6) | 0x29 is 0xE9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (byte(i + k) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Writes each code point as UTF-8 by value range; U+00E9 becomes C3 A9.
std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// ID_Start / ID_Continue: exact for ASCII; any other non-blank code point counts as a
// letter, which only widens what a group name may hold.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_')
    return true;
  // Below 0x80 only letters count, plus digits after the first code point, so a name never starts
  // with a digit: ":id2" gives "id2" while ":2" is an error.
  if (c < 0x80)
    return is_ascii_alpha(c) || (!first && is_ascii_digit(c));
  if (!first && (c == 0x200C || c == 0x200D))
    return true;
  // Whitespace and the replacement character from decode end a name.
  return !support::is_white_space(c) && c != 0xFFFD;
}

// ---------------------------------------------------------------------------------
// Tokenizer: https://urlpattern.spec.whatwg.org/#tokenizing

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

// index is the code point position where the token's text starts; the constructor parser slices
// the input by it and errors report it. value is what the token stands for, e.g. only the
// character after "\" for an escaped char.
struct Token {
  TokenType type;
  std::size_t index;
  std::u32string value;
};

// Each component's pattern is tokenized strictly; the whole constructor string is tokenized
// leniently, so odd text there is left for the component compile to reject.
enum class Policy { Strict, Lenient };

// Uses two cursors: index_ is where the current token starts and next_index_ is just past the code
// point last read; each add stores a token and moves index_ on. input_ is a reference, so the
// string must outlive run.
class Tokenizer {
 public:
  Tokenizer(const std::u32string& input, Policy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const std::size_t length = input_.size();
    while (index_ < length) {
      seek_and_next(index_);
      const char32_t c = code_point_;
      if (c == '*') {
        add_default_position_and_length(TokenType::Asterisk);
      } else if (c == '+' || c == '?') {
        add_default_position_and_length(TokenType::OtherModifier);
      } else if (c == '\\') {
        // A "\" as the last code point has nothing to escape.
        if (index_ == length - 1) {
          if (!error(next_index_, index_))
            return fail(message_);
          continue;
        }
        const std::size_t escaped_index = next_index_;
        next();
        add_default_length(TokenType::EscapedChar, next_index_, escaped_index);
      } else if (c == '{') {
        add_default_position_and_length(TokenType::Open);
      } else if (c == '}') {
        add_default_position_and_length(TokenType::Close);
      } else if (c == ':') {
        // Reads the longest run of name code points after ":"; e.g. ":id/x" yields the name "id"
        // and leaves "/" for the next token.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start))
            break;
          name_position = next_index_;
        }
        // A ":" with no valid name after it is an error, or an invalid char when lenient.
        if (name_position <= name_start) {
          if (!error(name_start, index_))
            return fail(message_);
          continue;
        }
        add_default_length(TokenType::Name, name_position, name_start);
      } else if (c == '(') {
        if (!regexp())
          return fail(message_);
      } else {
        add_default_position_and_length(TokenType::Char);
      }
    }
    // Every token list ends with one End token at the input's length; both parsers stop on it.
    add_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Reads one code point and advances; every caller keeps next_index_ below the input size.
  void next() { code_point_ = input_[next_index_++]; }
  void seek_and_next(std::size_t index) {
    next_index_ = index;
    next();
  }

  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    // The token's index is always index_, the start of its text, even when its value starts later,
    // as for an escaped char.
    tokens_.push_back({type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default_position_and_length(TokenType type) {
    add_default_length(type, next_index_, index_);
  }

  // Strict: stop with an error. Lenient: keep the text as an invalid-char token.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == Policy::Strict) {
      message_ = "invalid pattern text at position " + std::to_string(value_position);
      return false;
    }
    // Lenient: the text from value_position to next_position becomes one invalid-char token and
    // scanning resumes at next_position.
    add_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  // A "(...)" regular expression group; false only for a strict error.
  bool regexp() {
    const std::size_t length = input_.size();
    // depth counts open parentheses, starting with the "(" that led here.
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    while (regexp_position < length) {
      seek_and_next(regexp_position);
      // Only ASCII is allowed in a group, and the group may not start with "?": "(?x)" fails.
      if (code_point_ >= 0x80 || (regexp_position == regexp_start && code_point_ == '?')) {
        return error(regexp_start, index_);
      }
      // An escape pair is taken whole, so "\)" does not close the group.
      if (code_point_ == '\\') {
        if (regexp_position == length - 1)
          return error(regexp_start, index_);
        next();
        if (code_point_ >= 0x80)
          return error(regexp_start, index_);
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == length - 1)
          return error(regexp_start, index_);
        const std::size_t temporary_position = next_index_;
        next();
        if (code_point_ != '?')
          return error(regexp_start, index_);
        // Back up so the "?" is read again as plain group text.
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // Running out of input with groups still open is an error; when lenient, only the "(" becomes
    // an invalid char and the rest is tokenized again.
    if (depth != 0)
      return error(regexp_start, index_);
    // The length leaves out the closing ")": for "(\d+)" at position 0 the text starts at 1,
    // regexp_position ends at 5, and 5 - 1 - 1 gives the three code points "\d+".
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    // An empty "()" is an error.
    if (regexp_length == 0)
      return error(regexp_start, index_);
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  const std::u32string& input_;
  Policy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string message_;
};

// ---------------------------------------------------------------------------------
// Canonicalisation of the fixed text of each component (the encoding callbacks):
// https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks

using EncodingCallback = std::function<Result<std::string>(const std::string&)>;

// A special scheme makes hostnames canonicalise as domains and paths as hierarchical paths.
constexpr std::array<std::string_view, 6> SPECIAL_SCHEMES = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// The port that UrlPattern::compile drops as redundant; e.g. "https" with port "443" leaves an
// empty port.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return "80";
  if (scheme == "https" || scheme == "wss")
    return "443";
  if (scheme == "ftp")
    return "21";
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  for (auto s : SPECIAL_SCHEMES) {
    if (s == scheme)
      return true;
  }
  return false;
}

enum class EncodeSet { C0Control, Fragment, Query, Userinfo };

bool in_set(unsigned char b, EncodeSet set) {
  // Bytes below space or above "~", which includes every byte of a multi-byte UTF-8 character, are
  // encoded in every set.
  if (b < 0x20 || b > 0x7E)
    return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::Userinfo:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return false;
}

// Encodes byte by byte as "%" and two upper-case hex digits; e.g. "a b" in the query set becomes
// "a%20b" and "é" becomes "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

Result<std::string> canonicalize_protocol(const std::string& value) {
  // Empty text stays empty, so an empty fixed part canonicalises to nothing.
  if (value.empty())
    return value;
  // The scheme is checked and normalised by parsing a throwaway URL with it and reading back what
  // support::Url makes of the scheme.
  auto url = support::Url::parse(value + "://dummy.invalid/");
  if (!url)
    return fail("invalid protocol \"" + value + "\" in the pattern");
  return url->scheme();
}

Result<std::string> canonicalize_userinfo(const std::string& value) {
  return percent_encode(value, EncodeSet::Userinfo);
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A special scheme's host is a domain (lower-cased, IDNA); any other an opaque host.
EncodingCallback hostname_canonicalizer(bool special) {
  return [special](const std::string& value) -> Result<std::string> {
    if (value.empty())
      return value;
    // Checked before parsing so that text such as "a/b" fails rather than being split by the URL
    // parser into a host and a path.
    for (char c : value) {
      if (is_forbidden_host_code_point(c)) {
        return fail("invalid host name \"" + value + "\" in the pattern");
      }
    }
    // A non-special host only has controls and non-ASCII bytes percent-encoded.
    if (!special)
      return percent_encode(value, EncodeSet::C0Control);
    // A special host is parsed as an https host and comes back as support::Url's hostname.
    auto url = support::Url::parse("https://" + value + "/");
    if (!url)
      return fail("invalid host name \"" + value + "\" in the pattern");
    return url->hostname();
  };
}

// Accepts only hex digits, brackets and colons, lower-casing hex letters; e.g. "[::AB]" becomes
// "[::ab]".
Result<std::string> canonicalize_ipv6_hostname(const std::string& value) {
  std::string out;
  for (char c : value) {
    const bool hex = is_ascii_digit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f') ||
                     (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 host name \"" + value + "\" in the pattern");
    }
    out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

Result<std::string> canonicalize_port(const std::string& value) {
  if (value.empty())
    return value;
  // The value is built digit by digit and rejected as soon as it passes 65535, so a long digit run
  // cannot overflow; leading zeros fall away, e.g. "0080" becomes "80".
  unsigned long number = 0;
  for (char c : value) {
    if (!is_ascii_digit(static_cast<unsigned char>(c))) {
      return fail("invalid port \"" + value + "\" in the pattern");
    }
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535)
      return fail("invalid port \"" + value + "\" in the pattern");
  }
  return std::to_string(number);
}

Result<std::string> canonicalize_pathname(const std::string& value) {
  if (value.empty())
    return value;
  // Text that does not start with "/", such as a piece in the middle of a path pattern, is parsed
  // behind "/-" and the first two characters of the result are dropped; e.g. "foo" is parsed as
  // "/-foo".
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  // The path is parsed on its own, so "?" and "#" belong to it.
  for (char c : value) {
    if (c == '?') {
      modified += "%3F";
    } else if (c == '#') {
      modified += "%23";
    } else {
      modified += c;
    }
  }
  auto url = support::Url::parse("vantle-pattern://dummy" + modified);
  if (!url)
    return fail("invalid path \"" + value + "\" in the pattern");
  std::string result = url->pathname();
  if (!leading_slash)
    result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// Non-special paths, search and hash keep their text apart from percent-encoding, each with its
// own set.
Result<std::string> canonicalize_opaque_pathname(const std::string& value) {
  return percent_encode(value, EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(const std::string& value) {
  return percent_encode(value, EncodeSet::Query);
}

Result<std::string> canonicalize_hash(const std::string& value) {
  return percent_encode(value, EncodeSet::Fragment);
}

// ---------------------------------------------------------------------------------
// Pattern strings: parts and their regular expression.
// https://urlpattern.spec.whatwg.org/#parsing-patterns and
// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list

struct Options {
  std::u32string delimiter;  // at most one code point
  std::u32string prefix;     // at most one code point
};

// Hostname segments are split on ".", pathname segments on "/", and in paths a "/" right before a
// group becomes its prefix; the other components have neither.
const Options DEFAULT_OPTIONS{U"", U""};
const Options HOSTNAME_OPTIONS{U".", U""};
const Options PATHNAME_OPTIONS{U"/", U"/"};

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// value holds fixed text or a regular expression, and is empty for both wildcard kinds; prefix and
// suffix are canonicalised fixed text that repeats with the group.
struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Backslashes every regular expression metacharacter and "/"; e.g. "a.b" becomes "a\.b".
std::string escape_regexp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

std::string modifier_text(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      return "";
  }
  return "";
}

// Matches one or more characters other than the delimiter, lazily: for paths this is "[^\/]+?",
// and with no delimiter the class is "[^]".
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp(encode(options.delimiter)) + "]+?";
}

constexpr std::string_view FULL_WILDCARD = ".*";

// Plain characters collect in pending_ and are written out as one canonicalised fixed-text part
// whenever a group, a "{...}" or the end needs it, so the callback sees whole runs such as
// "example.com" rather than single characters.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode_cb)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(std::move(encode_cb)),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // Tries a char, then a name, then a regexp or wildcard; each consume moves on only when the
      // token type matches.
      const Token* char_token = consume(TokenType::Char);
      const Token* name_token = consume(TokenType::Name);
      const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::u32string prefix = char_token ? char_token->value : U"";
        // A character before a group becomes its prefix only if it equals the options' prefix: in
        // a path, "/:id" takes "/" as prefix, while "a:id" keeps "a" as fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Flushing first keeps earlier fixed text ahead of the new group in parts_.
        if (auto r = flush_pending(); !r)
          return fail(r.error());
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !r) {
          return fail(r.error());
        }
        continue;
      }
      const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group holds optional prefix text, an optional name, an optional regexp or
      // wildcard, and optional suffix text, and may take a modifier after "}".
      if (consume(TokenType::Open)) {
        const std::u32string prefix = consume_text();
        const Token* name = consume(TokenType::Name);
        const Token* regexp = consume_regexp_or_wildcard(name);
        const std::u32string suffix = consume_text();
        if (!consume(TokenType::Close))
          return fail("a \"{\" group of the pattern is not closed");
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name, regexp, suffix, modifier); !r)
          return fail(r.error());
        continue;
      }
      if (auto r = flush_pending(); !r)
        return fail(r.error());
      // Any other token, such as a lone modifier or an invalid char, ends parsing with an error.
      if (!consume(TokenType::End)) {
        return fail("unexpected text at position " + std::to_string(tokens_[index_].index) +
                    " of the pattern");
      }
    }
    return std::move(parts_);
  }

 private:
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type)
      return nullptr;
    return &tokens_[index_++];
  }
  const Token* consume_modifier() {
    if (const Token* t = consume(TokenType::OtherModifier))
      return t;
    return consume(TokenType::Asterisk);
  }
  // A "*" right after a name is its modifier, not a wildcard: ":id*" is a segment group repeated
  // zero or more times.
  const Token* consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = consume(TokenType::Regexp);
    if (!name_token && !t)
      t = consume(TokenType::Asterisk);
    return t;
  }
  // Collects consecutive plain and escaped characters, e.g. the "a" in "{a:id}".
  std::u32string consume_text() {
    std::u32string out;
    for (;;) {
      const Token* t = consume(TokenType::Char);
      if (!t)
        t = consume(TokenType::EscapedChar);
      if (!t)
        return out;
      out += t->value;
    }
  }

  Result<void> flush_pending() {
    if (pending_.empty())
      return {};
    // The callback works on UTF-8, so pending code points are encoded first; a callback error
    // aborts the whole component.
    auto encoded = encode_(encode(pending_));
    if (!encoded)
      return fail(encoded.error());
    pending_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return {};
  }

  Result<void> add_part(const std::u32string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::u32string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == U"?"   ? Modifier::Optional
                 : modifier_token->value == U"*" ? Modifier::ZeroOrMore
                                                 : Modifier::OneOrMore;
    }
    // A "{text}" with no group and no modifier is just more fixed text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r)
      return r;
    // A modified "{text}?" becomes fixed text that generate_regexp wraps in an optional group; an
    // empty "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty())
        return {};
      auto encoded = encode_(encode(prefix));
      if (!encoded)
        return fail(encoded.error());
      parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = FULL_WILDCARD;
    } else {
      regexp_value = encode(regexp_or_wildcard->value);
    }
    PartType type = PartType::Regexp;
    // A regexp spelled like a wildcard's expression is stored as that wildcard, e.g. "(.*)"
    // becomes a full wildcard.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == FULL_WILDCARD) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = encode(name_token->value);
    } else {
      // Unnamed groups are numbered from 0 in order; a written name cannot start with a digit, so
      // the two never clash.
      name = std::to_string(next_numeric_name_++);
    }
    // Reusing a name fails, e.g. "/:id/:id".
    for (const auto& part : parts_) {
      if (part.name == name)
        return fail("the group name \"" + name + "\" is used twice");
    }
    auto encoded_prefix = encode_(encode(prefix));
    if (!encoded_prefix)
      return fail(encoded_prefix.error());
    auto encoded_suffix = encode_(encode(suffix));
    if (!encoded_suffix)
      return fail(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  // A reference: every caller in this file passes one of the three namespace-level option
  // constants.
  const Options& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::u32string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// Example: the path "/:id" is one segment wildcard with prefix "/" and gives "^(?:\/([^\/]+?))$".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  for (const auto& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp(part.value);
      } else {
        // A fixed part with a modifier becomes a non-capturing group, e.g. "(?:a)?".
        result += "(?:" + escape_regexp(part.value) + ")" + modifier_text(part.modifier);
      }
      continue;
    }
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      value = FULL_WILDCARD;
    }
    // No modifier and "?" capture one occurrence; "*" and "+" capture the whole repeated run in
    // one group.
    const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        result += "(" + value + ")" + modifier_text(part.modifier);
      } else {
        result += "((?:" + value + ")" + modifier_text(part.modifier) + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp(part.prefix);
    const std::string suffix = escape_regexp(part.suffix);
    if (single) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_text(part.modifier);
      continue;
    }
    // A repeated group with a prefix or suffix matches a first value and then more values, each
    // after suffix and prefix: "/:id+" in a path gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
              suffix + ")";
    // For "*" the whole group, prefix included, becomes optional.
    if (part.modifier == Modifier::ZeroOrMore)
      result += "?";
  }
  return result + "$";
}

bool hostname_is_ipv6(std::string_view value) {
  if (value.size() < 2)
    return false;
  // An IPv6 host may start with "[" itself, or with "[" inside a "{" group or after a "\".
  return value[0] == '[' || (value[0] == '{' && value[1] == '[') ||
         (value[0] == '\\' && value[1] == '[');
}

}  // namespace

// ---------------------------------------------------------------------------------
// Components: https://urlpattern.spec.whatwg.org/#compile-a-component

// Most components are "*" or plain text; only the rest need a regular expression.
struct UrlPatternComponent::Matcher {
  // regex is set only for the Regex kind.
  enum class Kind { Any, Exact, Regex } kind = Kind::Any;
  std::string exact;
  std::optional<EcmaRegex> regex;
};

class ComponentCompiler {
 public:
  static Result<UrlPatternComponent> compile(const std::string& input,
                                             const EncodingCallback& callback,
                                             const Options& options) {
    // Component text is tokenized strictly, so anything the constructor parser let through as an
    // invalid char fails here.
    auto tokens = Tokenizer(decode(input), Policy::Strict).run();
    if (!tokens)
      return fail(tokens.error());
    auto parts = PatternParser(std::move(*tokens), options, callback).run();
    if (!parts)
      return fail(parts.error());

    UrlPatternComponent component;
    // The expression text is kept for every kind, though only the Regex kind compiles it.
    component.regex_source_ = generate_regexp(*parts, options);
    auto matcher = std::make_shared<UrlPatternComponent::Matcher>();
    // An empty component has no parts, which counts as all fixed, so it matches only the empty
    // text.
    const bool all_fixed = std::all_of(parts->begin(), parts->end(), [](const Part& p) {
      return p.type == PartType::FixedText && p.modifier == Modifier::None;
    });
    // Only a bare "*" matches anything; "*?" or a "*" with a prefix still needs the regular
    // expression.
    if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
        (*parts)[0].modifier == Modifier::None && (*parts)[0].prefix.empty() &&
        (*parts)[0].suffix.empty()) {
      matcher->kind = UrlPatternComponent::Matcher::Kind::Any;
    } else if (all_fixed) {
      matcher->kind = UrlPatternComponent::Matcher::Kind::Exact;
      // Adjacent fixed parts concatenate, giving the one string to compare.
      for (const auto& p : *parts)
        matcher->exact += p.value;
    } else {
      matcher->kind = UrlPatternComponent::Matcher::Kind::Regex;
      auto regex = EcmaRegex::compile(component.regex_source_);
      if (!regex)
        return fail(regex.error());
      matcher->regex = std::move(*regex);
    }
    component.matcher_ = std::move(matcher);
    return component;
  }
};

bool UrlPatternComponent::matches(std::string_view text) const {
  // A default-constructed component has no matcher and matches nothing.
  if (!matcher_)
    return false;
  switch (matcher_->kind) {
    case Matcher::Kind::Any:
      return true;
    case Matcher::Kind::Exact:
      return text == matcher_->exact;
    case Matcher::Kind::Regex:
      return matcher_->regex && matcher_->regex->full_match(text);
  }
  return false;
}

// ---------------------------------------------------------------------------------
// The constructor-string parser: https://urlpattern.spec.whatwg.org/#constructor-string-parsing
// ("parse a constructor string"); each state below is one of
// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state and its case follows the
// step of that algorithm's loop for it.

namespace {

enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

// token_index_ scans the tokens and component_start_ marks where the current component began; on
// each separator change_state stores the text in between in result_ and moves on. rewind returns
// to component_start_ so the same tokens can be read again in another state. token_increment_ is 1
// for a plain step and 0 after a state change or rewind, which have already placed token_index_.
class ConstructorParser {
 public:
  explicit ConstructorParser(std::u32string input) : input_(std::move(input)) {}

  Result<UrlPatternInit> run() {
    auto tokens = Tokenizer(input_, Policy::Lenient).run();
    if (!tokens)
      return fail(tokens.error());
    tokens_ = std::move(*tokens);

    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // Reaching the end from Init means no ":" ended a scheme: the whole text is re-read as a
        // hash, a search or a path, judged by its first token; parse_constructor_string then
        // rejects it for having no protocol.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Tokens inside "{...}" are skipped so separators there do not start a new component; the
      // closing "}" still goes through step.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r)
        return fail(r.error());
      token_index_ += token_increment_;
    }
    // A host with no port gets an empty port, so only an empty port matches instead of "*".
    if (result_.hostname && !result_.port)
      result_.port = "";
    return result_;
  }

 private:
  Result<void> step() {
    switch (state_) {
      case State::Init:
        // The first ":" outside a group ends the scheme; the scan restarts from the start, now
        // collecting the protocol.
        if (is_protocol_suffix())
          rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          if (auto r = compute_protocol_matches_special_scheme(); !r)
            return r;
          State next = State::Pathname;
          std::size_t skip = 1;
          // With "//" after the ":" the authority follows and the three tokens ":", "/", "/" are
          // skipped; a special scheme without "//", as in "https:example.com", still has an
          // authority; anything else goes to the path.
          if (next_is_authority_slashes()) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // Authority only looks ahead: an "@" means user info comes first, and a "/", "?" or "#"
        // means there is none; either way the scan restarts from the authority's start.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator())
          change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Colons inside "[...]" belong to an IPv6 address and do not start the port.
        if (is_ipv6_open()) {
          ++ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          --ipv6_bracket_depth_;
        } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          // A skip of 0 keeps the "/" as the first character of the path.
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  // The init member that receives the text collected in state s; Init, Authority and Done have
  // none.
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  static bool in(State s, std::initializer_list<State> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* f = field(state_))
      *f = make_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      using S = State;
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
          in(new_state, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
          in(new_state, {S::Search, S::Hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port,
                      S::Pathname}) &&
          new_state == S::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    // component_start_ lands on the token after the skipped separator, and token_increment_ is 0
    // so run does not advance again.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }

  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size())
      return tokens_[index];
    // Past the end the last token is returned, which is always End, so lookahead past the end
    // reads End.
    return tokens_.back();
  }

  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& t = safe_token(index);
    // Only a plain, escaped or invalid char holding exactly that code point counts; a name or
    // group never acts as a separator.
    if (t.value.size() != 1 || t.value[0] != value)
      return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
           t.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?'))
      return true;
    // A "?" modifier token still starts the search unless it follows something it can modify: in
    // "/a?b" it starts the search, in "/:id?" it makes the group optional.
    if (tokens_[token_index_].value != U"?")
      return false;
    if (token_index_ == 0)
      return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  std::string make_component_string() const {
    // The text runs from the start token's index up to, not including, the current token, and is
    // encoded back to UTF-8.
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    return encode(std::u32string_view(input_).substr(start, token.index - start));
  }

  Result<void> compute_protocol_matches_special_scheme() {
    // The protocol text so far is compiled as a pattern and tested against each special scheme, so
    // "http{s}?" counts as special.
    auto component =
        ComponentCompiler::compile(make_component_string(), canonicalize_protocol, DEFAULT_OPTIONS);
    if (!component)
      return fail(component.error());
    for (auto scheme : SPECIAL_SCHEMES) {
      if (component->matches(scheme)) {
        protocol_matches_special_scheme_ = true;
        break;
      }
    }
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  long ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

bool matches_special_scheme(const UrlPatternComponent& protocol) {
  for (auto scheme : SPECIAL_SCHEMES) {
    if (protocol.matches(scheme))
      return true;
  }
  return false;
}

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  auto init = ConstructorParser(decode(input)).run();
  if (!init)
    return init;
  // Relative patterns such as "/path" parse but are rejected here.
  if (!init->protocol)
    return fail("the pattern \"" + std::string(input) + "\" names no scheme");
  return init;
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init) {
  // A pattern's components need no further processing, apart from the delimiters.
  UrlPatternInit p = init;
  // Delimiters are stripped so they are not matched as text: "https:" becomes "https", "?q"
  // becomes "q".
  if (p.protocol && p.protocol->ends_with(':'))
    p.protocol->pop_back();
  if (p.search && p.search->starts_with('?'))
    p.search->erase(0, 1);
  if (p.hash && p.hash->starts_with('#'))
    p.hash->erase(0, 1);
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                      &p.search, &p.hash}) {
    // Any component still absent matches anything.
    if (!*field)
      *field = "*";
  }
  // Example: "https" with port "443" leaves an empty port; this only applies when the protocol is
  // literally a special scheme.
  if (is_special_scheme(*p.protocol) && default_port(*p.protocol) == std::string_view(*p.port)) {
    p.port = "";
  }

  UrlPattern pattern;
  auto take = [](Result<UrlPatternComponent> r, UrlPatternComponent& out) -> Result<void> {
    if (!r)
      return fail(r.error());
    out = std::move(*r);
    return {};
  };
  if (auto r = take(ComponentCompiler::compile(*p.protocol, canonicalize_protocol, DEFAULT_OPTIONS),
                    pattern.protocol_);
      !r) {
    return fail(r.error());
  }
  // The compiled protocol decides how the host and path canonicalise, so it must compile first.
  const bool special = matches_special_scheme(pattern.protocol_);
  // The other seven components all compile in order, and the first failure in that order is
  // reported.
  const Result<void> steps[] = {
      take(ComponentCompiler::compile(*p.username, canonicalize_userinfo, DEFAULT_OPTIONS),
           pattern.username_),
      take(ComponentCompiler::compile(*p.password, canonicalize_userinfo, DEFAULT_OPTIONS),
           pattern.password_),
      take(ComponentCompiler::compile(*p.hostname,
                                      hostname_is_ipv6(*p.hostname)
                                          ? EncodingCallback(canonicalize_ipv6_hostname)
                                          : hostname_canonicalizer(special),
                                      HOSTNAME_OPTIONS),
           pattern.hostname_),
      take(ComponentCompiler::compile(*p.port, canonicalize_port, DEFAULT_OPTIONS), pattern.port_),
      take(special
               ? ComponentCompiler::compile(*p.pathname, canonicalize_pathname, PATHNAME_OPTIONS)
               : ComponentCompiler::compile(*p.pathname, canonicalize_opaque_pathname,
                                            DEFAULT_OPTIONS),
           pattern.pathname_),
      take(ComponentCompiler::compile(*p.search, canonicalize_search, DEFAULT_OPTIONS),
           pattern.search_),
      take(ComponentCompiler::compile(*p.hash, canonicalize_hash, DEFAULT_OPTIONS), pattern.hash_),
  };
  for (const auto& step : steps) {
    if (!step)
      return fail(step.error());
  }
  return pattern;
}

bool UrlPattern::matches(const support::Url& url) const {
  // support::Url's search and hash may start with "?" and "#", while patterns hold them without,
  // so the delimiters are stripped first.
  std::string search = url.search();
  if (!search.empty() && search[0] == '?')
    search.erase(0, 1);
  std::string hash = url.hash();
  if (!hash.empty() && hash[0] == '#')
    hash.erase(0, 1);
  // Every component must match; the first mismatch ends the check.
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) &&
         password_.matches(url.password()) && hostname_.matches(url.hostname()) &&
         port_.matches(url.port()) && pathname_.matches(url.pathname()) &&
         search_.matches(search) && hash_.matches(hash);
}

}  // namespace vantle::access
