// "srv" without a port, or with an empty one, serves the default address.
#include <gtest/gtest.h>

#include "tests/server/server_support.h"

namespace gantry::test {
namespace {

class DefaultPort : public ServiceTest {
 protected:
  void SetUp() override {
    // A service killed by an earlier test may take a moment to let go.
    if (!Eventually([] { return !WaitListening(8181, 0); }, 5000)) {
      GTEST_SKIP() << "port 8181 is in use on this machine";
    }
    port_ = 8181;
  }
};

TEST_F(DefaultPort, ServesPort8181) {
  for (std::vector<std::string> operands : {std::vector<std::string>{}, {""}, {"8181", "extra"}}) {
    SCOPED_TRACE(operands.size());
    std::remove((dir_ / "service.log").c_str());
    StartSrv(operands);
    EXPECT_EQ(Get("/").body, "HELLO");
    auto messages = LogMessages(Log(), "[Nginx service]");
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages.back(), "Beginning to Listen  :8181");
    EXPECT_EQ(StopSrv(), 0);
  }
}

TEST_F(DefaultPort, ServerWithTwoOperandsStartsSrvOnTheDefaultPort) {
  pid_t server = SpawnIn(dir_.path(), {Gantry(), "server", "8080", "x"},
                         {"GANTRY_ACCESS_KEY=" + kKey}, "server");
  ASSERT_EQ(WaitExit(server, 20000), 0);
  ASSERT_TRUE(WaitListening(8181, 20000));
  std::string pid = ReadFile(PidPath());
  EXPECT_EQ(ReadFile("/proc/" + pid + "/cmdline"),
            Gantry() + std::string("\0srv\0" "8080\0x\0", 12));
  EXPECT_EQ(Get("/").body, "HELLO");
  ASSERT_EQ(WaitExit(SpawnIn(dir_.path(), {Gantry(), "server", "-stop"}, {}, "stop"), 20000), 0);
  EXPECT_FALSE(Exists(PidPath()));
}

}  // namespace
}  // namespace gantry::test
