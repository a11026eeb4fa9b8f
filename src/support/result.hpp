#pragma once

#include <expected>
#include <string>

namespace vantle {

// Every fallible operation answers a value or the system's own message.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vantle
