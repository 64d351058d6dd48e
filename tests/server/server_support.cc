/*
 * Helpers for the control service suites: they start processes with a filtered environment and
 * per-run log files, find free TCP ports, poll for conditions, and send HTTP requests through the
 * curl binary. SpawnIn starts a background process whose output goes to files. WaitExit, Alive and
 * WaitListening watch that process later through Eventually's polling. Curl runs curl to
 * completion through RunProgram and parses its -i output into an HttpResult. ServiceTest ties
 * these together: it owns a scratch tree and a port, and StartSrv spawns the service there. Its
 * destructor stops that service, the process named in the PID file if it runs the scratch binary,
 * and every PID given to Reap.
 */
#include "tests/server/server_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace gantry::test {

// Eventually in the header calls this between polls, so it sets the 10 ms polling step.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Binds port 0 on the IPv6 wildcard and lets the kernel choose a port. The socket is closed before
// returning, so nothing holds the port afterwards.
int FreePort() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int zero = 0;
  // With IPV6_V6ONLY off, the wildcard bind also covers IPv4, so the kernel refuses a port that is
  // taken only on 0.0.0.0.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t len = sizeof a;
  // getsockname overwrites a with the chosen port. len starts at the full struct size, as
  // getsockname requires.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  // sin6_port is in network byte order, hence ntohs.
  return ntohs(a.sin6_port);
}

// The child gets the test's own environment without the key variables, then the entries of env. A
// child therefore sees a key only when the caller passes one, as StartSrv does by default.
pid_t SpawnIn(const std::string& dir, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& log_name) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("GANTRY_ACCESS_KEY=") || v.starts_with("GANTRY_ACCESS_KEY_FILE=")) continue;
    envs.emplace_back(v);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  // cenv and cargv point into envs and argv, so those must stay alive until posix_spawn returns.
  // The trailing nullptr ends each array.
  std::vector<char*> cenv, cargv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  // Each spawn truncates its log files, so reusing a log_name overwrites an earlier run's output.
  std::string out = dir + "/" + log_name + ".out", err = dir + "/" + log_name + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so the three opens happen before the chdir, and the child then
  // starts in dir with stdin on /dev/null.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  // argv[0] is used as a path and is not looked up in PATH. posix_spawn returns its error number
  // instead of setting errno, hence strerror(rc).
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// waitpid with WNOHANG returns 0 while the child runs, its PID once it has exited, or -1 on error,
// and Eventually stops at the first nonzero result. Example: a child killed by SIGTERM (15) gives
// 128 + 15 = 143.
int WaitExit(pid_t pid, int timeout_ms) {
  int status = 0;
  pid_t got = 0;
  Eventually([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; }, timeout_ms);
  if (got != pid) return -1;  // still running, or no child of ours (any more)
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The state letter follows the last ')' and one space. Searching from the right copes with a
// command name that contains ')'. A missing process reads as an empty string and so counts as not
// alive.
bool Alive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Tries IPv4 loopback only, with a blocking connect. The caller must close the returned
// descriptor.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each probe opens a connection and closes it at once, so the server sees one short-lived client
// per poll until a probe succeeds.
bool WaitListening(int port, int timeout_ms) {
  return Eventually(
      [&] {
        int fd = ConnectTo(port);
        if (fd < 0) return false;
        close(fd);
        return true;
      },
      timeout_ms);
}

// -i puts the response headers on standard output ahead of the body, and --path-as-is keeps dot
// segments in path. curl's own 30 s limit sits inside RunProgram's 60 s one.
HttpResult Curl(const std::string& dir, int port, const std::string& path,
                const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-S", "-i", "--path-as-is", "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The URL goes last so that every entry of args is read as an option.
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  RunResult r = RunProgram(dir, argv, "", 60000);
  HttpResult h;
  h.curl_status = r.status;
  h.err = r.err;
  std::string rest = r.out;
  // Skip interim answers ("100 Continue") to the final one.
  for (;;) {
    // Each pass takes one header block, which ends at a blank line. Output without a blank line,
    // or not starting with "HTTP/", ends the loop, and what is left becomes the body.
    auto end = rest.find("\r\n\r\n");
    if (end == std::string::npos || rest.compare(0, 5, "HTTP/") != 0) break;
    std::string head = rest.substr(0, end);
    rest = rest.substr(end + 4);
    auto lines = Lines(head);
    auto space = lines[0].find(' ');
    // The status is the three characters after the first space. For example, "HTTP/1.1 100
    // Continue" gives 100, so the loop goes on to the next block.
    h.status = std::stoi(lines[0].substr(space + 1, 3));
    // Headers are cleared for each block so that only the final answer's headers remain. A
    // repeated header name keeps its last value.
    h.headers.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string line = lines[i];
      // Lines splits on '\n' only, so the '\r' of each header line is removed here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      h.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    if (h.status != 100) break;
  }
  h.body = rest;
  return h;
}

// Two -d options make curl send a POST whose form body joins them with '&'.
HttpResult PostForm(const std::string& dir, int port, const std::string& path) {
  return Curl(dir, port, path, {"-d", "version=1", "-d", "key=" + kKey});
}

// Keeps a line only if it starts with prefix and is long enough to hold the 20-character stamp.
// Other lines are skipped without notice.
std::vector<std::string> LogMessages(const std::string& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : Lines(log)) {
    // prefix, "YYYY/MM/DD HH:MM:SS ", message
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() >= prefix.size() + 20)
      out.push_back(line.substr(prefix.size() + 20));
  }
  return out;
}

// port_ is chosen before anything runs, and the gantry link in the tree is what StartSrv runs
// through Gantry().
ServiceTest::ServiceTest() : port_(FreePort()) {
  InstallStandInNginx(dir_ / "nginx");
  std::filesystem::create_symlink(ScratchGantry(), dir_ / "gantry");
}

ServiceTest::~ServiceTest() {
  // waitpid with WNOHANG returns 0 only while srv_ is a running child of ours, so a reaped or
  // never-started service is left alone. SIGTERM gets 5 s before SIGKILL.
  if (srv_ > 0 && waitpid(srv_, nullptr, WNOHANG) == 0) {  // still running
    kill(srv_, SIGTERM);
    if (WaitExit(srv_, 5000) < 0) {
      kill(srv_, SIGKILL);
      WaitExit(srv_, 5000);
    }
  }
  // A service that "server" started is no child of ours; its PID is in the file.
  std::string pid = ReadFile(PidPath());
  // The PID is used only if it is all digits and /proc/<pid>/exe resolves to the scratch binary,
  // so a stale PID that now belongs to another program is spared.
  if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
    if (!ec && exe == std::filesystem::canonical(ScratchGantry())) kill(std::stoi(pid), SIGKILL);
  }
  // Each remembered PID gets SIGKILL and one nonblocking wait.
  for (pid_t p : others_) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, WNOHANG);
  }
}

// srv_ is overwritten, so StopSrv and the destructor reach only the service started last. A failed
// listen check logs srv.err but still returns the PID.
pid_t ServiceTest::StartSrv(const std::vector<std::string>& operands, bool wait,
                            const std::vector<std::string>& env) {
  std::vector<std::string> argv{Gantry(), "srv"};
  argv.insert(argv.end(), operands.begin(), operands.end());
  srv_ = SpawnIn(dir_.path(), argv, env, "srv");
  if (wait) {
    EXPECT_TRUE(WaitListening(port_, 20000)) << ReadFile(dir_ / "srv.err");
  }
  return srv_;
}

// Returns the exit status, 128 + signal, or -1 if the service is still running after 20 s.
int ServiceTest::StopSrv(int sig) {
  kill(srv_, sig);
  return WaitExit(srv_, 20000);
}

}  // namespace gantry::test
