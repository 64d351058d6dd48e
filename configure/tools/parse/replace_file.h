// Crash-safe replacement of a whole file, the one way the parse library
// writes files: the new content goes to a temporary file in the target's
// directory, which is flushed to disk and then renamed over the target.
//
// No shared state; safe to call from several threads for different targets.
// Two writers of one target at once each leave a whole file; the last
// rename wins.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "configure/tools/parse/error.h"

namespace configure::tools::parse {

// Writes the content of `path` anew. `write` puts the whole content into the
// stream it is given (buffered in blocks of 4,096 bytes) and returns false,
// with errno set, when a write fails.
//
// When `path` is a symbolic link (or a chain of them), the file it finally
// names is replaced and the link stays. An existing target keeps its
// permission bits, and its owner and group where the process may set them;
// a new one gets 0666 less the file-creation mask.
//
// On any failure (the temporary file cannot be made, a write, the flush, the
// sync, the close or the rename fails) the temporary file is removed, the
// target is left as it was, and the system's error is returned.
Error ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace configure::tools::parse
