// The URL parser: whatever it accepts serialises to an href that parses again to itself.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "support/url.hpp"

using vantle::support::Url;

namespace {

void check_round_trip(const Url& url) {
  auto again = Url::parse(url.href());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == url.href());
  // Every getter answers for any record.
  FUZZ_CHECK(again->origin() == url.origin());
  (void)url.protocol(), (void)url.username(), (void)url.password(), (void)url.host();
  (void)url.hostname(), (void)url.port(), (void)url.pathname(), (void)url.search();
  (void)url.hash(), (void)url.port_number();
}

}  // namespace

// The input is a URL, or a base URL, a newline and a URL relative to it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vantle::fuzz::as_text(data, size);
  if (auto url = Url::parse(text))
    check_round_trip(*url);
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos)
    return 0;
  auto base = Url::parse(text.substr(0, nl));
  if (!base)
    return 0;
  if (auto url = Url::parse(text.substr(nl + 1), &*base))
    check_round_trip(*url);
  return 0;
}
