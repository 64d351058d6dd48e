/*
 * Backs the operator commands and the control service. Each Manual* command calls one host-list or
 * nginx operation and prints one line on standard output only when it succeeds. ServiceRun starts
 * the signal-listening task, hands the seven route objects to a Connect and listens.
 * BlockTermSignals has to run first, so that SIGINT and SIGTERM wait for that task, which logs,
 * closes the log and calls Connect::Stop. The route classes forward to the handlers in
 * serviceanalysis, and their Log writes to the file-level logger that NewService sets.
 */
#include "gantry/service/servicehelper.h"

#include <signal.h>

#include <cstdio>
#include <thread>

#include "gantry/constant/constant.h"
#include "gantry/logic/upstremctrl.h"
#include "gantry/service/serviceanalysis.h"

namespace gantry::service {

namespace {
common::ServiceLogPtr logger;  // written once by NewService, before any thread starts

// Flushes at once, so each result line is written out before the command returns.
void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

std::shared_ptr<Service> NewService() {
  // The log is created before the facade is returned, so every facade method and route finds
  // logger set.
  logger = common::LogFactory("service.log", "[Nginx service]");
  return std::make_shared<Service>();
}

common::ServiceLogPtr Logger() { return logger; }

std::vector<std::string> SplitHosts(const std::string& hosts) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = hosts.find(',', start);
    // On the last piece comma is npos, and npos - start as a length takes the rest: "a,,b" gives
    // "a", "", "b", and "" gives one empty piece.
    out.push_back(hosts.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool Service::ManualAdd(const std::string& serverType, const std::string& hosts) {
  if (!logic::Add(serverType, SplitHosts(hosts))) return false;
  // Prints hosts exactly as the operator typed them, not the split list.
  PrintLine("ADDED [ " + serverType + " ] " + hosts);
  return true;
}

bool Service::ManualRemove(const std::string& serverType, const std::string& hosts) {
  if (!logic::Remove(serverType, SplitHosts(hosts))) return false;
  PrintLine("REMOVED [ " + serverType + " ] " + hosts);
  return true;
}

bool Service::ManualList(const std::string& serverType) {
  std::string list = logic::GetList(serverType);
  if (list.empty()) return false;
  PrintLine(list);
  return true;
}

namespace {
// Prints "OK" only on success and passes the result through, so a failure leaves standard output
// empty.
bool PrintOk(bool ok) {
  if (ok) PrintLine("OK");
  return ok;
}
}  // namespace

bool Service::ManualStart() { return PrintOk(logic::Start()); }
bool Service::ManualStop() { return PrintOk(logic::Stop()); }
bool Service::ManualRefresh() { return PrintOk(logic::Refresh()); }

void Service::Help() {
  // The text ends in a line end and PrintLine adds another, which gives the trailing empty line.
  PrintLine(
      "Usage:\n\tgantry [start|stop|refresh]\n\tgantry list [web|service]\n\tgantry "
      "[add|remove] [web|service|all] hosts(\",\" to split)\n");
}

void BlockTermSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The mask applies to the calling thread, and threads created afterwards inherit it; this is why
  // it must run before any thread starts.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

void termListener(common::ServiceLogPtr logger) {
  // The signals are blocked in every thread (BlockTermSignals), so they stay
  // pending, one of each at most, until this task takes the first.
  logger->Println("Beginning the server ...");
  // The task is detached and keeps its own copy of the logger handle, which is captured by value.
  std::thread([logger] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    // sigwait returns nonzero only on error, and such a return is retried. The first pending
    // SIGINT or SIGTERM ends the wait.
    while (sigwait(&set, &sig) != 0) {
    }
    logger->Println("Ending the server ...");
    logger->Close();
    Connect::Stop();
  }).detach();
}

void Service::ServiceRun(const std::string& port) {
  termListener(logger);
  auto data = std::make_shared<HandleVariable>();
  data->WorkHandlers = {
      std::make_shared<_helloHandler>(),   std::make_shared<_addHandler>(),
      std::make_shared<_removeHandler>(),  std::make_shared<_refreshHandler>(),
      std::make_shared<_listHandler>(),    std::make_shared<_startHandler>(),
      std::make_shared<_stopHandler>(),
  };
  Connect connect;
  connect.HandleInit(data);
  connect.HandlerSet();
  std::string address;
  // "8080" becomes ":8080", ":8080" stays as it is, and an empty port takes the default host.
  if (port.empty()) {
    address = constant::SERVER_LISTEN_HOST.host;
  } else {
    address = port[0] == ':' ? port : ":" + port;
  }
  logger->Println("Beginning to Listen ", address);
  // A listen error is handed to Fatalln with its text.
  if (common::Error err = connect.Listen(constant::Url{.host = address})) {
    logger->Fatalln("ListenAndServe: ", err.text);
  }
}

void Service::DefaultServiceRun() { ServiceRun(constant::SERVER_LISTEN_HOST.host); }

// All seven routes write to the facade's one log.
void _routeLog::Log(const std::vector<std::string>& v) { logger->Println(v); }

void _helloHandler::Handler(ResponseWriter& w, const Request& r) { helloHandler(w, r); }
void _addHandler::Handler(ResponseWriter& w, const Request& r) { addHandler(w, r); }
void _removeHandler::Handler(ResponseWriter& w, const Request& r) { removeHandler(w, r); }
void _refreshHandler::Handler(ResponseWriter& w, const Request& r) { refreshHandler(w, r); }
void _listHandler::Handler(ResponseWriter& w, const Request& r) { listHandler(w, r); }
void _startHandler::Handler(ResponseWriter& w, const Request& r) { startHandler(w, r); }
void _stopHandler::Handler(ResponseWriter& w, const Request& r) { stopHandler(w, r); }

}  // namespace gantry::service
