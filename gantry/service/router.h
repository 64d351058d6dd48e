// The control service's request router and form reader: the request and
// answer records that handlers see, the table of routes by path prefix, and
// the reader of URL-encoded form bodies. Nothing here touches the network;
// connect.cc turns HTTP messages into these records and back.
//
// A Router is filled by Handle() before serving starts and only read
// afterwards (Route() is const and safe from every connection thread at
// once). Request and ResponseWriter belong to one exchange on one thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gantry::service {

// Bodies longer than this give no form fields.
inline constexpr size_t kMaxFormBody = 10 * 1024 * 1024;

// One HTTP request as the handlers see it.
struct Request {
  std::string method;        // as received, e.g. "POST"
  std::string target;        // the request target exactly as received
  std::string content_type;  // the Content-Type field, empty when absent
  std::string body;          // empty when body_too_large
  bool body_too_large = false;
  std::string remote;        // client address, for diagnostics

  // The posted form: for POST, PUT and PATCH with a URL-encoded body of at
  // most kMaxFormBody bytes, the value of the first occurrence of `name`;
  // the empty text otherwise and for a missing field. Parsed on first use.
  const std::string& FormValue(const std::string& name) const;

 private:
  mutable std::optional<std::map<std::string, std::string>> form_;
};

// The answer body of one exchange; status and content type are fixed by the
// server (200, "text/plain; charset=utf-8").
class ResponseWriter {
 public:
  void Write(std::string_view text) { body_.append(text); }
  const std::string& Body() const { return body_; }

 private:
  std::string body_;
};

using HandlerFunc = std::function<void(ResponseWriter&, const Request&)>;

// Fields of a URL-encoded form `body` ("+" for space, percent escapes); the
// first occurrence of a name counts. Pairs with a bad escape or a ";" in
// them are passed over.
std::map<std::string, std::string> ParseUrlEncoded(std::string_view body);

// Percent-decodes `text` ("+" stays "+"); nullopt for a bad escape.
std::optional<std::string> PercentDecode(std::string_view text);

// The lexically clean form of the absolute path `path`: no empty, "." or ".."
// segments; a trailing "/" is kept. "" gives "/".
std::string CleanPath(std::string_view path);

class Router {
 public:
  // Registers `handler` under `road`. A road ending in "/" takes every path
  // that begins with it; the longest matching road wins.
  void Handle(const std::string& road, HandlerFunc handler);

  // What to do with a request for `target`: run `handler`, or answer
  // `status` (301 with `location`, or 400 for a target that is no path).
  struct Decision {
    const HandlerFunc* handler = nullptr;
    int status = 0;
    std::string location;
  };
  Decision Route(std::string_view target) const;

 private:
  const HandlerFunc* match(const std::string& path) const;

  std::map<std::string, HandlerFunc> routes_;
};

}  // namespace gantry::service
