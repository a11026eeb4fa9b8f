/*
 * Checks with stat(2) that a path names an existing entry, turning errno into text.
 */
#include "os/entry_metadata.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vantle::os {

Result<void> read_entry_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(std::strerror(errno));
  return {};
}

}  // namespace vantle::os
