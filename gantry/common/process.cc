/*
 * Starts child processes with posix_spawn, using a set-up that SpawnSetup builds anew for each
 * call. Standard input, output and error go to /dev/null, every descriptor from 3 up is closed,
 * the signal mask is empty and six signals get their default actions. RunAndWait runs a path
 * without search and turns the child's wait status into an Error. SpawnDetached starts argv and
 * returns at once with the PID. No state is shared between calls.
 */
#include "gantry/common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace gantry::common {

namespace {

// posix_spawn's attributes and file actions for a quiet, clean child.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                       fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // Everything of ours is close-on-exec already; this also covers
    // descriptors that a library opened without it.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // exec keeps the caller's signal mask and any ignored dispositions, so these are reset for the
    // child here.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD})
      sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // Without these flags posix_spawn applies neither the mask nor the default set.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the errno of the failed start.
  int Spawn(const std::string& file, const std::vector<std::string>& argv, bool search,
            pid_t* pid) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn needs a null-terminated array, and the pointers stay valid because `argv`
    // outlives the call.
    cargv.push_back(nullptr);
    // Both calls return an error number instead of setting errno, and Spawn passes it on
    // unchanged.
    return search ? posix_spawnp(pid, file.c_str(), &actions_, &attr_, cargv.data(), environ)
                  : posix_spawn(pid, file.c_str(), &actions_, &attr_, cargv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Error RunAndWait(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnSetup setup;
  pid_t pid = 0;
  if (int err = setup.Spawn(path, argv, false, &pid)) return ErrnoError("start", path, err);
  int status = 0;
  // Retried on EINTR, so a signal that arrives while waiting does not lose the child's status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrnoError("wait for", path, errno);
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    // For example, nginx exiting with 1 gives "exit status 1".
    return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    return Error{"signal: " + std::string(sigdescr_np(WTERMSIG(status)))};
  }
  return Error{"unknown wait status " + std::to_string(status)};
}

Error SpawnDetached(const std::vector<std::string>& argv, int* pid) {
  if (argv.empty()) return Error{"start: no program given"};
  SpawnSetup setup;
  pid_t child = 0;
  // "nginx" is searched along PATH, while "./nginx" is taken as given.
  bool search = argv[0].find('/') == std::string::npos;
  if (int err = setup.Spawn(argv[0], argv, search, &child)) return ErrnoError("start", argv[0], err);
  if (pid) *pid = child;
  return {};
}

}  // namespace gantry::common
