// An exclusive advisory lock (flock) on a lock file, held for the life of a
// FileLock object.
//
// Every FileLock opens its own descriptor, so two FileLocks on one path
// exclude each other across processes and across threads of one process.
#pragma once

#include <string>

#include "gantry/common/error.h"

namespace gantry::common {

class FileLock {
 public:
  // Blocks until the lock on `path` is held; creates the file (and its
  // directory) when missing. On failure `error()` says why and nothing is held.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const Error& error() const { return error_; }

 private:
  int fd_ = -1;
  Error error_;
};

}  // namespace gantry::common
