#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/url.hpp"

// URL patterns after the WHATWG URL Pattern standard: the constructor-string parser,
// the pattern-string parser and the compilation of each component.
namespace vantle::access {

// The components of a pattern before compilation; absent and empty are different.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

// Splits a constructor string ("https://example.com/*") into its components with the
// lenient tokenizer. A text without a protocol is an error, as no base URL is given.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

// One compiled component: matches a whole component text.
class UrlPatternComponent {
 public:
  bool matches(std::string_view text) const;
  // The component's regular expression as the standard generates it ("^https$").
  const std::string& regular_expression() const { return regex_source_; }

 private:
  friend class ComponentCompiler;
  struct Matcher;
  std::string regex_source_;
  std::shared_ptr<const Matcher> matcher_;
};

class UrlPattern {
 public:
  // Fills absent components with "*", drops a special scheme's default port and compiles
  // each component.
  static Result<UrlPattern> compile(const UrlPatternInit& init);

  bool matches(const support::Url& url) const;

  const UrlPatternComponent& protocol() const { return protocol_; }
  const UrlPatternComponent& username() const { return username_; }
  const UrlPatternComponent& password() const { return password_; }
  const UrlPatternComponent& hostname() const { return hostname_; }
  const UrlPatternComponent& port() const { return port_; }
  const UrlPatternComponent& pathname() const { return pathname_; }
  const UrlPatternComponent& search() const { return search_; }
  const UrlPatternComponent& hash() const { return hash_; }

 private:
  UrlPatternComponent protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace vantle::access
