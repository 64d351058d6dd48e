#include "configure/tools/parse/javaproperties.h"

#include <gtest/gtest.h>

#include <string>

#include "configure/tools/parse/test_support.h"

namespace configure::tools::parse {
namespace {

using test_support::ReadAll;
using test_support::TempDir;

// Values written with "/" for each backslash, to keep the table readable.
std::string bs(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

TEST(RemoveEscapes, TellByCases) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      // inside: one backslash disappears, the next character stays
      {"a/#b", "a#b"},
      {"a/nb/tc/u0041", "anbtcu0041"},
      // inside: a run gives half as many, rounded down
      {"a//b", "a/b"},
      {"a///b", "a/b"},
      {"a////b", "a//b"},
      {"a/////b", "a//b"},
      {"a//#b", "a/#b"},
      // at the start or end: half as many, rounded up
      {"/a", "/a"},
      {"//a", "/a"},
      {"///a", "//a"},
      {"a/", "a/"},
      {"a//", "a/"},
      {"a///", "a//"},
      {"/a/", "/a/"},
      // only backslashes: the pieces halved, rounded up
      {"/", "/"},
      {"//", "//"},
      {"///", "//"},
      {"////", "///"},
      {"/////", "///"},
      // runs are counted apart
      {"a//b/c///d", "a/bc/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(removeEscapes(bs(c.value)), bs(c.want));
  }
}

TEST(JPFile, LooksUpValuesWithEscapesRemoved) {
  TempDir dir;
  JPFile jp;
  ASSERT_FALSE(jp.Open(dir.Write("app.properties",
                                 bs("hash = a/#b\n"
                                    "double=x//y\n"
                                    "lead=/start\n"
                                    "flag\n"
                                    "spaced =  two words  \n"))));
  EXPECT_EQ(jp.LookupValue("hash"), "a#b");
  EXPECT_EQ(jp.LookupValue("double"), bs("x/y"));
  EXPECT_EQ(jp.LookupValue("lead"), bs("/start"));
  EXPECT_EQ(jp.LookupValue("flag"), "true");
  EXPECT_EQ(jp.LookupValue("spaced"), "two words");
  EXPECT_EQ(jp.LookupValue("missing"), "");
}

// Unlike IniFile, every Open starts a new record: after a failed Open no
// earlier entry is found.
TEST(JPFile, EveryOpenStartsANewRecord) {
  TempDir dir;
  JPFile jp;
  EXPECT_EQ(jp.LookupValue("a"), "");
  EXPECT_TRUE(jp.SetProperties("a", "1"));
  ASSERT_FALSE(jp.Open(dir.Write("f", "a=1\n")));
  EXPECT_EQ(jp.LookupValue("a"), "1");
  EXPECT_TRUE(jp.Open(dir.Path("missing")));
  EXPECT_EQ(jp.LookupValue("a"), "");
}

TEST(JPFile, SetPropertiesWritesTheValueUnescaped) {
  TempDir dir;
  std::string path = dir.Write("f", "");
  JPFile jp;
  ASSERT_FALSE(jp.Open(path));
  ASSERT_FALSE(jp.SetProperties("k", bs("a//b/#c")));
  EXPECT_EQ(ReadAll(path), bs("k=a//b/#c\n"));
  EXPECT_EQ(jp.SetProperties("", "v").Text(), "key is empty");

  JPFile fresh;
  ASSERT_FALSE(fresh.Open(path));
  EXPECT_EQ(fresh.LookupValue("k"), bs("a/b#c"));
}

}  // namespace
}  // namespace configure::tools::parse
