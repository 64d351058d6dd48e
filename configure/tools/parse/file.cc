#include "configure/tools/parse/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace configure::tools::parse {

void LineSplitter::push(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lines_.push_back(std::move(line));
}

bool LineSplitter::Feed(std::string_view bytes) {
  if (overflowed_) return false;
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data())
                    : bytes.size();
    if (pending_.size() + len > kMaxLineBytes) {
      overflowed_ = true;
      pending_.clear();
      return false;
    }
    if (!lf) {
      pending_.append(bytes);
      break;
    }
    if (pending_.empty()) {
      push(std::string(bytes.substr(0, len)));
    } else {
      pending_.append(bytes.substr(0, len));
      push(std::move(pending_));
      pending_.clear();
    }
    bytes.remove_prefix(len + 1);
  }
  return true;
}

void LineSplitter::Finish() {
  if (overflowed_ || pending_.empty()) return;
  push(std::move(pending_));
  pending_.clear();
}

ReadLineResult ReadLine(const std::string& path) {
  ReadLineResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = Error::System(errno, "open " + path);
    return result;
  }
  constexpr size_t kBlock = 1 << 20;
  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  LineSplitter splitter;
  for (;;) {
    ssize_t n = ::read(fd, block.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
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
  result.lines = splitter.TakeLines();
  return result;
}

}  // namespace configure::tools::parse
