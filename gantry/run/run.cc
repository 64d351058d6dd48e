#include "gantry/run/run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gantry/logic/upstream.h"
#include "gantry/service/servicehelper.h"

namespace gantry::run {

namespace {

using Args = std::vector<std::string>;  // the whole command line, argv[0] first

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

int NotBuilt(service::Service&, const Args& a) {
  std::fprintf(stderr, "gantry: %s: the control service is not part of this build\n",
               a[1].c_str());
  return 1;
}

const Command kCommands[] = {
    {"add", 2, Add},         {"remove", 2, Remove}, {"list", 1, List},
    {"start", 0, Start},     {"stop", 0, Stop},     {"refresh", 0, Refresh},
    {"server", 0, NotBuilt}, {"srv", 0, NotBuilt},
};

}  // namespace

int Main(int argc, char** argv) {
  auto srv = service::NewService();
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
