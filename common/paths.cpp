/*
 * Answers true exactly when stat succeeds on the path.
 */
#include "common/paths.h"

#include <sys/stat.h>

namespace lumo {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace lumo
