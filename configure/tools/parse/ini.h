// The INI-style reader and writer: reads a file of "key = value" lines with
// "#" comments into an unordered table, answers lookups, and changes one key
// by writing the whole table back to the file.
//
// An IniFile is used by one thread at a time; nothing is locked, neither the
// record nor the file. The free functions have no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "configure/tools/parse/error.h"

namespace configure::tools::parse {

using IniTable = std::unordered_map<std::string, std::string>;

struct IniEntry {
  std::string key;
  std::string value;
  bool ok = false;  // false, with key and value empty, when the line yields no entry
};

// An entry as views into its line (the value "true" is a static text).
struct IniEntryView {
  std::string_view key;
  std::string_view value;
  bool ok = false;
};

// The entry of one line. A "#" at the start of the line or not directly after
// a backslash starts a comment, dropped to the end of the line. The key is
// the text before the first "=", trimmed (trim.h); an empty key yields no
// entry. The value is the trimmed text after the first "=", or "true" when
// the line has no "=". Backslashes are kept.
IniEntry transIniData(std::string_view data);

// transIniData without copies.
IniEntryView splitIniLine(std::string_view data);

// Writes `list` to `path` through ReplaceFile (replace_file.h): one line of
// key, "=", value and a line feed per entry, in the table's iteration order,
// nothing trimmed or escaped. Returns the system's error on failure; the
// file is then left as it was.
Error iniSaveAs(const IniTable& list, const std::string& path);

class IniFile {
 public:
  // Stores `path`, then reads the file into a new table that replaces the
  // old one. Returns the system's error when the file cannot be opened; the
  // table is then left as it was. A read that stops early (a line over
  // kMaxLineBytes, a read error, a directory) still succeeds with the lines
  // before that point; Complete() then tells false.
  Error Open(const std::string& path);

  // As Open, but the table keeps only the entry of `onlyKey`, for a one-off
  // lookup of that key in a large file. Complete() then tells false.
  Error Open(const std::string& path, const std::string& onlyKey);

  // The value stored under `key`; empty when there is no such entry or no
  // table yet.
  std::string LookupValue(const std::string& key) const;

  // Stores `value` under `key`, unchanged, and saves the whole table to the
  // path of the last Open with iniSaveAs, returning its error (the table
  // keeps the change then). Refuses with an error, changing nothing, when
  // `key` is empty ("key is empty"), when no Open has read a file yet, or
  // when the table was not read whole (saving would drop the unread lines).
  Error SetProperties(const std::string& key, const std::string& value);

  // Replaces the table with the entries of `arrayList`, line by line in
  // order; of repeated keys the last line wins. The table then counts as
  // complete.
  void parse(const std::vector<std::string>& arrayList);

  const std::string& Path() const { return path_; }

  // The table; nullptr before the first Open that read the file.
  const IniTable* Table() const { return list_ ? &*list_ : nullptr; }

  // Whether the table holds the entry of every line of the file it was read
  // from.
  bool Complete() const { return complete_; }

 private:
  Error open(const std::string& path, const std::string* onlyKey);

  std::string path_;
  std::optional<IniTable> list_;
  bool complete_ = true;
};

}  // namespace configure::tools::parse
