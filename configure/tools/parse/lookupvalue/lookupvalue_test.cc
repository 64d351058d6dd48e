// Runs the real lookupValue binary in a temporary directory and checks its
// exact output bytes and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "configure/tools/parse/file.h"
#include "configure/tools/parse/test_support.h"

// posix_spawn passes this environment to the child, so the binary sees the same environment as the
// test.
extern char** environ;

namespace configure::tools::parse {
namespace {

using test_support::ReadAll;
using test_support::TempDir;

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status; -1 when it did not exit normally
};

// Builds argv with LOOKUPVALUE_BIN as argv[0] followed by args. The child's stdin comes from
// /dev/null, and stdout and stderr go to hidden files in `dir` that are truncated on each run, so
// a call sees only its own output.
Outcome runLookupValue(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {LOOKUPVALUE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // posix_spawn takes char*, so the pointers point into argv's own strings. argv must therefore
  // outlive the spawn, and the trailing nullptr ends the list.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome run;
  pid_t pid = 0;
  // cargv[0] is used as a path with no PATH search. posix_spawn returns the error number instead
  // of setting errno.
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // On a failed start, status stays -1 and both outputs stay empty, so the caller's expectations
  // fail as well.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << cargv[0];
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal leaves status at -1, which no case expects.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

// Must match the bytes main writes to stderr exactly.
const char kUsage[] = "Usage:\n\tlookupValue path key\n";

TEST(LookupValueCommand, BadCommandLinePrintsUsageAndExits1) {
  TempDir dir;
  std::string path = dir.Write("a.properties", "a=1\n");
  // Argument counts of 1 and 2 are both below the 3 main requires.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {path}}) {
    Outcome r = runLookupValue(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(LookupValueCommand, PrintsTheValueWithoutLineFeed) {
  TempDir dir;
  // CRLF line ends and padding around "=" are dropped from keys and values: "name = server one
  // \r" gives "server one". An escaped "#" stays in the value, while " # comment" does not.
  std::string path = dir.Write("app.properties",
                               "# app settings\r\n"
                               "name = server one   \r\n"
                               "enabled\r\n"
                               "hash=a\\#b # comment\r\n"
                               "double=x\\\\y\r\n"
                               "lead=\\start\r\n"
                               "empty=\r\n"
                               "Name=other\r\n"
                               "url=http://h/?a=b\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{path, "name"}, "server one"},
      {{path, "enabled"}, "true"},
      {{path, "hash"}, "a#b"},
      {{path, "double"}, "x\\y"},
      {{path, "lead"}, "\\start"},
      {{path, "url"}, "http://h/?a=b"},
      {{path, "Name"}, "other"},
      {{path, "name", "extra", "args"}, "server one"},
      // empty output: empty value, missing key, key not trimmed, bad path
      {{path, "empty"}, ""},
      {{path, "missing"}, ""},
      {{path, " name"}, ""},
      {{path, "name "}, ""},
      {{path, ""}, ""},
      {{dir.Path("missing.properties"), "name"}, ""},
      {{dir.Dir(), "name"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = runLookupValue(dir, c.args);
    // Every case exits 0 with empty stderr, including the failures to open.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(LookupValueCommand, OverlongLineHidesOnlyTheKeysAfterIt) {
  TempDir dir;
  // One line of kMaxLineBytes + 1 bytes sits between two entries. "before" is still found, while
  // "after" prints nothing, still with status 0 and no error text.
  std::string path = dir.Write(
      "long.properties", "before=1\n" + std::string(kMaxLineBytes + 1, 'x') + "\nafter=2\n");
  Outcome before = runLookupValue(dir, {path, "before"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, "1");
  Outcome after = runLookupValue(dir, {path, "after"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, "");
}

}  // namespace
}  // namespace configure::tools::parse
