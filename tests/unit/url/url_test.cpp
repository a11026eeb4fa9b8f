#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "support/url.hpp"

namespace {

using vantle::support::Url;

struct Parsed {
  const char* input;
  const char* base;  // nullptr: no base
  const char* href;
  const char* origin;
};

void PrintTo(const Parsed& c, std::ostream* os) {
  *os << c.input;
}

class UrlTable : public ::testing::TestWithParam<Parsed> {};

TEST_P(UrlTable, ParsesToTheStandardSerialisation) {
  const auto& c = GetParam();
  std::optional<Url> base;
  if (c.base) {
    auto b = Url::parse(c.base);
    ASSERT_TRUE(b) << b.error();
    base = *b;
  }
  auto url = Url::parse(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href) << c.input;
  EXPECT_EQ(url->origin(), c.origin) << c.input;
  // Serialising and parsing again is stable.
  auto again = Url::parse(url->href());
  ASSERT_TRUE(again) << url->href();
  EXPECT_EQ(again->href(), url->href());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealWorldAndAdversarial, UrlTable, ::testing::Values(
    // Case, default ports, dot segments.
    Parsed{"HTTPS://App.Vantle.COM:443/a/../b/./c?x=1#f", nullptr,
           "https://app.vantle.com/b/c?x=1#f", "https://app.vantle.com"},
    Parsed{"http://example.com:8080", nullptr, "http://example.com:8080/", "http://example.com:8080"},
    Parsed{"http://example.com:0080/", nullptr, "http://example.com/", "http://example.com"},
    Parsed{"ws://a.com:80/", nullptr, "ws://a.com/", "ws://a.com"},
    Parsed{"wss://a.com:80/", nullptr, "wss://a.com:80/", "wss://a.com:80"},
    Parsed{"ftp://A.com:21", nullptr, "ftp://a.com/", "ftp://a.com"},
    Parsed{"https://a.com:80/", nullptr, "https://a.com:80/", "https://a.com:80"},
    Parsed{"http://a/b/c/..", nullptr, "http://a/b/", "http://a"},
    Parsed{"http://a/b/%2E%2e/c/%2e", nullptr, "http://a/c/", "http://a"},
    Parsed{"http://a/b/c/%2e%2", nullptr, "http://a/b/c/%2e%2", "http://a"},
    Parsed{"  \thttp://a.com/x\ny \r\n", nullptr, "http://a.com/xy", "http://a.com"},
    // User info.
    Parsed{"https://user:pass@a.com/", nullptr, "https://user:pass@a.com/", "https://a.com"},
    Parsed{"http://user:p@ss:w@rd@example.com/", nullptr,
           "http://user:p%40ss%3Aw%40rd@example.com/", "http://example.com"},
    Parsed{"http://:@a.com", nullptr, "http://a.com/", "http://a.com"},
    Parsed{"http://a b:c;d@a.com", nullptr, "http://a%20b:c%3Bd@a.com/", "http://a.com"},
    // A look-alike of the application host that is really another host.
    Parsed{"https://app.vantle.com@evil.example/", nullptr,
           "https://app.vantle.com@evil.example/", "https://evil.example"},
    Parsed{"https://app.vantle.com.evil.example/", nullptr,
           "https://app.vantle.com.evil.example/", "https://app.vantle.com.evil.example"},
    // IDNA and host mapping.
    Parsed{"https://bücher.de/", nullptr, "https://xn--bcher-kva.de/", "https://xn--bcher-kva.de"},
    Parsed{"https://BÜCHER.de/", nullptr, "https://xn--bcher-kva.de/", "https://xn--bcher-kva.de"},
    Parsed{"https://xn--bcher-kva.DE/", nullptr, "https://xn--bcher-kva.de/",
           "https://xn--bcher-kva.de"},
    Parsed{"http://例え.テスト/", nullptr, "http://xn--r8jz45g.xn--zckzah/",
           "http://xn--r8jz45g.xn--zckzah"},
    Parsed{"http://ＥＸＡＭＰＬＥ．com/", nullptr, "http://example.com/", "http://example.com"},
    // UTS 46 as browsers run it: symbols map, hyphen and length rules are off, and a
    // joiner is taken where the context rules allow it.
    Parsed{"https://%e2%98%83", nullptr, "https://xn--n3h/", "https://xn--n3h"},
    Parsed{"https://☕.example/", nullptr, "https://xn--53h.example/", "https://xn--53h.example"},
    Parsed{"http://a-.com/", nullptr, "http://a-.com/", "http://a-.com"},
    Parsed{"http://-a.com/", nullptr, "http://-a.com/", "http://-a.com"},
    Parsed{"http://ab--c.com/", nullptr, "http://ab--c.com/", "http://ab--c.com"},
    Parsed{"http://-bücher.de/", nullptr, "http://xn---bcher-4ya.de/", "http://xn---bcher-4ya.de"},
    Parsed{"http://bücher-.de/", nullptr, "http://xn--bcher--3ya.de/", "http://xn--bcher--3ya.de"},
    Parsed{"http://bü--cher.de/", nullptr, "http://xn--b--cher-n2a.de/", "http://xn--b--cher-n2a.de"},
    Parsed{"http://xn--b--cher-n2a.de/", nullptr, "http://xn--b--cher-n2a.de/",
           "http://xn--b--cher-n2a.de"},
    Parsed{"http://üaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/", nullptr, "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tgh.com/",
           "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tgh.com"},
    Parsed{"http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tgh.com/", nullptr, "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tgh.com/",
           "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tgh.com"},
    Parsed{"http://क्\xe2\x80\x8dष.in/", nullptr, "http://xn--11b2ezcw70k.in/", "http://xn--11b2ezcw70k.in"},
    Parsed{"http://xn--11b2ezcw70k.in/", nullptr, "http://xn--11b2ezcw70k.in/",
           "http://xn--11b2ezcw70k.in"},
    Parsed{"http://a%41.com/", nullptr, "http://aa.com/", "http://aa.com"},
    Parsed{"http://ex_ample.com/", nullptr, "http://ex_ample.com/", "http://ex_ample.com"},
    // IPv4 in all its forms.
    Parsed{"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    Parsed{"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/", "http://192.168.0.1"},
    Parsed{"http://2130706433/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    Parsed{"http://4294967295/", nullptr, "http://255.255.255.255/", "http://255.255.255.255"},
    Parsed{"http://127.1./", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    Parsed{"http://%30x7f.0.0.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1"},
    Parsed{"http://1.2.3.4x/", nullptr, "http://1.2.3.4x/", "http://1.2.3.4x"},
    // IPv6 and its compressed serialisation.
    Parsed{"http://[::1]:80/", nullptr, "http://[::1]/", "http://[::1]"},
    Parsed{"http://[2001:DB8:0:0:1:0:0:1]:8080/", nullptr, "http://[2001:db8::1:0:0:1]:8080/",
           "http://[2001:db8::1:0:0:1]:8080"},
    Parsed{"http://[0:0:0:0:1:0:0:0]/", nullptr, "http://[::1:0:0:0]/", "http://[::1:0:0:0]"},
    Parsed{"http://[1:0::]/", nullptr, "http://[1::]/", "http://[1::]"},
    Parsed{"http://[1:0:1:0:1:0:1:0]/", nullptr, "http://[1:0:1:0:1:0:1:0]/",
           "http://[1:0:1:0:1:0:1:0]"},
    Parsed{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/",
           "http://[::ffff:c0a8:1]"},
    // Percent-encoding of each component.
    Parsed{"http://a.com/p a<t>h`{}^|?q 'x\"<>#f <`>", nullptr,
           "http://a.com/p%20a%3Ct%3Eh%60%7B%7D%5E|?q%20%27x%22%3C%3E#f%20%3C%60%3E",
           "http://a.com"},
    Parsed{"sc://a.com/?a'b", nullptr, "sc://a.com/?a'b", "null"},
    Parsed{"http://a.com/é?é#é", nullptr, "http://a.com/%C3%A9?%C3%A9#%C3%A9", "http://a.com"},
    Parsed{"http://a.com/%7e%zz", nullptr, "http://a.com/%7e%zz", "http://a.com"},
    // Backslashes count as slashes in special URLs only.
    Parsed{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b", "http://example.com"},
    Parsed{"sc://a.com/b\\c", nullptr, "sc://a.com/b\\c", "null"},
    Parsed{"http://@a.com", nullptr, "http://a.com/", "http://a.com"},
    // Opaque paths.
    Parsed{"about:blank", nullptr, "about:blank", "null"},
    Parsed{"ABOUT:Blank", nullptr, "about:Blank", "null"},
    Parsed{"data:text/html,<b> hi</b> ?q #f", nullptr, "data:text/html,<b> hi</b>%20?q%20#f",
           "null"},
    Parsed{"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com", "null"},
    Parsed{"tel:+34 600 000 000", nullptr, "tel:+34 600 000 000", "null"},
    Parsed{"javascript:alert(1)", nullptr, "javascript:alert(1)", "null"},
    Parsed{"javascript:\x01x\x7f", nullptr, "javascript:%01x%7F", "null"},
    Parsed{"sc://ñ.com/x", nullptr, "sc://%C3%B1.com/x", "null"},
    Parsed{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/", "null"},
    // Blob URLs carry the origin of the URL inside them, for web origins only.
    Parsed{"blob:https://app.vantle.com/5b1f-uuid", nullptr, "blob:https://app.vantle.com/5b1f-uuid",
           "https://app.vantle.com"},
    Parsed{"blob:HTTPS://App.Vantle.com:8443/x", nullptr, "blob:HTTPS://App.Vantle.com:8443/x",
           "https://app.vantle.com:8443"},
    Parsed{"blob:null/uuid", nullptr, "blob:null/uuid", "null"},
    Parsed{"blob:file:///tmp/x", nullptr, "blob:file:///tmp/x", "null"},
    Parsed{"blob:ws://a.com/x", nullptr, "blob:ws://a.com/x", "null"},
    Parsed{"blob:blob:https://a.com/x", nullptr, "blob:blob:https://a.com/x", "null"},
    Parsed{"blob:", nullptr, "blob:", "null"},
    // File URLs.
    Parsed{"file:///C|/x", nullptr, "file:///C:/x", "null"},
    Parsed{"file://localhost/etc/passwd", nullptr, "file:///etc/passwd", "null"},
    Parsed{"file:c:\\x\\..\\..\\y", nullptr, "file:///c:/y", "null"},
    Parsed{"file://HOST/share", nullptr, "file://host/share", "null"},
    // Relative references against a base.
    Parsed{"//foo/bar", "https://base.com/x", "https://foo/bar", "https://foo"},
    Parsed{"../../..//x?y#z", "http://a/b/c/d", "http://a//x?y#z", "http://a"},
    Parsed{"?q", "http://a/b?c#d", "http://a/b?q", "http://a"},
    Parsed{"#f", "http://a/b?c#d", "http://a/b?c#f", "http://a"},
    Parsed{"", "http://a/b?c#d", "http://a/b?c", "http://a"},
    Parsed{"\\x", "http://a/b/c", "http://a/x", "http://a"},
    Parsed{"https:x", "https://a.com/b/c", "https://a.com/b/x", "https://a.com"},
    Parsed{"http:x", "https://a.com/b/c", "http://x/", "http://x"},
    Parsed{"#f", "about:blank", "about:blank#f", "null"},
    Parsed{"d", "file:///C:/a/b", "file:///C:/a/d", "null"},
    Parsed{"/d", "file:///C:/a/b", "file:///C:/d", "null"},
    Parsed{"..", "sc://h/a/b", "sc://h/", "null"},
    Parsed{"sc:/..//x", nullptr, "sc:/.//x", "null"}));
// clang-format on

TEST(UrlFailure, RefusesWhatTheStandardRefuses) {
  const char* cases[] = {
      "",
      "not a url",
      "//no-base",
      "http://",
      "https:",
      "sc://a.com\\b",
      "http://a:b@/",
      "http://a.com:65536/",
      "http://a.com:8o/",
      "http://exa mple.com/",
      "http://ex<ample.com/",
      "http://a%00.com/",
      // A NUL ahead of a name that needs IDNA must not cut the host short.
      "https://a.com%00.\xc3\xa9vil.example/",
      "http://xn--bcher-kva.de%00.evil.example/",
      "http://%zz.com/",
      "http://ex%2fample.com/",
      "http://a|b/",
      "sc://a b/",
      "sc://a@b@c\x01^/",
      "sc://[/",
      "http://4294967296/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.3.09/",
      "http://foo.09/",
      "http://foo.0x/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1::]/",
      "http://[:1]/",
      "http://[1:]/",
      "http://[::ffff:1.2.3]/",
      "http://[::ffff:1.2.3.04]/",
      "http://[::1/",
      "http://[g::]/",
      "http://xn--a.com/",
      "http://a.\xe2\x80\x8d.com/",
      // Joiners in Punycode labels are checked as in Unicode ones: a ZWJ and a ZWNJ between
      // two letters have no context that admits them.
      "http://xn--ab-m1t.com/",
      "http://xn--ab-j1t.com/",
      "http://a\xe2\x80\x8c" "b.com/",
      // A Punycode label with nothing to decode.
      "http://xn--.com/",
  };
  for (const char* input : cases) {
    EXPECT_FALSE(Url::parse(input)) << "parsed: " << input;
  }
  auto opaque = Url::parse("about:blank");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(Url::parse("x", &*opaque)) << "relative against an opaque path";
}

TEST(UrlParts, AnswerTheUrlApiGetters) {
  auto url = Url::parse("HTTPS://User:Pa%20ss@A.com:8443/p/q?x=1&y#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pa%20ss");
  EXPECT_EQ(url->host(), "a.com:8443");
  EXPECT_EQ(url->hostname(), "a.com");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->pathname(), "/p/q");
  EXPECT_EQ(url->search(), "?x=1&y");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  auto defaulted = Url::parse("https://a.com:443?#");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->port(), "");
  EXPECT_EQ(defaulted->port_number(), std::nullopt);
  EXPECT_EQ(defaulted->host(), "a.com");
  EXPECT_EQ(defaulted->pathname(), "/");
  EXPECT_EQ(defaulted->search(), "");  // an empty query reads as no query
  EXPECT_EQ(defaulted->hash(), "");
  EXPECT_EQ(defaulted->href(), "https://a.com/?#");

  auto data = Url::parse("data:text/plain,hi");
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->has_opaque_path());
  EXPECT_FALSE(data->is_special());
  EXPECT_EQ(data->pathname(), "text/plain,hi");
  EXPECT_EQ(data->host(), "");
}

TEST(UrlParts, EqualityIsBySerialisation) {
  EXPECT_EQ(*Url::parse("HTTPS://A.COM:443"), *Url::parse("https://a.com/"));
  EXPECT_NE(*Url::parse("https://a.com/#x"), *Url::parse("https://a.com/"));
}

TEST(UrlParts, InvalidUtf8BecomesReplacementCharacters) {
  auto url = Url::parse("http://a.com/\xff?\xff#\xff");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://a.com/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(Url::parse("http://a\xff.com/"));
}

// Generated inputs mixing the characters that steer the parser: none may crash it, and every
// URL that parses must parse again from its own serialisation to the same text.
TEST(UrlRoundTrip, EveryParsedUrlParsesAgainFromItsHref) {
  std::mt19937 rng(7);
  const std::string alphabet =
      "abcAZ09:/\\?#@[].%-+ xXe\t\x01\x7f\xc3\xa9\xe2\x80\x8d\xff|^'\"<>`{}";
  const char* starts[] = {
      "http://",   "https://a.com/", "file:///", "blob:https://a.com/", "sc://", "http://[",
      "http://0x", "data:",          ""};
  auto base = Url::parse("http://user:pw@example.com:8080/a/b?q#f");
  auto file_base = Url::parse("file:///C:/x/y");
  ASSERT_TRUE(base && file_base);
  for (int i = 0; i < 100000; ++i) {
    std::string input = starts[rng() % std::size(starts)];
    for (auto n = rng() % 20; n > 0; --n)
      input += alphabet[rng() % alphabet.size()];
    const Url* with = i % 3 == 0 ? &*base : i % 3 == 1 ? &*file_base : nullptr;
    auto url = Url::parse(input, with);
    if (!url)
      continue;
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << "[" << input << "] gave [" << url->href() << "]: " << again.error();
    ASSERT_EQ(again->href(), url->href()) << input;
    ASSERT_EQ(again->origin(), url->origin()) << input;
  }
}

}  // namespace
