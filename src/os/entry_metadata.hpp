#pragma once

#include <filesystem>

#include "support/result.hpp"

namespace vantle::os {

// Reads the metadata of whatever entry stands at `path`, following links. Succeeds for a
// file, a folder or any other kind of entry; fails with the system's text otherwise.
Result<void> read_entry_metadata(const std::filesystem::path& path);

}  // namespace vantle::os
