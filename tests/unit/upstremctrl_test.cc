// Host list operations on the fragment files: results, files and log lines.
#include "gantry/logic/upstremctrl.h"

#include "gantry/logic/upstream.h"
#include "tests/unit/fixture.h"

namespace gantry::test {
namespace {

using List = std::vector<std::string>;

// Adds helpers for the control-level tests: the base config path, the expected per-type
// "Processing" log line, and the service fragment layout (least_conn, hosts default to port 80).
class HostListTest : public ScratchTree {
 protected:
  std::string P() const { return Root() + "/conf/upstream.conf"; }
  std::string Processing(const std::string& t) const { return "Processing  " + P() + " . " + t + "  ..."; }
  static std::string ServiceFragment(const List& hosts) {
    std::string out = "\nupstream vyx_service {\nleast_conn;\n";
    for (const auto& h : hosts) out += "server " + h + ";\n";
    return out + "}\n";
  }
};

// "all" handles web first and then service, each with its own default port. Every public call
// starts its log with the logger's start-up line, followed by a Processing, action and LIST line
// for each type.
TEST_F(HostListTest, AddToAllUsesEachTypesDefaultPortAndLogsBoth) {
  WriteFile(Fragment("web"), WebFragment({"10.0.0.1:443"}));
  WriteFile(Fragment("service"), ServiceFragment({}));
  EXPECT_TRUE(logic::Add("all", {"10.0.0.5"}));
  EXPECT_EQ(ReadFile(Fragment("web")), WebFragment({"10.0.0.1:443", "10.0.0.5:443"}));
  EXPECT_EQ(ReadFile(Fragment("service")), ServiceFragment({"10.0.0.5:80"}));
  EXPECT_EQ(LogMessages(), (List{
      "Initization Logger...",
      Processing("web"), "ADDED [ web ] 10.0.0.5", "LIST [ web ]  10.0.0.1:443;10.0.0.5:443",
      Processing("service"), "ADDED [ service ] 10.0.0.5", "LIST [ service ]  10.0.0.5:80"}));
  // Only the start-up line lacks the "[Nginx configure]" prefix.
  for (const auto& line : LogLines()) {
    if (line.find("Initization") == std::string::npos) {
      EXPECT_EQ(line.rfind("[Nginx configure]", 0), 0u) << line;
    }
  }
}

TEST_F(HostListTest, UnknownTypeTouchesNothing) {
  // Type names match case-sensitively. The 8 calls log 2 lines each (start-up and not found),
  // which gives 16 messages, and no directory is created.
  for (const std::string t : {"foo", "Web", "WEB", ""}) {
    EXPECT_FALSE(logic::Add(t, {"10.0.0.1"}));
    EXPECT_FALSE(logic::Remove(t, {"10.0.0.1"}));
  }
  EXPECT_FALSE(Exists(Root()));
  auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 16u);
  EXPECT_EQ(messages[1], "The host type[ foo ] not found");
  EXPECT_EQ(messages[15], "The host type[  ] not found");
}

TEST_F(HostListTest, AddLogsTheHostsAsPassedAndStoresNormalForms) {
  // The ADDED log line joins the hosts exactly as passed, so the empty one shows up as ";;". The
  // file stores only the single normal form.
  EXPECT_TRUE(logic::Add("web", {"10.0.0.1", "", "10.0.0.1:443"}));
  EXPECT_EQ(ReadFile(Fragment("web")), WebFragment({"10.0.0.1:443"}));
  EXPECT_EQ(LogMessages().at(2), "ADDED [ web ] 10.0.0.1;;10.0.0.1:443");
}

// Even when nothing changes, a complete fragment is written, and Remove creates a missing service
// file. Index 4 holds the second call's start-up line.
TEST_F(HostListTest, EmptyChangesStillWriteACompleteFragment) {
  EXPECT_TRUE(logic::Add("web", {""}));
  EXPECT_EQ(ReadFile(Fragment("web")), WebFragment({}));
  EXPECT_TRUE(logic::Remove("service", {"10.0.0.9"}));
  EXPECT_EQ(ReadFile(Fragment("service")), ServiceFragment({}));
  auto m = LogMessages();
  EXPECT_EQ(m.at(2), "ADDED [ web ] ");
  EXPECT_EQ(m.at(3), "LIST [ web ]  ");
  EXPECT_EQ(m.at(6), "REMOVED [ service ] 10.0.0.9");
  EXPECT_EQ(m.at(7), "LIST [ service ]  ");
}

TEST_F(HostListTest, RemoveFromServiceKeepsOtherPorts) {
  WriteFile(Fragment("service"), ServiceFragment({"10.0.0.1:443", "10.0.0.1:80", "10.0.0.1"}));
  EXPECT_TRUE(logic::Remove("service", {"10.0.0.1"}));
  EXPECT_EQ(ReadFile(Fragment("service")), ServiceFragment({"10.0.0.1:443"}));
}

// The failure is logged in place of the service Processing line. Log: start-up, web Processing,
// ADDED, LIST, then the Panic line.
TEST_F(HostListTest, UnreadableFragmentGivesThePanicLineAndStopsAll) {
  std::filesystem::create_directories(Fragment("service"));  // a directory in place of the file
  EXPECT_FALSE(logic::Add("all", {"10.0.0.5"}));
  // web was done before service failed and keeps its change.
  EXPECT_EQ(ReadFile(Fragment("web")), WebFragment({"10.0.0.5:443"}));
  auto m = LogMessages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[4], "Panic! Failed to add hosts,  read " + Fragment("service") + ": Is a directory");

  EXPECT_FALSE(logic::Remove("service", {"10.0.0.5"}));
  EXPECT_EQ(LogMessages().back(), m[4]);
}

TEST_F(HostListTest, GetListReadsWhatIsStored) {
  WriteFile(Fragment("web"), WebFragment({"10.0.0.1:443", "10.0.0.2"}));
  EXPECT_EQ(logic::GetList("web"), "10.0.0.1:443;10.0.0.2");
  EXPECT_EQ(LogMessages(), (List{"Initization Logger...", Processing("web"), "LIST [ web ]  10.0.0.1:443;10.0.0.2"}));
}

// Each call logs three lines: start-up, Processing and not found. "all" and unknown names are
// looked up like any other type and simply find no file.
TEST_F(HostListTest, GetListOfMissingOrUnknownTypesIsEmpty) {
  for (const std::string t : {"web", "all", "foo"}) {
    EXPECT_EQ(logic::GetList(t), "");
  }
  EXPECT_FALSE(Exists(Root()));
  auto m = LogMessages();
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m[1], Processing("web"));
  EXPECT_EQ(m[2], P() + " . web  not found");
  EXPECT_EQ(m[5], P() + " . all  not found");
  EXPECT_EQ(m[8], P() + " . foo  not found");
}

// Unlike a missing file, an unreadable one makes GetList throw rather than return the empty
// string.
TEST_F(HostListTest, GetListOfUnreadableFragmentThrows) {
  std::filesystem::create_directories(Fragment("web"));
  EXPECT_THROW(logic::GetList("web"), logic::FileError);
}

// After the changes, the conf directory holds only the lock file and the two fragments.
TEST_F(HostListTest, ChangesLeaveNoTemporaryFilesBehind) {
  ASSERT_TRUE(logic::Add("all", {"a", "b"}));
  ASSERT_TRUE(logic::Remove("all", {"a"}));
  List names;
  for (auto& e : std::filesystem::directory_iterator(Root() + "/conf")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (List{".upstream.conf.lock", "upstream.conf.service", "upstream.conf.web"}));
}

}  // namespace
}  // namespace gantry::test
