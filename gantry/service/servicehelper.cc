#include "gantry/service/servicehelper.h"

#include <cstdio>

#include "gantry/logic/upstremctrl.h"

namespace gantry::service {

namespace {
common::ServiceLogPtr logger;  // written once by NewService, before any thread starts

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

std::shared_ptr<Service> NewService() {
  logger = common::LogFactory("service.log", "[Nginx service]");
  return std::make_shared<Service>();
}

common::ServiceLogPtr Logger() { return logger; }

std::vector<std::string> SplitHosts(const std::string& hosts) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = hosts.find(',', start);
    out.push_back(hosts.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool Service::ManualAdd(const std::string& serverType, const std::string& hosts) {
  if (!logic::Add(serverType, SplitHosts(hosts))) return false;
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
bool PrintOk(bool ok) {
  if (ok) PrintLine("OK");
  return ok;
}
}  // namespace

bool Service::ManualStart() { return PrintOk(logic::Start()); }
bool Service::ManualStop() { return PrintOk(logic::Stop()); }
bool Service::ManualRefresh() { return PrintOk(logic::Refresh()); }

void Service::Help() {
  PrintLine(
      "Usage:\n\tgantry [start|stop|refresh]\n\tgantry list [web|service]\n\tgantry "
      "[add|remove] [web|service|all] hosts(\",\" to split)\n");
}

}  // namespace gantry::service
