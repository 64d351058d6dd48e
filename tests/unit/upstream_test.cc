// The fragment record: file bytes, parsing by line position, normal forms,
// add and remove semantics, loading and committing.
#include "gantry/logic/upstream.h"

#include <sys/stat.h>

#include "tests/unit/fixture.h"

namespace gantry::test {
namespace {

using logic::AddPort;
using logic::MakeUpstream;
using logic::Upstream;
using List = std::vector<std::string>;

TEST(UpstreamText, MatchesTheFileLayoutByteForByte) {
  Upstream web = MakeUpstream("web");
  EXPECT_EQ(web.computer(), "\nupstream vyx_web {\nsticky;\n}\n");
  EXPECT_EQ(web.computer().size(), 30u);

  web.Add({"10.0.0.1", "10.0.0.2"});
  EXPECT_EQ(web.computer(),
            "\nupstream vyx_web {\nsticky;\nserver 10.0.0.1:443;\nserver 10.0.0.2:443;\n}\n");
  EXPECT_EQ(web.computer().size(), 72u);

  // A service record differs from web in its balancing line (least_conn instead of sticky) and in
  // its default port (80 instead of 443).
  Upstream service = MakeUpstream("service");
  service.Add({"10.0.0.1"});
  EXPECT_EQ(service.computer(), "\nupstream vyx_service {\nleast_conn;\nserver 10.0.0.1:80;\n}\n");
}

// A default port is appended only when the text has no colon at all. Any IPv6 form, bracketed or
// bare, already contains a colon and stays as it is; the empty string still gets ":80".
TEST(UpstreamText, AddPortCompletesOnlyHostsWithoutColon) {
  struct Case { std::string ip, def, want; } cases[] = {
      {"10.0.0.1", "443", "10.0.0.1:443"},
      {"10.0.0.1:80", "443", "10.0.0.1:80"},
      {"[::1]", "80", "[::1]"},
      {"fe80::1", "80", "fe80::1"},
      {"backend-1.example", "80", "backend-1.example:80"},
      {"", "80", ":80"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddPort(c.ip, c.def), c.want) << c.ip;
}

// Parsing skips the first three lines and the last one, and reads every line in between. From each
// such line it drops 7 leading bytes and the final byte, whatever they are. A line too short to
// leave a host is skipped.
TEST(UpstreamParse, TakesHostLinesByPosition) {
  struct Case { std::string name, data; List want; } cases[] = {
      {"two hosts", WebFragment({"10.0.0.1:443", "10.0.0.2:443"}), {"10.0.0.1:443", "10.0.0.2:443"}},
      {"host without port stays as read", WebFragment({"10.0.0.1"}), {"10.0.0.1"}},
      {"empty text", "", {}},
      {"three line feeds", "\n\n\n", {}},
      {"four line feeds", "\n\n\n\n", {}},
      {"empty fragment", WebFragment({}), {}},
      {"short line skipped", "\nupstream vyx_web {\nsticky;\nserver ;\nserver a:1;\n}\n", {"a:1"}},
      // Only positions count: head and tail texts are never compared.
      {"foreign head and tail", "x\ny\nz\nserver b:2;\nEND\n", {"b:2"}},
      {"last line without line feed", "\nupstream vyx_web {\nsticky;\nserver c:3;\n}", {}},
      {"cut by length only", "\nh\nh\nxxxxxxxhost:9;\n}\n", {"host:9"}},
  };
  // Without a final line feed the "server c:3;" line becomes the last line and is dropped as the
  // tail, so no host is read.
  for (const auto& c : cases) {
    Upstream u = MakeUpstream("web");
    // The stale entry must be gone after parse, which shows that parse replaces the list instead
    // of appending to it.
    u.Add({"stale:1"});
    u.parse(c.data);
    EXPECT_EQ(u.List(), c.want) << c.name;
  }
}

// One change of a web record per case: start from `start` (as read from a
// file), apply the operation to `hosts`, expect `want`.
struct ListCase {
  std::string name;
  List start, hosts, want;
};

// op is a pointer to Add or Rm. Each case gets a fresh record parsed from the file layout, so the
// cases cannot leak into one another.
void ExpectChanges(const std::vector<ListCase>& cases, void (Upstream::*op)(const List&)) {
  for (const auto& c : cases) {
    Upstream u = MakeUpstream("web");
    u.parse(WebFragment(c.start));
    (u.*op)(c.hosts);
    EXPECT_EQ(u.List(), c.want) << c.name;
  }
}

// Add compares each host in its normal form against the stored entries as they were read. A host
// already stored without its port is therefore not added again. Texts holding separators, braces,
// spaces, slashes or line breaks are dropped one by one, and duplicates that came from the file
// are left alone.
TEST(UpstreamAdd, FollowsHostListRules) {
  ExpectChanges({
      {"normal form appended", {}, {"10.0.0.1"}, {"10.0.0.1:443"}},
      {"present in normal form", {"10.0.0.1:443"}, {"10.0.0.1"}, {"10.0.0.1:443"}},
      {"present without port as read", {"10.0.0.1"}, {"10.0.0.1:443"}, {"10.0.0.1"}},
      {"twice in one call", {}, {"10.0.0.1", "10.0.0.1"}, {"10.0.0.1:443"}},
      {"empty string", {"a:1"}, {""}, {"a:1"}},
      {"other port is another host", {"10.0.0.1:443"}, {"10.0.0.1:80"}, {"10.0.0.1:443", "10.0.0.1:80"}},
      {"unsafe characters skipped, rest added", {},
       {"a;b", "a{", "}", "a#", "a b", "a\tb", "a\nb", "a/b", "ok-1.x_y"}, {"ok-1.x_y:443"}},
      {"ipv6 kept", {}, {"[fe80::1]:8080", "::1"}, {"[fe80::1]:8080", "::1"}},
      {"duplicates from the file stay", {"a:1", "a:1"}, {"b"}, {"a:1", "a:1", "b:443"}},
  }, &Upstream::Add);
}

// Rm drops every entry equal to the host either as given or in its normal form. "c" thus removes
// "c:443", while a different explicit port removes nothing.
TEST(UpstreamRm, RemovesEveryEntryOfTheSameHost) {
  ExpectChanges({
      {"all forms of one host, others keep order",
       {"x:1", "10.0.0.1:443", "y:2", "10.0.0.1", "10.0.0.1:443", "z:3"}, {"10.0.0.1"},
       {"x:1", "y:2", "z:3"}},
      {"absent host", {"a:1"}, {"b"}, {"a:1"}},
      {"other port stays", {"10.0.0.1:443"}, {"10.0.0.1:80"}, {"10.0.0.1:443"}},
      {"empty string ignored", {"a:1"}, {""}, {"a:1"}},
      {"several hosts", {"a:443", "b:443", "c:443"}, {"c", "a:443"}, {"b:443"}},
  }, &Upstream::Rm);
}

// Show joins the entries with ";" and adds no trailing separator. Cls empties the list, so Show
// returns the empty string again.
TEST(UpstreamShow, JoinsWithSemicolons) {
  Upstream u = MakeUpstream("web");
  EXPECT_EQ(u.Show(), "");
  u.Add({"10.0.0.1", "10.0.0.2"});
  EXPECT_EQ(u.Show(), "10.0.0.1:443;10.0.0.2:443");
  u.Cls();
  EXPECT_EQ(u.Show(), "");
}

using UpstreamFile = ScratchTree;

// Loading a missing file is not an error; it only leaves Exist false. Commit returns a false Error
// on success and creates the missing parent directories.
TEST_F(UpstreamFile, MissingFileLoadsEmptyAndCommitCreatesItWithItsDirectory) {
  Upstream u = MakeUpstream("web");
  const std::string path = dir_ / "new/deeper/upstream.conf.web";
  u.Load(path);
  EXPECT_FALSE(u.Exist());
  EXPECT_EQ(u.Show(), "");
  ASSERT_FALSE(u.Commit(path));
  EXPECT_EQ(ReadFile(path), WebFragment({}));
}

TEST_F(UpstreamFile, LoadReadsTheHostsBack) {
  const std::string path = dir_ / "f";
  WriteFile(path, WebFragment({"10.0.0.1:443", "10.0.0.2:443"}));
  Upstream u = MakeUpstream("web");
  u.Load(path);
  EXPECT_TRUE(u.Exist());
  EXPECT_EQ(u.Show(), "10.0.0.1:443;10.0.0.2:443");
}

// A directory in place of the file makes Load throw FileError, and the message carries both the
// path and the system reason.
TEST_F(UpstreamFile, UnreadableFileThrowsNamingPathAndReason) {
  const std::string path = dir_ / "isdir";
  std::filesystem::create_directory(path);
  Upstream u = MakeUpstream("web");
  try {
    u.Load(path);
    FAIL() << "no error";
  } catch (const logic::FileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
}

TEST_F(UpstreamFile, CommitKeepsModeOfExistingFileAndUsesUmaskForNewOnes) {
  const std::string old_file = dir_ / "old";
  WriteFile(old_file, "x", 0640);
  // The umask is process-wide, so it is set just before the two commits and restored right after
  // them.
  mode_t old_umask = umask(027);
  Upstream u = MakeUpstream("web");
  ASSERT_FALSE(u.Commit(old_file));
  ASSERT_FALSE(u.Commit(dir_ / "fresh"));
  umask(old_umask);
  struct stat st {};
  ASSERT_EQ(stat(old_file.c_str(), &st), 0);
  // Rewriting an existing file keeps its 0640 mode instead of taking a mode from the umask.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((dir_ / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less 027
}

// Commit writes through the link into its target and keeps the link itself a symlink.
TEST_F(UpstreamFile, CommitThroughSymlinkReplacesTheTargetAndLeavesNoTemporaryFiles) {
  const std::string real = dir_ / "real";
  WriteFile(real, WebFragment({"a:1"}));
  std::filesystem::create_symlink(real, dir_ / "link");
  Upstream u = MakeUpstream("web");
  u.Load(dir_ / "link");
  u.Add({"b"});
  ASSERT_FALSE(u.Commit(dir_ / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadFile(real), WebFragment({"a:1", "b:443"}));
  int entries = 0;
  // service.log is left out of the count; exactly two entries, the target and the link, show that
  // no temporary file was left behind.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.path().filename() != "service.log";
  EXPECT_EQ(entries, 2);
}

// When a regular file stands where a parent directory should be, Commit returns an Error instead
// of throwing, and the error text holds the system reason.
TEST_F(UpstreamFile, CommitIntoAFileInPlaceOfADirectoryFails) {
  WriteFile(dir_ / "plain", "x");
  Upstream u = MakeUpstream("web");
  common::Error err = u.Commit(dir_ / "plain/upstream.conf.web");
  ASSERT_TRUE(err);
  EXPECT_NE(err.text.find("Not a directory"), std::string::npos) << err.text;
}

}  // namespace
}  // namespace gantry::test
