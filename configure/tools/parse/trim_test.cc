#include "configure/tools/parse/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace configure::tools::parse {
namespace {

// Every white space character in its UTF-8 form.
const char* const kSpaces[] = {
    " ",  "\t", "\n", "\v", "\f", "\r",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

TEST(TrimSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (std::string sp : kSpaces) {
    SCOPED_TRACE(::testing::PrintToString(sp));
    EXPECT_EQ(trimSpace(sp + "a" + sp + "b" + sp), "a" + sp + "b");
    EXPECT_EQ(trimSpace(sp + sp + "x" + sp + sp), "x");
    EXPECT_EQ(trimSpace(sp), "");
  }
}

// Characters close to white space in value or encoding that are not white
// space, and bytes that are not valid UTF-8, stop the trimming.
TEST(TrimSpace, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"\xE2\x80\x8B" "a" "\xE2\x80\x8B", "\xE2\x80\x8B" "a" "\xE2\x80\x8B"},  // U+200B
      {"\xE1\xA0\x8E" "a" "\xE1\xA0\x8E", "\xE1\xA0\x8E" "a" "\xE1\xA0\x8E"},  // U+180E
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                                  // U+FEFF
      {"\xE2\x80\x8F" "a", "\xE2\x80\x8F" "a"},                                  // U+200F
      {"\xC3\xA9 ", "\xC3\xA9"},                                                 // é
      {"\x85 a \xA0", "\x85 a \xA0"},       // lone continuation bytes
      {" a \xC2", "a \xC2"},                // lead byte cut off at the end
      {"\xE2\x80 a", "\xE2\x80 a"},         // truncated sequence at the start
      {"a \x80\x80\x80", "a \x80\x80\x80"},  // continuation bytes after "a "
      {"a\xE2\xC2\x85", "a\xE2"},           // U+0085 after a stray lead byte
      {"\xC0\xA0 a", "\xC0\xA0 a"},         // overlong form of a space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace configure::tools::parse
