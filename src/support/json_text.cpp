#include "support/json_text.hpp"

#include <algorithm>
#include <exception>

namespace vantle::support {
namespace {

// Follows the nesting of a document and stops it at the first level beyond the bound.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DepthCheck(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= max_depth_; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= max_depth_; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the JSON number that starts `text` (the longest one), or 0 when none does.
std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    while (i < text.size() && is_digit(text[i]))
      ++i;
  };
  if (i < text.size() && text[i] == '-')
    ++i;
  if (i == text.size() || !is_digit(text[i]))
    return 0;
  if (text[i] == '0')
    ++i;
  else
    digits();
  if (i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1])) {
    i += 1;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-'))
      ++j;
    if (j < text.size() && is_digit(text[j])) {
      i = j;
      digits();
    }
  }
  return i;
}

// Whether a number may end before `text`: what follows it ends the value in every JSON text.
bool ends_value(std::string_view text) {
  if (text.empty())
    return true;
  const char c = text.front();
  return is_white_space(c) || c == ',' || c == ']' || c == '}';
}

}  // namespace

std::optional<nlohmann::json> parse_json_within_depth(std::string_view text,
                                                      std::size_t max_depth) {
  // A first pass that builds nothing: a document too deep is refused before any of it is built.
  DepthCheck check(max_depth);
  try {
    if (!nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true,
                                   false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded())
    return std::nullopt;
  return doc;
}

std::string zero_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Numbers are only rewritten where a value may begin: at the start, or after "[", "," or
  // ":" outside strings. There, and ended by what ends a value, a number is one whole token
  // to the JSON reader too, so a "0" in its place changes nothing else of the text.
  bool value_may_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"')
        end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      value_may_start = false;
      continue;
    }
    if (value_may_start && (c == '-' || is_digit(c))) {
      const std::size_t length = number_length(text.substr(i));
      if (length > 0 && ends_value(text.substr(i + length))) {
        out += '0';
        i += length;
        value_may_start = false;
        continue;
      }
    }
    out += c;
    ++i;
    if (!is_white_space(c))
      value_may_start = c == '[' || c == ',' || c == ':';
  }
  return out;
}

}  // namespace vantle::support
