// One upstream fragment file in memory: the framing texts, the hosts, and
// reading and writing the file in nginx syntax.
//
// A record belongs to one operation on one thread; it takes no lock (callers
// serialise changes of the same fragment, see upstremctrl.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "gantry/common/error.h"

namespace gantry::logic {

// Raised by Load for a fragment that exists but cannot be read; the text
// names the path and the reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The normal form of a host: `ip` unchanged when it holds a ":", otherwise
// `ip` ":" `def`.
std::string AddPort(const std::string& ip, const std::string& def);

class Upstream {
 public:
  std::string ConfigHead;    // text before the first host line
  std::string ConfigTail;    // text after the last host line
  std::string ConfigPrefix;  // text in front of each host
  std::string ConfigSuffix;  // text behind each host, ending in its line feed
  std::string ConfigDefaultPort;

  // True when the last Load found the file.
  bool Exist() const { return exist_; }

  // Reads the file at `path` into the list. A missing file is no error
  // (Exist() turns false, the list is kept); any other failure throws
  // FileError.
  void Load(const std::string& path);

  // Replaces the list by the hosts of `data`, found by line position.
  void parse(const std::string& data);

  // The file text of the record.
  std::string computer() const;

  // Writes the file text to `path` atomically, creating missing directories.
  common::Error Commit(const std::string& path) const;

  // Appends, in normal form, each valid host of `hosts` that the list does
  // not hold yet. Empty strings and strings with characters other than
  // letters, digits and ".-_:[]" are passed over.
  void Add(const std::vector<std::string>& hosts);

  // Removes every entry that is the same host (by normal form) as one of
  // `hosts`; the others keep their order.
  void Rm(const std::vector<std::string>& hosts);

  // The entries as stored, joined by ";".
  std::string Show() const;

  void Cls() { list_.clear(); }

  const std::vector<std::string>& List() const { return list_; }

 private:
  std::vector<std::string> list_;
  bool exist_ = false;
};

// A fresh record framed for host type `type` (web or service).
Upstream MakeUpstream(const std::string& type);

}  // namespace gantry::logic
