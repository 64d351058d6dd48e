/*
 * Turns a raw request target into a routing decision, and reads URL-encoded form bodies. Route
 * splits off the query and accepts an absolute-form target by cutting away its scheme and
 * authority. It then percent-decodes and lexically cleans the path. The result is a 400, a 301 to
 * the canonical or slash-ended path, the longest matching registered handler, or a 404 when no
 * road matches. Request::FormValue parses the body through ParseUrlEncoded and PercentDecode on
 * its first call and caches the map in form_, so later calls only look names up.
 */
#include "gantry/service/router.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace gantry::service {

namespace {

// The value of one hex digit in either case, e.g. 'b' and 'B' both give 11. The result -1 marks a
// character that is not a hex digit, and PercentDecode treats it as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-encodes the bytes of `path` that may not stand in a path as they are.
std::string EscapePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Every byte outside the letters, digits and the listed set becomes '%' and two upper-case hex
  // digits, high half first: a space (0x20) gives "%20". '/' is kept, so the segments of the path
  // survive escaping.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                     std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The media type of a Content-Type value: parameters and blanks dropped, in
// lower case.
std::string MediaType(std::string_view value) {
  // Parameters go with the first ';', so " Application/X-WWW-Form-Urlencoded; charset=utf-8" ends
  // as "application/x-www-form-urlencoded" after trimming and lowering.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return Lower(value);
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters. "%4" at the end, or "%zz" on the next check, makes the
    // whole text invalid rather than passing the '%' through.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits just consumed: "a%2Fb" decodes to "a/b".
    i += 2;
  }
  return out;
}

std::map<std::string, std::string> ParseUrlEncoded(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Empty pairs, from "a=1&&b=2" or a trailing '&', are skipped, and so is any pair that holds
    // ';'.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // A pair without '=' gives its key with an empty value, and "=x" gives the empty key with
    // value "x".
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // '+' becomes a space before decoding, so a literal plus must arrive as "%2B": "q=1+%2B1"
    // yields "1 +1".
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    auto k = PercentDecode(key);
    auto v = PercentDecode(value);
    // A bad escape in the key or the value drops only that pair, and the rest of the body is still
    // read.
    if (!k || !v) continue;
    fields.emplace(std::move(*k), std::move(*v));  // keeps the first occurrence
  }
  return fields;
}

const std::string& Request::FormValue(const std::string& name) const {
  static const std::string kEmpty;
  // form_ is set on the first call even when the request does not qualify, so every later call,
  // for any name, skips parsing.
  if (!form_) {
    form_.emplace();
    bool posted = method == "POST" || method == "PUT" || method == "PATCH";
    if (posted && !body_too_large && body.size() <= kMaxFormBody &&
        MediaType(content_type) == "application/x-www-form-urlencoded") {
      *form_ = ParseUrlEncoded(body);
    }
  }
  auto it = form_->find(name);
  // A missing field returns a reference to a function-local static, which stays valid after the
  // call returns.
  return it == form_->end() ? kEmpty : it->second;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 0;
  // The loop runs once past the last slash, so the final segment is handled too: "/a/./b/../c"
  // leaves the segments a and c.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg == "..") {
      // A ".." at the root is dropped, so "/../x" cleans to "/x".
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  // Returns before the trailing-slash check, so "" and "//" both give "/" and path.back() is never
  // read on an empty path.
  if (out.empty()) return "/";
  // "/a/b/" keeps its final slash and stays "/a/b/", while "/a/b" stays without one.
  if (path.back() == '/') out += '/';
  return out;
}

// A second registration under the same road replaces the first.
void Router::Handle(const std::string& road, HandlerFunc handler) {
  routes_[road] = std::move(handler);
}

const HandlerFunc* Router::match(const std::string& path) const {
  const HandlerFunc* best = nullptr;
  size_t best_len = 0;
  for (const auto& [road, handler] : routes_) {
    // Only roads ending in '/' match by prefix. With "/" and "/add/" registered, "/add/web" picks
    // "/add/" because length 5 beats 1, while a road "/x" takes only the exact path "/x".
    bool hit = road.back() == '/' ? path.compare(0, road.size(), road) == 0 : path == road;
    if (hit && (best == nullptr || road.size() > best_len)) {
      best = &handler;
      best_len = road.size();
    }
  }
  return best;
}

Router::Decision Router::Route(std::string_view target) const {
  Decision d;
  size_t qmark = target.find('?');
  std::string_view raw_path = target.substr(0, qmark);
  std::string_view query =
      qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  if (raw_path.empty() || raw_path.front() != '/') {
    // Absolute form: the path starts at the first "/" after the authority.
    size_t scheme = raw_path.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
      d.status = 400;
      return d;
    }
    size_t slash = raw_path.find('/', scheme + 3);
    raw_path = slash == std::string_view::npos ? std::string_view() : raw_path.substr(slash);
  }
  auto path = PercentDecode(raw_path);
  if (!path) {
    d.status = 400;
    return d;
  }
  std::string clean = CleanPath(*path);
  std::string suffix = query.empty() ? std::string() : "?" + std::string(query);
  // A path naming a slash-ended road without its slash is redirected first: "/add", with only
  // "/add/" registered, gets a 301 to "/add/" with the query kept.
  if (clean.back() != '/' && !routes_.count(clean) && routes_.count(clean + "/")) {
    d.status = 301;
    d.location = EscapePath(clean + "/") + suffix;
    return d;
  }
  // A decoded path that is not already clean is redirected to its clean, re-escaped form, e.g.
  // "/a//b" to "/a/b". A handler is chosen only for a path that was already clean.
  if (clean != *path) {
    d.status = 301;
    d.location = EscapePath(clean) + suffix;
    return d;
  }
  // Only here is a handler chosen, and no matching road gives 404.
  d.handler = match(clean);
  if (!d.handler) d.status = 404;
  return d;
}

}  // namespace gantry::service
