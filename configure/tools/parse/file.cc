/*
 * Splits a file into lines in one pass. ScanLines reads it into one reused block and feeds each
 * block to a LineSplitter. The splitter hands every completed line to the sink and keeps an
 * unfinished tail in pending_ until a later block or Finish completes it. ReadLine copies the
 * viewed lines into a list.
 */
#include "configure/tools/parse/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace configure::tools::parse {

void LineSplitter::emit(std::string_view line) {
  // Only one CR directly before the line end goes, so "a\r\r\n" yields "a\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  sink_(line);
}

bool LineSplitter::Feed(std::string_view bytes) {
  if (overflowed_) return false;
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data())
                    : bytes.size();
    // The check runs before the CR is dropped, so a 65535-byte line followed by CR LF counts 65536
    // bytes and overflows.
    if (pending_.size() + len > kMaxLineBytes) {
      overflowed_ = true;
      pending_.clear();
      return false;
    }
    if (!lf) {
      pending_.append(bytes);
      break;
    }
    // A line wholly inside this block goes to the sink as a view into the block, without a copy.
    if (pending_.empty()) {
      emit(bytes.substr(0, len));
    } else {
      pending_.append(bytes.substr(0, len));
      emit(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(len + 1);
  }
  return true;
}

void LineSplitter::Finish() {
  if (overflowed_ || pending_.empty()) return;
  emit(pending_);
  pending_.clear();
}

ScanResult ScanLines(const std::string& path, const LineSink& sink) {
  ScanResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = Error::System(errno, "open " + path);
    return result;
  }
  // One block, reused: large enough for few read calls, small enough to stay
  // in cache.
  constexpr size_t kBlock = 256 * 1024;
  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  LineSplitter splitter(sink);
  for (;;) {
    ssize_t n = ::read(fd, block.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    // Any other read failure ends the scan without Finish, so a partial last line is not handed
    // over; reading a directory fails here.
    if (n < 0) {
      result.complete = false;
      break;
    }
    if (n == 0) {
      splitter.Finish();
      break;
    }
    if (!splitter.Feed(std::string_view(block.get(), static_cast<size_t>(n)))) {
      result.complete = false;
      break;
    }
  }
  ::close(fd);
  return result;
}

ReadLineResult ReadLine(const std::string& path) {
  ReadLineResult result;
  ScanResult scan =
      ScanLines(path, [&result](std::string_view line) { result.lines.emplace_back(line); });
  result.error = scan.error;
  result.complete = scan.complete;
  return result;
}

}  // namespace configure::tools::parse
