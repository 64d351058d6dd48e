#include "configure/tools/parse/javaproperties.h"

namespace configure::tools::parse {

// The value is read as pieces between backslashes. An empty piece (two
// backslashes in a row, or one at either end) stands for one backslash,
// unless the piece before it already did; a non-empty piece stays as it is.
std::string removeEscapes(std::string_view value) {
  std::string out;
  if (value.empty()) return out;
  out.reserve(value.size());
  bool lastWasBackslash = false;
  size_t start = 0;
  for (;;) {
    size_t slash = value.find('\\', start);
    size_t end = slash == std::string_view::npos ? value.size() : slash;
    if (end > start) {
      out.append(value.substr(start, end - start));
      lastWasBackslash = false;
    } else {
      if (!lastWasBackslash) out += '\\';
      lastWasBackslash = !lastWasBackslash;
    }
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

Error JPFile::Open(const std::string& path) {
  ini_.emplace();
  return ini_->Open(path);
}

Error JPFile::Open(const std::string& path, const std::string& onlyKey) {
  ini_.emplace();
  return ini_->Open(path, onlyKey);
}

std::string JPFile::LookupValue(const std::string& key) const {
  return ini_ ? removeEscapes(ini_->LookupValue(key)) : std::string();
}

Error JPFile::SetProperties(const std::string& key, const std::string& value) {
  if (!ini_) return Error::Plain("no file opened");
  return ini_->SetProperties(key, value);
}

}  // namespace configure::tools::parse
