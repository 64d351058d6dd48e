/*
 * Basic test support. ScratchDir makes a unique temporary directory and removes it with everything
 * in it. RunProgram runs a program to completion while collecting both of its output streams. The
 * file and text helpers wrap the standard library. InstallStandInNginx writes a shell script that
 * records each call in files under its root, and tests read those back with ReadFile and Lines.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace gantry::test {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in place, so tmpl must be a writable buffer. An empty TMPDIR counts
// as unset.
ScratchDir::ScratchDir() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/gantry-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Owner rwx is added to the root and to every directory met in the walk, so that remove_all can
// also delete trees the tests made unreadable. Filesystem errors go into ec and are not thrown.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

RunResult RunProgram(const std::string& dir, const std::vector<std::string>& argv,
              const std::string& input, int timeout_ms) {
  // All pipes are close-on-exec. adddup2 copies them onto descriptors 0 to 2 in the child, and
  // those copies lose the flag, so the child keeps only its three standard streams.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends at once. If it kept a writer open, reading out[0] or err[0]
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // With SIGPIPE ignored process-wide, a child that exits without reading its input makes write
  // fail instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  (void)!write(in[1], input.data(), input.size());
  // Closing the write end gives the child end of file on standard input.
  close(in[1]);

  RunResult result;
  // One deadline covers the whole read loop. When it passes, the child gets SIGKILL and the
  // waitpid below collects it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // An interrupted poll simply goes round again. Any other poll error ends the loop with
    // whatever has been read so far.
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error events are read too, so a closed pipe gives a zero-byte read and that
      // entry is dropped. poll skips entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // Waits with no time limit and retries on EINTR. For example, a child killed by SIGKILL (9)
  // after a timeout gives status 137.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A missing or unreadable file gives an empty string instead of an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent directories are created first. The inner block closes the stream before the permissions
// are set. mode replaces the permissions outright, whatever the umask.
void WriteFile(const std::string& path, const std::string& data, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// symlink_status does not follow links, so a dangling symlink still counts as existing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A trailing newline adds no empty last element, but blank lines in between stay as empty strings.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ScratchGantry() { return GANTRY_SCRATCH_BINARY; }

// root is placed inside single quotes in the script, so it must not contain a quote. Without
// arguments, kind is "start" and "-" is recorded. Otherwise kind is the second argument, for
// example reload in "-s reload".
void InstallStandInNginx(const std::string& root) {
  WriteFile(root + "/sbin/nginx",
            "#!/bin/sh\n"
            "root='" + root + "'\n"
            "if [ $# -eq 0 ]; then kind=start; echo - >> \"$root/runs\"; "
            "else kind=$2; echo \"$*\" >> \"$root/runs\"; fi\n"
            "ls -l /proc/$$/fd > \"$root/fds.$kind\" 2>&1\n"
            "echo 'nginx: noise on stdout'\n"
            "echo 'nginx: [emerg] noise on stderr' >&2\n"
            "status=0\n"
            "[ -f \"$root/exit-status\" ] && status=$(cat \"$root/exit-status\")\n"
            "[ -f \"$root/exit-status.$kind\" ] && status=$(cat \"$root/exit-status.$kind\")\n"
            "[ \"$status\" = 0 ] || exit $status\n"
            "if [ $kind = start ]; then mkdir -p \"$root/logs\" && echo $$ > \"$root/logs/nginx.pid\"; fi\n"
            "if [ $kind = stop ]; then rm -f \"$root/logs/nginx.pid\"; fi\n"
            "exit 0\n",
            0755);
}

}  // namespace gantry::test
