// The gantry command line as an operator meets it: real processes in a
// scratch tree with a recording stand-in nginx.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/scratch.h"

namespace gantry::test {
namespace {

using List = std::vector<std::string>;

// Help's usage text plus the empty line that its final PrintLine adds.
const std::string kUsage =
    "Usage:\n\tgantry [start|stop|refresh]\n\tgantry list [web|service]\n"
    "\tgantry [add|remove] [web|service|all] hosts(\",\" to split)\n\n";

// The expected web fragment: a leading empty line, then the upstream block with sticky and one
// server line per host, in order.
std::string Web(const List& hosts) {
  std::string out = "\nupstream vyx_web {\nsticky;\n";
  for (const auto& h : hosts) out += "server " + h + ";\n";
  return out + "}\n";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallStandInNginx(Root()); }
  RunResult Gantry(List args) {
    args.insert(args.begin(), ScratchGantry());
    return RunProgram(dir_.path(), args);
  }
  std::string Root() const { return dir_ / "nginx"; }
  std::string Fragment(const std::string& t) const { return Root() + "/conf/upstream.conf." + t; }
  List LogLines() const { return Lines(ReadFile(dir_ / "service.log")); }

  ScratchDir dir_;
};

TEST_F(CliTest, BadCommandLinesPrintUsageAndExit1) {
  // Wrong case, prefixes, missing operands and no arguments at all must all be refused in the same
  // way.
  const List cases[] = {{}, {""}, {"ADD", "web", "a"}, {"Add", "web", "a"}, {"-add", "web", "a"},
                        {"ad", "web", "a"}, {"add"}, {"add", "web"}, {"remove", "all"}, {"list"}};
  for (const auto& args : cases) {
    // The log is removed before each case, so its single expected line, the logger's start line,
    // shows that nothing else was logged.
    std::filesystem::remove(dir_ / "service.log");
    auto r = Gantry(args);
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, kUsage) << shown;
    EXPECT_EQ(r.err, "") << shown;
    auto log = LogLines();
    ASSERT_EQ(log.size(), 1u) << shown;
    EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Initization Logger\.\.\.)")));
  }
  // No rejected command may create the configuration directory.
  EXPECT_FALSE(Exists(Root() + "/conf"));
}

TEST_F(CliTest, AddPrintsTheOperandAsTypedAndWritesTheFragment) {
  // The empty piece between the commas is dropped from the fragment, and every host gets ":443".
  // The trailing "ignored" operand changes nothing.
  auto r = Gantry({"add", "web", "10.0.0.5,,10.0.0.6", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ADDED [ web ] 10.0.0.5,,10.0.0.6\n");
  EXPECT_EQ(ReadFile(Fragment("web")), Web({"10.0.0.5:443", "10.0.0.6:443"}));

  r = Gantry({"list", "web"});
  // list prints the hosts of the type on one line, joined by ';'.
  EXPECT_EQ(r.out, "10.0.0.5:443;10.0.0.6:443\n");

  // Removing from "all" leaves a service fragment as well, with least_conn and no server lines.
  r = Gantry({"remove", "all", "10.0.0.5"});
  EXPECT_EQ(r.out, "REMOVED [ all ] 10.0.0.5\n");
  EXPECT_EQ(Gantry({"list", "web"}).out, "10.0.0.6:443\n");
  EXPECT_EQ(ReadFile(Fragment("service")), "\nupstream vyx_service {\nleast_conn;\n}\n");
}

TEST_F(CliTest, FailuresAndEmptyListsPrintNothingAndExit0) {
  // An unknown type, a type in the wrong case, and a list of an absent or unknown fragment all
  // exit 0 with no output at all.
  const List cases[] = {{"add", "foo", "10.0.0.1"}, {"remove", "Web", "10.0.0.1"}, {"list", "web"},
                        {"list", "all"}, {"list", "foo"}};
  for (const auto& args : cases) {
    auto r = Gantry(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
    EXPECT_EQ(r.out + r.err, "") << args[0] << " " << args[1];
  }
  // Adding the empty host list writes the web fragment with no servers. Listing it still prints
  // nothing, because an empty list counts as a failure.
  ASSERT_EQ(Gantry({"add", "web", ""}).status, 0);  // an existing fragment without hosts
  auto r = Gantry({"list", "web"});
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(CliTest, NginxCommandsPrintOkAndKeepNginxOutputAway) {
  struct Case { List args; List runs; } cases[] = {
      {{"start"}, {"-"}},
      {{"refresh", "extra"}, {"-", "-s reload"}},
      {{"stop", "extra"}, {"-", "-s reload", "-s stop"}},
      {{"stop"}, {"-", "-s reload", "-s stop"}},  // not running: nothing runs
  };
  for (const auto& c : cases) {
    auto r = Gantry(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, "OK\n") << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(Lines(ReadFile(Root() + "/runs")), c.runs) << c.args[0];
  }
  // The text "noise" must not appear in the log, just as nothing but "OK" reached the terminal.
  std::string log = ReadFile(dir_ / "service.log");
  EXPECT_EQ(log.find("noise"), std::string::npos);
}

TEST_F(CliTest, FailedNginxRunPrintsNothing) {
  // With 1 in exit-status, the nginx run behind refresh fails, as the log check below confirms.
  WriteFile(Root() + "/exit-status", "1");
  auto r = Gantry({"refresh"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The failure reaches only the log, with the exit status in its text.
  EXPECT_NE(ReadFile(dir_ / "service.log").find("Failed to refresh list,  exit status 1"), std::string::npos);
}

TEST_F(CliTest, ListOfUnreadableFragmentIsOneLineOnStderrAndExit1) {
  // A directory at the fragment path makes the read fail with "Is a directory". This is the case
  // that exits 1 and writes to standard error.
  std::filesystem::create_directories(Fragment("web"));
  auto r = Gantry({"list", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "gantry: cannot list web: read " + Fragment("web") + ": Is a directory\n");
}

// Runs the command as an unprivileged user, so that permission bits hold
// also when the suite runs as root.
TEST_F(CliTest, UnwritableFragmentIsLoggedAsFailedAdd) {
  // The first add creates the fragment, and only then is conf made read-only.
  ASSERT_EQ(Gantry({"add", "web", "10.0.0.1"}).status, 0);
  std::filesystem::permissions(Root() + "/conf", std::filesystem::perms(0555));
  List args = {ScratchGantry(), "add", "web", "10.0.0.2"};
  // Root is not held back by permission bits, so the command runs as uid and gid 65534. The
  // scratch directory and the log are opened up so that this user can still write service.log.
  if (geteuid() == 0) {
    if (!Exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0777));
    std::filesystem::permissions(dir_ / "service.log", std::filesystem::perms(0666));
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  auto r = RunProgram(dir_.path(), args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The failed add leaves the fragment exactly as the first add wrote it.
  EXPECT_EQ(ReadFile(Fragment("web")), Web({"10.0.0.1:443"}));
  auto log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(std::regex_match(
      log.back(), std::regex(R"(\[Nginx configure\].* Failed to add host \[ web \] 10\.0\.0\.2 , open .*: Permission denied)")))
      << log.back();
}

TEST_F(CliTest, ConcurrentCommandsInManyProcessesLoseNothing) {
  // Odd-numbered processes add to "all", so web should end with 6 × 15 = 90 hosts and service with
  // the 3 × 15 = 45 from the odd ones.
  constexpr int kProcs = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcs; ++p) {
    threads.emplace_back([&, p] {
      // Each shell loop runs gantry 15 times with the distinct hosts 10.p.0.i and stops at the
      // first nonzero exit.
      std::string script = "for i in $(seq 1 " + std::to_string(kEach) + "); do \"$0\" add " +
                           (p % 2 ? "all" : "web") + " 10." + std::to_string(p) + ".0.$i >/dev/null || exit 1; done";
      // The gantry path passed after the script becomes its $0.
      auto r = RunProgram(dir_.path(), {"/bin/sh", "-c", script, ScratchGantry()});
      EXPECT_EQ(r.status, 0) << r.err;
    });
  }
  for (auto& t : threads) t.join();
  std::string web = Gantry({"list", "web"}).out;
  // Hosts are joined by ';', so the count of ';' plus one is the number of hosts, and any lost
  // write shows as fewer.
  EXPECT_EQ(std::count(web.begin(), web.end(), ';') + 1, kProcs * kEach) << web;
  std::string service = Gantry({"list", "service"}).out;
  EXPECT_EQ(std::count(service.begin(), service.end(), ';') + 1, kProcs / 2 * kEach) << service;
}

// Kills writers of a large fragment at random moments: the fragment is always
// the old or the new one, never a truncated one.
TEST_F(CliTest, KillNineNeverLeavesAPartialFragment) {
  constexpr int kHosts = 200000;
  List hosts;
  for (int i = 0; i < kHosts; ++i) hosts.push_back("10." + std::to_string(i >> 16) + "." +
                                                   std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + ":443");
  WriteFile(Fragment("web"), Web(hosts));
  // The expected head includes the first server line, so a fragment cut short near its start fails
  // the prefix check.
  const std::string head = "\nupstream vyx_web {\nsticky;\nserver 10.0.0.0:443;\n";
  // A fixed seed makes the kill delays repeat from run to run.
  std::mt19937 rng(7);
  const std::string gantry = ScratchGantry();
  int killed_early = 0;
  for (int round = 0; round < 12; ++round) {
    // Rounds alternate between adding and removing "extra", so the fragment swings between kHosts
    // and kHosts + 1 servers.
    const char* argv[] = {gantry.c_str(), round % 2 ? "remove" : "add", "web", "extra", nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      // The child leaves with _exit, which skips the test process's exit handlers; 127 marks a
      // failed chdir or exec.
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      execv(argv[0], const_cast<char**>(argv));
      _exit(127);
    }
    // Waits 0 to 250 ms before the kill, which lands sometimes mid-write and sometimes after the
    // command has finished.
    usleep(std::uniform_int_distribution<int>(0, 250000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child was either killed by the signal or finished with status 0 before it arrived.
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "round " << round;
    killed_early += WIFSIGNALED(status);
    std::string text = ReadFile(Fragment("web"));
    ASSERT_EQ(text.rfind(head, 0), 0u) << "round " << round;
    ASSERT_TRUE(text.ends_with(";\n}\n")) << "round " << round;
    auto lines = std::count(text.begin(), text.end(), '\n');
    // Three lines come before the servers and one "}" line follows them: kHosts + 4 lines without
    // "extra", kHosts + 5 with it. Any other count is a torn fragment.
    ASSERT_TRUE(lines == kHosts + 4 || lines == kHosts + 5) << "round " << round << ": " << lines;
  }
  // At least one kill must have hit a running command.
  EXPECT_GT(killed_early, 0);
}

}  // namespace
}  // namespace gantry::test
