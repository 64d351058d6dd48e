// One HTTP connection of the control service, served on a thread of its own
// (the only part of gantry that speaks HTTP; built on Boost.Beast).
//
// Each connection thread owns its socket and an io_context of its own and
// runs every read and write with a deadline on it, so that idle and stalled
// clients are dropped (connect.h gives the bounds). The set of open
// connections is shared with the thread in Listen and guarded by a lock
// inside connection.cc.
#pragma once

#include <chrono>
#include <string>

#include "gantry/service/router.h"

namespace gantry::service {

// Serves the accepted socket `fd` (owned from now on; close-on-exec) on a new
// thread, routing each request through `router`, which must outlive the
// thread. `remote` names the client in diagnostics. If no thread can be
// started, `fd` is closed and the error is written to standard error.
void StartConnection(int fd, std::string remote, const Router& router);

// From any thread: idle connections close at once; the others close after
// the answer they are working on, which goes out with "Connection: close".
void StopConnections();

// Waits until every connection thread has ended, at most `bound`. True when
// none is left.
bool WaitConnections(std::chrono::seconds bound);

}  // namespace gantry::service
