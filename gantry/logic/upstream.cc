#include "gantry/logic/upstream.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "gantry/common/atomic_file.h"
#include "gantry/constant/constant.h"

namespace gantry::logic {

std::string AddPort(const std::string& ip, const std::string& def) {
  if (ip.find(':') != std::string::npos) return ip;
  return ip + ":" + def;
}

namespace {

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
  // Pieces between line feeds; a text with k line feeds has k + 1 pieces.
  std::vector<std::string_view> pieces;
  std::string_view rest(data);
  for (;;) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  const size_t n = pieces.size();
  const size_t h = CountLineFeeds(ConfigHead);
  const size_t t = CountLineFeeds(ConfigTail);
  if (n <= h + t) return;
  const size_t pre = ConfigPrefix.size();
  const size_t suf = ConfigSuffix.size();
  for (size_t i = h; i + t + 2 <= n; ++i) {
    std::string_view piece = pieces[i];
    if (piece.size() < pre + suf) continue;
    // The split already took the line feed that ends ConfigSuffix.
    size_t end = piece.size() - suf + 1;
    list_.emplace_back(piece.substr(pre, end - pre));
  }
}

std::string Upstream::computer() const {
  std::string out = ConfigHead;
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
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    fs::path dir(path.substr(0, slash));
    if (!fs::exists(dir, ec) && !ec) fs::create_directories(dir, ec);
  }
  return common::ReplaceFile(path, computer());
}

void Upstream::Add(const std::vector<std::string>& hosts) {
  std::unordered_set<std::string> present;
  present.reserve(list_.size() + hosts.size());
  for (const auto& e : list_) present.insert(AddPort(e, ConfigDefaultPort));
  for (const auto& host : hosts) {
    if (host.empty() || !ValidHost(host)) continue;
    std::string normal = AddPort(host, ConfigDefaultPort);
    if (present.insert(normal).second) list_.push_back(std::move(normal));
  }
}

void Upstream::Rm(const std::vector<std::string>& hosts) {
  std::unordered_set<std::string> gone;
  for (const auto& host : hosts) {
    if (!host.empty()) gone.insert(AddPort(host, ConfigDefaultPort));
  }
  if (gone.empty()) return;
  std::erase_if(list_, [&](const std::string& e) {
    return gone.count(AddPort(e, ConfigDefaultPort)) > 0;
  });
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
  u.ConfigHead = "\nupstream vyx_" + type + constant::Lookup(constant::UPSTREAM_CONFIG_FILE_HEAD2, type);
  u.ConfigTail = "}\n";
  u.ConfigPrefix = "server ";
  u.ConfigSuffix = ";\n";
  u.ConfigDefaultPort = constant::Lookup(constant::DEFAULT_WEB_PORT, type);
  return u;
}

}  // namespace gantry::logic
