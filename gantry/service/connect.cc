/*
 * Opens a listening TCP socket and polls it together with an eventfd, handing each accepted
 * connection to StartConnection along with the shared router. HandleInit and HandlerSet fill
 * `_data` and the router before Listen. Stop and Listen meet in ListenState: Stop sets `stopped`
 * and writes to the eventfd once Listen has published it. Listen checks `stopped` before opening
 * the socket and again after publishing the eventfd, so a Stop at any moment ends it. After a
 * Stop, Listen closes both descriptors, stops the open connections and waits for them.
 */
#include "gantry/service/connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gantry/service/connection.h"

namespace gantry::service {

namespace {

// The routes in use; written by HandleInit before Listen, read-only afterwards.
std::shared_ptr<HandleVariable> _data;

// The request router; filled by HandlerSet before Listen, read-only
// afterwards. Never destroyed: connection threads may outlive Listen.
Router& router() {
  static auto* r = new Router;
  return *r;
}

// The meeting point of Stop and Listen.
struct ListenState {
  std::mutex mu;
  bool stopped = false;  // guarded by mu
  int wake_fd = -1;      // guarded by mu; the running Listen's eventfd, or -1
};

ListenState& listenState() {
  // Leaked like the router, so a Stop from another thread while the process ends still finds a
  // live mutex.
  static auto* s = new ListenState;
  return *s;
}

// Opens a listening socket (non-blocking, close-on-exec) on `address`,
// "[host]:port" with an empty host for every local address. Returns -1 and
// sets `err` on failure.
int openListener(const std::string& address, std::string* err) {
  // The last colon is used so that "[::1]:8080" splits into host "[::1]" and port "8080".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    *err = "missing port in address";
    return -1;
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  // The five-digit cap keeps stoi from overflowing; "70000" passes the digit test but fails the
  // 65535 bound.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    *err = "invalid port \"" + port + "\"";
    return -1;
  }
  // The port is converted to network byte order and stored in both address forms, because the
  // family is not known yet.
  uint16_t portnum = htons(static_cast<uint16_t>(std::stoi(port)));

  sockaddr_in6 v6{};
  sockaddr_in v4{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = portnum;
  v4.sin_family = AF_INET;
  v4.sin_port = portnum;
  bool use_v6 = true;
  // An empty host binds the IPv6 wildcard, which IPV6_V6ONLY off below makes serve IPv4 clients as
  // well.
  if (host.empty()) {
    v6.sin6_addr = in6addr_any;
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
             inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1) {
  } else if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    // Only a dotted IPv4 literal gets here. No name lookup is done, so "localhost" is an unknown
    // host, and a bare "::1" fails both parses and is reported as too many colons.
    use_v6 = false;
  } else {
    *err = host.find(':') != std::string::npos ? "too many colons in address"
                                                : "unknown host \"" + host + "\"";
    return -1;
  }

  int fd = socket(use_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The fallback applies only to the wildcard host, when the kernel has no IPv6 support.
  if (fd < 0 && use_v6 && host.empty() && errno == EAFNOSUPPORT) {
    use_v6 = false;  // a host without IPv6: every IPv4 address
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1, zero = 0;
  // Lets a restarted service bind the port while old connections linger in TIME_WAIT; the result
  // is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Clients reached over IPv4 then arrive as v4-mapped IPv6 addresses, which addressText turns
  // back into IPv4 text.
  if (use_v6 && host.empty()) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  int rc = use_v6 ? bind(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6)
                  : bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  if (rc != 0) {
    *err = std::string("bind: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    *err = std::string("listen: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// "a.b.c.d:port" or "[v6]:port"; IPv4 clients of a dual-stack socket
// appear as IPv4.
std::string addressText(const sockaddr_storage& ss) {
  // "?" stays if inet_ntop fails; INET6_ADDRSTRLEN also covers the shorter IPv4 text.
  char buf[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  // In ::ffff:a.b.c.d, the last four bytes (s6_addr[12..15]) are the IPv4 address, so the client
  // shows as "a.b.c.d:port".
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin6_port));
  }
  inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
}

// kDrained: the queue is empty. kBackOff: resources are exhausted for now. kFailed: any other
// error, with `err` set.
enum class Accepted { kDrained, kBackOff, kFailed };

// Accepts every pending connection of `fd` and serves each on its own thread.
Accepted acceptAll(int fd, std::string* err) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // On Linux the accepted socket does not inherit the listener's O_NONBLOCK; only close-on-exec
    // is requested.
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (conn >= 0) {
      // StartConnection owns `conn` from here on and closes it itself on failure, so there is no
      // close here.
      StartConnection(conn, addressText(ss), router());
      continue;
    }
    // EAGAIN comes from the non-blocking listener once the queue is empty. The errors in the next
    // group concern one pending connection, so accepting goes on with the next one.
    switch (errno) {
      case EAGAIN:
        return Accepted::kDrained;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        continue;  // that one connection failed
      // With EMFILE the connection stays queued and poll would report it ready at once; backing
      // off avoids spinning.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return Accepted::kBackOff;  // out of resources for now
      default:
        *err = std::string("accept: ") + std::strerror(errno);
        return Accepted::kFailed;
    }
  }
}

}  // namespace

void Connect::HandleInit(std::shared_ptr<HandleVariable> data) { _data = std::move(data); }

void Connect::HandlerSet() {
  // Without HandleInit no routes are mounted.
  if (!_data) return;
  for (const auto& route : _data->WorkHandlers) {
    route->Log({"Mounting the context handle", route->Road(), "..."});
    // The lambda holds its own shared_ptr to the route, so the handler stays valid even if `_data`
    // is replaced later.
    router().Handle(route->Road(),
                    [route](ResponseWriter& w, const Request& r) { route->Handler(w, r); });
  }
}

void Connect::Stop() {
  ListenState& s = listenState();
  std::lock_guard lock(s.mu);
  // `stopped` is never reset, so any later Listen returns at once.
  s.stopped = true;
  // Writing adds 1 to the eventfd counter and wakes Listen's poll. Doing it under the lock means
  // Listen cannot close the descriptor in between, because it clears `wake_fd` under the same lock
  // before closing it.
  if (s.wake_fd >= 0) {
    uint64_t one = 1;
    (void)!write(s.wake_fd, &one, sizeof one);
  }
}

common::Error Connect::Listen(const constant::Url& host) {
  ListenState& s = listenState();
  {
    std::lock_guard lock(s.mu);
    // With a Stop already made, no socket is opened and no error is returned.
    if (s.stopped) return {};
  }
  std::string err;
  int fd = openListener(host.host, &err);
  if (fd < 0) return common::Error{"listen tcp " + host.host + ": " + err};
  // Non-blocking, so a second write from a repeated Stop only raises the counter and never blocks.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return common::Error{std::string("eventfd: ") + std::strerror(errno)};
  }
  {
    std::lock_guard lock(s.mu);
    s.wake_fd = wake;
    // A Stop between the first check and here saw `wake_fd` at -1 and wrote nothing, so the wake
    // is raised here instead.
    if (s.stopped) {  // Stop came while the socket was being opened
      uint64_t one = 1;
      (void)!write(wake, &one, sizeof one);
    }
  }

  bool back_off = false;
  for (;;) {
    // The eventfd comes first, so when one poll reports both, the stop wins over pending
    // connections.
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    // During a back-off only the eventfd is watched, for at most 100 ms. A Stop still wakes it,
    // while the listener waits until the next round.
    int n = poll(fds, back_off ? 1 : 2, back_off ? 100 : -1);
    back_off = false;
    if (n < 0 && errno != EINTR) {
      err = std::string("poll: ") + std::strerror(errno);
      break;
    }
    // Covers EINTR (n < 0) and the end of a back-off (n == 0); both poll again.
    if (n <= 0) continue;
    if (fds[0].revents) break;  // stopped
    if (!fds[1].revents) continue;
    Accepted a = acceptAll(fd, &err);
    if (a == Accepted::kFailed) break;
    back_off = a == Accepted::kBackOff;
  }
  {
    // Cleared before the close, so a later Stop never writes to a closed or reused descriptor.
    std::lock_guard lock(s.mu);
    s.wake_fd = -1;
  }
  close(wake);
  close(fd);
  // A poll or accept error returns at this point; StopConnections and WaitConnections are not
  // reached on that path.
  if (!err.empty()) return common::Error{"accept tcp " + host.host + ": " + err};

  // Idle connections close at once; busy ones finish their current answer with "Connection:
  // close".
  StopConnections();
  if (!WaitConnections(std::chrono::seconds(kStopWaitSeconds))) {
    std::fputs("gantry: control service: requests still running at the stop are cut off\n", stderr);
  }
  return {};
}

}  // namespace gantry::service
