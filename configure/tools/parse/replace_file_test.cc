/*
 * Tests of the configure ReplaceFile on a real temporary directory. The fixture fixes the umask at
 * 027 so that the mode of a new file can be predicted, and namesIn lists a directory after each
 * call to show that no temporary file was left behind. The cases cover new and existing files,
 * owner and group (only when running as root), chains of symbolic links, dangling links and link
 * loops, and failures at each stage. The last case forks a child with a small file size limit, so
 * that a save through iniSaveAs hits a real EFBIG part way through.
 */
#include "configure/tools/parse/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "configure/tools/parse/ini.h"
#include "configure/tools/parse/test_support.h"

namespace configure::tools::parse {
namespace {

namespace fs = std::filesystem;
using test_support::ModeOf;
using test_support::ReadAll;
using test_support::TempDir;

// Writes `text` to the stream.
auto writing(std::string text) {
  // The text is captured by copy, so the lambda outlives the caller's string. It returns true only
  // when fwrite accepts every byte; the stream is buffered, so the actual write may happen later
  // at the flush.
  return [text](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); };
}

// The names in `dir`, to show that no temporary file was left behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator lists hidden entries too, so a leftover ".name.tmp…" file would show up in
  // the result.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // The names are sorted so that each test can compare against a literal vector without depending
  // on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  // With umask 027, a new file gets 0666 & ~027 = 0640. The umask belongs to the whole process, so
  // TearDown restores the old value.
  void SetUp() override { oldMask_ = ::umask(027); }
  void TearDown() override { ::umask(oldMask_); }

  TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(ReplaceFileTest, NewFileGetsTheModeLessTheUmask) {
  std::string path = dir_.Path("new");
  ASSERT_FALSE(ReplaceFile(path, writing("a=1\n")));
  EXPECT_EQ(ReadAll(path), "a=1\n");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(namesIn(dir_.Dir()), (std::vector<std::string>{"new"}));
}

TEST_F(ReplaceFileTest, ExistingFileKeepsItsPermissionBits) {
  std::string path = dir_.Write("old", "a=1\nb=2\n");
  // 0755 shows that the bits come from the old file and not from the umask. Under umask 027 a new
  // file would get 0640.
  for (mode_t mode : {0604u, 0600u, 0755u}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_FALSE(ReplaceFile(path, writing("c=3\n")));
    EXPECT_EQ(ReadAll(path), "c=3\n");
    EXPECT_EQ(ModeOf(path), mode);
  }
}

// Only a process that may give files away can show this.
TEST_F(ReplaceFileTest, ExistingFileKeepsItsOwnerWhenAllowed) {
  // Only a privileged process can give a file to another user. Without that privilege ReplaceFile
  // skips the fchown result silently, so there would be nothing to observe.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  std::string path = dir_.Write("owned", "a=1\n");
  // The ids need not belong to any existing user or group; chown as root accepts any number.
  ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
  ASSERT_FALSE(ReplaceFile(path, writing("b=2\n")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
}

// The link stays a link; the file it names gets the content.
TEST_F(ReplaceFileTest, SymbolicLinksAreFollowedToTheRealFile) {
  fs::create_directory(dir_.Path("real"));
  fs::create_directory(dir_.Path("links"));
  std::string real = dir_.Write("real/app.properties", "a=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // Each relative link is resolved against the directory of the link itself. links/app.properties
  // → hop → ../real/app.properties takes two hops to reach the regular file.
  fs::create_symlink("../real/app.properties", dir_.Path("links/hop"));
  fs::create_symlink("hop", dir_.Path("links/app.properties"));

  ASSERT_FALSE(ReplaceFile(dir_.Path("links/app.properties"), writing("b=2\n")));
  EXPECT_TRUE(fs::is_symlink(dir_.Path("links/app.properties")));
  EXPECT_TRUE(fs::is_symlink(dir_.Path("links/hop")));
  EXPECT_EQ(ReadAll(real), "b=2\n");
  EXPECT_EQ(ModeOf(real), 0600u);
  // The temporary file is made beside the resolved target in real/, so links/ keeps only its two
  // links.
  EXPECT_EQ(namesIn(dir_.Path("links")), (std::vector<std::string>{"app.properties", "hop"}));
  EXPECT_EQ(namesIn(dir_.Path("real")), (std::vector<std::string>{"app.properties"}));
}

TEST_F(ReplaceFileTest, DanglingLinkCreatesTheFileItNames) {
  // "target" does not exist, so resolveLinks stops at it as not_found, and the file is created
  // under that name while the link is left in place.
  fs::create_symlink("target", dir_.Path("link"));
  ASSERT_FALSE(ReplaceFile(dir_.Path("link"), writing("x\n")));
  EXPECT_TRUE(fs::is_symlink(dir_.Path("link")));
  EXPECT_EQ(ReadAll(dir_.Path("target")), "x\n");
}

TEST_F(ReplaceFileTest, LinkLoopIsAnError) {
  // a → b → a never reaches a non-link. resolveLinks gives up after 40 hops with ELOOP, before any
  // temporary file is created.
  fs::create_symlink("b", dir_.Path("a"));
  fs::create_symlink("a", dir_.Path("b"));
  Error e = ReplaceFile(dir_.Path("a"), writing("x\n"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(namesIn(dir_.Dir()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ReplaceFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  std::string path = dir_.Write("keep", "a=1\n");
  // The writer fails on purpose after putting bytes in the buffer. The ENOSPC it sets is the error
  // ReplaceFile reports.
  Error e = ReplaceFile(path, [](std::FILE* out) {
    std::fputs("partial", out);
    errno = ENOSPC;
    return false;
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), std::errc::no_space_on_device);
  EXPECT_EQ(ReadAll(path), "a=1\n");

  fs::create_directory(dir_.Path("dir"));
  // The target is a directory, so it is not regular and no mode is copied. The write succeeds, and
  // rename of a file over a directory then fails with EISDIR; the temporary file is unlinked.
  e = ReplaceFile(dir_.Path("dir"), writing("x\n"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), std::errc::is_a_directory);
  EXPECT_EQ(namesIn(dir_.Dir()), (std::vector<std::string>{"dir", "keep"}));
  EXPECT_TRUE(fs::is_empty(dir_.Path("dir")));

  // The parent directory does not exist, so opening the temporary file fails with ENOENT.
  e = ReplaceFile(dir_.Path("no/such/dir/f"), writing("x\n"));
  EXPECT_EQ(e.Code(), std::errc::no_such_file_or_directory);
}

// A real write failure part way through a save: in a child process whose
// file size limit is smaller than the table, the save fails with EFBIG
// after several buffers went out. The old file must survive whole.
TEST_F(ReplaceFileTest, WriteFailingPartWayLeavesTheOldFileWhole) {
  const std::string original = "keep=me\n# and my comment\n";
  std::string path = dir_.Write("big.properties", original);
  // Forking keeps the file size limit and the ignored signal confined to the child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 64 KiB. 20000 entries with 40-byte values carry over 800,000 bytes of values
    // alone, so many 4096-byte buffers are written before one fails.
    struct rlimit limit = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    IniTable table;
    for (int i = 0; i < 20000; ++i) table["key" + std::to_string(i)] = std::string(40, 'v');
    Error e = iniSaveAs(table, path);
    ::_exit(e && e.Code() == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with EFBIG";
  // The original bytes survive, and big.properties is the only name left in the directory.
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(namesIn(dir_.Dir()), (std::vector<std::string>{"big.properties"}));
}

}  // namespace
}  // namespace configure::tools::parse
