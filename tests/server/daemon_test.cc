// The daemon commands ("server", "server -stop", "srv") and the states of
// the PID file: none, running, stale and foreign.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/server/server_support.h"

namespace gantry::test {
namespace {

class Daemon : public ServiceTest {
 protected:
  // Runs "gantry `args`" to its end, with the access key.
  RunResult Gantry(const std::vector<std::string>& args, bool with_key = true) {
    std::vector<std::string> argv{ServiceTest::Gantry()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (with_key) env.push_back("GANTRY_ACCESS_KEY=" + kKey);
    pid_t pid = SpawnIn(dir_.path(), argv, env, "cmd");
    RunResult r;
    r.status = WaitExit(pid, 20000);
    r.out = ReadFile(dir_ / "cmd.out");
    r.err = ReadFile(dir_ / "cmd.err");
    return r;
  }

  // The PID in the PID file once it names a running control service.
  pid_t RunningPid() {
    pid_t pid = -1;
    Eventually(
        [&] {
          std::string text = ReadFile(PidPath());
          if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
          pid = std::stoi(text);
          return WaitListening(port_, 0);
        },
        20000);
    return pid;
  }

  // A PID that no process has: a child that has ended and been reaped.
  pid_t DeadPid() {
    pid_t pid = SpawnIn(dir_.path(), {"/bin/true"}, {}, "true");
    WaitExit(pid, 5000);
    return pid;
  }
};

TEST_F(Daemon, ServerStartsOnceAndStopKillsIt) {
  std::string port = std::to_string(port_);
  RunResult r = Gantry({"server", port});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  pid_t pid = RunningPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/cmdline"),
            ServiceTest::Gantry() + std::string("\0srv\0", 5) + port + std::string("\0", 1));
  EXPECT_EQ(Post("/list/").body, "HELLO");

  // Running: "server" starts nothing, "srv" ends with 2, both leave it alone.
  EXPECT_EQ(Gantry({"server", port}).status, 0);
  EXPECT_EQ(Gantry({"srv", port}).status, 2);
  SleepMs(300);
  EXPECT_EQ(ReadFile(PidPath()), std::to_string(pid));
  auto begins = LogMessages(Log(), "[Nginx service]");
  EXPECT_EQ(std::count(begins.begin(), begins.end(), "Beginning the server ..."), 1);

  r = Gantry({"server", "-stop", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(PidPath()));
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }, 5000));
  // A killed thread group can look gone while its last threads still hold
  // the socket: wait for the port itself.
  EXPECT_TRUE(Eventually([&] { return !WaitListening(port_, 0); }, 5000));

  // Gone: "-stop" does nothing, and "server" starts a new one.
  EXPECT_EQ(Gantry({"server", "-stop"}).status, 0);
  EXPECT_EQ(Gantry({"server", port}).status, 0);
  pid_t again = RunningPid();
  EXPECT_GT(again, 0);
  EXPECT_NE(again, pid);
}

TEST_F(Daemon, ServerStopWithoutItsDashIsAPort) {
  ASSERT_EQ(Gantry({"server", "stop"}).status, 0);
  // The background "srv" takes "stop" for its port, cannot listen, and ends.
  ASSERT_TRUE(Eventually([&] { return Log().find("ListenAndServe:") != std::string::npos; }, 20000));
  auto messages = LogMessages(Log(), "[Nginx service]");
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Beginning to Listen  :stop");
  EXPECT_EQ(messages.back(), "ListenAndServe:  listen tcp :stop: invalid port \"stop\"");
  // Its PID file stays behind, naming a process that has gone: stale.
  ASSERT_TRUE(Eventually([&] { return !Alive(std::stoi(ReadFile(PidPath()))); }, 5000));
  RunResult r = Gantry({"server", "-stop"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(PidPath()));
  EXPECT_NE(r.err.find("stale"), std::string::npos) << r.err;
}

TEST_F(Daemon, ServerWithoutKeyStartsNothing) {
  RunResult r = Gantry({"server", std::to_string(port_)}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  SleepMs(300);
  EXPECT_FALSE(Exists(PidPath()));
  EXPECT_FALSE(WaitListening(port_, 0));
}

TEST_F(Daemon, PidFilesThatNameNoControlServiceCountAsNone) {
  pid_t foreign = SpawnIn(dir_.path(), {"/bin/sleep", "30"}, {}, "sleep");
  Reap(foreign);
  struct Case {
    const char* name;
    std::string content;
    bool stale;  // a number: "-stop" removes it with a line
  };
  const Case cases[] = {
      {"dead process", std::to_string(DeadPid()), true},
      {"foreign process", std::to_string(foreign), true},
      {"number and line feed", "1234\n", false},
      {"empty", "", false},
      {"too large", "99999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(PidPath(), c.content);
    RunResult r = Gantry({"server", "-stop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Exists(PidPath()), !c.stale);
    EXPECT_EQ(Lines(r.err).size(), c.stale ? 1u : 0u) << r.err;
    EXPECT_TRUE(Alive(foreign));

    WriteFile(PidPath(), c.content);
    StartSrv({std::to_string(port_)});
    ASSERT_TRUE(Eventually([&] { return ReadFile(PidPath()) == std::to_string(srv_); }, 5000));
    EXPECT_EQ(StopSrv(), 0);
    EXPECT_FALSE(Exists(PidPath()));
  }
  // "server" too starts a service over a stale file.
  WriteFile(PidPath(), std::to_string(foreign));
  ASSERT_EQ(Gantry({"server", std::to_string(port_)}).status, 0);
  pid_t pid = RunningPid();
  EXPECT_NE(pid, foreign);
  EXPECT_EQ(Gantry({"server", "-stop"}).status, 0);
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }, 5000));
  EXPECT_TRUE(Alive(foreign));
}

TEST_F(Daemon, DeletedPidFileComesBackAtOnce) {
  StartSrv({std::to_string(port_)});
  ASSERT_TRUE(Eventually([&] { return Exists(PidPath()); }, 5000));
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(std::remove(PidPath().c_str()), 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return Exists(PidPath()); }, 1000)) << "round " << round;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(PidPath()), std::to_string(srv_));
  }
  // Renamed away counts as deleted; an existing file is never rewritten.
  ASSERT_EQ(std::rename(PidPath().c_str(), (dir_ / "moved").c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return Exists(PidPath()); }, 1000));
  WriteFile(PidPath(), "other content");
  SleepMs(300);
  EXPECT_EQ(ReadFile(PidPath()), "other content");
}

TEST_F(Daemon, IdleServiceUsesNoCpu) {
  StartSrv({std::to_string(port_)});
  auto cpu = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(srv_) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    return ticks;
  };
  SleepMs(300);
  long before = cpu();
  SleepMs(2000);
  EXPECT_LE(cpu() - before, 2) << "clock ticks used while idle";
}

}  // namespace
}  // namespace gantry::test
