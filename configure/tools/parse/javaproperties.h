// The properties-file view that lookupValue reads through: an IniFile whose
// lookups remove backslash escapes from the value.
//
// A JPFile is used by one thread at a time; removeEscapes has no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "configure/tools/parse/error.h"
#include "configure/tools/parse/ini.h"

namespace configure::tools::parse {

// `value` with backslash escapes removed. Inside the value a backslash
// disappears and the character after it stays ("\#" gives "#", "\n" gives
// "n"), and a run of backslashes gives half as many, rounded down. At the
// start or end of the value a run gives half as many rounded up, so a single
// backslash there stays; a value of only backslashes keeps half its
// backslashes plus one, rounded down (one stays one, three give two).
// Nothing else is translated.
std::string removeEscapes(std::string_view value);

class JPFile {
 public:
  // Reads the file at `path` into a new IniFile that replaces any earlier
  // one, returning that record's Open error.
  Error Open(const std::string& path);

  // As Open, with IniFile::Open(path, onlyKey): only the entry of `onlyKey`
  // is read, for a one-off lookup of that key.
  Error Open(const std::string& path, const std::string& onlyKey);

  // The value stored under `key` with escapes removed; empty when there is
  // no such entry, no table, or no Open yet.
  std::string LookupValue(const std::string& key) const;

  // IniFile::SetProperties of the current file, with key and value
  // unchanged (the value is not escaped). An error before any Open.
  Error SetProperties(const std::string& key, const std::string& value);

 private:
  std::optional<IniFile> ini_;
};

}  // namespace configure::tools::parse
