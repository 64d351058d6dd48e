/*
 * Runs host list changes and nginx commands. Each public call first replaces the module-wide
 * logger through initLog, and helpers reach it through currentLog. Add and Remove go through ctrl,
 * which checks the host type, takes ChangeLock and runs runChange for one type or for each type
 * behind "all". Refresh, Start and Stop go through runNginx with their own messages under the same
 * lock. An exception inside the lock becomes a logged "Panic!" line and false, while GetList reads
 * without the lock and lets Load's exception through.
 */
#include "gantry/logic/upstremctrl.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <mutex>

#include "gantry/common/file_lock.h"
#include "gantry/common/log.h"
#include "gantry/common/process.h"
#include "gantry/constant/constant.h"
#include "gantry/logic/upstream.h"

namespace gantry::logic {

namespace c = gantry::constant;
using common::Error;
using common::ServiceLogPtr;

namespace {

// The module's log handle, replaced at the start of every public operation.
std::mutex logger_mu;
ServiceLogPtr logger;  // guarded by logger_mu

ServiceLogPtr initLog() {
  // The file is opened outside logger_mu and only the swap is guarded. A handle already taken by
  // another call keeps working through its shared pointer.
  auto log = common::LogFactory("service.log", "[Nginx configure]");
  std::lock_guard lock(logger_mu);
  logger = log;
  return log;
}

ServiceLogPtr currentLog() {
  std::lock_guard lock(logger_mu);
  // Returns a copy, so the caller keeps the record even if another call replaces it.
  return logger;
}

std::string Join(const std::vector<std::string>& s, char sep) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += sep;
    out += s[i];
  }
  return out;
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Holds the lock of all fragment changes and nginx runs; throws when the
// lock file cannot be opened or locked.
class ChangeLock {
 public:
  ChangeLock() : lock_(c::LockPath()) {
    // The throw happens inside the try of ctrl or runNginx, so a lock failure ends as the Panic
    // line and false.
    if (lock_.error()) throw FileError(lock_.error().text);
  }

 private:
  common::FileLock lock_;
};

using RunFn = bool (*)(const std::string&, const std::vector<std::string>&);

bool runChange(const std::string& t, const std::vector<std::string>& s, bool add) {
  auto log = currentLog();
  Upstream u = MakeUpstream(t);
  const std::string path = c::FragmentPath(t);
  // A missing fragment leaves the list empty, and Commit then creates the file. A read failure
  // throws out to ctrl.
  u.Load(path);
  log->Println("Processing ", c::NGINX_SERVER_UPSTREAM_PATH, ".", t, " ...");
  if (add) {
    u.Add(s);
  } else {
    u.Rm(s);
  }
  // The hosts are logged as given, not in normal form.
  const std::string hosts = Join(s, ';');
  if (Error err = u.Commit(path)) {
    log->Println(add ? "Failed to add host [" : "Failed to remove host [", t, "]", hosts, ",",
                 err.text);
    return false;
  }
  log->Println(add ? "ADDED" : "REMOVED", "[", t, "]", hosts);
  log->Println("LIST", "[", t, "] ", u.Show());
  return true;
}

bool runAdd(const std::string& t, const std::vector<std::string>& s) { return runChange(t, s, true); }
bool runRemove(const std::string& t, const std::vector<std::string>& s) {
  return runChange(t, s, false);
}

bool ctrl(const std::string& t, const std::vector<std::string>& s, RunFn f) {
  auto log = initLog();
  const auto& types = c::NGINX_SERVER_UPSTREAM_LIST;
  bool valid = false;
  for (const auto& name : types) valid = valid || name == t;
  if (!valid) {
    log->Println("The host type[", t, "] not found");
    return false;
  }
  try {
    ChangeLock lock;
    // For "all", each type after the first entry is written in turn under the one lock. A failure
    // stops the loop, and the types already written stay changed.
    if (t != types.front()) return f(t, s);
    for (size_t i = 1; i < types.size(); ++i) {
      if (!f(types[i], s)) return false;
    }
    return true;
  } catch (...) {
    log->Println("Panic! Failed to add hosts, ", ExceptionText(std::current_exception()));
    return false;
  }
}

// nginx counts as running unless its PID file is known not to exist.
bool checkStatus() {
  struct stat st {};
  // Any stat failure other than ENOENT, such as a permission error, also counts as running.
  if (stat(c::NginxPidPath().c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

Error runStop() {
  if (!checkStatus()) return {};
  return common::RunAndWait(c::NGINX_SERVER_EXEC_PATH, c::NGINX_STOP);
}

Error runStart() {
  (void)runStop();
  return common::RunAndWait(c::NGINX_SERVER_EXEC_PATH, {});
}

Error runReload() {
  if (checkStatus()) return common::RunAndWait(c::NGINX_SERVER_EXEC_PATH, c::NGINX_RELOAD);
  return runStart();
}

struct NginxOp {
  Error (*run)();
  const char* failure;
  const char* success;
  const char* panic;
};

bool runNginx(const NginxOp& op) {
  auto log = initLog();
  try {
    ChangeLock lock;
    if (Error err = op.run()) {
      log->Println(op.failure, err.text);
      return false;
    }
    log->Println(op.success);
    return true;
  } catch (...) {
    log->Println(op.panic, ExceptionText(std::current_exception()));
    return false;
  }
}

}  // namespace

bool Add(const std::string& t, const std::vector<std::string>& s) { return ctrl(t, s, runAdd); }

bool Remove(const std::string& t, const std::vector<std::string>& s) {
  return ctrl(t, s, runRemove);
}

std::string GetList(const std::string& t) {
  auto log = initLog();
  const std::string where = c::NGINX_SERVER_UPSTREAM_PATH;
  // Only types in UPSTREAM_CONFIG_FILE_HEAD2 are listed, so "all" reports "not found" and returns
  // an empty result.
  if (!c::UPSTREAM_CONFIG_FILE_HEAD2.contains(t)) {
    log->Println("Processing ", where, ".", t, " ...");
    log->Println(where, ".", t, " not found");
    return "";
  }
  Upstream u = MakeUpstream(t);
  u.Load(c::FragmentPath(t));
  log->Println("Processing ", where, ".", t, " ...");
  if (!u.Exist()) {
    log->Println(where, ".", t, " not found");
    return "";
  }
  std::string list = u.Show();
  log->Println("LIST", "[", t, "] ", list);
  return list;
}

bool Refresh() {
  return runNginx({runReload, "Failed to refresh list, ", "List refreshed",
                   "Panic! Failed to refresh, "});
}

bool Start() {
  return runNginx({runStart, "Failed to start service, ", "Service started", "Panic! Failed to start, "});
}

bool Stop() {
  return runNginx({runStop, "Failed to stop service, ", "Service stopped", "Panic! Failed to stop, "});
}

}  // namespace gantry::logic
