/*
 * Implements the control requests. Each handler first checks the posted form's version and access
 * key. It then takes the host type and host list from the request target, calls the host-list or
 * nginx operations, and writes "OK", "INVALID", "HELLO" or a list as the answer body.
 * ReadAccessKey reads the key from the environment or a key file. SetAccessKey stores it once in a
 * file-level string, which verify compares with, scanning every byte of the given key. Add and
 * remove share changeHosts, and refresh, start and stop share driveNginx.
 */
#include "gantry/service/serviceanalysis.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "gantry/common/atomic_file.h"
#include "gantry/logic/upstremctrl.h"
#include "gantry/service/servicehelper.h"

namespace gantry::service {

namespace {

constexpr char kKeyVariable[] = "GANTRY_ACCESS_KEY";
constexpr char kKeyFileVariable[] = "GANTRY_ACCESS_KEY_FILE";

// The access key in use; written by SetAccessKey before serving starts.
std::string SERVER_ACCESS_KEY;

// Equality whose time depends only on the length of `given`.
bool SameKey(std::string_view given, std::string_view key) {
  // An empty key never matches, and this early return also keeps i % key.size() from dividing by
  // zero.
  if (key.empty()) return false;
  // A length mismatch starts diff at 1, yet the loop still runs over all of given: "abc" against
  // "ab" reads the key bytes a, b, a and fails.
  unsigned diff = given.size() == key.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(key[i % key.size()]);
  }
  return diff == 0;
}

using HostOperation = bool (*)(const std::string&, const std::vector<std::string>&);

// Add and remove differ only in the route, the operation and the word of
// the confirmation line.
void changeHosts(ResponseWriter& w, const Request& r, std::string_view road, HostOperation op,
                 std::string_view done) {
  if (!verify(w, r)) {
    w.Write("INVALID");
    return;
  }
  // The bare route path, e.g. "/add/" itself, only greets and answers "HELLO".
  if (r.target == road) {
    helloHandler(w, r);
    return;
  }
  std::string fullItems = r.target.size() > road.size() ? r.target.substr(road.size()) : "";
  size_t slash = fullItems.find('/');
  if (slash == std::string::npos) {
    // A host type without a host list: nothing to change.
    w.Write("INVALID");
    return;
  }
  std::string typeItem = fullItems.substr(0, slash);
  std::string hostItems = fullItems.substr(slash + 1);
  if (op(typeItem, SplitHosts(hostItems))) {
    w.Write(std::string(done) + "[" + typeItem + "]:" + hostItems + "\n");
  }
  w.Write("OK");
}

// Refresh, start and stop: the bare route path runs `op`, anything else is
// refused without touching nginx.
void driveNginx(ResponseWriter& w, const Request& r, std::string_view road, bool (*op)()) {
  // Any target other than the bare road, such as "/start/x", is refused before the operation runs.
  if (!verify(w, r) || r.target != road) {
    w.Write("INVALID");
    return;
  }
  w.Write(op() ? "OK" : "INVALID");
}

}  // namespace

common::Error ReadAccessKey(std::string* key) {
  const char* value = std::getenv(kKeyVariable);
  // A set but empty variable counts as absent and falls through to the file variable.
  if (value && *value) {
    *key = value;
    return {};
  }
  const char* file = std::getenv(kKeyFileVariable);
  if (!file || !*file) {
    return common::Error{std::string("no access key for the control service: set ") +
                         kKeyVariable + ", or " + kKeyFileVariable +
                         " to a file whose first line is the key"};
  }
  std::string data;
  common::Error err;
  // A missing file gets its own message; other read failures carry the text that ReadWholeFile put
  // in err.
  switch (common::ReadWholeFile(file, &data, &err)) {
    case common::ReadResult::kOk:
      break;
    case common::ReadResult::kMissing:
      return common::Error{std::string("cannot read the access key: ") + file +
                           ": No such file or directory"};
    case common::ReadResult::kFailed:
      return common::Error{"cannot read the access key: " + err.text};
  }
  // Only the first line counts, and a CRLF line end is stripped, so "key\r\nrest" yields "key".
  std::string line = data.substr(0, data.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    return common::Error{std::string("no access key for the control service: the first line of ") +
                         file + " is empty"};
  }
  *key = line;
  return {};
}

void ForgetAccessKeyEnvironment() {
  unsetenv(kKeyVariable);
  unsetenv(kKeyFileVariable);
}

void SetAccessKey(std::string key) { SERVER_ACCESS_KEY = std::move(key); }

bool verify(ResponseWriter&, const Request& r) {
  // Both fields come from the posted form, not the query. A missing version reads as the empty
  // text and fails here, before the key is compared.
  if (r.FormValue("version") != "1") return false;
  return SameKey(r.FormValue("key"), SERVER_ACCESS_KEY);
}

void helloHandler(ResponseWriter& w, const Request&) { w.Write("HELLO"); }

void addHandler(ResponseWriter& w, const Request& r) {
  changeHosts(w, r, "/add/", logic::Add, "ADDED");
}

void removeHandler(ResponseWriter& w, const Request& r) {
  changeHosts(w, r, "/remove/", logic::Remove, "REMOVED");
}

void refreshHandler(ResponseWriter& w, const Request& r) {
  driveNginx(w, r, "/refresh/", logic::Refresh);
}

void startHandler(ResponseWriter& w, const Request& r) { driveNginx(w, r, "/start/", logic::Start); }

void stopHandler(ResponseWriter& w, const Request& r) { driveNginx(w, r, "/stop/", logic::Stop); }

void listHandler(ResponseWriter& w, const Request& r) {
  if (!verify(w, r)) {
    w.Write("INVALID");
    return;
  }
  constexpr std::string_view road = "/list/";
  if (r.target == road) {
    helloHandler(w, r);
    return;
  }
  std::string fullItems = r.target.size() > road.size() ? r.target.substr(road.size()) : "";
  // The type is the segment after "/list/": "/list/web/extra" lists "web".
  std::string typeItem = fullItems.substr(0, fullItems.find('/'));
  std::string _list = logic::GetList(typeItem);
  // An empty list, such as that of an unknown type, answers "INVALID".
  w.Write(_list.empty() ? "INVALID" : _list);
}

}  // namespace gantry::service
