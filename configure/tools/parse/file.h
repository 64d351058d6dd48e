// The line reader under the INI-style reader: splits a file into lines at
// line feeds, with a bounded line length.
//
// No shared state: ReadLine may run in several threads at once; a
// LineSplitter belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "configure/tools/parse/error.h"

namespace configure::tools::parse {

// The longest line, in bytes without its line feed (a carriage return before
// the line feed counts).
inline constexpr size_t kMaxLineBytes = 65535;

// Splits a byte stream, handed over in blocks of any size, into lines: a line
// ends at a line feed, and one carriage return directly before the line feed
// (or at the end of a last line without one) is not part of it.
class LineSplitter {
 public:
  // Takes the next bytes of the stream and keeps every line they complete.
  // Returns false once a line runs past kMaxLineBytes; the lines before it
  // are kept, and the splitter takes nothing more.
  bool Feed(std::string_view bytes);

  // Ends the stream: bytes after the last line feed form a last line. A line
  // feed at the very end of the stream starts no further line.
  void Finish();

  // Whether a line ran past kMaxLineBytes.
  bool Overflowed() const { return overflowed_; }

  // The lines so far, in stream order; leaves the splitter without lines.
  std::vector<std::string> TakeLines() { return std::move(lines_); }

 private:
  void push(std::string line);

  std::string pending_;  // bytes of the line not yet ended by a line feed
  std::vector<std::string> lines_;
  bool overflowed_ = false;
};

struct ReadLineResult {
  std::vector<std::string> lines;  // in file order, without line ends
  Error error;                     // set only when the file cannot be opened
  // False when reading stopped before the end of the file without an error:
  // at a line over kMaxLineBytes, or at a read error after the open (reading
  // a directory is such an error). The lines before that point are kept; a
  // line cut short by a read error is not.
  bool complete = true;
};

// Reads the file at `path` whole into lines. When it cannot be opened for
// reading: no lines and the system's error. The file is closed on return.
ReadLineResult ReadLine(const std::string& path);

}  // namespace configure::tools::parse
