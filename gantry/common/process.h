// Starting child processes: run-and-wait for nginx, spawn-and-go for the
// background control service.
//
// Children are started with posix_spawn by path, with standard input, output
// and error on /dev/null, no other descriptor of ours, an empty signal mask
// and default signal actions. Safe to call from several threads.
#pragma once

#include <string>
#include <vector>

#include "gantry/common/error.h"

namespace gantry::common {

// Runs the executable at `path` (not searched for) with argv[0] = `path` and
// then `args`, and waits for it. Succeeds on exit status 0; otherwise the
// error names the exit status, the signal, or why it could not start.
Error RunAndWait(const std::string& path, const std::vector<std::string>& args);

// Starts `argv` (argv[0] searched along PATH when it holds no slash) without
// waiting for it. On success stores the child's PID in `pid` when given.
Error SpawnDetached(const std::vector<std::string>& argv, int* pid = nullptr);

}  // namespace gantry::common
