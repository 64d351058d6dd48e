// libFuzzer entry point over the line reader, the line parser and escape
// removal. Each input is split into lines in blocks of varying size and
// compared with a plain one-pass split; every line goes through
// transIniData, whose entry is checked against the format's rules, and the
// value through removeEscapes, compared with a literal piece-by-piece
// version. Any mismatch aborts, which libFuzzer reports as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "configure/tools/parse/file.h"
#include "configure/tools/parse/ini.h"
#include "configure/tools/parse/javaproperties.h"
#include "configure/tools/parse/trim.h"

namespace parse = configure::tools::parse;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The lines of `bytes` split in one pass, and whether a line ran too long.
std::vector<std::string> splitAtOnce(std::string_view bytes, bool& overflow) {
  std::vector<std::string> lines;
  overflow = false;
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    std::string line(bytes.substr(0, lf));
    if (line.size() > parse::kMaxLineBytes) {
      overflow = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
  }
  return lines;
}

// Escape removal as the pieces between backslashes tell it.
std::string removeEscapesByPieces(std::string_view value) {
  if (value.empty()) return "";
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t slash = value.find('\\');
    pieces.push_back(value.substr(0, slash));
    if (slash == std::string_view::npos) break;
    value.remove_prefix(slash + 1);
  }
  std::string out;
  bool flag = false;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      out += piece;
      flag = false;
    } else if (!flag) {
      out += '\\';
      flag = true;
    } else {
      flag = false;
    }
  }
  return out;
}

void checkEntry(const std::string& line) {
  parse::IniEntry e = parse::transIniData(line);
  if (!e.ok) {
    check(e.key.empty() && e.value.empty());
    return;
  }
  check(!e.key.empty());
  check(parse::trimSpace(e.key) == e.key);
  check(parse::trimSpace(e.value) == e.value);
  check(e.key.find('=') == std::string::npos);
  check(line.find(e.key) != std::string::npos);
  check(e.value == "true" || line.find(e.value) != std::string::npos);
  // A kept "#" is directly after a backslash.
  for (const std::string* s : {&e.key, &e.value})
    for (size_t i = s->find('#'); i != std::string::npos; i = s->find('#', i + 1))
      check(i > 0 && (*s)[i - 1] == '\\');
  parse::IniEntryView v = parse::splitIniLine(line);
  check(v.ok && v.key == e.key && v.value == e.value);
  check(parse::removeEscapes(e.value) == removeEscapesByPieces(e.value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  bool overflow = false;
  std::vector<std::string> want = splitAtOnce(bytes, overflow);
  size_t block = size ? 1 + data[0] % 64 : 1;
  std::vector<std::string> lines;
  parse::LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
  bool fed = true;
  for (size_t i = 0; i < bytes.size() && fed; i += block) fed = splitter.Feed(bytes.substr(i, block));
  if (fed) splitter.Finish();
  check(fed == !overflow);
  check(lines == want);

  for (const std::string& line : lines) checkEntry(line);
  check(parse::removeEscapes(bytes) == removeEscapesByPieces(bytes));
  std::string_view trimmed = parse::trimSpace(bytes);
  check(parse::trimSpace(trimmed) == trimmed);

  parse::IniFile ini;
  ini.parse(lines);
  for (const std::string& line : lines) {
    parse::IniEntry e = parse::transIniData(line);
    if (e.ok) check(ini.Table()->count(e.key) == 1);
  }
  return 0;
}
