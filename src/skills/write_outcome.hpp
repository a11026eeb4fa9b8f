#pragma once

#include <expected>

#include "os/fs.hpp"
#include "support/result.hpp"

namespace vantle::skills {

// The workspace's messages for a failed one-step replace: "No se pudo escribir: " for the
// temporary file, "No se pudo reemplazar el archivo: " for the rename.
Result<void> write_outcome(const std::expected<void, os::AtomicWriteError>& written);

}  // namespace vantle::skills
