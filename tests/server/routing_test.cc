// Routing of the control service: which route answers a path, the
// redirects of the router, and the HTTP framing (versions, keep-alive,
// HEAD, IPv6).
#include <gtest/gtest.h>

#include "tests/server/server_support.h"

namespace gantry::test {
namespace {

class Routing : public ServiceTest {
 protected:
  void SetUp() override { StartSrv({std::to_string(port_)}); }
};

TEST_F(Routing, PathsReachTheirRouteOrAreRedirected) {
  struct Case {
    std::string path;
    int status;
    std::string body_or_location;
  };
  const Case cases[] = {
      {"/", 200, "HELLO"},
      {"/no/such/route", 200, "HELLO"},
      {"/addition", 200, "HELLO"},  // "/add/" takes only paths below it
      {"/favicon.ico?x=1", 200, "HELLO"},
      // A registered path without its last "/".
      {"/add", 301, "/add/"},
      {"/remove", 301, "/remove/"},
      {"/refresh", 301, "/refresh/"},
      {"/list", 301, "/list/"},
      {"/start", 301, "/start/"},
      {"/stop", 301, "/stop/"},
      {"/list?x=1", 301, "/list/?x=1"},
      // Paths not in clean form.
      {"//add/web/10.0.0.5", 301, "/add/web/10.0.0.5"},
      {"/add/./web/x", 301, "/add/web/x"},
      {"/nothing/../list/web", 301, "/list/web"},
      {"/a//b/", 301, "/a/b/"},
      {"/%2e%2e/stop/", 301, "/stop/"},
      {"/nothing/../add", 301, "/add/"},  // cleaned and given its "/" at once
      // Guarded routes reached without a form: the route answers.
      {"/add/", 200, "INVALID"},
      {"/list/web", 200, "INVALID"},
      {"/stop/", 200, "INVALID"},
      {"/%61dd/web/10.0.0.5", 200, "INVALID"},  // matched on the decoded path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = Get(c.path);
    ASSERT_EQ(r.curl_status, 0) << r.err;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(r.headers["location"], c.body_or_location);
    } else {
      EXPECT_EQ(r.body, c.body_or_location);
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    }
  }
  EXPECT_FALSE(Exists(dir_ / "nginx/runs")) << "a redirect or a refused request ran nginx";
}

TEST_F(Routing, TargetsThatAreNoPathAreRefused) {
  for (std::string path : {"/%zz", "/add/%4"}) {
    SCOPED_TRACE(path);
    HttpResult r = Get(path);
    EXPECT_EQ(r.status, 400);
  }
  // An absolute-form target is routed by its path.
  HttpResult r = Get("/", {"--request-target", "http://elsewhere/add"});
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers["location"], "/add/");
}

TEST_F(Routing, RedirectLocationCannotCarryRawBytes) {
  HttpResult r = Get("/x/../a%0d%0aSet-Cookie:%20y");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers.count("set-cookie"), 0u);
  EXPECT_EQ(r.headers["location"], "/a%0D%0ASet-Cookie:%20y");
}

TEST_F(Routing, KeepAliveAndHttp10) {
  std::string url = "http://127.0.0.1:" + std::to_string(port_);
  // Two requests on one connection, HTTP/1.1 and HTTP/1.0 with keep-alive.
  for (std::vector<std::string> version : {std::vector<std::string>{},
                                           {"-0", "-H", "Connection: keep-alive"}}) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-v", "--max-time", "20"};
    argv.insert(argv.end(), version.begin(), version.end());
    argv.push_back(url + "/");
    argv.push_back(url + "/other");
    RunResult r = RunProgram(dir_.path(), argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "HELLOHELLO");
    EXPECT_NE(r.err.find("Re-using existing connection"), std::string::npos) << r.err;
  }
  // HTTP/1.0 without keep-alive: the server closes after the answer.
  RunResult r = RunProgram(dir_.path(), {"/usr/bin/curl", "-s", "-v", "-0", "--max-time", "20",
                                         url + "/", url + "/"});
  EXPECT_EQ(r.out, "HELLOHELLO");
  EXPECT_EQ(r.err.find("Re-using existing connection"), std::string::npos) << r.err;
}

TEST_F(Routing, HeadGetsTheHeaderAlone) {
  HttpResult r = Get("/", {"-I"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], "5");
  EXPECT_EQ(r.body, "");
}

TEST_F(Routing, ServesIpv6) {
  RunResult r = RunProgram(dir_.path(), {"/usr/bin/curl", "-s", "-S", "--max-time", "20",
                                         "http://[::1]:" + std::to_string(port_) + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "HELLO");
}

TEST_F(Routing, OversizedHeaderIsRefused) {
  HttpResult r = Get("/", {"-H", "X-Big: " + std::string(70 * 1024, 'a')});
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(Get("/").body, "HELLO");
}

}  // namespace
}  // namespace gantry::test
