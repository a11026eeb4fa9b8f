#pragma once

#include <string>

namespace vantle::os {

// True when the metadata of `path` can be read, symbolic links followed.
bool metadata_readable(const std::string& path);

}  // namespace vantle::os
