// The command facade of gantry: the operator commands (one operation each,
// one result line on standard output on success) and, for the control
// service, the server run with its signal listener and the seven route types.
//
// Service is stateless. The facade's log handle (prefix "[Nginx service]")
// is made once by NewService before anything else runs and is only read
// afterwards; ServiceLog itself is thread-safe. ServiceRun runs on the main
// thread; the route types are stateless and called from connection threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gantry/common/log.h"
#include "gantry/service/connect.h"

namespace gantry::service {

class Service {
 public:
  // Each returns true exactly when the operation succeeded and its result
  // line was printed; a failure prints nothing (the reason is in the log).
  bool ManualAdd(const std::string& serverType, const std::string& hosts);
  bool ManualRemove(const std::string& serverType, const std::string& hosts);
  // Lets logic::FileError through for a fragment that cannot be read.
  bool ManualList(const std::string& serverType);
  bool ManualStart();
  bool ManualStop();
  bool ManualRefresh();
  // Prints the usage text and an empty line on standard output.
  void Help();

  // Runs the control service on `port` (":PORT" or "PORT"; empty for the
  // default address) and returns once a termination signal has stopped it.
  // Ends the process with exit status 1 when it cannot listen. The caller
  // has called BlockTermSignals() before starting any thread.
  void ServiceRun(const std::string& port);
  // ServiceRun on the host part of constant::SERVER_LISTEN_HOST (":8181").
  void DefaultServiceRun();
};

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it
// starts afterwards), leaving them to termListener, and ignores SIGPIPE.
void BlockTermSignals();

// Writes "Beginning the server ..." to `logger` and starts the background
// task that waits for the first SIGINT or SIGTERM, writes "Ending the server
// ...", closes `logger` and stops the server (Connect::Stop).
void termListener(common::ServiceLogPtr logger);

// The routes. Their Log writes to the facade's log; Handler calls the
// handler of the same name in serviceanalysis.h.
class _routeLog : public ICallback {
 public:
  void Log(const std::vector<std::string>& v) override;
};
#define GANTRY_ROUTE(type, road)                                   \
  class type : public _routeLog {                                  \
   public:                                                         \
    void Handler(ResponseWriter& w, const Request& r) override;    \
    std::string Road() override { return road; }                   \
  }
GANTRY_ROUTE(_helloHandler, "/");
GANTRY_ROUTE(_addHandler, "/add/");
GANTRY_ROUTE(_removeHandler, "/remove/");
GANTRY_ROUTE(_refreshHandler, "/refresh/");
GANTRY_ROUTE(_listHandler, "/list/");
GANTRY_ROUTE(_startHandler, "/start/");
GANTRY_ROUTE(_stopHandler, "/stop/");
#undef GANTRY_ROUTE

// Opens the facade's service log, then returns a new facade.
std::shared_ptr<Service> NewService();

// The facade's log handle; set by NewService.
common::ServiceLogPtr Logger();

// `hosts` split at every ",", empty pieces kept.
std::vector<std::string> SplitHosts(const std::string& hosts);

}  // namespace gantry::service
