/*
 * Checks LineSplitter against a table of byte strings fed whole, cut once at every position, and
 * cut before every byte. It then checks the length limit at several block sizes, and ReadLine on a
 * large file, an overlong line, a missing file and a directory.
 */
#include "configure/tools/parse/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "configure/tools/parse/test_support.h"

namespace configure::tools::parse {
namespace {

using Lines = std::vector<std::string>;
using test_support::TempDir;

struct SplitCase {
  std::string bytes;
  Lines want;
};

// "\r" alone yields one empty line: Finish emits "\r" and emit strips it. "a\n\r" yields "a" and
// then "".
const SplitCase kSplitCases[] = {
    {"", {}},
    {"\n", {""}},
    {"\n\n", {"", ""}},
    {"a", {"a"}},
    {"a\n", {"a"}},
    {"a\nb", {"a", "b"}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\r", {"a"}},
    {"\r\n", {""}},
    {"\r", {""}},
    {"a\r\r\n", {"a\r"}},
    {"a\rb\n", {"a\rb"}},
    {"\ra\n", {"\ra"}},
    {"a\n\r", {"a", ""}},
    {"a\n\nb\n", {"a", "", "b"}},
};

// `cuts` must be ascending positions within `bytes`; each piece runs from the previous cut, and
// the rest after the last cut is fed before Finish.
Lines splitInBlocks(const std::string& bytes, const std::vector<size_t>& cuts) {
  Lines lines;
  LineSplitter s([&lines](std::string_view line) { lines.emplace_back(line); });
  size_t from = 0;
  for (size_t cut : cuts) {
    EXPECT_TRUE(s.Feed(std::string_view(bytes).substr(from, cut - from)));
    from = cut;
  }
  EXPECT_TRUE(s.Feed(std::string_view(bytes).substr(from)));
  s.Finish();
  return lines;
}

TEST(LineSplitter, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(splitInBlocks(c.bytes, {}), c.want);
  }
}

// A block may end anywhere: inside a line, between CR and LF, after a LF.
TEST(LineSplitter, BlockBoundariesDoNotChangeTheLines) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::vector<size_t> everyByte;
    // i reaches the size, so a cut at the very end, which makes the last Feed empty, is covered
    // too.
    for (size_t i = 0; i <= c.bytes.size(); ++i) {
      EXPECT_EQ(splitInBlocks(c.bytes, {i}), c.want) << "cut at " << i;
      everyByte.push_back(i);
    }
    // everyByte holds 0..size, so after one empty first piece every piece is a single byte.
    EXPECT_EQ(splitInBlocks(c.bytes, everyByte), c.want);
  }
}

// The limit counts the bytes before the LF, a CR among them; at the end of
// the stream the unterminated last line is held to the same limit.
TEST(LineSplitter, LineLengthLimit) {
  const std::string max(kMaxLineBytes, 'x');
  struct Case {
    std::string name, bytes;
    Lines want;
    bool overflow;
  } cases[] = {
      {"longest line", "a\n" + max + "\nb\n", {"a", max, "b"}, false},
      {"longest last line without LF", "a\n" + max, {"a", max}, false},
      {"CR dropped after the limit check", max.substr(1) + "\r\nb", {max.substr(1), "b"}, false},
      {"one byte over", "a\n" + max + "x\nb\n", {"a"}, true},
      {"over without LF", "a\n" + max + "x", {"a"}, true},
      {"CR counts", "a\n" + max + "\r\nb\n", {"a"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocks larger than, equal to and smaller than the limit, and 7, which does not divide it, so
    // the overflow is found both within one Feed and against pending_.
    for (size_t block : {size_t{1} << 20, size_t{4096}, size_t{65536}, size_t{7}}) {
      Lines lines;
      LineSplitter s([&lines](std::string_view line) { lines.emplace_back(line); });
      bool ok = true;
      for (size_t i = 0; i < c.bytes.size() && ok; i += block)
        ok = s.Feed(std::string_view(c.bytes).substr(i, block));
      // Finish only follows Feeds that all succeeded, the order ScanLines keeps.
      if (ok) s.Finish();
      EXPECT_EQ(!ok, c.overflow) << "block " << block;
      EXPECT_EQ(s.Overflowed(), c.overflow) << "block " << block;
      EXPECT_EQ(lines, c.want) << "block " << block;
    }
  }
}

TEST(ReadLine, ReadsAFileLargerThanItsReadBlock) {
  TempDir dir;
  std::string content;
  Lines want;
  // Every line with i % 3 == 0 ends in CR LF; for example, i = 0 gives "key0=" with CR LF.
  for (int i = 0; i < 30000; ++i) {  // about 2.3 MB, many read blocks
    want.push_back("key" + std::to_string(i) + "=" + std::string(i % 150, 'v'));
    content += want.back() + (i % 3 ? "\n" : "\r\n");
  }
  ReadLineResult r = ReadLine(dir.Write("big.properties", content));
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.lines, want);
}

TEST(ReadLine, StopsAtAnOverlongLineWithoutError) {
  TempDir dir;
  // The x line is one byte over the limit, so "c=3" is never reached.
  std::string path =
      dir.Write("long", "a=1\r\nb=2\n" + std::string(kMaxLineBytes + 1, 'x') + "\nc=3\n");
  ReadLineResult r = ReadLine(path);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.lines, (Lines{"a=1", "b=2"}));
}

TEST(ReadLine, MissingFileGivesTheSystemError) {
  TempDir dir;
  ReadLineResult r = ReadLine(dir.Path("missing"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(r.error.Text().find(dir.Path("missing")), std::string::npos);
  EXPECT_TRUE(r.lines.empty());
}

TEST(ReadLine, DirectoryReadsAsNoLinesAndStoppedEarly) {
  TempDir dir;
  // Opening a directory succeeds and reading it fails, so there is no error, only complete set to
  // false.
  ReadLineResult r = ReadLine(dir.Dir());
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(r.lines.empty());
}

}  // namespace
}  // namespace configure::tools::parse
