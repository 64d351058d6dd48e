// The life of a control service run by "srv": its log lines, the access key
// setting, the end on a signal or on a port it cannot take, what nginx
// children inherit, concurrent changes, and the limits on slow clients.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/server/server_support.h"

namespace gantry::test {
namespace {

// Log lines of the service itself carry this tag; LogMessages filters on it, and sizeof kService -
// 1 is its 15 characters without the terminating NUL.
const char kService[] = "[Nginx service]";

// The nine messages a service logs up to listening, in order: one begin line, seven mounts, then
// the address exactly as given on the command line, after two spaces; callers append the end or
// error line.
std::vector<std::string> StartLines(const std::string& address) {
  return {"Beginning the server ...",
          "[Mounting the context handle / ...]",
          "[Mounting the context handle /add/ ...]",
          "[Mounting the context handle /remove/ ...]",
          "[Mounting the context handle /refresh/ ...]",
          "[Mounting the context handle /list/ ...]",
          "[Mounting the context handle /start/ ...]",
          "[Mounting the context handle /stop/ ...]",
          "Beginning to Listen  " + address};
}

using Lifecycle = ServiceTest;

// Both SIGTERM and SIGINT must end the run with exit 0, remove the PID file and log "Ending the
// server ..." as the very last line.
TEST_F(Lifecycle, TermSignalEndsTheRunWithItsLogLines) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Without removing the log, the second round would read both rounds' lines, 20 instead of 10,
    // and the comparison would fail.
    std::remove((dir_ / "service.log").c_str());
    // The operand ":port" is logged as given, so the expected listen line below also carries the
    // leading colon.
    StartSrv({":" + std::to_string(port_)});
    ASSERT_TRUE(Eventually([&] { return Exists(PidPath()); }, 5000));
    EXPECT_EQ(ReadFile(PidPath()), std::to_string(srv_));
    EXPECT_EQ(Post("/add/web/10.0.0.5").body, "ADDED[web]:10.0.0.5\nOK");

    // Two signals in a row: the second must add no second end line and must not change the exit
    // status.
    kill(srv_, sig);
    kill(srv_, sig);  // a second signal changes nothing
    EXPECT_EQ(WaitExit(srv_, 20000), 0);
    EXPECT_FALSE(Exists(PidPath()));
    auto expected = StartLines(":" + std::to_string(port_));
    expected.push_back("Ending the server ...");
    EXPECT_EQ(LogMessages(Log(), kService), expected);
    auto lines = Lines(Log());
    // The last line of the whole log, not only of the filtered messages, must be a service line,
    // so nothing is written after the end line.
    EXPECT_EQ(lines.back().substr(0, sizeof kService - 1), kService);
    // The PID file is re-created while the service runs; waiting 100 ms checks that nothing
    // re-creates it after the exit.
    SleepMs(100);
    EXPECT_FALSE(Exists(PidPath())) << "the PID file came back after the end";
  }
}

TEST_F(Lifecycle, SecondServiceOnABusyPortEndsWithExit1) {
  StartSrv({std::to_string(port_)});
  std::string port = std::to_string(port_);
  struct Case {
    std::string operand;
    std::string error;
  };
  const Case cases[] = {
      {port, "ListenAndServe:  listen tcp :" + port + ": bind: Address already in use"},
      {"127.0.0.1:" + port,
       "ListenAndServe:  listen tcp :127.0.0.1:" + port + ": too many colons in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    // The second service runs from its own directory through a symlink, so its service.log and
    // nd.pid land in `other`, apart from the first service's files in dir_.
    ScratchDir other;
    std::filesystem::create_symlink(ScratchGantry(), other / "gantry");
    pid_t second = SpawnIn(other.path(), {other / "gantry", "srv", c.operand},
                           {"GANTRY_ACCESS_KEY=" + kKey}, "second");
    EXPECT_EQ(WaitExit(second, 20000), 1);
    auto expected = StartLines(":" + c.operand);
    expected.push_back(c.error);
    EXPECT_EQ(LogMessages(ReadFile(other / "service.log"), kService), expected);
    // It ended without removing its PID file, which names a process now gone.
    EXPECT_EQ(ReadFile(other / "nd.pid"), std::to_string(second));
  }
  // The failures of the second service must leave the first one serving.
  EXPECT_EQ(Get("/").body, "HELLO");  // the first one serves on
}

// The three settings that fail are no key at all, an empty key, and a key file that does not
// exist.
TEST_F(Lifecycle, AccessKeySetting) {
  // No key, or an empty one: one line on standard error, exit 1, no listening.
  for (std::vector<std::string> env : {std::vector<std::string>{}, {"GANTRY_ACCESS_KEY="},
                                       {"GANTRY_ACCESS_KEY_FILE=" + (dir_ / "missing")}}) {
    StartSrv({std::to_string(port_)}, false, env);
    EXPECT_EQ(WaitExit(srv_, 20000), 1);
    std::string err = ReadFile(dir_ / "srv.err");
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_TRUE(err.starts_with("gantry: ")) << err;
    EXPECT_FALSE(WaitListening(port_, 0));
    EXPECT_FALSE(Exists(PidPath()));
  }
  // The first line of the key file.
  WriteFile(dir_ / "key", "from-the-file\nsecond line\n");
  StartSrv({std::to_string(port_)}, true, {"GANTRY_ACCESS_KEY_FILE=" + (dir_ / "key")});
  EXPECT_EQ(Get("/list/", {"-d", "version=1&key=from-the-file"}).body, "HELLO");
  EXPECT_EQ(Get("/list/", {"-d", "version=1&key=" + kKey}).body, "INVALID");
  EXPECT_EQ(Log().find("from-the-file"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "srv.err"), "");
}

TEST_F(Lifecycle, NginxInheritsNeitherKeyNorSocket) {
  // A stand-in that records its environment and descriptors, and stays on
  // in the background like a real nginx master.
  std::string root = dir_ / "nginx";
  // The script records its environment and open descriptors, writes its PID file, and leaves a
  // background sleep whose PID it saves in `child`.
  WriteFile(root + "/sbin/nginx",
            "#!/bin/sh\n"
            "env > " + root + "/env\n"
            "for f in /proc/$$/fd/*; do readlink $f; done > " + root + "/fds\n"
            "mkdir -p " + root + "/logs && echo $$ > " + root + "/logs/nginx.pid\n"
            "sleep 30 &\n"
            "echo $! > " + root + "/child\n",
            0755);
  StartSrv({std::to_string(port_)});
  ASSERT_EQ(Post("/start/").body, "OK");
  // The script has finished by the time /start/ answers OK, so the child file is already written.
  pid_t child = std::stoi(ReadFile(root + "/child"));
  Reap(child);
  EXPECT_EQ(ReadFile(root + "/env").find("GANTRY_ACCESS_KEY"), std::string::npos);
  std::string fds = ReadFile(root + "/fds");
  // No socket and no descriptor on service.log may be open in the started program.
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("service.log"), std::string::npos) << fds;
  // With nginx still running, the port is free once the service ends.
  EXPECT_EQ(StopSrv(), 0);
  ASSERT_TRUE(Alive(child));
  // The child still runs; had it inherited the listening socket, this new service on the same port
  // could not bind and answer.
  StartSrv({std::to_string(port_)});
  EXPECT_EQ(Get("/").body, "HELLO");
}

TEST_F(Lifecycle, StopLetsRequestsInProgressFinish) {
  // A program that sleeps 2 s keeps /refresh/ in progress while the service is told to stop.
  WriteFile(dir_ / "nginx/sbin/nginx", "#!/bin/sh\nsleep 2\n", 0755);
  StartSrv({std::to_string(port_)});
  int idle = ConnectTo(port_);  // an idle connection does not hold up the end
  ASSERT_GE(idle, 0);
  pid_t curl = SpawnIn(dir_.path(),
                       {"/usr/bin/curl", "-s", "--max-time", "20", "-d", "version=1&key=" + kKey,
                        "http://127.0.0.1:" + std::to_string(port_) + "/refresh/"},
                       {}, "curl");
  // The 700 ms let curl's request reach the service and start the 2 s program before the stop.
  SleepMs(700);
  auto start = std::chrono::steady_clock::now();
  // Stopping waits for the refresh, which must still answer OK with curl exiting 0, yet the stop
  // must take under 8 s.
  EXPECT_EQ(StopSrv(), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(WaitExit(curl, 20000), 0);
  EXPECT_EQ(ReadFile(dir_ / "curl.out"), "OK");
  EXPECT_LT(took, std::chrono::seconds(8));
  char c;
  // recv returning 0 is an orderly close by the service.
  EXPECT_EQ(recv(idle, &c, 1, 0), 0) << "the idle connection was not closed";
  close(idle);
}

TEST_F(Lifecycle, ConcurrentAddsOverHttpAndCommandLineLoseNothing) {
  StartSrv({std::to_string(port_)});
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/add/web/";
  // Fifteen rounds, each starting in the background one curl that adds two hosts and one
  // command-line add of a third: 45 hosts in all, all written at the same time.
  std::string script =
      "for i in $(seq 1 15); do\n"
      "  /usr/bin/curl -s --max-time 60 -d version=1 -d key=" + kKey + " " + url +
      "10.2.0.$i,10.2.1.$i > /dev/null &\n"
      "  ./gantry add web 10.3.0.$i > /dev/null &\n"
      "done\n"
      "wait\n";
  RunResult r = RunProgram(dir_.path(), {"/bin/sh", "-c", script}, "", 120000);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string list = Post("/list/web").body;
  for (int i = 1; i <= 15; ++i) {
    // Each host was given without a port and is listed with the default :443.
    for (std::string host : {"10.2.0.", "10.2.1.", "10.3.0."}) {
      EXPECT_NE(list.find(host + std::to_string(i) + ":443"), std::string::npos)
          << host << i << " lost in " << list;
    }
  }
  size_t hosts = 0;
  // Exactly 45 "server " lines means no host was lost and none was written twice.
  for (const auto& line : Lines(Fragment("web"))) hosts += line.starts_with("server ");
  EXPECT_EQ(hosts, 45u);
}

TEST_F(Lifecycle, IdleAndStalledClientsAreDropped) {
  StartSrv({std::to_string(port_)});
  int idle = ConnectTo(port_);
  int stalled = ConnectTo(port_);
  int slow_body = ConnectTo(port_);
  ASSERT_TRUE(idle >= 0 && stalled >= 0 && slow_body >= 0);
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
  // Content-Length says 100 but only the 9 bytes of "version=1" are sent, so the body never
  // completes.
  std::string body_start =
      "POST /list/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\nversion=1";
  ASSERT_GT(send(idle, request.data(), request.size(), 0), 0);
  ASSERT_GT(send(stalled, partial.data(), partial.size(), 0), 0);
  ASSERT_GT(send(slow_body, body_start.data(), body_start.size(), 0), 0);
  char buf[4096];
  // The full answer is read first, so this connection then sits idle between requests.
  ASSERT_GT(recv(idle, buf, sizeof buf, 0), 0);  // the answer; then it idles
  auto start = std::chrono::steady_clock::now();
  for (int fd : {idle, stalled, slow_body}) {
    // A 30 s receive timeout ends a recv that the service never answers with -1 instead of hanging
    // the test.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, 0) << "not closed by the service";
    close(fd);
  }
  auto took = std::chrono::steady_clock::now() - start;
  // The service closes all three connections on its own, after at least 8 s and before 20 s
  // counted from this start.
  EXPECT_GE(took, std::chrono::seconds(8));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(Get("/").body, "HELLO");
}

}  // namespace
}  // namespace gantry::test
