/*
 * Turns messages into log lines and writes them to the record's descriptor, falling back to
 * standard error when the log file cannot be opened. Output adds the prefix and a local timestamp
 * under mu_, and WriteLine sends the head, message and line end in one writev. LogFactory opens
 * the file, writes the start line, then sets the prefix. Close ends writing only for a descriptor
 * the record owns.
 */
#include "gantry/common/log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "gantry/common/atomic_file.h"

namespace gantry::common {

// An empty list gives "[]", and ["a","b"] gives "[a b]".
std::string ToText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

ServiceLog::ServiceLog(std::string filepath, int fd, bool owns_fd)
    : Filepath(std::move(filepath)), fd_(fd), owns_fd_(owns_fd) {}

ServiceLog::~ServiceLog() { Close(); }

namespace {

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string Stamp() {
  time_t now = time(nullptr);
  struct tm tm {};
  // localtime_r fills the caller's struct, so threads logging at the same time do not share the
  // library's static result.
  localtime_r(&now, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Writes the pieces with one writev(2), so that a line appended to a file
// opened with O_APPEND never mixes with lines of other writers. A short
// write (only on special files) is finished piece by piece.
void WriteLine(int fd, std::initializer_list<std::string_view> pieces) {
  struct iovec iov[4];
  int count = 0;
  size_t total = 0;
  for (auto p : pieces) {
    if (p.empty()) continue;
    // Output passes three pieces, and empty ones are left out of the vector.
    iov[count++] = {const_cast<char*>(p.data()), p.size()};
    total += p.size();
  }
  ssize_t n;
  do {
    n = writev(fd, iov, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<size_t>(n) == total) return;  // a lost line is not reported
  // Passes over what writev already wrote. With pieces of 30, 20 and 1 bytes and n = 40, the head
  // is passed, the message loses its first 10 bytes, and the rest goes through WriteAll. The loop
  // stops at the first piece that WriteAll reports as not written.
  size_t skip = static_cast<size_t>(n);
  for (auto p : pieces) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    p.remove_prefix(skip);
    skip = 0;
    if (!WriteAll(fd, p)) return;
  }
}

}  // namespace

void ServiceLog::Output(std::string_view message) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  std::string head = prefix_ + Stamp();
  // Println already ends its message with a line feed, so the third piece is empty there and is
  // skipped.
  bool ends = !message.empty() && message.back() == '\n';
  WriteLine(fd_, {head, message, ends ? "" : "\n"});
}

void ServiceLog::Close() {
  std::lock_guard lock(mu_);
  if (!owns_fd_ || fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

std::string ServiceLog::Prefix() const {
  std::lock_guard lock(mu_);
  return prefix_;
}

void ServiceLog::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

void ServiceLog::Exit1() {
  fflush(stdout);
  fflush(stderr);
  // _exit runs no atexit handlers or static destructors, so standard I/O is flushed by hand first.
  _exit(1);
}

namespace {

ServiceLogPtr logFactory(const std::string& filepath) {
  int fd = ::open(filepath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("Failed to initization the log file");
  auto log = std::make_shared<ServiceLog>(filepath, fd, true);
  // This line is written before LogFactory sets the prefix, so it carries only the timestamp.
  log->Println("Initization Logger...");
  return log;
}

ServiceLogPtr defaultLog() {
  return std::make_shared<ServiceLog>(std::string(), STDERR_FILENO, false);
}

}  // namespace

ServiceLogPtr LogFactory(const std::string& filepath, const std::string& prefix) {
  ServiceLogPtr log;
  try {
    log = logFactory(filepath);
  } catch (const std::exception&) {
    log = defaultLog();
  }
  log->SetPrefix(prefix);
  return log;
}

}  // namespace gantry::common
