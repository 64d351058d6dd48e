#include "gantry/service/pidwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "gantry/common/atomic_file.h"

namespace gantry::service {

namespace {

constexpr int kFallbackPollMs = 1000;

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

PidWatch::PidWatch(std::string path)
    : path_(std::move(path)), dir_(dirOf(path_)), pid_(std::to_string(getpid())) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  ensure();  // the file is there when the constructor returns, if it can be
  thread_ = std::thread([this] { loop(); });
}

PidWatch::~PidWatch() {
  uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!write(stop_fd_, &one, sizeof one);
  thread_.join();
  if (stop_fd_ >= 0) close(stop_fd_);
}

// Writes the PID file when it is missing. The content goes to a temporary
// file first and is linked into place, so that a reader never sees a part,
// and a file that appeared meanwhile is kept.
void PidWatch::ensure() {
  int probe = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return;
  }
  if (errno != ENOENT) return;
  std::string tmp = dir_ + "/." + path_.substr(path_.rfind('/') + 1) + "." + pid_ + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;  // tried again on the next pass
  bool ok = common::WriteAll(fd, pid_);
  ok = close(fd) == 0 && ok;
  if (ok && link(tmp.c_str(), path_.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: create the file in place.
    int direct = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (direct >= 0) {
      common::WriteAll(direct, pid_);
      close(direct);
    }
  }
  unlink(tmp.c_str());
}

void PidWatch::loop() {
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  int wd = -1;
  for (;;) {
    if (in >= 0 && wd < 0) {
      wd = inotify_add_watch(in, dir_.c_str(),
                             IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    ensure();
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {in, POLLIN, 0}};
    int n = poll(fds, wd >= 0 ? 2 : 1, kFallbackPollMs);
    if (n > 0 && fds[0].revents) break;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buf[4096];
      ssize_t len;
      while ((len = read(in, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < len;) {
          auto* ev = reinterpret_cast<inotify_event*>(buf + off);
          // The directory went away or moved: watch the path anew.
          if (ev->wd == wd && (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
            if (!(ev->mask & IN_IGNORED)) inotify_rm_watch(in, wd);
            wd = -1;
          }
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
    }
  }
  if (in >= 0) close(in);
}

}  // namespace gantry::service
