#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vantle::support {

// A parsed URL after the WHATWG URL standard. The getters answer what the standard's
// URL API (href, origin, protocol, ...) answers for the same record.
class Url {
 public:
  // Parses `input` against an optional base. The error text is the parser's own.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  // The scheme without ":" ("https"), always lower case.
  const std::string& scheme() const { return scheme_; }
  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  bool has_opaque_path() const;
  bool is_special() const;
  // The port when present and not the scheme's default.
  std::optional<std::uint16_t> port_number() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // The record's parts; the serialisation in href_ is kept in step with them.
  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  friend class UrlParser;
};

}  // namespace vantle::support
