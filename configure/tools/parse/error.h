// The error value that the file operations of the parse library return.
//
// An Error is a plain value: copy it freely; it has no shared state, so any
// thread may use its own copies.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace configure::tools::parse {

class Error {
 public:
  // No error.
  Error() = default;

  // A failed system call: `what` names the call and its path; the text is
  // `what`, ": " and the system's message for `errnum`.
  static Error System(int errnum, std::string_view what);

  // An error of this library, with `text` as its whole text.
  static Error Plain(std::string text);

  // True when this is an error.
  explicit operator bool() const { return !text_.empty(); }

  const std::string& Text() const { return text_; }

  // The system's code; empty for errors that Plain made.
  std::error_code Code() const { return code_; }

 private:
  std::string text_;
  std::error_code code_;
};

inline Error Error::System(int errnum, std::string_view what) {
  Error e;
  e.code_ = std::error_code(errnum, std::generic_category());
  e.text_ = std::string(what) + ": " + e.code_.message();
  return e;
}

inline Error Error::Plain(std::string text) {
  Error e;
  e.text_ = text.empty() ? "error" : std::move(text);
  return e;
}

}  // namespace configure::tools::parse
