/*
 * Keeps one fragment's hosts as a list and converts between that list and file text framed by the
 * four Config texts. Load hands the file text to parse, which picks host lines by position. Add
 * and Rm edit the list by normal form "host:port", using NormalForms as the lookup set. computer
 * rebuilds the text and Commit writes it. MakeUpstream sets the framing and default port that
 * parse, computer, Add and Rm depend on.
 */
#include "gantry/logic/upstream.h"

#include <algorithm>
#include <filesystem>
#include <deque>
#include <string_view>
#include <unordered_set>

#include "gantry/common/atomic_file.h"
#include "gantry/constant/constant.h"

namespace gantry::logic {

std::string AddPort(const std::string& ip, const std::string& def) {
  if (ip.find(':') != std::string::npos) return ip;
  return ip + ":" + def;
}

namespace {

// Checked on the host as given, before any port is added.
bool ValidHost(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
  });
}

size_t CountLineFeeds(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

}  // namespace

void Upstream::Load(const std::string& path) {
  std::string data;
  common::Error err;
  // parse runs only when the whole file was read; on kMissing the list keeps its entries.
  switch (common::ReadWholeFile(path, &data, &err)) {
    case common::ReadResult::kMissing:
      exist_ = false;
      return;
    case common::ReadResult::kFailed:
      // A file that could be opened but not read still counts as existing.
      exist_ = err.text.rfind("read ", 0) == 0;
      throw FileError(err.text);
    case common::ReadResult::kOk:
      break;
  }
  exist_ = true;
  parse(data);
}

void Upstream::parse(const std::string& data) {
  list_.clear();
  // The text splits at its line feeds into n pieces; pieces h .. n - t - 2
  // are host lines.
  const size_t n = CountLineFeeds(data) + 1;
  const size_t h = CountLineFeeds(ConfigHead);
  const size_t t = CountLineFeeds(ConfigTail);
  // Text with no more pieces than the framing needs leaves the list empty.
  if (n <= h + t) return;
  // For web, ConfigHead holds 3 line feeds (h = 3) and ConfigTail holds 1 (t = 1). A file with two
  // hosts has 6 line feeds, so n = 7, last = 4, and pieces 3 and 4 are taken.
  const size_t last = n - t - 2;
  const size_t pre = ConfigPrefix.size();
  const size_t suf = ConfigSuffix.size();
  list_.reserve(last - h + 1);
  size_t start = 0;
  for (size_t i = 0; i <= last; ++i) {
    size_t end = data.find('\n', start);  // never npos: piece i < n - 1
    if (i >= h) {
      // For "server a:443;" (13 bytes), with pre = 7 and suf = 2, the host length is 13 - 2 + 1 -
      // 7 = 5, giving "a:443". Shorter pieces are skipped.
      std::string_view piece(data.data() + start, end - start);
      // The split already took the line feed that ends ConfigSuffix.
      if (piece.size() >= pre + suf) list_.emplace_back(piece.substr(pre, piece.size() - suf + 1 - pre));
    }
    start = end + 1;
  }
}

std::string Upstream::computer() const {
  size_t size = ConfigHead.size() + ConfigTail.size();
  for (const auto& host : list_) size += ConfigPrefix.size() + host.size() + ConfigSuffix.size();
  std::string out;
  out.reserve(size);
  out += ConfigHead;
  for (const auto& host : list_) {
    out += ConfigPrefix;
    out += host;
    out += ConfigSuffix;
  }
  out += ConfigTail;
  return out;
}

common::Error Upstream::Commit(const std::string& path) const {
  namespace fs = std::filesystem;
  auto slash = path.rfind('/');
  // Directories are created only when the path has a directory part after its first character.
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    fs::path dir(path.substr(0, slash));
    if (!fs::exists(dir, ec) && !ec) fs::create_directories(dir, ec);
  }
  return common::ReplaceFile(path, computer());
}

namespace {

// The normal forms of a list's entries, as views into the entries where they
// are normal already and into `completed` otherwise.
class NormalForms {
 public:
  NormalForms(const std::vector<std::string>& list, const std::string& port, size_t extra) {
    set_.reserve(list.size() + extra);
    for (const auto& e : list) Insert(e, port);
  }
  bool Contains(const std::string& normal) const { return set_.count(normal) > 0; }
  bool Contains(const std::string& host, const std::string& port) {
    if (host.find(':') != std::string::npos) return set_.count(host) > 0;
    return set_.count(AddPort(host, port)) > 0;
  }
  void Insert(const std::string& entry, const std::string& port) {
    if (entry.find(':') != std::string::npos) {
      set_.insert(entry);
    } else {
      set_.insert(completed_.emplace_back(AddPort(entry, port)));
    }
  }

 private:
  // Adding to a deque keeps earlier elements in place, so the views in set_ stay valid.
  std::deque<std::string> completed_;  // stable addresses for the views
  std::unordered_set<std::string_view> set_;
};

}  // namespace

void Upstream::Add(const std::vector<std::string>& hosts) {
  // Reserved first, so that the entries never move while `present` views them.
  list_.reserve(list_.size() + hosts.size());
  NormalForms present(list_, ConfigDefaultPort, hosts.size());
  for (const auto& host : hosts) {
    if (host.empty() || !ValidHost(host)) continue;
    std::string normal = AddPort(host, ConfigDefaultPort);
    if (present.Contains(normal)) continue;
    list_.push_back(std::move(normal));
    present.Insert(list_.back(), ConfigDefaultPort);
  }
}

void Upstream::Rm(const std::vector<std::string>& hosts) {
  std::vector<std::string> nonempty;
  for (const auto& host : hosts) {
    if (!host.empty()) nonempty.push_back(AddPort(host, ConfigDefaultPort));
  }
  if (nonempty.empty()) return;
  NormalForms gone(nonempty, ConfigDefaultPort, 0);
  std::erase_if(list_, [&](const std::string& e) { return gone.Contains(e, ConfigDefaultPort); });
}

std::string Upstream::Show() const {
  std::string out;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (i) out += ';';
    out += list_[i];
  }
  return out;
}

Upstream MakeUpstream(const std::string& type) {
  Upstream u;
  // For "web" the head is "\nupstream vyx_web {\nsticky;\n" and the default port is "443". A type
  // without table entries gets an empty head ending and an empty port.
  u.ConfigHead = "\nupstream vyx_" + type + constant::Lookup(constant::UPSTREAM_CONFIG_FILE_HEAD2, type);
  u.ConfigTail = "}\n";
  u.ConfigPrefix = "server ";
  u.ConfigSuffix = ";\n";
  u.ConfigDefaultPort = constant::Lookup(constant::DEFAULT_WEB_PORT, type);
  return u;
}

}  // namespace gantry::logic
