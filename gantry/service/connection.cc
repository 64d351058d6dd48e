#include "gantry/service/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "gantry/service/connect.h"

namespace gantry::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using std::chrono::seconds;

// A client that sent a body too large to read gets this long to take the
// answer before the connection is closed under it.
constexpr seconds kLingerSeconds{2};

// One line on standard error about connection `remote`; not in the service log.
void diagnostic(const std::string& remote, const std::string& what) {
  std::string line = "gantry: control service: connection from " + remote + ": " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

class Connection {
 public:
  Connection(int fd, std::string remote, const Router& router)
      : stream_(ioc_), remote_(std::move(remote)), router_(router) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    stream_.socket().assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
  }

  // Serves requests until the connection is to close; on this thread only.
  void Serve() {
    try {
      while (serveOne()) {
      }
    } catch (const std::exception& e) {
      diagnostic(remote_, e.what());
    }
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  // From any thread: closes the connection if it is waiting for a request.
  void StopWhenIdle() {
    asio::post(ioc_, [this] {
      if (idle_) stream_.cancel();
    });
  }

 private:
  struct Result {
    beast::error_code ec;
    std::size_t bytes = 0;
  };

  // Starts one asynchronous operation with `initiate` and runs this
  // connection's io_context until it (and anything posted) has completed.
  template <class Initiate>
  Result run(Initiate&& initiate) {
    Result r;
    initiate([&r](beast::error_code ec, std::size_t n) {
      r.ec = ec;
      r.bytes = n;
    });
    ioc_.restart();
    ioc_.run();
    return r;
  }

  bool serveOne();
  bool readBody(http::request_parser<http::string_body>& parser, bool* too_large);
  bool answer(const http::request<http::string_body>& req, http::response<http::string_body>& res,
              bool keep_alive);
  void linger();

  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool idle_ = false;  // waiting for the next request; touched on this thread only
  const std::string remote_;
  const Router& router_;
};

// Open connections and their threads. Never destroyed: a thread still
// answering when a stop gave up waiting may use it while the process ends.
struct Registry {
  std::mutex mu;
  std::condition_variable ended;
  std::set<Connection*> open;  // guarded by mu; an entry is alive while in it
  int threads = 0;             // guarded by mu; connection threads not yet ended
  std::atomic<bool> stopping{false};
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

bool Connection::serveOne() {
  Registry& reg = registry();
  if (buffer_.size() == 0) {
    idle_ = true;
    if (reg.stopping) return false;
    stream_.expires_after(seconds(kIdleTimeoutSeconds));
    Result r = run([&](auto h) { stream_.async_read_some(buffer_.prepare(4096), std::move(h)); });
    idle_ = false;
    if (r.ec) return false;
    buffer_.commit(r.bytes);
  }

  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxRequestHeader);
  // The header is read whole first; the body limit comes after it.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(seconds(kStallTimeoutSeconds));
  Result r = run([&](auto h) { http::async_read_header(stream_, buffer_, parser, std::move(h)); });
  if (r.ec) {
    if (r.ec == http::error::header_limit) {
      http::response<http::string_body> res{http::status::request_header_fields_too_large, 11};
      answer({}, res, false);
    } else if (r.ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
               r.ec != http::error::end_of_stream && r.ec != http::error::partial_message) {
      http::response<http::string_body> res{http::status::bad_request, 11};
      answer({}, res, false);
    }
    return false;
  }
  bool too_large = parser.content_length() && *parser.content_length() > kMaxFormBody;
  parser.body_limit(kMaxFormBody);  // for chunked bodies
  if (!too_large && !readBody(parser, &too_large)) return false;

  auto& req = parser.get();
  Request in;
  in.method = std::string(req.method_string());
  in.target = std::string(req.target());
  in.content_type = std::string(req[http::field::content_type]);
  in.body_too_large = too_large;
  if (!too_large) in.body = std::move(req.body());
  in.remote = remote_;

  http::response<http::string_body> res{http::status::ok, req.version()};
  Router::Decision decision = router_.Route(in.target);
  if (decision.handler) {
    ResponseWriter w;
    try {
      (*decision.handler)(w, in);
    } catch (const std::exception& e) {
      diagnostic(remote_, e.what());
      return false;
    }
    res.body() = w.Body();
  } else {
    res.result(decision.status);
    if (!decision.location.empty()) res.set(http::field::location, decision.location);
  }
  bool keep_alive = req.keep_alive() && !too_large && !reg.stopping;
  if (!answer(req, res, keep_alive)) return false;
  if (too_large) linger();
  return keep_alive;
}

// Reads the rest of the request; a body over kMaxFormBody sets `too_large`
// and stops reading. False when the connection is lost.
bool Connection::readBody(http::request_parser<http::string_body>& parser, bool* too_large) {
  auto& req = parser.get();
  if (!parser.is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, req.version()};
    stream_.expires_after(seconds(kStallTimeoutSeconds));
    if (run([&](auto h) { http::async_write(stream_, go_on, std::move(h)); }).ec) return false;
  }
  while (!parser.is_done()) {
    stream_.expires_after(seconds(kStallTimeoutSeconds));  // a stall, not the whole body
    Result r = run([&](auto h) { http::async_read_some(stream_, buffer_, parser, std::move(h)); });
    if (r.ec == http::error::body_limit) {
      *too_large = true;
      return true;
    }
    if (r.ec) return false;
  }
  return true;
}

// Writes `res` as the answer to `req` (a HEAD gets the header alone).
bool Connection::answer(const http::request<http::string_body>& req,
                        http::response<http::string_body>& res, bool keep_alive) {
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(keep_alive);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  stream_.expires_after(seconds(kStallTimeoutSeconds));
  if (run([&](auto h) { http::async_write(stream_, res, std::move(h)); }).ec) return false;
  if (!keep_alive) {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
  return true;
}

// Takes in what the client still sends for a short while, so that closing
// with unread data does not reset the connection before it read the answer.
void Connection::linger() {
  stream_.expires_after(kLingerSeconds);
  char sink[65536];
  while (!run([&](auto h) { stream_.async_read_some(asio::buffer(sink), std::move(h)); }).ec) {
  }
}

void runConnection(std::unique_ptr<Connection> conn) {
  Registry& reg = registry();
  conn->Serve();
  {
    std::lock_guard lock(reg.mu);
    reg.open.erase(conn.get());
  }
  conn.reset();
  std::lock_guard lock(reg.mu);
  if (--reg.threads == 0) reg.ended.notify_all();
}

}  // namespace

void StartConnection(int fd, std::string remote, const Router& router) {
  Registry& reg = registry();
  std::unique_ptr<Connection> conn;
  try {
    conn = std::make_unique<Connection>(fd, remote, router);
  } catch (const std::exception& e) {
    close(fd);
    diagnostic(remote, e.what());
    return;
  }
  Connection* key = conn.get();
  {
    std::lock_guard lock(reg.mu);
    reg.open.insert(key);
    ++reg.threads;
  }
  try {
    std::thread(runConnection, std::move(conn)).detach();
  } catch (const std::system_error& e) {
    // The connection went with the thread that could not start.
    std::lock_guard lock(reg.mu);
    reg.open.erase(key);
    --reg.threads;
    diagnostic(remote, std::string("cannot start a thread: ") + e.what());
  }
}

void StopConnections() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mu);
  reg.stopping = true;
  for (Connection* c : reg.open) c->StopWhenIdle();
}

bool WaitConnections(std::chrono::seconds bound) {
  Registry& reg = registry();
  std::unique_lock lock(reg.mu);
  return reg.ended.wait_for(lock, bound, [&] { return reg.threads == 0; });
}

}  // namespace gantry::service
