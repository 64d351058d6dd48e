// Crash-safe file replacement and whole-file reads, used by every writer of
// gantry's files.
//
// ReplaceFile writes a temporary file in the target's directory, syncs it,
// renames it over the target and syncs the directory, so that a crash, a kill
// or a full disk leaves either the old or the new content, never a part.
// Safe to call from several threads; concurrent replacements of one path are
// each atomic, the last rename wins (callers serialise with FileLock).
#pragma once

#include <string>
#include <string_view>

#include "gantry/common/error.h"

namespace gantry::common {

// Replaces the content of `path` by `data`. An existing file keeps its
// permission bits; a new one gets 0666 less the umask.
Error ReplaceFile(const std::string& path, const std::string& data);

// Writes all of `data` to `fd`, going on after short writes and EINTR.
// False on the first failed write (errno tells why).
bool WriteAll(int fd, std::string_view data);

enum class ReadResult { kOk, kMissing, kFailed };

// Reads the whole file at `path` into `out`. kMissing when it does not exist
// (ENOENT); kFailed with `err` naming the path and the reason otherwise.
ReadResult ReadWholeFile(const std::string& path, std::string* out, Error* err);

}  // namespace gantry::common
