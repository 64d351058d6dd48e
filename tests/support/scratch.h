// Test support: scratch directories, running real processes, and a recording
// stand-in for nginx. Used by the unit and end-to-end suites alike.
#pragma once

#include <string>
#include <vector>

namespace gantry::test {

// A fresh directory under $TMPDIR (or /tmp), removed with all its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path) in directory `dir` with `input` on standard
// input and waits for it; kills it after `timeout_ms`.
RunResult RunProgram(const std::string& dir, const std::vector<std::string>& argv,
              const std::string& input = "", int timeout_ms = 60000);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, int mode = 0644);
bool Exists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// The gantry program built with its nginx root at "<working directory>/nginx".
std::string ScratchGantry();

// Installs a recording stand-in nginx at `root`/sbin/nginx. Each run appends
// its arguments (joined by spaces, "-" for none) as a line to `root`/runs,
// lists its open descriptors in `root`/fds.<kind> (kind: start, reload or
// stop), prints noise on stdout and stderr, and exits with the status in
// `root`/exit-status.<kind>, else `root`/exit-status, else 0. A successful
// start writes the PID file `root`/logs/nginx.pid; a successful stop removes it.
void InstallStandInNginx(const std::string& root);

}  // namespace gantry::test
