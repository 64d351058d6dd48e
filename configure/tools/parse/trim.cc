#include "configure/tools/parse/trim.h"

#include <cstddef>

namespace configure::tools::parse {

namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the three bytes encode one of the three-byte white space characters.
bool isSpace3(unsigned char b0, unsigned char b1, unsigned char b2) {
  switch (b0) {
    case 0xE1:  // U+1680
      return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      return b1 == 0x81 && b2 == 0x9F;  // U+205F
    case 0xE3:  // U+3000
      return b1 == 0x80 && b2 == 0x80;
    default:
      return false;
  }
}

bool isSpace2(unsigned char b0, unsigned char b1) {
  return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);  // U+0085, U+00A0
}

// Length in bytes of the white space character that `s` starts with; 0 if none.
size_t leadingSpace(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) < 0x80) return isAsciiSpace(b(0)) ? 1 : 0;
  if (s.size() >= 2 && isSpace2(b(0), b(1))) return 2;
  if (s.size() >= 3 && isSpace3(b(0), b(1), b(2))) return 3;
  return 0;
}

// Length in bytes of the white space character that `s` ends with; 0 if none.
// A suffix that encodes a whole character is that character's last encoding,
// since the bytes before its lead byte cannot extend it.
size_t trailingSpace(std::string_view s) {
  size_t n = s.size();
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(n - 1) < 0x80) return isAsciiSpace(b(n - 1)) ? 1 : 0;
  if (n >= 2 && isSpace2(b(n - 2), b(n - 1))) return 2;
  if (n >= 3 && isSpace3(b(n - 3), b(n - 2), b(n - 1))) return 3;
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = leadingSpace(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = trailingSpace(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace configure::tools::parse
