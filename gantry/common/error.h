// Error values of file and process calls: empty when the call succeeded,
// otherwise the text of the failure, naming what failed and why.
#pragma once

#include <string>

namespace gantry::common {

struct Error {
  std::string text;
  explicit operator bool() const { return !text.empty(); }
};

// "<what> <path>: <strerror(err)>".
Error ErrnoError(const std::string& what, const std::string& path, int err);

}  // namespace gantry::common
