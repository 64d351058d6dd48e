// The line reader under the INI-style reader: splits a file into lines at
// line feeds, with a bounded line length, reading it in large blocks.
//
// No shared state: the free functions may run in several threads at once; a
// LineSplitter belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "configure/tools/parse/error.h"

namespace configure::tools::parse {

// The longest line, in bytes without its line feed (a carriage return before
// the line feed counts).
inline constexpr size_t kMaxLineBytes = 65535;

// Receives one line, without its line end. The view is valid during the call.
using LineSink = std::function<void(std::string_view line)>;

// Splits a byte stream, handed over in blocks of any size, into lines: a line
// ends at a line feed, and one carriage return directly before the line feed
// (or at the end of a last line without one) is not part of it.
class LineSplitter {
 public:
  explicit LineSplitter(LineSink sink) : sink_(std::move(sink)) {}

  // Takes the next bytes of the stream and hands every line they complete to
  // the sink, in order. Returns false once a line runs past kMaxLineBytes;
  // the lines before it have been handed over, and the splitter takes
  // nothing more.
  bool Feed(std::string_view bytes);

  // Ends the stream: bytes after the last line feed form a last line. A line
  // feed at the very end of the stream starts no further line.
  void Finish();

  // Whether a line ran past kMaxLineBytes.
  bool Overflowed() const { return overflowed_; }

 private:
  void emit(std::string_view line);

  LineSink sink_;
  std::string pending_;  // bytes of a line that runs past the last block
  bool overflowed_ = false;
};

struct ScanResult {
  Error error;  // set only when the file cannot be opened
  // False when reading stopped before the end of the file without an error:
  // at a line over kMaxLineBytes, or at a read error after the open (reading
  // a directory is such an error). The lines before that point were handed
  // over; a line cut short by a read error was not.
  bool complete = true;
};

// Reads the file at `path` in large blocks and hands its lines, in order, to
// `sink`. When the file cannot be opened for reading: no lines and the
// system's error. The file is closed on return.
ScanResult ScanLines(const std::string& path, const LineSink& sink);

struct ReadLineResult {
  std::vector<std::string> lines;  // in file order, without line ends
  Error error;
  bool complete = true;
};

// ScanLines, collecting the lines into a list.
ReadLineResult ReadLine(const std::string& path);

}  // namespace configure::tools::parse
