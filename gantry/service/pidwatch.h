// The watch task of the control service's PID file: while it runs, a
// missing PID file is written again at once with this process's ID.
//
// Event-driven: it waits on inotify events of the file's directory and, as a
// fallback for a directory that cannot be watched or writes that failed,
// checks once a second. An existing file is never rewritten, whatever it
// holds. Construction writes the file a first time and starts the task's
// thread; destruction stops and joins it, after which the task writes
// nothing.
#pragma once

#include <string>
#include <thread>

namespace gantry::service {

class PidWatch {
 public:
  explicit PidWatch(std::string path);
  ~PidWatch();
  PidWatch(const PidWatch&) = delete;
  PidWatch& operator=(const PidWatch&) = delete;

 private:
  void loop();
  void ensure();

  const std::string path_;
  const std::string dir_;
  const std::string pid_;
  int stop_fd_ = -1;  // eventfd, written once to end the task
  std::thread thread_;
};

}  // namespace gantry::service
