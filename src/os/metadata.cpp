/*
 * Reports whether stat can read a path's metadata, following symbolic links.
 */
#include "os/metadata.hpp"

#include <sys/stat.h>

namespace vantle::os {

bool metadata_readable(const std::string& path) {
  struct stat st;
  // Every stat failure, such as a missing file, gives false.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vantle::os
