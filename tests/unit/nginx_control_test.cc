// nginx control against a recording stand-in: which runs happen, in which
// order, with and without the PID file, and what is logged.
#include <fcntl.h>
#include <unistd.h>

#include "gantry/logic/upstremctrl.h"
#include "tests/unit/fixture.h"

namespace gantry::test {
namespace {

using List = std::vector<std::string>;

// Running fakes a live nginx by writing a PID file. ExitStatus with an empty kind writes the
// status that applies to every kind unless a kind-specific file exists.
class NginxControlTest : public ScratchTree {
 protected:
  void SetUp() override {
    ScratchTree::SetUp();
    InstallStandInNginx(Root());
  }
  void Running() { WriteFile(Root() + "/logs/nginx.pid", "4242\n"); }
  void ExitStatus(const std::string& kind, int status) {
    WriteFile(Root() + "/exit-status" + (kind.empty() ? "" : "." + kind), std::to_string(status));
  }
  List Runs() { return Lines(ReadFile(Root() + "/runs")); }
  std::string LastMessage() { return LogMessages().back(); }
};

// Without a PID file, Stop runs nothing and Refresh starts nginx ("-"). With one, they send "-s
// stop" or "-s reload". Start stops a running nginx first. Logs and runs are cleared between
// cases, so each case sees only its own calls.
TEST_F(NginxControlTest, RunsDependOnThePidFile) {
  struct Case {
    std::string name;
    bool running;
    bool (*op)();
    List runs;
    std::string line;
  } cases[] = {
      {"stop, not running", false, logic::Stop, {}, "Service stopped"},
      {"stop, running", true, logic::Stop, {"-s stop"}, "Service stopped"},
      {"refresh, not running", false, logic::Refresh, {"-"}, "List refreshed"},
      {"refresh, running", true, logic::Refresh, {"-s reload"}, "List refreshed"},
      {"start, not running", false, logic::Start, {"-"}, "Service started"},
      {"start, running", true, logic::Start, {"-s stop", "-"}, "Service started"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Root() + "/logs");
    std::filesystem::remove(Root() + "/runs");
    if (c.running) Running();
    EXPECT_TRUE(c.op()) << c.name;
    EXPECT_EQ(Runs(), c.runs) << c.name;
    EXPECT_EQ(LastMessage(), c.line) << c.name;
  }
}

// A failed reload returns false and is not followed by a start, so runs holds only "-s reload".
TEST_F(NginxControlTest, FailedReloadIsLoggedWithExitStatusAndStartsNothing) {
  Running();
  ExitStatus("reload", 1);
  EXPECT_FALSE(logic::Refresh());
  EXPECT_EQ(Runs(), List{"-s reload"});
  EXPECT_EQ(LastMessage(), "Failed to refresh list,  exit status 1");
}

// A failed stop is ignored and the start still runs. A nonzero start status then makes Start
// return false.
TEST_F(NginxControlTest, StartIgnoresAFailedStopAndReportsTheStart) {
  Running();
  ExitStatus("stop", 1);
  EXPECT_TRUE(logic::Start());
  EXPECT_EQ(Runs(), (List{"-s stop", "-"}));

  ExitStatus("start", 3);
  EXPECT_FALSE(logic::Start());
  EXPECT_EQ(LastMessage(), "Failed to start service,  exit status 3");
}

// With a PID file present and every run exiting 1, Stop reports failure.
TEST_F(NginxControlTest, StopOfStaleNginxFails) {
  Running();
  ExitStatus("", 1);
  EXPECT_FALSE(logic::Stop());
  EXPECT_EQ(LastMessage(), "Failed to stop service,  exit status 1");
}

// A regular file at logs makes the PID path unsearchable, and Stop treats that as running.
TEST_F(NginxControlTest, UnsearchablePidPathCountsAsRunning) {
  WriteFile(Root() + "/logs", "a file where the directory should be");
  EXPECT_TRUE(logic::Stop());
  EXPECT_EQ(Runs(), List{"-s stop"});
}

// Refresh logs the spawn failure with the path and the strerror text. Stop still succeeds because
// no PID file means there is nothing to run.
TEST_F(NginxControlTest, MissingExecutableIsLoggedWithPathAndReason) {
  std::filesystem::remove(Root() + "/sbin/nginx");
  EXPECT_FALSE(logic::Refresh());
  EXPECT_EQ(LastMessage(), "Failed to refresh list,  start " + Root() + "/sbin/nginx: No such file or directory");
  EXPECT_TRUE(logic::Stop());  // nothing to run without a PID file
}

// Neither this descriptor nor the lock or log files may reach nginx, while one of nginx's
// descriptors must point at /dev/null.
TEST_F(NginxControlTest, NginxInheritsNoDescriptorOfOurs) {
  // Deliberately leave a descriptor without close-on-exec.
  const std::string marker = dir_ / "leaked-marker";
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  bool ok = logic::Start();
  close(fd);
  EXPECT_TRUE(ok);
  std::string fds = ReadFile(Root() + "/fds.start");
  EXPECT_EQ(fds.find("leaked-marker"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("upstream.conf.lock"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("service.log"), std::string::npos) << fds;
  EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;
}

}  // namespace
}  // namespace gantry::test
