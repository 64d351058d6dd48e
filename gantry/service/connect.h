// Mounting the control routes and serving HTTP: the route interface, the
// route registry, and the server that Listen runs.
//
// Threads: HandleInit and HandlerSet run on the main thread before Listen;
// `_data` and the router's table are written there and only read afterwards.
// Listen runs on the main thread and serves every connection on a thread of
// its own (several handlers at once). Stop may be called from any thread,
// once or more, also before Listen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gantry/common/error.h"
#include "gantry/constant/constant.h"
#include "gantry/service/router.h"

namespace gantry::service {

// One route of the control service.
class ICallback {
 public:
  virtual ~ICallback() = default;
  // Answers one request; may be called from several threads at once.
  virtual void Handler(ResponseWriter& w, const Request& r) = 0;
  // Writes `v` to the service log as one line, the values as one list.
  virtual void Log(const std::vector<std::string>& v) = 0;
  // The path under which the route is mounted.
  virtual std::string Road() = 0;
};

// The routes to mount, in mounting order.
struct HandleVariable {
  std::vector<std::shared_ptr<ICallback>> WorkHandlers;
};

// Bounds on what one client may hold of the service.
inline constexpr size_t kMaxRequestHeader = 64 * 1024;  // bytes
inline constexpr int kIdleTimeoutSeconds = 10;   // keep-alive connection without a request
inline constexpr int kStallTimeoutSeconds = 10;  // a header to arrive, a body to move on,
                                                 // an answer to be taken
inline constexpr int kStopWaitSeconds = 10;      // requests in progress at a stop

class Connect {
 public:
  // Stores `data` as `_data`.
  void HandleInit(std::shared_ptr<HandleVariable> data);

  // Mounts every route of `_data` on the request router, in list order,
  // logging one "Mounting the context handle" line for each.
  void HandlerSet();

  // Serves HTTP/1.0 and 1.1 on the address in `host.host` (":PORT" for every
  // local IPv4 and IPv6 address) until Stop. Returns no error after a Stop
  // (at once when Stop came first), once the requests in progress have been
  // answered or kStopWaitSeconds have passed; returns the error when the
  // address cannot be bound or accepting fails for good.
  common::Error Listen(const constant::Url& host);

  // Makes Listen stop accepting and return.
  static void Stop();
};

}  // namespace gantry::service
