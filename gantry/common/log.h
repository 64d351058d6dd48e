// The service log: timestamped, prefixed lines appended to one file
// ("service.log" in the working directory), shared by every part of gantry.
//
// A ServiceLog is thread-safe: each line is assembled and written under the
// record's own lock in a single write(2) on a descriptor opened with
// O_APPEND, so lines of several records and processes interleave as whole
// lines. Logging never reports its own failures.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gantry::common {

// Text form of one Println operand: strings unchanged, lists as "[a b c]".
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s; }
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
std::string ToText(const std::vector<std::string>& list);
template <class T>
  requires std::is_arithmetic_v<T>
std::string ToText(T v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Appends the text form of `v` to `out` without a temporary for strings.
inline void AppendText(std::string& out, std::string_view s) { out += s; }
inline void AppendText(std::string& out, const std::string& s) { out += s; }
inline void AppendText(std::string& out, const char* s) { out += s; }
template <class T>
void AppendText(std::string& out, const T& v) {
  out += ToText(v);
}

// The size of a string operand, for reserving a message at once.
inline size_t TextSizeHint(std::string_view s) { return s.size(); }
inline size_t TextSizeHint(const std::string& s) { return s.size(); }
template <class T>
size_t TextSizeHint(const T&) {
  return 16;
}

class ServiceLog {
 public:
  // `fd` is owned unless `owns_fd` is false (the standard error fallback).
  ServiceLog(std::string filepath, int fd, bool owns_fd);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // The path given to LogFactory; empty for the standard error fallback.
  const std::string Filepath;

  // Writes the operands joined by single spaces as one line.
  template <class... A>
  void Println(const A&... operands) {
    std::string msg;
    msg.reserve((TextSizeHint(operands) + ... + 1) + sizeof...(A));
    bool first = true;
    ((msg += (first ? "" : " "), AppendText(msg, operands), first = false), ...);
    msg += '\n';
    Output(msg);
  }

  // Println, then ends the process at once with exit status 1.
  template <class... A>
  [[noreturn]] void Fatalln(const A&... operands) {
    Println(operands...);
    Exit1();
  }

  // Writes one finished message, adding a line feed unless it ends in one.
  void Output(std::string_view message);

  // Closes the log file; later lines are dropped. No-op for the fallback.
  void Close();

  std::string Prefix() const;
  void SetPrefix(std::string prefix);

 private:
  [[noreturn]] static void Exit1();

  mutable std::mutex mu_;
  std::string prefix_;  // guarded by mu_
  int fd_;              // guarded by mu_; -1 once closed
  bool owns_fd_;
};

using ServiceLogPtr = std::shared_ptr<ServiceLog>;

// Opens (or creates, mode 0666 less the umask) `filepath` for appending,
// writes the start line without prefix, then sets `prefix`. Falls back to a
// standard error logger with `prefix` when the file cannot be opened. Never
// returns an empty handle.
ServiceLogPtr LogFactory(const std::string& filepath, const std::string& prefix);

}  // namespace gantry::common
