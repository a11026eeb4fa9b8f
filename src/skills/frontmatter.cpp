#include "skills/frontmatter.hpp"

#include <libfyaml.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <expected>
#include <memory>
#include <system_error>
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

std::string_view node_tag(fy_node* node) {
  std::size_t len = 0;
  const char* tag = fy_node_get_tag(node, &len);
  return tag ? std::string_view(tag, len) : std::string_view();
}

std::string_view node_scalar(fy_node* node) {
  std::size_t len = 0;
  const char* s = fy_node_get_scalar(node, &len);
  return s ? std::string_view(s, len) : std::string_view();
}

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

// An integer of the core schema, written in decimal. Decimal digits keep any size; an
// octal or hexadecimal value has to fit in 64 bits.
std::optional<std::string> int_text(std::string_view s) {
  if (s.starts_with("0o") || s.starts_with("0x")) {
    const int base = s[1] == 'o' ? 8 : 16;
    const auto digits = s.substr(2);
    if (!all_of_digits(digits, base))
      return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return std::to_string(v);
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_of_digits(s, 10))
    return std::nullopt;
  const auto first = s.find_first_not_of('0');
  if (first == std::string_view::npos)
    return "0";
  std::string out = negative ? "-" : "";
  out += s.substr(first);
  return out;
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
    const auto e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return float_text(negative ? -v : v);
}

struct ReadError {
  std::string message;
};

std::string describe_at(std::string_view what, fy_token* token) {
  std::string out(what);
  if (const fy_mark* m = token ? fy_token_start_mark(token) : nullptr) {
    out += " at line " + std::to_string(m->line + 1) + " column " + std::to_string(m->column + 1);
  }
  return out;
}

// The value of a scalar under the core schema: plain scalars resolve by their text,
// quoted and block scalars are strings.
std::expected<Value, ReadError> resolve_scalar(fy_node* node, std::string_view core) {
  const auto text = node_scalar(node);
  const bool plain = fy_node_get_style(node) == FYNS_PLAIN;
  const auto bad = [&](std::string_view what) {
    return std::unexpected(ReadError{describe_at("invalid value for tag !!" + std::string(what),
                                                 fy_node_get_scalar_token(node))});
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
    return bad(core);
  }
  if (core == "float") {
    if (auto i = int_text(text)) {
      if (auto f = float_value_text(*i))
        return Value{Kind::Float, *f};
    }
    if (auto f = float_value_text(text))
      return Value{Kind::Float, *f};
    return bad(core);
  }
  return bad(core);
}

enum class TagClass { None, NonSpecific, Core, Other };

TagClass classify_tag(std::string_view tag, std::string_view& core) {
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

// The kind and text of a node that is not an alias. A node with a tag outside the core
// schema (a local "!x" tag, or any other) is Tagged.
std::expected<Value, ReadError> value_of(fy_node* node) {
  std::string_view core;
  const auto tag_class = classify_tag(node_tag(node), core);
  if (tag_class == TagClass::Other)
    return Value{Kind::Tagged, {}};
  const auto type = fy_node_get_type(node);
  const auto mismatch = [&] {
    return std::unexpected(ReadError{
        describe_at("invalid value for tag !!" + std::string(core), fy_node_get_tag_token(node))});
  };
  if (type == FYNT_MAPPING) {
    if (tag_class == TagClass::Core && core != "map")
      return mismatch();
    return Value{Kind::Map, {}};
  }
  if (type == FYNT_SEQUENCE) {
    if (tag_class == TagClass::Core && core != "seq")
      return mismatch();
    return Value{Kind::Seq, {}};
  }
  if (tag_class == TagClass::NonSpecific)
    return Value{Kind::Str, std::string(node_scalar(node))};
  if (core == "map" || core == "seq")
    return mismatch();
  return resolve_scalar(node, tag_class == TagClass::Core ? core : std::string_view());
}

bool is_alias(fy_node* node) {
  return fy_node_get_type(node) == FYNT_SCALAR && fy_node_get_style(node) == FYNS_ALIAS;
}

// Follows an alias to its anchored node; aliases are never expanded in place, so a
// document of nested aliases costs no more than its own size.
std::expected<fy_node*, ReadError> target_of(fy_node* node) {
  if (!is_alias(node))
    return node;
  if (fy_node* target = fy_node_resolve_alias(node))
    return target;
  return std::unexpected(ReadError{describe_at("unknown alias *" + std::string(node_scalar(node)),
                                               fy_node_get_scalar_token(node))});
}

// Checks every node of the document the way a typed reader would: each alias names an
// anchor and each core tag fits its value. Aliases are checked, not followed.
std::optional<ReadError> check_tree(fy_node* root) {
  std::vector<fy_node*> pending{root};
  while (!pending.empty()) {
    fy_node* node = pending.back();
    pending.pop_back();
    if (!node)
      continue;
    if (is_alias(node)) {
      if (auto t = target_of(node); !t)
        return t.error();
      continue;
    }
    if (auto v = value_of(node); !v)
      return v.error();
    if (fy_node_is_mapping(node)) {
      void* it = nullptr;
      while (fy_node_pair* pair = fy_node_mapping_iterate(node, &it)) {
        pending.push_back(fy_node_pair_key(pair));
        pending.push_back(fy_node_pair_value(pair));
      }
    } else if (fy_node_is_sequence(node)) {
      void* it = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(node, &it))
        pending.push_back(item);
    }
  }
  return std::nullopt;
}

// A node that reads as null: an absent node (an empty value) counts as one.
std::expected<Value, ReadError> resolved_value(fy_node* node) {
  if (!node)
    return Value{Kind::Null, {}};
  auto target = target_of(node);
  if (!target)
    return std::unexpected(target.error());
  return value_of(*target);
}

// ---- Reading the block ----

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// The library's own output goes to this sink and is dropped; its errors are collected.
void drop_output(fy_diag*, void*, const char*, size_t) {}

class YamlReader {
 public:
  ~YamlReader() {
    for (auto* d : documents_)
      fy_parse_document_destroy(parser_.get(), d);
  }

  // The root of the one document in `block` (null for a block without content), or the
  // reader's description of why it refuses the block.
  std::expected<fy_node*, std::string> read(std::string_view block) {
    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    diag_cfg.output_fn = drop_output;
    diag_cfg.user = nullptr;
    diag_cfg.colorize = false;
    diag_.reset(fy_diag_create(&diag_cfg));
    if (!diag_)
      return std::unexpected(std::string("out of memory"));
    fy_diag_set_collect_errors(diag_.get(), true);

    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_JSON_NONE);
    cfg.diag = diag_.get();
    parser_.reset(fy_parser_create(&cfg));
    if (!parser_)
      return std::unexpected(std::string("out of memory"));
    if (fy_parser_set_string(parser_.get(), block.data(), block.size()) != 0) {
      return std::unexpected(first_error("cannot read the text"));
    }

    fy_document* doc = fy_parse_load_document(parser_.get());
    if (doc)
      documents_.push_back(doc);
    if (fy_diag_got_error(diag_.get()))
      return std::unexpected(first_error("invalid YAML"));
    if (!doc)
      return nullptr;

    fy_document* second = fy_parse_load_document(parser_.get());
    if (second)
      documents_.push_back(second);
    if (fy_diag_got_error(diag_.get()))
      return std::unexpected(first_error("invalid YAML"));
    if (second) {
      std::string what = "more than one document";
      if (const fy_mark* m = fy_document_state_start_mark(fy_document_get_document_state(second))) {
        what += " (the second starts at line " + std::to_string(m->line + 1) + ")";
      }
      return std::unexpected(what);
    }
    return fy_document_root(doc);
  }

 private:
  std::string first_error(std::string_view fallback) {
    void* it = nullptr;
    while (fy_diag_error* e = fy_diag_errors_iterate(diag_.get(), &it)) {
      if (e->type < FYET_ERROR || !e->msg)
        continue;
      std::string out = e->msg;
      if (e->line > 0) {
        out += " at line " + std::to_string(e->line) + " column " + std::to_string(e->column);
      }
      return out;
    }
    return std::string(fallback);
  }

  std::unique_ptr<fy_diag, DiagDeleter> diag_;
  std::unique_ptr<fy_parser, ParserDeleter> parser_;
  std::vector<fy_document*> documents_;
};

Frontmatter failed(std::string message) {
  Frontmatter fm;
  fm.error = std::move(message);
  return fm;
}

}  // namespace

std::optional<std::string> yaml_text_value(fy_node* mapping, std::string_view key) {
  if (!mapping || !fy_node_is_mapping(mapping))
    return std::nullopt;
  void* it = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(mapping, &it)) {
    auto k = resolved_value(fy_node_pair_key(pair));
    if (!k || k->kind != Kind::Str || k->text != key)
      continue;
    auto v = resolved_value(fy_node_pair_value(pair));
    if (!v)
      return std::nullopt;
    switch (v->kind) {
      case Kind::Str: {
        const auto t = support::trim(v->text);
        if (t.empty())
          return std::nullopt;
        return std::string(t);
      }
      case Kind::Bool:
      case Kind::Int:
      case Kind::Float:
        return v->text;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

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

  YamlReader reader;
  auto root = reader.read(block);
  if (!root)
    return failed(std::string(NOT_YAML) + root.error());
  if (*root) {
    if (auto problem = check_tree(*root))
      return failed(std::string(NOT_YAML) + problem->message);
  }

  // A tag on the whole block is ignored: only the kind of the tagged value counts.
  fy_node* mapping = *root;
  if (mapping && is_alias(mapping))
    mapping = fy_node_resolve_alias(mapping);
  if (!mapping || !fy_node_is_mapping(mapping))
    return failed(std::string(NOT_MAPPING));

  Frontmatter fm;
  fm.name = yaml_text_value(mapping, "name");
  fm.description = yaml_text_value(mapping, "description");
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
