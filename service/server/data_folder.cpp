/*
 * Checks the data folder before the service or an import uses it. A missing folder gets its
 * parents and itself created, its mode forced to 0700 and is stat'ed again. Both paths then reach
 * the same directory and write-permission checks.
 */
#include "data_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vk::service {

Status prepare_data_folder(const std::filesystem::path& folder) {
  const std::string name = folder.string();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    // Any stat failure other than a missing path, such as a permission error, is reported.
    if (errno != ENOENT) return startup_error("cannot use " + name + ": " + std::strerror(errno));
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return startup_error("cannot create " + name + ": " + ec.message());
    // EEXIST is accepted, so a folder that appeared since the stat is still used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return startup_error("cannot create " + name + ": " + std::strerror(errno));
    }
    // The umask may only take bits away; this folder is ours, so make it exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0 || ::stat(folder.c_str(), &info) != 0) {
      return startup_error("cannot create " + name + ": " + std::strerror(errno));
    }
  }
  if (!S_ISDIR(info.st_mode)) return startup_error(name + " is not a folder");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return startup_error(name +
                         " can be written by other users; give --data a folder that only you "
                         "can write (for instance: chmod go-w " +
                         name + ")");
  }
  return Done{};
}

}  // namespace vk::service
