/*
 * Keeps the PID file of the background control service and judges from it whether one runs. A file
 * names a running service only when its whole content is a decimal number of another live process
 * that runs the same program file as this process, with "srv" as its first argument; otherwise it
 * is absent or stale. Start spawns a detached copy unless one runs, Stop kills the named process
 * and removes the file, and Service runs its function while a PidWatch keeps the file. Every path
 * comes from getPidPath, so it depends on Args[0] and the working directory.
 */
#include "gantry/service/daemon.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "gantry/common/atomic_file.h"
#include "gantry/common/process.h"
#include "gantry/service/pidwatch.h"

namespace gantry::service {

namespace {

// Tries for kill failures other than ESRCH, 10 ms apart.
constexpr int kKillAttempts = 3;

// The whole of `text` as a decimal integer with an optional sign.
bool parsePid(const std::string& text, long long* out) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // An empty text or a lone sign fails. The 18-digit cap keeps stoll in range. A trailing newline,
  // as in "123\n", fails the digit test, so such a file counts as absent.
  if (i == text.size() || text.size() - i > 18) return false;
  if (text.find_first_not_of("0123456789", i) != std::string::npos) return false;
  *out = std::stoll(text);
  return true;
}

// The program file of process `pid` ("self" for ours), as the kernel names
// it; a program file replaced since the process started keeps its old path.
std::string programOf(const std::string& pid) {
  char buf[PATH_MAX];
  // readlink does not add a terminating NUL; `n` is used as the length instead.
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // The kernel appends " (deleted)" once the program file was replaced; stripping it keeps a
  // running old copy matching the new file's path.
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// True when `pid` is another live process of this program running "srv".
bool isControlService(long long pid) {
  // The PID must fit pid_t; a file naming this very process counts as stale.
  if (pid <= 0 || pid > INT_MAX || pid == getpid()) return false;
  std::string id = std::to_string(pid);
  std::string mine = programOf("self");
  if (mine.empty() || programOf(id) != mine) return false;
  std::string cmdline;
  common::Error err;
  if (common::ReadWholeFile("/proc/" + id + "/cmdline", &cmdline, &err) != common::ReadResult::kOk)
    return false;
  size_t first = cmdline.find('\0');
  // cmdline holds NUL-separated arguments. Comparing the four bytes "srv\0" after the first NUL
  // requires an argument that is exactly "srv", so "srvx" fails.
  return first != std::string::npos && cmdline.compare(first + 1, 4, std::string("srv\0", 4)) == 0;
}

enum class PidState { kNone, kRunning, kStale };

PidState inspect(const std::string& path, long long* pid) {
  std::string content;
  common::Error err;
  if (common::ReadWholeFile(path, &content, &err) != common::ReadResult::kOk) return PidState::kNone;
  if (!parsePid(content, pid)) return PidState::kNone;
  return isControlService(*pid) ? PidState::kRunning : PidState::kStale;
}

}  // namespace

Daemon::Daemon(std::string pid_file, std::vector<std::string> args)
    : PidFile(std::move(pid_file)), Args(std::move(args)) {}

Daemon::~Daemon() = default;

std::string Daemon::getPidPath() {
  namespace fs = std::filesystem;
  if (PidFile.empty()) PidFile = "daemon.pid";
  std::string arg0 = Args.empty() ? "" : Args[0];
  auto slash = arg0.rfind('/');
  // "./bin/gantry" gives "./bin", "gantry" gives ".", and "/gantry" gives "/".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : arg0.substr(0, slash);
  std::error_code ec;
  if (dir[0] != '/') {
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read, the PID file name is used bare, relative to
    // whatever directory is current when it is opened.
    dir = ec ? "" : (cwd / dir).string();
  }
  std::string joined = dir.empty() ? PidFile : dir + "/" + PidFile;
  // Normalised on the text only, so "/opt/./bin/nd.pid" becomes "/opt/bin/nd.pid" and symlinks are
  // not resolved.
  return fs::path(joined).lexically_normal().string();
}

common::Error Daemon::checkExist(pid_t* pid) {
  long long found = 0;
  // A stale file also maps to "Not Exist".
  if (inspect(getPidPath(), &found) != PidState::kRunning) return common::Error{"Not Exist"};
  *pid = static_cast<pid_t>(found);
  return {};
}

void Daemon::updatePid() {
  std::string path = getPidPath();
  // Removing the old file makes the watch task see it missing and write this process's PID.
  unlink(path.c_str());
  watch_ = std::make_unique<PidWatch>(path);
}

void Daemon::Start(const std::vector<std::string>& args) {
  pid_t pid = 0;
  // An Error converts to true when set, so a successful check (a service runs) returns without
  // spawning.
  if (!checkExist(&pid)) return;
  std::vector<std::string> argv{Args.empty() ? "" : Args[0]};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)common::SpawnDetached(argv);
}

void Daemon::Stop() {
  std::string path = getPidPath();
  long long pid = 0;
  switch (inspect(path, &pid)) {
    case PidState::kNone:
      return;
    case PidState::kStale:
      unlink(path.c_str());
      std::fprintf(stderr, "gantry: removed the stale PID file %s (process %lld is no running control service)\n",
                   path.c_str(), pid);
      return;
    case PidState::kRunning:
      break;
  }
  int err = 0;
  for (int attempt = 0; attempt < kKillAttempts; ++attempt) {
    // SIGKILL cannot be caught, so the service cannot remove its own file; that is done here.
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
      err = 0;
      break;
    }
    err = errno;
    // ESRCH means the process is gone, which counts as success below.
    if (err == ESRCH) break;  // it ended meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On any other failure, the PID file is left in place.
  if (err != 0 && err != ESRCH) {
    std::fprintf(stderr, "gantry: cannot stop the control service (process %lld): %s\n", pid,
                 std::strerror(err));
    return;
  }
  unlink(path.c_str());
}

void Daemon::Service(ServiceFunction& fn) {
  pid_t pid = 0;
  if (!checkExist(&pid)) {
    // _exit does not flush stdio buffers, so they are flushed first.
    std::fflush(nullptr);
    _exit(2);
  }
  updatePid();
  fn.ServiceRun(Args);
  // Ended before the unlink, so the watch task cannot write the file again.
  watch_.reset();  // the task has ended: nothing writes the file after this
  unlink(getPidPath().c_str());
}

}  // namespace gantry::service
