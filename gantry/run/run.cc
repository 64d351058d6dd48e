#include "gantry/run/run.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gantry/logic/upstream.h"
#include "gantry/service/daemon.h"
#include "gantry/service/serviceanalysis.h"
#include "gantry/service/servicehelper.h"

namespace gantry::run {

namespace {

using Args = std::vector<std::string>;  // the whole command line, argv[0] first

// The facade of this run, as a shared handle for StartService; set by Main.
std::shared_ptr<service::Service> facade;

struct Command {
  const char* word;
  size_t least;  // operands needed after the command word
  int (*run)(service::Service& srv, const Args& args);
};

int Add(service::Service& srv, const Args& a) { return srv.ManualAdd(a[2], a[3]), 0; }
int Remove(service::Service& srv, const Args& a) { return srv.ManualRemove(a[2], a[3]), 0; }
int Start(service::Service& srv, const Args&) { return srv.ManualStart(), 0; }
int Stop(service::Service& srv, const Args&) { return srv.ManualStop(), 0; }
int Refresh(service::Service& srv, const Args&) { return srv.ManualRefresh(), 0; }

int List(service::Service& srv, const Args& a) {
  try {
    srv.ManualList(a[2]);
  } catch (const logic::FileError& e) {
    std::fprintf(stderr, "gantry: cannot list %s: %s\n", a[2].c_str(), e.what());
    return 1;
  }
  return 0;
}

// What the daemon runs in "srv": the control service on the port operand,
// or on the default address unless there is exactly one operand.
class StartService : public service::ServiceFunction {
 public:
  explicit StartService(std::shared_ptr<service::Service> s) : srv(std::move(s)) {}
  void init(std::shared_ptr<service::Service> s) { srv = std::move(s); }
  void ServiceRun(const std::vector<std::string>& args) override {
    if (args.size() == 3) {
      srv->ServiceRun(args[2]);
    } else {
      srv->DefaultServiceRun();
    }
  }

  std::shared_ptr<service::Service> srv;
};

// One line on standard error when no access key is configured.
bool haveAccessKey(std::string* key) {
  if (common::Error err = service::ReadAccessKey(key)) {
    std::fprintf(stderr, "gantry: %s\n", err.text.c_str());
    return false;
  }
  return true;
}

int Server(service::Service&, const Args& a) {
  service::Daemon daemon("nd.pid", a);
  if (a.size() > 2 && a[2] == "-stop") {
    daemon.Stop();
    return 0;
  }
  // The background copy reads the key itself; it must not fail where we
  // could have told the operator.
  std::string key;
  if (!haveAccessKey(&key)) return 1;
  Args srvArgs{"srv"};
  srvArgs.insert(srvArgs.end(), a.begin() + 2, a.end());
  daemon.Start(srvArgs);
  return 0;
}

int Srv(service::Service&, const Args& a) {
  std::string key;
  if (!haveAccessKey(&key)) return 1;
  // Still single-threaded here: children must not inherit the key, and every
  // thread must inherit the blocked termination signals.
  service::ForgetAccessKeyEnvironment();
  service::SetAccessKey(std::move(key));
  service::BlockTermSignals();
  StartService fn(facade);
  service::Daemon daemon("nd.pid", a);
  daemon.Service(fn);
  return 0;
}

const Command kCommands[] = {
    {"add", 2, Add},         {"remove", 2, Remove}, {"list", 1, List},
    {"start", 0, Start},     {"stop", 0, Stop},     {"refresh", 0, Refresh},
    {"server", 0, Server},   {"srv", 0, Srv},
};

}  // namespace

int Main(int argc, char** argv) {
  auto srv = service::NewService();
  facade = srv;
  Args args(argv, argv + argc);
  if (args.size() < 2) {
    srv->Help();
    return 1;
  }
  for (const auto& cmd : kCommands) {
    if (args[1] != cmd.word) continue;
    if (args.size() - 2 < cmd.least) break;
    return cmd.run(*srv, args);
  }
  srv->Help();
  return 1;
}

}  // namespace gantry::run
