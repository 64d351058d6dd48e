// Running the control service in the background under a PID file: starting
// a background copy of the program, stopping it, and keeping the PID file
// while the service runs.
//
// A Daemon belongs to the main thread of one run. The PID file's watch task
// (started by updatePid) is the only other thread here; it shares nothing
// with the control server but the PID file's location, fixed at its start.
// Between processes the PID file is the only coordination.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "gantry/common/error.h"

namespace gantry::service {

// What a Daemon runs.
class ServiceFunction {
 public:
  virtual ~ServiceFunction() = default;
  // Runs the service with the program's whole argument list; returns when
  // the service has ended.
  virtual void ServiceRun(const std::vector<std::string>& args) = 0;
};

class PidWatch;

struct Daemon {
  Daemon(std::string pid_file, std::vector<std::string> args);
  ~Daemon();

  // File name of the PID file; "daemon.pid" when empty at first use.
  std::string PidFile;
  // The program's whole argument list; Args[0] locates the PID file.
  std::vector<std::string> Args;

  // The directory part of Args[0], made absolute against the working
  // directory and cleaned on its text, joined with PidFile.
  std::string getPidPath();

  // Succeeds with the PID of the live control service of this program that
  // the PID file names. Fails with "Not Exist" otherwise: no file, no
  // decimal number in it, or a number that names no running control
  // service of this program (a stale file).
  common::Error checkExist(pid_t* pid);

  // Starts the watch task for this process after removing a PID file that
  // is there; the task writes this process's PID into the file whenever it
  // is missing, until Service() ends it.
  void updatePid();

  // Starts Args[0] with `args` in the background unless checkExist()
  // succeeds. A failure to start is ignored.
  void Start(const std::vector<std::string>& args);

  // Kills the control service named in the PID file and removes the file.
  // A stale file is removed with one line on standard error; nothing happens
  // without a file.
  void Stop();

  // Runs `fn` under the PID file and removes the file when it returns. Ends
  // the process with exit status 2 when checkExist() succeeds.
  void Service(ServiceFunction& fn);

 private:
  std::unique_ptr<PidWatch> watch_;
};

}  // namespace gantry::service
