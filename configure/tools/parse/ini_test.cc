/*
 * Tests transIniData line by line, then IniFile on files in a temporary directory. The cases cover
 * reading, CRLF against LF, empty files, failed and repeated opens, overlong lines, directories,
 * one-key opens and saving. After each refusal or failed save the tests check both the table and
 * the file's bytes.
 */
#include "configure/tools/parse/ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "configure/tools/parse/file.h"
#include "configure/tools/parse/test_support.h"

namespace configure::tools::parse {
namespace {

using test_support::ReadAll;
using test_support::TempDir;

// In source form "k=b\\\\#c" is k=b\\#c, whose "#" still follows a backslash and is kept. "a#b=c"
// is cut before its "=", giving key "a" and value "true".
TEST(TransIniData, OneLineToOneEntry) {
  struct Case {
    std::string line;
    bool ok;
    std::string key, value;
  } cases[] = {
      {"name = server one", true, "name", "server one"},
      {"port=80 # default", true, "port", "80"},
      {"enabled", true, "enabled", "true"},
      {"url=a=b", true, "url", "a=b"},
      {"url = a = b = ", true, "url", "a = b ="},
      {"key=", true, "key", ""},
      {"key =   # nothing", true, "key", ""},
      {"[main]", true, "[main]", "true"},
      {"# a comment", false, "", ""},
      {"#k=v", false, "", ""},
      {"=value", false, "", ""},
      {"  = value", false, "", ""},
      {"", false, "", ""},
      {" \t ", false, "", ""},
      {"#", false, "", ""},
      // the first "#" not after a backslash starts the comment
      {"a#b=c", true, "a", "true"},
      {"k=b\\#c", true, "k", "b\\#c"},
      {"k=b\\\\#c", true, "k", "b\\\\#c"},
      {"\\#k=v", true, "\\#k", "v"},
      {"k=a\\#b#c\\#d", true, "k", "a\\#b"},
      {"k = v # it \\# is", true, "k", "v"},
      {"k = v #ends in\\", true, "k", "v"},
      {"k = v\\", true, "k", "v\\"},
      // nothing else is special
      {"; x=1", true, "; x", "1"},
      {"!a", true, "!a", "true"},
      {"a:b", true, "a:b", "true"},
      {"k=\"quoted\"", true, "k", "\"quoted\""},
      {"k=v\r", true, "k", "v"},
      // Unicode white space around key and value, kept inside
      {"\xE2\x80\x83key\xC2\xA0=\xE3\x80\x80v\xC2\xA0w\xC2\x85", true, "key", "v\xC2\xA0w"},
      {"\xC2\xA0=v", false, "", ""},
      {"\xE2\x80\x8Bk=v", true, "\xE2\x80\x8Bk", "v"},  // U+200B is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    IniEntry e = transIniData(c.line);
    EXPECT_EQ(e.ok, c.ok);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.value, c.value);
  }
}

// Each test gets a fresh TempDir; tableOf lets a missing table compare equal to an empty one.
class IniFileTest : public ::testing::Test {
 protected:
  // The table of `ini`, empty when there is none.
  static IniTable tableOf(const IniFile& ini) { return ini.Table() ? *ini.Table() : IniTable{}; }

  // The lines of the file at `path`, sorted.
  static std::vector<std::string> sortedLines(const std::string& path) {
    // Sorted because iniSaveAs writes in unordered_map iteration order.
    std::vector<std::string> lines = ReadLine(path).lines;
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempDir dir_;
};

TEST_F(IniFileTest, ReadsTheTableOfAFile) {
  IniFile ini;
  // port appears twice and the last wins; "=orphan" has no key and is dropped; the last line has
  // no LF.
  ASSERT_FALSE(ini.Open(dir_.Write("a.properties",
                                   "# settings\n"
                                   "\n"
                                   "  name = server one  \n"
                                   "port=80 # default\n"
                                   "enabled\n"
                                   "path=C:\\\\dir\\#1\n"
                                   "port = 8080\n"
                                   "=orphan\n"
                                   "last=no line feed")));
  EXPECT_EQ(tableOf(ini), (IniTable{{"name", "server one"},
                                    {"port", "8080"},
                                    {"enabled", "true"},
                                    {"path", "C:\\\\dir\\#1"},
                                    {"last", "no line feed"}}));
  EXPECT_EQ(ini.LookupValue("port"), "8080");
  // Lookups are exact, with no case folding and no trimming of the asked key.
  EXPECT_EQ(ini.LookupValue("Port"), "");
  EXPECT_EQ(ini.LookupValue(" port"), "");
  EXPECT_TRUE(ini.Complete());
}

TEST_F(IniFileTest, CrlfFileGivesTheSameTableAsLfFile) {
  const std::string lf = "a=1\nb = two words \n# c\n\nd\n";
  std::string crlf;
  // Every LF becomes CR LF, blank and comment lines included.
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  IniFile fromLf, fromCrlf;
  ASSERT_FALSE(fromLf.Open(dir_.Write("lf", lf)));
  ASSERT_FALSE(fromCrlf.Open(dir_.Write("crlf", crlf)));
  EXPECT_EQ(tableOf(fromCrlf), tableOf(fromLf));
  // The three entries are a, b and d.
  EXPECT_EQ(tableOf(fromLf).size(), 3u);
}

TEST_F(IniFileTest, EmptyOrCommentOnlyFileGivesAnEmptyTable) {
  for (std::string content : {"", "\n\n", "# one\n  # two\r\n\n"}) {
    IniFile ini;
    ASSERT_FALSE(ini.Open(dir_.Write("c", content)));
    // An empty file still yields a table, not nullptr, because it was opened.
    ASSERT_NE(ini.Table(), nullptr);
    EXPECT_TRUE(ini.Table()->empty());
    EXPECT_EQ(ini.LookupValue("one"), "");
  }
}

// A failed Open changes the path but keeps the table; a successful one
// starts from an empty table.
TEST_F(IniFileTest, OpenReplacesTheTableOnlyWhenItReadsTheFile) {
  IniFile ini;
  EXPECT_EQ(ini.LookupValue("a"), "");
  Error missing = ini.Open(dir_.Path("missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ini.Table(), nullptr);

  ASSERT_FALSE(ini.Open(dir_.Write("first", "a=1\nb=2\n")));
  // The failed Open replaced path_, but the table read from "first" remains.
  EXPECT_TRUE(ini.Open(dir_.Path("missing")));
  EXPECT_EQ(ini.Path(), dir_.Path("missing"));
  EXPECT_EQ(ini.LookupValue("a"), "1");

  ASSERT_FALSE(ini.Open(dir_.Write("second", "b=3\n")));
  // A successful Open starts empty, so "a" is gone.
  EXPECT_EQ(tableOf(ini), (IniTable{{"b", "3"}}));
}

TEST_F(IniFileTest, OverlongLineKeepsTheLinesBeforeIt) {
  IniFile ini;
  Error e = ini.Open(
      dir_.Write("long", "before=1\n" + std::string(kMaxLineBytes + 1, 'x') + "\nafter=2\n"));
  EXPECT_FALSE(e);
  EXPECT_FALSE(ini.Complete());
  EXPECT_EQ(tableOf(ini), (IniTable{{"before", "1"}}));
}

TEST_F(IniFileTest, DirectoryOpensAsAnEmptyTable) {
  IniFile ini;
  // The directory opens without error but reads as an empty, incomplete table.
  EXPECT_FALSE(ini.Open(dir_.Dir()));
  ASSERT_NE(ini.Table(), nullptr);
  EXPECT_TRUE(ini.Table()->empty());
  EXPECT_FALSE(ini.Complete());
}

// Open with one key reads the same entry as a full Open, and nothing else.
TEST_F(IniFileTest, OpenForOneKeyKeepsOnlyThatEntry) {
  // "#k=no" is a comment, and the last "k" line wins with spaces and its comment trimmed.
  std::string path = dir_.Write("k", "a=1\nk = first\nb\nk=  last # c\n#k=no\n");
  IniFile ini;
  ASSERT_FALSE(ini.Open(path, "k"));
  EXPECT_EQ(tableOf(ini), (IniTable{{"k", "last"}}));
  EXPECT_FALSE(ini.Complete());
  // Refused because a one-key table is never complete; the file keeps its bytes.
  EXPECT_TRUE(ini.SetProperties("k", "v"));
  EXPECT_EQ(ReadAll(path), "a=1\nk = first\nb\nk=  last # c\n#k=no\n");

  ASSERT_FALSE(ini.Open(path, "b"));
  EXPECT_EQ(tableOf(ini), (IniTable{{"b", "true"}}));
  // Keys are trimmed when read, but onlyKey is compared as given, so "k " matches nothing.
  ASSERT_FALSE(ini.Open(path, "k "));
  EXPECT_EQ(tableOf(ini), IniTable{});
  EXPECT_TRUE(ini.Open(dir_.Path("missing"), "k"));
}

TEST_F(IniFileTest, SetPropertiesWritesOneLinePerEntryAndReadsBack) {
  std::string path = dir_.Write("s.properties",
                                "# comment\n\nname = one\nflag\nurl=a=b\nport=80\nport=81\n");
  IniFile ini;
  ASSERT_FALSE(ini.Open(path));
  // The two port lines became one entry on reading, so one port line is written; comment and blank
  // lines are not written.
  ASSERT_FALSE(ini.SetProperties("port", "8080"));
  ASSERT_FALSE(ini.SetProperties("new", "C:\\\\x\\#y z"));
  EXPECT_EQ(sortedLines(path), (std::vector<std::string>{
                                   "flag=true", "name=one", "new=C:\\\\x\\#y z", "port=8080",
                                   "url=a=b"}));
  EXPECT_EQ(ReadAll(path).back(), '\n');

  IniFile again;
  ASSERT_FALSE(again.Open(path));
  // The "#" after a backslash in the new value survives the round trip.
  EXPECT_EQ(tableOf(again), tableOf(ini));
}

TEST_F(IniFileTest, SetPropertiesStoresKeyAndValueUnchanged) {
  std::string path = dir_.Write("u", "");
  IniFile ini;
  ASSERT_FALSE(ini.Open(path));
  // Nothing is trimmed on save; reading this file back would give key "k" and value "v", cut at
  // the "#".
  ASSERT_FALSE(ini.SetProperties(" k ", " v # not a comment "));
  EXPECT_EQ(ini.LookupValue(" k "), " v # not a comment ");
  EXPECT_EQ(ReadAll(path), " k = v # not a comment \n");
}

TEST_F(IniFileTest, SetPropertiesRefusesAndChangesNothing) {
  const std::string longFile = "a=1\n" + std::string(kMaxLineBytes + 1, 'x') + "\nb=2\n";
  struct Case {
    std::string name, content, key;
    bool open;
    std::string wantText;  // empty: any text
  } cases[] = {
      {"empty key", "a=1\n", "", true, "key is empty"},
      {"no Open", "a=1\n", "k", false, ""},
      {"stopped at an overlong line", longFile, "k", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write("r", c.content);
    IniFile ini;
    if (c.open) {
      ASSERT_FALSE(ini.Open(path));
    }
    // Snapshot to show the refusal leaves the table unchanged.
    IniTable before = tableOf(ini);
    Error e = ini.SetProperties(c.key, "v");
    ASSERT_TRUE(e);
    if (!c.wantText.empty()) {
      EXPECT_EQ(e.Text(), c.wantText);
    }
    EXPECT_EQ(tableOf(ini), before);
    EXPECT_EQ(ReadAll(path), c.content);
  }
}

TEST_F(IniFileTest, SetPropertiesRefusesAfterOnlyFailedOpens) {
  IniFile ini;
  ASSERT_TRUE(ini.Open(dir_.Path("missing")));
  // With no table, the refusal comes before any write, so the missing file is never created.
  EXPECT_TRUE(ini.SetProperties("k", "v"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("missing")));
}

TEST_F(IniFileTest, DirectoryIsNeverSavedOver) {
  IniFile ini;
  ASSERT_FALSE(ini.Open(dir_.Dir()));
  // The directory read is incomplete, so the save is refused and the directory stays empty.
  EXPECT_TRUE(ini.SetProperties("k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Dir()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Dir()));
}

// When the save fails the table keeps the new value.
TEST_F(IniFileTest, FailedSaveKeepsTheChangeInTheTable) {
  std::filesystem::create_directory(dir_.Path("sub"));
  std::string path = dir_.Write("sub/f", "a=1\n");
  IniFile ini;
  ASSERT_FALSE(ini.Open(path));
  // With the parent gone the save fails, after the table already took the new value.
  std::filesystem::remove_all(dir_.Path("sub"));
  Error e = ini.SetProperties("a", "2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ini.LookupValue("a"), "2");
}

}  // namespace
}  // namespace configure::tools::parse
