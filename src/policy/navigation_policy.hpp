#pragma once

#include <optional>
#include <string>

#include "support/url.hpp"

namespace vantle::policy {

// Which origins count as the application. Built once at start-up and copied by value into
// each hook; never changed.
struct NavigationPolicy {
  support::Url start_url;
  std::optional<std::string> dev_origin;  // always absent in this system
  bool allow_localhost = false;           // always off in this system
};

}  // namespace vantle::policy
