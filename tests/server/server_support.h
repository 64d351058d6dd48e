// Support for the control service suites: background processes with an
// environment of their own, free ports, raw connections, and curl.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace gantry::test {

inline const std::string kKey = "s3cret-Key";

// A TCP port that nothing listens on at the moment (on any address).
int FreePort();

// Starts `argv` (argv[0] a path) in `dir` without waiting, with the test's
// environment less the access key variables, plus `env` ("NAME=value").
// Standard output and error go to `dir`/`log_name`.out and .err.
pid_t SpawnIn(const std::string& dir, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& log_name);

// Waits for child `pid` at most `timeout_ms`; its exit status, 128 + signal,
// or -1 when it is still running or was waited for already.
int WaitExit(pid_t pid, int timeout_ms);

// True when a process `pid` exists and is not a zombie.
bool Alive(pid_t pid);

void SleepMs(int ms);

// Polls `pred` every 10 ms for at most `timeout_ms`.
template <class Pred>
bool Eventually(Pred pred, int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    if (pred()) return true;
    if (waited >= timeout_ms) return false;
    SleepMs(10);
  }
}

// True once something accepts connections on 127.0.0.1:`port`.
bool WaitListening(int port, int timeout_ms);

// A connected socket to 127.0.0.1:`port`, or -1.
int ConnectTo(int port);

struct HttpResult {
  int curl_status = -1;  // curl's exit status (0 when an answer came)
  int status = 0;        // HTTP status of the final answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string err;  // curl's standard error
};

// Runs curl in `dir` against 127.0.0.1:`port``path` with `args` in front
// (the path is sent as written).
HttpResult Curl(const std::string& dir, int port, const std::string& path,
                const std::vector<std::string>& args = {});

// POSTs the form "version=1&key=kKey" to `path`.
HttpResult PostForm(const std::string& dir, int port, const std::string& path);

// The messages of the lines of `log` written with `prefix` (prefix and time
// stamp cut off), in order.
std::vector<std::string> LogMessages(const std::string& log, const std::string& prefix);

// A scratch tree with the stand-in nginx and "gantry" linked into it, so
// that the PID file ("nd.pid" beside argument 0) is the tree's own; and a
// control service run in it with "srv". Stops what it started.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  ~ServiceTest() override;

  std::string Gantry() const { return dir_ / "gantry"; }
  std::string PidPath() const { return dir_ / "nd.pid"; }
  std::string Log() const { return ReadFile(dir_ / "service.log"); }
  std::string Fragment(const std::string& type) const {
    return ReadFile(dir_ / ("nginx/conf/upstream.conf." + type));
  }

  // Starts "gantry srv `operands`" with the key in the environment (unless
  // `env` is given) and waits until `port_` answers when `wait` is set.
  pid_t StartSrv(const std::vector<std::string>& operands, bool wait = true,
                 const std::vector<std::string>& env = {"GANTRY_ACCESS_KEY=" + kKey});
  // SIGTERM to the service started last; its exit status.
  int StopSrv(int sig = 15);

  HttpResult Get(const std::string& path, const std::vector<std::string>& args = {}) {
    return Curl(dir_.path(), port_, path, args);
  }
  HttpResult Post(const std::string& path) { return PostForm(dir_.path(), port_, path); }

  // Remembers `pid` to be killed at the end of the test.
  void Reap(pid_t pid) { others_.push_back(pid); }

  ScratchDir dir_;
  int port_;
  pid_t srv_ = -1;

 private:
  std::vector<pid_t> others_;
};

}  // namespace gantry::test
