/*
 * Gantry's file helpers: crash-safe whole-file replacement and whole-file reads. ReplaceFile
 * follows a link to an existing file, writes `data` through WriteAll into a uniquely named hidden
 * temporary file beside the target, copies the old mode, syncs and closes it, renames it over the
 * target, and then syncs the directory. ReadWholeFile reads until end of file. Failures are
 * reported through ErrnoError as "what path: reason".
 */
#include "gantry/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace gantry::common {

// For example, ("open", "/x", ENOENT) gives "open /x: " followed by strerror's text for ENOENT.
Error ErrnoError(const std::string& what, const std::string& path, int err) {
  return Error{what + " " + path + ": " + std::strerror(err)};
}

namespace {

// "a" gives ".", "/a" gives "/", "x/y/z" gives "x/y".
std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden name beside `path` that no other writer (thread or process) uses
// at the same moment; hidden so that a configuration glob over the directory
// never picks up a half-written file.
std::string TempName(const std::string& path) {
  // The atomic counter separates threads of one process, the pid separates processes, and the
  // random part separates processes that reuse a pid.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = path.rfind('/');
  // `dir` keeps its slash, so the temporary file lands in the target's directory and the final
  // rename stays within one filesystem.
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".tmp." + std::to_string(getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." + std::to_string(rng() % 1000000);
}

}  // namespace

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also ends the loop with false, so it cannot spin forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Error ReplaceFile(const std::string& path, const std::string& data) {
  struct stat old {};
  // stat follows links, so a link to an existing file counts as existing and `old` holds the mode
  // of the file it names.
  bool existed = stat(path.c_str(), &old) == 0;
  // A symbolic link is followed: the file it names is the one replaced.
  std::string target = path;
  if (existed) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) target = resolved;
  }

  std::string tmp = TempName(target);
  // O_EXCL never reuses an existing name. A new file gets 0666 less the umask.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ErrnoError("open", tmp, errno);
  // Used only while fd is still open: it closes fd, removes the temporary file, and reports the
  // error against tmp.
  auto fail = [&](const char* what, int err) {
    close(fd);
    unlink(tmp.c_str());
    return ErrnoError(what, tmp, err);
  };
  // & 07777 keeps only the permission, set-id and sticky bits.
  if (existed && fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod", errno);
  if (!WriteAll(fd, data)) return fail("write", errno);
  // Syncing before the rename puts the data on disk before the name points at it.
  if (fsync(fd) != 0) return fail("fsync", errno);
  // fd is already released here, so only the unlink is left to do.
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return ErrnoError("close", tmp, err);
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return ErrnoError("rename", target, err);
  }
  // Syncing the directory makes the rename itself durable. A failure is ignored because the
  // content is already in place.
  int dir = open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // best effort: the rename itself has succeeded
    close(dir);
  }
  return {};
}

// `out` is cleared only after the open succeeds, so on kMissing or an open failure it is
// untouched; after a read failure it holds the bytes read so far. `err` is written only on
// kFailed.
ReadResult ReadWholeFile(const std::string& path, std::string* out, Error* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    *err = ErrnoError("open", path, errno);
    return ReadResult::kFailed;
  }
  out->clear();
  struct stat st {};
  // Only a regular file's size is trusted as a capacity hint.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = ErrnoError("read", path, errno);
      close(fd);
      return ReadResult::kFailed;
    }
    // A read of 0 means end of file.
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ReadResult::kOk;
}

}  // namespace gantry::common
