/*
 * Compiles a label wildcard into a list of elements, each a literal character, any one character,
 * any run of characters or a character set, and matches labels against that list. compile reads
 * the source once, one character at a time as char_length splits it, and keeps the elements in a
 * shared Compiled block next to the source text. matches walks the label and the elements together
 * and remembers only the most recent "*" to fall back to.
 */
#include "access/label_pattern.hpp"

#include <vector>

namespace vantle::access {

namespace {

// Labels are UTF-8: one character is one code point, or one stray byte.
std::size_t char_length(std::string_view text, std::size_t i) {
  // A lead byte below 0xC0 (ASCII, or a stray continuation byte) counts as one byte; above that
  // its top bits give the sequence length, e.g. 0xE2 gives 3.
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A truncated or malformed sequence counts as one byte, so every call moves forward by at least
  // one and never reads past the text.
  if (i + len > text.size())
    return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
      return 1;
  }
  return len;
}

struct Range {
  std::string low, high;  // one character each
};

struct Element {
  // AnyRun never accepts a character by itself; matches handles it as a place to fall back to.
  enum class Kind { Literal, AnyOne, AnyRun, Set } kind = Kind::Literal;
  std::string text;  // Literal: one character
  std::vector<Range> ranges;
  bool negated = false;

  bool accepts(std::string_view c) const {
    switch (kind) {
      case Kind::Literal:
        return c == text;
      case Kind::AnyOne:
        return true;
      case Kind::Set: {
        bool in = false;
        // Bounds compare as byte strings, which for well-formed UTF-8 orders characters by code
        // point; e.g. "b" lies in the range a-z.
        for (const auto& r : ranges)
          in = in || (r.low <= c && c <= r.high);
        // With negated set, a character counts only when no range holds it.
        return in != negated;
      }
      case Kind::AnyRun:
        return false;
    }
    return false;
  }
};

}  // namespace

struct LabelPattern::Compiled {
  std::vector<Element> elements;
};

Result<LabelPattern> LabelPattern::compile(std::string_view source) {
  auto compiled = std::make_shared<Compiled>();
  auto& elements = compiled->elements;
  std::size_t i = 0;
  auto take_char = [&](std::size_t at) {
    return std::string(source.substr(at, char_length(source, at)));
  };
  while (i < source.size()) {
    const char c = source[i];
    if (c == '*') {
      // A run of stars collapses into one AnyRun, since "**" means the same as "*".
      if (elements.empty() || elements.back().kind != Element::Kind::AnyRun) {
        elements.push_back({Element::Kind::AnyRun, "", {}, false});
      }
      ++i;
    } else if (c == '?') {
      elements.push_back({Element::Kind::AnyOne, "", {}, false});
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= source.size()) {
        return fail("the label pattern \"" + std::string(source) + "\" ends in \"\\\"");
      }
      // The escaped character is a whole UTF-8 character, so an escaped "é" moves i on by 1 + 2
      // bytes.
      std::string ch = take_char(i + 1);
      i += 1 + ch.size();
      elements.push_back({Element::Kind::Literal, std::move(ch), {}, false});
    } else if (c == '[') {
      Element set{Element::Kind::Set, "", {}, false};
      std::size_t j = i + 1;
      if (j < source.size() && source[j] == '!') {
        set.negated = true;
        ++j;
      }
      bool closed = false;
      // A "]" right at the start belongs to the set.
      bool first = true;
      // Inside a set, "\", "*" and "?" have no special meaning and are ordinary members.
      while (j < source.size()) {
        if (source[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        std::string low = take_char(j);
        j += low.size();
        std::string high = low;
        // A "-" right before "]" is itself a member: "[a-]" holds "a" and "-".
        if (j + 1 < source.size() && source[j] == '-' && source[j + 1] != ']') {
          high = take_char(j + 1);
          j += 1 + high.size();
          if (high < low) {
            return fail("the label pattern \"" + std::string(source) + "\" has a reversed range");
          }
        }
        set.ranges.push_back({std::move(low), std::move(high)});
      }
      if (!closed) {
        return fail("the label pattern \"" + std::string(source) + "\" has an open \"[\"");
      }
      elements.push_back(std::move(set));
      i = j;
    } else {
      std::string ch = take_char(i);
      i += ch.size();
      elements.push_back({Element::Kind::Literal, std::move(ch), {}, false});
    }
  }
  // An empty source yields no elements, and that pattern matches only the empty label.
  LabelPattern pattern;
  pattern.source_text_ = std::string(source);
  pattern.compiled_ = std::move(compiled);
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
  // A default-constructed pattern has no compiled block and matches nothing.
  if (!compiled_)
    return false;
  const auto& elements = compiled_->elements;
  // Greedy matching that backtracks only to the last "*": linear in practice.
  std::size_t e = 0, pos = 0;
  std::size_t star_e = std::string::npos, star_pos = 0;
  // Example: "a*c" against "abc": "a" matches, "*" records position 1, "c" fails on "b", so the
  // star takes "b", "c" is retried at position 2 and matches, and both ends are reached.
  while (pos < label.size() || e < elements.size()) {
    if (e < elements.size()) {
      const Element& el = elements[e];
      if (el.kind == Element::Kind::AnyRun) {
        star_e = e++;
        star_pos = pos;
        continue;
      }
      if (pos < label.size()) {
        const std::size_t len = char_length(label, pos);
        if (el.accepts(label.substr(pos, len))) {
          ++e;
          pos += len;
          continue;
        }
      }
    }
    // With no "*" seen, or the star already covering the rest of the label, no split is left to
    // try.
    if (star_e == std::string::npos || star_pos >= label.size())
      return false;
    star_pos += char_length(label, star_pos);
    pos = star_pos;
    e = star_e + 1;
  }
  return true;
}

}  // namespace vantle::access
