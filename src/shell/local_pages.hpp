#pragma once

#include <string_view>

namespace vantle::shell {

// The scheme and host under which the shell serves the embedded pages ("vantle://vantle.localhost/index.html").
inline constexpr std::string_view LOCAL_SCHEME = "vantle";
inline constexpr std::string_view LOCAL_HOST = "vantle.localhost";

}  // namespace vantle::shell
