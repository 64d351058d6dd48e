#include "configure/tools/parse/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace configure::tools::parse {

namespace fs = std::filesystem;

namespace {

// The file that `path` finally names, following symbolic links; the result
// need not exist (a dangling link names the file it would create).
Error resolveLinks(const std::string& path, fs::path& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(target, ec);
    if (ec && st.type() != fs::file_type::not_found)
      return Error::System(ec.value(), "stat " + target.string());
    if (st.type() != fs::file_type::symlink) return {};
    if (hops == 40) return Error::System(ELOOP, "resolve " + path);
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return Error::System(ec.value(), "readlink " + target.string());
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

// Creates a new file beside `target` with mode 0666 less the umask.
Error createTemp(const fs::path& target, std::string& tmp, int& fd) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0;; ++attempt) {
    tmp = (dir / ("." + target.filename().string() + ".tmp" + std::to_string(getpid()) + "." +
                  std::to_string(rng() % 1000000000)))
              .string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {};
    if (errno != EEXIST || attempt == 100) return Error::System(errno, "create " + tmp);
  }
}

// Writes, flushes, syncs and closes the temporary file; `fd` is closed in
// every case.
Error fillTemp(int fd, const std::string& tmp,
               const std::function<bool(std::FILE*)>& write) {
  std::FILE* out = ::fdopen(fd, "we");
  if (!out) {
    int err = errno;
    ::close(fd);
    return Error::System(err, "fdopen " + tmp);
  }
  std::setvbuf(out, nullptr, _IOFBF, 4096);
  int err = 0;
  const char* what = "write ";
  if (!write(out) || std::ferror(out)) {
    err = errno ? errno : EIO;
  } else if (std::fflush(out) != 0) {
    err = errno;
  } else if (::fsync(fileno(out)) != 0) {
    err = errno;
    what = "fsync ";
  }
  if (std::fclose(out) != 0 && err == 0) {
    err = errno;
    what = "close ";
  }
  return err ? Error::System(err, what + tmp) : Error{};
}

}  // namespace

Error ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  fs::path target;
  if (Error e = resolveLinks(path, target)) return e;
  std::string tmp;
  int fd = -1;
  if (Error e = createTemp(target, tmp, fd)) return e;

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Owner and group only where the process may set them; mode after them,
    // as a change of owner clears the set-id bits.
    (void)!::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      Error e = Error::System(errno, "chmod " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
  }
  errno = 0;
  if (Error e = fillTemp(fd, tmp, write)) {
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    Error e = Error::System(errno, "rename " + tmp + " to " + target.string());
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

}  // namespace configure::tools::parse
