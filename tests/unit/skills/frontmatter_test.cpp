/*
 * Tests parse_frontmatter, which finds a block between an opening "---" fence at the very start of
 * the text and a closing "---" or "..." fence. It reads that block as a single YAML document and
 * returns name, description and an optional error; any reader error leaves both values empty. The
 * tables fix where the fences may sit, how core-schema scalars resolve and are rendered as text,
 * and the effect of tags. They also fix the exact reader messages, and the limits on depth,
 * directives and aliases that keep hostile blocks cheap. Duplicate keys are detected by node
 * value, and Case rows are checked through expect_cases.
 */
#include "skills/frontmatter.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::skills {
namespace {

using Text = std::optional<std::string>;

const Text NONE;
// The expected messages are written out in full here, so a change to the wording of any refusal
// must change these constants too.
const std::string MISSING = "Falta el frontmatter (bloque «---» con name y description)";
const std::string UNCLOSED = "El frontmatter no se cierra con «---»";
// NOT_YAML and LACKS are prefixes. The reader's own description follows the first, and the missing
// keys joined by ", " follow the second, as in "name, description".
const std::string NOT_YAML = "El frontmatter no es YAML válido: ";
const std::string NOT_MAP = "El frontmatter tiene que ser un mapa de claves (name: …)";
const std::string LACKS = "Al frontmatter le falta: ";
// Zeros enough to take a float past a double's range, either way.
const std::string Z400(400, '0');

// A value that is absent or unusable is nullopt rather than an empty string, and error is nullopt
// only when both keys were found with usable values.
struct Case {
  const char* label;
  std::string text;
  Text name;
  Text description;
  Text error;
};

template <typename Cases>
void expect_cases(const Cases& cases) {
  // Each row's label is traced, so a failing comparison names the case it came from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fm = parse_frontmatter(c.text);
    EXPECT_EQ(fm.name, c.name);
    EXPECT_EQ(fm.description, c.description);
    EXPECT_EQ(fm.error, c.error);
  }
}

// Only one leading byte-order mark is dropped, and only at the very start: a second mark or one
// after a blank line means no opening fence. A fence may have trailing blanks, tabs or a no-break
// space, but no leading indentation. An empty or comment-only block, a sequence, or a bare scalar
// gives the not-a-map error, while a locally tagged mapping is still read.
TEST(Frontmatter, TableOfCases) {
  // Values must be non-empty scalars after trimming, and the trim includes a no-break space. Null,
  // blank, list or mapping values count as missing. Integers within 64 bits are rendered in
  // decimal (0x1F gives 31), while larger ones keep the text as written. Floats take the shortest
  // form that keeps the value, always with a point or an exponent, and the exponent has no plus
  // sign. Special floats are lowercased, and out-of-range values become a signed zero or infinity.
  // A local tag makes the value absent.
  const Case cases[] = {
      {"plain", "---\nname: a\ndescription: b\n---\nbody", "a", "b", NONE},
      {"byte-order mark dropped", "\xEF\xBB\xBF---\nname: a\ndescription: b\n---\n", "a", "b",
       NONE},
      {"second byte-order mark kept", "\xEF\xBB\xBF\xEF\xBB\xBF---\nname: a\ndescription: b\n---\n",
       NONE, NONE, MISSING},
      {"mark after a blank line", "\n\xEF\xBB\xBF---\nname: a\ndescription: b\n---\n", NONE, NONE,
       MISSING},
      {"fences with trailing blanks and tabs", "--- \t\nname: a\ndescription: b\n---\t \nx", "a",
       "b", NONE},
      {"trailing no-break space on a fence", "---\xC2\xA0\nname: a\ndescription: b\n---\n", "a",
       "b", NONE},
      {"indented opening fence", " ---\nname: a\ndescription: b\n---\n", NONE, NONE, MISSING},
      {"empty text", "", NONE, NONE, MISSING},
      {"no closing fence", "---\nname: a\ndescription: b\n", NONE, NONE, UNCLOSED},
      {"only the opening fence", "---", NONE, NONE, UNCLOSED},
      {"crlf line ends", "---\r\nname: a\r\ndescription: b\r\n---\r\nbody\r\n", "a", "b", NONE},
      {"closing with dots", "---\nname: a\ndescription: b\n...\n", "a", "b", NONE},
      // An indented fence is YAML text, here a second plain line of the description.
      {"indented closing fence stays in the block", "---\nname: a\ndescription: b\n ---\n---\n",
       "a", "b ---", NONE},
      {"empty block", "---\n---\n", NONE, NONE, NOT_MAP},
      {"block of blanks and comments", "---\n\n  \n# note\n---\n", NONE, NONE, NOT_MAP},
      {"sequence block", "---\n- name\n- description\n---\n", NONE, NONE, NOT_MAP},
      {"scalar block", "---\njust text\n---\n", NONE, NONE, NOT_MAP},
      {"locally tagged mapping block", "---\n!thing\nname: a\ndescription: b\n---\n", "a", "b",
       NONE},
      {"locally tagged scalar block", "---\n!thing text\n---\n", NONE, NONE, NOT_MAP},
      {"empty name", "---\nname: ''\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"blank name", "---\nname: \"  \\t \"\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"null name", "---\nname: ~\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"name without value", "---\nname:\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"list name", "---\nname: [a]\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"mapping name", "---\nname: {a: 1}\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"name trimmed", "---\nname: \"\\u00a0 a b \\n\"\ndescription: b\n---\n", "a b", "b", NONE},
      {"integer 42", "---\nname: 42\ndescription: b\n---\n", "42", "b", NONE},
      {"integer forms in decimal", "---\nname: 0x1F\ndescription: +007\n---\n", "31", "7", NONE},
      {"big integer", "---\nname: 123456789012345678901234567890\ndescription: -0o17\n---\n",
       "123456789012345678901234567890", "-0o17", NONE},
      {"integers past 64 bits in other bases",
       "---\nname: 0x10000000000000000\ndescription: 0o2000000000000000000000\n---\n",
       "0x10000000000000000", "0o2000000000000000000000", NONE},
      {"tagged integers past 64 bits",
       "---\nname: !!int 0x10000000000000000\ndescription: !!int 0o2000000000000000000000\n---\n",
       "0x10000000000000000", "0o2000000000000000000000", NONE},
      {"booleans", "---\nname: true\ndescription: FALSE\n---\n", "true", "false", NONE},
      {"quoted boolean is text", "---\nname: 'True'\ndescription: b\n---\n", "True", "b", NONE},
      {"floats", "---\nname: 1.50\ndescription: 2.\n---\n", "1.5", "2.0", NONE},
      {"float exponent", "---\nname: 1e3\ndescription: 0.1e-2\n---\n", "1000.0", "0.001", NONE},
      {"exponents without plus sign or leading zeros",
       "---\nname: 1e-7\ndescription: 2.5E+300\n---\n", "1e-7", "2.5e300", NONE},
      {"small float in the shortest form", "---\nname: 0.0001\ndescription: b\n---\n", "1e-4", "b",
       NONE},
      {"special floats", "---\nname: .NaN\ndescription: -.Inf\n---\n", ".nan", "-.inf", NONE},
      {"positive infinity", "---\nname: +.inf\ndescription: 1e999\n---\n", ".inf", ".inf", NONE},
      // Past a double's range by the digits around the point, whatever the exponent's sign.
      {"floats past the range", "---\nname: 0." + Z400 + "1\ndescription: 1" + Z400 + "e-10\n---\n",
       "0.0", ".inf", NONE},
      {"negative floats past the range",
       "---\nname: -0." + Z400 + "1e+5\ndescription: -1" + Z400 + "e-10\n---\n", "-0.0", "-.inf",
       NONE},
      {"capitalised key", "---\nName: a\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"neither key", "---\ntitle: a\n---\n", NONE, NONE, LACKS + "name, description"},
      {"only name keeps its value", "---\nname: a\n---\n", "a", NONE, LACKS + "description"},
      {"only description keeps its value", "---\ndescription: b\n---\n", NONE, "b", LACKS + "name"},
      {"non-string key never matches", "---\n!!int 1: a\n? [name]\n: b\ndescription: c\n---\n",
       NONE, "c", LACKS + "name"},
      {"quoted key matches", "---\n\"name\": a\ndescription: b\n---\n", "a", "b", NONE},
      {"text after the closing fence", "---\nname: a\ndescription: b\n---\n: [ {\n---\nx: y\n", "a",
       "b", NONE},
      {"local tag makes the value absent", "---\nname: !x a\ndescription: b\n---\n", NONE, "b",
       LACKS + "name"},
      {"verbatim local tag", "---\nname: !<!x> a\ndescription: b\n---\n", NONE, "b",
       LACKS + "name"},
      {"core tags resolve", "---\nname: !!str 42\ndescription: !!int \"7\"\n---\n", "42", "7",
       NONE},
      {"core float tag on an integer", "---\nname: !!float 3\ndescription: !!bool true\n---\n",
       "3.0", "true", NONE},
      {"core float tag on signed decimal integers",
       "---\nname: !!float -1\ndescription: !!float +0\n---\n", "-1.0", "0.0", NONE},
      // Hexadecimal and octal are integer formats only, whatever their size.
      {"core float tag on a hexadecimal integer", "---\nname: !!float 0x1F\ndescription: b\n---\n",
       NONE, NONE, NOT_YAML + "invalid value for tag !!float at line 1 column 7"},
      {"core float tag on an octal integer", "---\nname: a\ndescription: !!float 0o7\n---\n", NONE,
       NONE, NOT_YAML + "invalid value for tag !!float at line 2 column 14"},
      {"core float tag on 2^64 - 1", "---\nname: !!float 0xFFFFFFFFFFFFFFFF\ndescription: b\n---\n",
       NONE, NONE, NOT_YAML + "invalid value for tag !!float at line 1 column 7"},
      {"core float tag on 2^64", "---\nname: !!float 0x10000000000000000\ndescription: b\n---\n",
       NONE, NONE, NOT_YAML + "invalid value for tag !!float at line 1 column 7"},
      {"core float tag on a hexadecimal key beside its float",
       "---\nname: a\ndescription: b\n!!float 0x10: x\n16.0: y\n---\n", NONE, NONE,
       NOT_YAML + "invalid value for tag !!float at line 3 column 1"},
      {"non-specific tag makes text", "---\nname: ! 12\ndescription: b\n---\n", "12", "b", NONE},
      {"literal block", "---\nname: |\n  a\n  b\ndescription: >\n  c\n  d\n---\n", "a\nb", "c d",
       NONE},
      {"alias", "---\nname: &n a\ndescription: *n\n---\n", "a", "a", NONE},
      {"name and description as numbers", "---\nname: -0\ndescription: 0.30000000000000004\n---\n",
       "0", "0.30000000000000004", NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto fm = parse_frontmatter(c.text);
    EXPECT_EQ(fm.name, c.name);
    EXPECT_EQ(fm.description, c.description);
    EXPECT_EQ(fm.error, c.error);
    // frontmatter_error must report the same error as the full parse for every row, so the two
    // entry points never disagree.
    EXPECT_EQ(frontmatter_error(c.text), c.error);
  }
}

// The reader's wording is its own; what is fixed is the prefix, that the whole record is
// empty, and that positions count from the first line after the opening fence.
TEST(Frontmatter, ReaderRefusalsCarryTheReadersDescription) {
  // An empty fragment is always found, so those rows only check the prefix and that some
  // description follows it.
  struct Refusal {
    const char* label;
    std::string text;
    std::string fragment;
  } cases[] = {
      {"repeated key", "---\nname: a\ndescription: b\nname: c\n---\n", "line 3"},
      {"repeated key after quoting", "---\nname: a\n'name': c\ndescription: b\n---\n", "line 2"},
      {"unclosed flow", "---\nname: [a\ndescription: b\n---\n", ""},
      {"second document", "---\nname: a\ndescription: b\n--- x\n---\n", "document"},
      {"unknown alias", "---\nname: *nowhere\ndescription: b\n---\n", "line 1"},
      {"core tag that does not fit", "---\nname: !!int abc\ndescription: b\n---\n", "line 1"},
      {"core tag on the wrong kind", "---\nname: !!str [a]\ndescription: b\n---\n", "!!str"},
      {"tab indentation", "---\nname: a\n\tdescription: b\n---\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Nothing the library reports may reach standard error.
    testing::internal::CaptureStderr();
    const auto fm = parse_frontmatter(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(fm.error.has_value());
    EXPECT_TRUE(fm.error->starts_with(NOT_YAML)) << *fm.error;
    EXPECT_GT(fm.error->size(), NOT_YAML.size());
    EXPECT_NE(fm.error->find(c.fragment), std::string::npos) << *fm.error;
    EXPECT_EQ(fm.name, NONE);
    EXPECT_EQ(fm.description, NONE);
  }
}

std::string wrap(std::string_view block) {
  return "---\n" + std::string(block) + "\n---\n";
}

std::string repeated(std::string_view piece, int count) {
  // Concatenates count copies of piece; a count of zero or less gives an empty string.
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// A megabyte of distinct top-level keys after the two that count.
std::string many_keys() {
  std::string block = "name: a\ndescription: b\n";
  // Adds k0, k1 and so on until the block reaches 1 << 20 bytes. Every key is distinct, so the
  // expected answer is a clean parse with both values.
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += "k" + std::to_string(i) + ": v\n";
  return wrap(block);
}

// %TAG directives, each with its own handle, until the block holds `count` of them or
// reaches `bytes`; then a document that uses the last one.
std::string tag_directives(int count, std::size_t bytes) {
  std::string block;
  int i = 0;
  // The loop stops at whichever comes first, count or bytes. Afterwards i is the number of
  // directives written, so i - 1 names the last handle.
  for (; i < count && block.size() < bytes; ++i)
    block += "%TAG !t" + std::to_string(i) + "! tag:example.com,2000:\n";
  // The description's tag goes through the last directive to a tag outside the core schema. The
  // quoted "%TAG" key puts that text in the document as well.
  return wrap(block + "--- {name: !!str a, description: !t" + std::to_string(i - 1) +
              "!x b, \"%TAG\": 1}");
}

// `count` block mappings, each the value of the only key of the one before.
std::string nested_block_mappings(int count) {
  std::string block = "name: a\ndescription: b\n", indent;
  for (int i = 1; i < count; ++i, indent += ' ')
    block += indent + "k:\n";
  return wrap(block + indent + "k: v");
}

// `count` anchors, each a sequence of two aliases of the one before, used as a key: a
// reader that expanded aliases would build 2^count nodes.
std::string alias_ladder(int count) {
  // Anchor a_i is a sequence holding two aliases of a_{i-1}.
  std::string block = "name: a\ndescription: b\na0: &a0 [x, x]\n";
  for (int i = 1; i < count; ++i) {
    const auto prev = "*a" + std::to_string(i - 1);
    block +=
        "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev + ", " + prev + "]\n";
  }
  const auto last = "*a" + std::to_string(count - 1);
  // The two explicit keys differ in length, one pair of aliases against one alias, so they are not
  // duplicates and the parse must succeed without expanding them.
  block += "? [" + last + ", " + last + "]\n: 1\n? [" + last + "]\n: 2";
  return wrap(block);
}

// Texts that crashed, leaked, hung or took minutes in an earlier reader, and the limits
// that keep any block cheap: each gets its exact answer.
TEST(Frontmatter, HostileBlocksGetTheirExactAnswer) {
  // A megabyte of opening brackets on one line. The depth limit must stop the reader at column 64
  // rather than letting it walk the whole line.
  const std::string nested_flow = "---\n" + repeated("[", 1 << 20) + "\n---\n";
  const Case cases[] = {
      {"tab after a key in an explicit key", "---\n? .:\t:\n---", NONE, NONE,
       NOT_YAML + "mapping values are not allowed in this context at line 1 column 6"},
      {"quotes only", "---\n''''''''''''\n---", NONE, NONE, NOT_MAP},
      {"directive with an invalid byte", "---\n%\xff\n---\n", NONE, NONE,
       NOT_YAML + "invalid leading UTF-8 octet #xFF at line 1 column 2"},
      {"a megabyte of distinct keys", many_keys(), "a", "b", NONE},
      {"a megabyte of nested flow sequences", nested_flow, NONE, NONE,
       NOT_YAML + "max depth (64) exceeded at line 1 column 64"},
      // Enough mentions of %TAG to have the directives counted before the parse.
      {"nested flow sequences after talk of tags",
       "---\n# " + repeated("%TAG ", 65) + "\n" + repeated("[", 1 << 20) + "\n---\n", NONE, NONE,
       NOT_YAML + "max depth (64) exceeded at line 2 column 64"},
      {"63 nested collections",
       wrap("name: a\ndescription: b\nx: " + repeated("[", 62) + repeated("]", 62)), "a", "b",
       NONE},
      {"64 nested collections",
       wrap("name: a\ndescription: b\nx: " + repeated("[", 63) + repeated("]", 63)), NONE, NONE,
       NOT_YAML + "max depth (64) exceeded at line 3 column 66"},
      {"63 nested block mappings", nested_block_mappings(63), "a", "b", NONE},
      {"64 nested block mappings", nested_block_mappings(64), NONE, NONE,
       NOT_YAML + "max depth (64) exceeded at line 66 column 64"},
      {"a megabyte of tag directives", tag_directives(1 << 20, 1 << 20), NONE, NONE,
       NOT_YAML + "more than 64 %TAG directives at line 65 column 1"},
      // The last key names the directive too, so the directives are counted one by one.
      {"64 tag directives", tag_directives(64, 1 << 20), "a", NONE, LACKS + "description"},
      {"aliases are never expanded", alias_ladder(40), "a", "b", NONE},
      {"repeated top-level key", wrap("name: a\ndescription: b\nname: c"), NONE, NONE,
       NOT_YAML + "duplicate key at line 3 column 1"},
      {"repeated key in a nested mapping", wrap("name: a\ndescription: b\nx: {a: 1, 'a': 2}"), NONE,
       NONE, NOT_YAML + "duplicate key at line 3 column 11"},
      {"empty key twice", wrap("name: a\ndescription: b\n~: x\n? \n: y"), NONE, NONE,
       NOT_YAML + "duplicate key at line 4 column 2"},
      {"mappings as keys match in any order",
       wrap("name: a\ndescription: b\n{p: 1, q: 2}: x\n{q: 2, p: 1}: y"), NONE, NONE,
       NOT_YAML + "duplicate key at line 4 column 1"},
      {"the same alias twice", wrap("name: a\ndescription: b\nx: &k 1\n*k : y\n*k : z"), NONE, NONE,
       NOT_YAML + "duplicate key at line 5 column 1"},
      {"different keys",
       wrap("name: a\ndescription: b\n0x1: x\n'1': y\n~: z\n'': w\n[p]: 1\n"
            "[p, q]: 2\n[pq]: 3\n{p: 1}: 4\n{p: 2}: 5\n&k k: 6\n'*k': 7"),
       "a", "b", NONE},
      {"second document", wrap("name: a\ndescription: b\n--- x"), NONE, NONE,
       NOT_YAML + "more than one document (the second starts at line 3)"},
      {"second document after an end marker",
       wrap("{name: a, description: b}\n... # end\n--- # next"), NONE, NONE,
       NOT_YAML + "more than one document (the second starts at line 3)"},
      {"end marker without a second document", wrap("{name: a, description: b}\n... # end"), "a",
       "b", NONE},
  };
  // Duplicate keys are reported at the later key's position. Two flow mappings with the same pairs
  // in a different order count as the same key.
  expect_cases(cases);
}

// Two keys are one when they are the same node: the same kind and value under the core
// schema (a plain scalar by what it resolves to, a quoted or !!str one as text), the same
// tag and text for any other tag, and an alias the node it stands for.
TEST(Frontmatter, KeysAreComparedAsNodes) {
  // repeated is true when the second key must count as the same node as the first.
  struct Pair {
    std::string first;
    std::string second;
    bool repeated;
  } pairs[] = {
      // Kinds stay apart.
      {"\"1\"", "1", false},
      {"'1'", "1", false},
      {"!!str 1", "1", false},
      {"1", "1.0", false},
      {"true", "'true'", false},
      {"null", "\"null\"", false},
      {"''", "? \n", false},
      {"~", "'~'", false},
      {"-0x1", "-1", false},
      {"1_000", "1000", false},
      {"0b1", "1", false},
      {"yes", "true", false},
      {"0o8", "8", false},
      // Tags stay apart.
      {"!x k", "k", false},
      {"!x k", "!y k", false},
      {"!x k", "'k'", false},
      {"!x 1", "1", false},
      {"!x [p]", "[p]", false},
      {"!x {p: 1}", "{p: 1}", false},
      // Different values.
      {"010", "0o10", false},
      {"0x10", "10", false},
      {"123456789012345678901234567890", "123456789012345678901234567891", false},
      {"0x1000000000000000000000000000000", "0x100000000000000000000000000000", false},
      {"1.5", "1.50000001", false},
      {".inf", "-.inf", false},
      {".nan", ".inf", false},
      {"0." + Z400 + "1", ".inf", false},
      {"1" + Z400 + "e-10", "0.0", false},
      {"!!int 0x10000000000000000", "'0x10000000000000000'", false},
      {"k", "K", false},
      // Integers by value, in any base and of any length.
      {"1", "01", true},
      {"1", "+1", true},
      {"0", "-0", true},
      {"-00", "0x0", true},
      {"1", "0x1", true},
      {"8", "0o10", true},
      {"255", "0xFF", true},
      {"0xff", "0x00FF", true},
      {"0x00ff", "0o377", true},
      {"-18446744073709551617", "-018446744073709551617", true},
      {"18446744073709551616", "0x10000000000000000", true},
      {"340282366920938463463374607431768211455", "0xffffffffffffffffffffffffffffffff", true},
      {"0o7777777777777777777777777777777777777777", "0xffffffffffffffffffffffffffffff", true},
      {"!!int \"0x1\"", "1", true},
      {"!!int 1", "1", true},
      {"!!int 0o2000000000000000000000", "0x10000000000000000", true},
      {"!!int 0x10000000000000000", "18446744073709551616", true},
      // Floats by value.
      {"1.0", "1.00", true},
      {"1.0", "1e0", true},
      {"10.0", "1E+1", true},
      {"0.0", "-0.0", true},
      {".5", "0.5", true},
      {"!!float 1", "1.0", true},
      {".inf", "+.Inf", true},
      {"-.inf", "-.INF", true},
      {".NaN", ".nan", true},
      // Past the range: infinity or zero, with the sign.
      {"1e400", ".inf", true},
      {"-1e400", "-.inf", true},
      {"1" + Z400 + "e-10", ".inf", true},
      {"-1" + Z400 + "e-10", "-.inf", true},
      {"0." + Z400 + "1", "0.0", true},
      {"-0." + Z400 + "1e+5", "0.0", true},
      {"2e-324", "0.0", true},
      // In range, the nearest double.
      {"0." + Z400 + "1e+401", "1.0", true},
      {"1" + Z400 + "e-400", "1.0", true},
      {"3e-324", "5e-324", true},
      // Booleans and null by value.
      {"true", "True", true},
      {"false", "FALSE", true},
      {"!!bool true", "TRUE", true},
      {"null", "~", true},
      {"~", "? \n", true},
      {"NULL", "Null", true},
      {"!!null ''", "~", true},
      // Text whatever its style.
      {"\"k\"", "k", true},
      {"!!str k", "'k'", true},
      {"! k", "k", true},
      {"!!str 1", "'1'", true},
      // The same tag and text.
      {"!x k", "!x k", true},
      {"!x \"k\"", "!x k", true},
      {"!x k", "!<!x> k", true},
      {"!x [p]", "!x [p]", true},
      // Collections by their items' values.
      {"[1, true]", "[0x1, True]", true},
      {"{1.0: ~}", "{1e0: null}", true},
      {"{p: 1, q: 2}", "{q: 0x2, p: 01}", true},
  };
  for (const auto& p : pairs) {
    const std::string keys = p.first + ": x\n" + p.second + ": y";
    SCOPED_TRACE(keys);
    const auto fm = parse_frontmatter(wrap("name: a\ndescription: b\n" + keys));
    if (p.repeated) {
      EXPECT_TRUE(fm.error.value_or("").starts_with(NOT_YAML + "duplicate key at line 4 column "))
          << fm.error.value_or("no error");
      // A duplicate is a reader error, so name is empty too, even though it was valid.
      EXPECT_EQ(fm.name, NONE);
    } else {
      EXPECT_EQ(fm.error, NONE);
      EXPECT_EQ(fm.name, "a");
      EXPECT_EQ(fm.description, "b");
    }
  }

  // An alias key is the node it stands for, a scalar or a collection.
  const Case aliases[] = {
      {"alias of the name beside a later name", wrap("x: &n name\n*n : a\nname: c\ndescription: b"),
       NONE, NONE, NOT_YAML + "duplicate key at line 3 column 1"},
      {"alias of the name before it", wrap("name: &n name\ndescription: b\n*n : c"), NONE, NONE,
       NOT_YAML + "duplicate key at line 3 column 1"},
      {"alias of a quoted name", wrap("name: a\ndescription: b\nx: &n 'name'\n*n : c"), NONE, NONE,
       NOT_YAML + "duplicate key at line 4 column 1"},
      {"alias key alone is found by its text", wrap("x: &n name\n*n : a\ndescription: b"), "a", "b",
       NONE},
      {"alias of an integer", wrap("name: a\ndescription: b\nx: &k 0x1\n*k : y\n01: z"), NONE, NONE,
       NOT_YAML + "duplicate key at line 5 column 1"},
      {"alias of a sequence", wrap("name: a\ndescription: b\nx: &s [p, 1]\n*s : y\n[p, 0x1]: z"),
       NONE, NONE, NOT_YAML + "duplicate key at line 5 column 1"},
      {"alias inside a key",
       wrap("name: a\ndescription: b\nx: &m {p: q}\n[*m , 1]: y\n[{p: q}, 1]: z"), NONE, NONE,
       NOT_YAML + "duplicate key at line 5 column 1"},
      {"alias of a tagged scalar", wrap("name: a\ndescription: b\nx: &t !x k\n*t : y\nk: z"), "a",
       "b", NONE},
      {"redefined anchor", wrap("name: a\ndescription: b\nx: &k 1\ny: &k 2\n*k : y\n1: z"), "a",
       "b", NONE},
  };
  // A tagged scalar is not the same node as plain k, so that alias adds no duplicate. A redefined
  // anchor makes *k stand for the later value 2, so the key 1 is not repeated.
  expect_cases(aliases);
}

// An alias names the latest anchor written before it. One inside the collection its anchor
// marks would make a cycle: it is refused, and never taken for an older anchor of that name.
TEST(Frontmatter, AliasesNameTheLatestAnchorBeforeThem) {
  const auto head = std::string("name: a\ndescription: b\n");
  // The position in the message is where the alias is written, not where its anchor is.
  const auto cycle = [](std::string_view at) {
    return NOT_YAML + "alias *a inside its own node (a cycle) at " + std::string(at);
  };
  const Case cases[] = {
      {"sequence holding itself", wrap(head + "z: &a [*a]"), NONE, NONE, cycle("line 3 column 8")},
      {"mapping holding itself as a value", wrap(head + "z: &a {k: *a}"), NONE, NONE,
       cycle("line 3 column 11")},
      {"mapping holding itself as a key", wrap(head + "z: &a {*a : 1}"), NONE, NONE,
       cycle("line 3 column 8")},
      {"cycle two levels down", wrap(head + "z: &a [[p, {k: [*a]}]]"), NONE, NONE,
       cycle("line 3 column 17")},
      {"block sequence holding itself", wrap(head + "z: &a\n  - p\n  - *a"), NONE, NONE,
       cycle("line 5 column 5")},
      {"cycle in a key after an older anchor of that name",
       wrap(head + "x: &a 1\n? &a [*a]\n: p\n? [1]\n: q"), NONE, NONE, cycle("line 4 column 7")},
      {"cycle in the top-level mapping", wrap("&a\nname: a\ndescription: *a"), NONE, NONE,
       cycle("line 3 column 14")},
      // The anchor inside is written later than the one around it.
      {"anchor redefined inside its own node", wrap(head + "z: &a [&a 1, *a]\n*a : y\n1: z"), NONE,
       NONE, NOT_YAML + "duplicate key at line 5 column 1"},
      {"closed collection named after it", wrap(head + "z: &a [p]\ny: [*a]\n*a : y\n[p]: z"), NONE,
       NONE, NOT_YAML + "duplicate key at line 6 column 1"},
      {"older anchor of another name inside", wrap(head + "x: &b 1\nz: &a [*b, [*b]]"), "a", "b",
       NONE},
  };
  // The last row gives *b, an older anchor of another name used inside a's collection, twice; that
  // is not a cycle, and name and description are still read.
  expect_cases(cases);
}

// Integer keys are compared in a form built in time linear in their length, whatever
// their base; a decimal key is converted to compare with the other bases up to a thousand
// digits. A key this long has to be an explicit one ("? key").
TEST(Frontmatter, LongIntegerKeys) {
  // 200000 hex digits of f make 800000 one-bits.
  const std::string ones(200000, 'f');    // 2^800000 - 1
  // 3 followed by 266666 sevens in octal is 2 + 3·266666 = 800000 one-bits. Without the 3 it is
  // 799998 bits, and with a leading 1 it is 799999 bits.
  const std::string sevens(266666, '7');  // with a leading 3 in octal, the same value
  const std::string nines(200000, '9');
  const std::string two_to_1000 =
      "10715086071862673209484250490600018105614048117055336074437503883703510511249361224931983"
      "78815695858127594672917553146825187145285692314043598457757469857480393456777482423098542"
      "10746050623711418779541821530464749835819412673987675591655439460770629145711964776865421"
      "67660429831652624386837205668069376";
  // Each key becomes an explicit "? key" line followed by its value line, so any key length is
  // accepted.
  const auto keys = [](std::initializer_list<std::string> list) {
    std::string block = "name: a\ndescription: b";
    for (const auto& k : list)
      block += "\n? " + k + "\n: v";
    return wrap(block);
  };
  const auto second_repeats = NOT_YAML + "duplicate key at line 5 column 3";
  // Adding a hex digit, or dropping or changing the octal lead digit, gives a different value, so
  // the first row has no duplicate. 0x1 followed by 250 zeros is 16^250 = 2^1000, the same value
  // as the 302-digit decimal.
  const Case cases[] = {
      {"long hexadecimal and octal keys apart",
       keys({"0x" + ones, "0x" + ones + "e", "0o" + sevens, nines, "0o1" + sevens}), "a", "b",
       NONE},
      {"long octal equal to long hexadecimal", keys({"0x" + ones, "0o3" + sevens}), NONE, NONE,
       second_repeats},
      {"long hexadecimal with leading zeros", keys({"0x" + ones, "0x000" + ones}), NONE, NONE,
       second_repeats},
      {"long decimal with a sign and leading zeros", keys({nines, "+000" + nines}), NONE, NONE,
       second_repeats},
      {"long negative decimals apart", keys({"-" + nines, nines}), "a", "b", NONE},
      {"decimal of 302 digits equal to hexadecimal",
       keys({two_to_1000, "0x1" + std::string(250, '0')}), NONE, NONE, second_repeats},
  };
  expect_cases(cases);
}

TEST(Frontmatter, BodyIsNeverRead) {
  // A body far larger than the block, full of text that is not YAML, changes nothing.
  std::string text = "---\nname: a\ndescription: b\n---\n";
  // About 200 KB of text that is not YAML comes after the closing fence. A clean result shows the
  // reader stops at the fence.
  for (int i = 0; i < 20000; ++i)
    text += "{ [ : ---\n";
  const auto fm = parse_frontmatter(text);
  EXPECT_EQ(fm.error, NONE);
  EXPECT_EQ(fm.name, "a");
}

// missing_frontmatter_keys returns the names whose value is absent, in the order given. That order
// is the one LACKS messages show, such as "name, description".
TEST(Frontmatter, MissingKeysKeepTheirOrder) {
  EXPECT_EQ(missing_frontmatter_keys({{"name", NONE}, {"description", NONE}}),
            (std::vector<std::string>{"name", "description"}));
  EXPECT_EQ(missing_frontmatter_keys({{"name", "x"}, {"description", NONE}}),
            (std::vector<std::string>{"description"}));
  EXPECT_TRUE(missing_frontmatter_keys({{"name", "x"}, {"description", "y"}}).empty());
}

}  // namespace
}  // namespace vantle::skills
