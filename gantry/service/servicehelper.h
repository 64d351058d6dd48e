// The command facade of gantry: the operator commands (one operation each,
// one result line on standard output on success) and, for the control
// service, the server run.
//
// Service is stateless. The facade's log handle (prefix "[Nginx service]")
// is made once by NewService before anything else runs and is only read
// afterwards; ServiceLog itself is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gantry/common/log.h"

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
};

// Opens the facade's service log, then returns a new facade.
std::shared_ptr<Service> NewService();

// The facade's log handle; set by NewService.
common::ServiceLogPtr Logger();

// `hosts` split at every ",", empty pieces kept.
std::vector<std::string> SplitHosts(const std::string& hosts);

}  // namespace gantry::service
