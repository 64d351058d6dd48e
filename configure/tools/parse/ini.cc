/*
 * Parses "key = value" lines and writes tables back. splitIniLine is the one parser behind
 * transIniData, IniFile::open and parse, so comment, trim and "true" rules match everywhere. open
 * streams the file through ScanLines into a fresh table. SetProperties changes one entry and
 * rewrites the whole file through iniSaveAs, only when the table holds every line.
 */
#include "configure/tools/parse/ini.h"

#include <cstdio>

#include "configure/tools/parse/file.h"
#include "configure/tools/parse/replace_file.h"
#include "configure/tools/parse/trim.h"

namespace configure::tools::parse {

IniEntryView splitIniLine(std::string_view data) {
  size_t hash = data.find('#');
  // A "#" after a backslash is skipped with the backslash kept: "k=b\#c" keeps "b\#c". A "#" at
  // position 0 always starts a comment.
  while (hash != std::string_view::npos && hash > 0 && data[hash - 1] == '\\')
    hash = data.find('#', hash + 1);
  std::string_view text = data.substr(0, hash);

  size_t eq = text.find('=');
  std::string_view key = trimSpace(text.substr(0, eq));
  if (key.empty()) return {};
  // A key without "=" is a flag: "enabled" yields "true".
  if (eq == std::string_view::npos) return {key, "true", true};
  return {key, trimSpace(text.substr(eq + 1)), true};
}

IniEntry transIniData(std::string_view data) {
  IniEntryView e = splitIniLine(data);
  return {std::string(e.key), std::string(e.value), e.ok};
}

Error iniSaveAs(const IniTable& list, const std::string& path) {
  return ReplaceFile(path, [&list](std::FILE* out) {
    for (const auto& [key, value] : list) {
      // Each write is checked, and the first short one returns false to ReplaceFile.
      if (std::fwrite(key.data(), 1, key.size(), out) != key.size() ||
          std::fputc('=', out) == EOF ||
          std::fwrite(value.data(), 1, value.size(), out) != value.size() ||
          std::fputc('\n', out) == EOF)
        return false;
    }
    return true;
  });
}

Error IniFile::Open(const std::string& path) { return open(path, nullptr); }

Error IniFile::Open(const std::string& path, const std::string& onlyKey) {
  return open(path, &onlyKey);
}

Error IniFile::open(const std::string& path, const std::string* onlyKey) {
  path_ = path;
  IniTable table;
  ScanResult scan = ScanLines(path, [&table, onlyKey](std::string_view line) {
    IniEntryView e = splitIniLine(line);
    // Later lines overwrite earlier ones, so a one-key table keeps that key's last value.
    if (e.ok && (!onlyKey || e.key == *onlyKey))
      table.insert_or_assign(std::string(e.key), std::string(e.value));
  });
  // Returning here leaves list_ and complete_ as they were; only path_ has already changed.
  if (scan.error) return scan.error;
  list_ = std::move(table);
  // A one-key table never counts as complete, so SetProperties refuses to save it.
  complete_ = scan.complete && !onlyKey;
  return {};
}

std::string IniFile::LookupValue(const std::string& key) const {
  if (!list_) return {};
  auto it = list_->find(key);
  return it == list_->end() ? std::string() : it->second;
}

Error IniFile::SetProperties(const std::string& key, const std::string& value) {
  if (key.empty()) return Error::Plain("key is empty");
  if (!list_) return Error::Plain("no table to save: Open has not read a file");
  if (!complete_)
    return Error::Plain("refusing to save " + path_ +
                        ": the table does not hold every line of the file, and saving would "
                        "drop the others");
  (*list_)[key] = value;
  return iniSaveAs(*list_, path_);
}

void IniFile::parse(const std::vector<std::string>& arrayList) {
  IniTable table;
  table.reserve(arrayList.size());
  for (const std::string& line : arrayList) {
    IniEntryView e = splitIniLine(line);
    if (e.ok) table.insert_or_assign(std::string(e.key), std::string(e.value));
  }
  list_ = std::move(table);
  complete_ = true;
}

}  // namespace configure::tools::parse
