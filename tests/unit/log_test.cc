// The service log: line format, start line, operands, fallback, thread safety.
#include "gantry/common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "tests/unit/fixture.h"

namespace gantry::test {
namespace {

using common::LogFactory;

using ServiceLogTest = ScratchTree;

// Creating the logger writes a start line with no prefix. Println lines carry the prefix directly
// in front of the date, with no space between them.
TEST_F(ServiceLogTest, StartLineHasNoPrefixAndLaterLinesDo) {
  auto log = LogFactory("service.log", "[Nginx service]");
  log->Println("Beginning the server ...");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Initization Logger\.\.\.)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\[Nginx service\]\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Beginning the server \.\.\.)")))
      << lines[1];
  EXPECT_EQ(log->Filepath, "service.log");
}

// Operands are joined with exactly one space even when they already have spaces at their ends, so
// "Processing " and "/x" give two spaces. An empty Println still writes the prefix and stamp. A
// vector prints in brackets. A trailing newline in an operand adds an empty line. Numbers and
// bools print as 42 and true.
TEST_F(ServiceLogTest, PrintlnJoinsOperandsWithSingleSpaces) {
  auto log = LogFactory("service.log", "P");
  log->Println("Processing ", "/x", ".", "web", " ...");
  log->Println();
  log->Println(std::vector<std::string>{"Mounting the context handle", "/add/", "..."});
  log->Println("ends in a line feed\n");
  log->Println("n", 42, true);
  auto text = ReadFile(dir_ / "service.log");
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  const std::string stamp = R"(P\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "Processing  /x \\. web  \\.\\.\\."))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp))) << "[" << lines[2] << "]";
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + R"(\[Mounting the context handle /add/ \.\.\.\])")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(stamp + "ends in a line feed"))) << lines[4];
  EXPECT_EQ(lines[5], "");
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(stamp + "n 42 true"))) << lines[6];
}

// The expected stamp is computed independently: UTC shifted by five hours and formatted with
// gmtime_r. Either second read around LogFactory is accepted, in case the clock ticks over.
TEST_F(ServiceLogTest, TimeStampIsLocalTime) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
  tzset();
  time_t before = time(nullptr);
  auto log = LogFactory("service.log", "");
  time_t after = time(nullptr);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  auto line = LogLines().at(0);
  auto expect = [](time_t t) {
    t += 5 * 3600;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return std::string(buf) + " Initization Logger...";
  };
  EXPECT_TRUE(line == expect(before) || line == expect(after)) << line;
}

TEST_F(ServiceLogTest, AppendsToExistingFileAndCreatesNewOnesWithUmaskMode) {
  WriteFile(dir_ / "service.log", "old line\n");
  LogFactory("service.log", "[Nginx configure]")->Println("x");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old line");

  mode_t old_umask = umask(022);
  LogFactory("fresh.log", "");
  umask(old_umask);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "fresh.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Every LogFactory call writes its own start line even on a shared file, and each logger keeps its
// own prefix.
TEST_F(ServiceLogTest, TwoLoggersOnOneFileEachWriteAStartLine) {
  auto a = LogFactory("service.log", "[Nginx configure]");
  auto b = LogFactory("service.log", "[Nginx service]");
  a->Println("a");
  b->Println("b");
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Initization Logger...", "Initization Logger...", "a", "b"}));
  auto lines = LogLines();
  EXPECT_EQ(lines[2].rfind("[Nginx configure]2", 0), 0u);
  EXPECT_EQ(lines[3].rfind("[Nginx service]2", 0), 0u);
}

// Captures what is written to standard error while alive.
class StderrCapture {
 public:
  // stderr is flushed first so that buffered text goes to the old target. saved_ keeps the
  // original descriptor 2 for the destructor.
  explicit StderrCapture(const std::string& path) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  // dup2 points descriptor 2 back at its original target. The test then expects fcntl to report
  // flags 0, meaning the descriptor is open and not close-on-exec.
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

// A directory cannot be opened as a log, so Filepath is empty and lines go to stderr. Only two
// lines are expected, so no start line may appear there.
TEST_F(ServiceLogTest, UnopenableFileFallsBackToStderrSilently) {
  std::filesystem::create_directory(dir_ / "adir");
  {
    StderrCapture capture(dir_ / "stderr");
    auto log = LogFactory("adir", "[Nginx service]");
    EXPECT_EQ(log->Filepath, "");
    log->Println("to stderr");
    log->Close();  // must leave standard error open
    log->Println("still to stderr");
  }
  auto lines = Lines(ReadFile(dir_ / "stderr"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[Nginx service\]\d{4}/.* to stderr)"))) << lines[0];
  EXPECT_EQ(fcntl(2, F_GETFD), 0);
}

// Println after Close writes nothing, and calling Close a second time is accepted.
TEST_F(ServiceLogTest, LinesAfterCloseAreDropped) {
  auto log = LogFactory("service.log", "");
  log->Println("kept");
  log->Close();
  log->Println("dropped");
  log->Close();
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Initization Logger...", "kept"}));
}

// Eight threads each create their own logger on the file and alternate between it and one shared
// logger, writing 200 lines each with a 300-byte payload. Every message must match whole, so text
// mixed within a line fails. The nine start lines are skipped, which leaves 1600.
TEST_F(ServiceLogTest, LinesOfManyThreadsAndLoggersNeverMix) {
  auto shared = LogFactory("service.log", "[S]");
  std::vector<std::thread> threads;
  const std::string payload(300, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto own = LogFactory("service.log", "[O]");
      for (int i = 0; i < 200; ++i) (i % 2 ? shared : own)->Println("t", t, payload);
    });
  }
  for (auto& th : threads) th.join();
  auto messages = LogMessages();
  int payload_lines = 0;
  for (const auto& m : messages) {
    if (m == "Initization Logger...") continue;
    ASSERT_TRUE(std::regex_match(m, std::regex("t [0-7] x{300}"))) << m;
    ++payload_lines;
  }
  EXPECT_EQ(payload_lines, 8 * 200);
}

}  // namespace
}  // namespace gantry::test
