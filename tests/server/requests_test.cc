// The control requests: the access check on the posted form, and what each
// handler answers and calls.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/server/server_support.h"

namespace gantry::test {
namespace {

// Each test gets a running service on port_ before its body runs.
class Requests : public ServiceTest {
 protected:
  void SetUp() override { StartSrv({std::to_string(port_)}); }
};

TEST_F(Requests, AccessCheck) {
  const std::string good = "version=1&key=" + kKey;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool passes;
  };
  // Each case adds its own host 10.0.1.n, so the fragment shows whether the add really ran, apart
  // from the answer. The form must come in the body of a POST, PUT or PATCH as urlencoded;
  // "version" must decode to exactly "1" ("%31" does, "01" and "+1" do not); the key must match
  // byte for byte; the first occurrence of a field counts.
  const Case cases[] = {
      {"valid form", {"-d", good}, true},
      {"PUT", {"-X", "PUT", "-d", good}, true},
      {"PATCH", {"-X", "PATCH", "-d", good}, true},
      {"content type with parameters",
       {"-H", "Content-Type: application/x-www-form-urlencoded; charset=utf-8", "-d", good}, true},
      {"escaped key", {"-d", "version=%31&key=" + kKey}, true},
      {"first occurrence counts", {"-d", good + "&version=2&key=wrong"}, true},
      {"first occurrence counts against", {"-d", "version=2&" + good}, false},
      {"GET", {}, false},
      {"DELETE with a form", {"-X", "DELETE", "-d", good}, false},
      {"fields in the query string", {"-X", "POST", "--url-query", good}, false},
      {"multipart", {"-F", "version=1", "-F", "key=" + kKey}, false},
      {"other content type", {"-H", "Content-Type: text/plain", "-d", good}, false},
      {"version 01", {"-d", "version=01&key=" + kKey}, false},
      {"version 2", {"-d", "version=2&key=" + kKey}, false},
      {"version with a space", {"-d", "version=+1&key=" + kKey}, false},
      {"no version", {"-d", "key=" + kKey}, false},
      {"key in other case", {"-d", "version=1&key=S3cret-Key"}, false},
      {"key too short", {"-d", "version=1&key=s3cret-Ke"}, false},
      {"key too long", {"-d", "version=1&key=" + kKey + "x"}, false},
      {"empty key", {"-d", "version=1&key="}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host = "10.0.1." + std::to_string(++n);
    HttpResult r = Get("/add/web/" + host, c.args);
    // A refused request still gets status 200, with the body INVALID.
    ASSERT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.body, c.passes ? "ADDED[web]:" + host + "\nOK" : "INVALID");
    bool added = Fragment("web").find(host + ":443") != std::string::npos;
    EXPECT_EQ(added, c.passes) << "the operation ran: " << added;
  }
}

TEST_F(Requests, FormBodiesOverTenMebibytesGiveNoFields) {
  // The limit is 10 MiB, 10485760 bytes; the padding makes the at-limit body exactly that long and
  // the over-limit body one byte longer.
  const size_t limit = 10 * 1024 * 1024;
  std::string head = "version=1&key=" + kKey + "&pad=";
  WriteFile(dir_ / "at-limit", head + std::string(limit - head.size(), 'x'));
  WriteFile(dir_ / "over-limit", head + std::string(limit + 1 - head.size(), 'x'));
  EXPECT_EQ(Get("/list/", {"--data-binary", "@at-limit"}).body, "HELLO");
  EXPECT_EQ(Get("/list/", {"--data-binary", "@over-limit"}).body, "INVALID");
  // With chunked encoding no length is known in advance, and the same limit still holds.
  EXPECT_EQ(Get("/list/", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@at-limit"}).body,
            "HELLO");
  EXPECT_EQ(
      Get("/list/", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@over-limit"}).body,
      "INVALID");
  EXPECT_EQ(Get("/").body, "HELLO");
}

TEST_F(Requests, HostHandlersCutTheRequestTarget) {
  struct Case {
    std::string path;
    std::string body;
  };
  // The cases run in order and share state: the hosts added early are listed later, and the
  // closing remove of all clears web.
  const Case cases[] = {
      {"/add/", "HELLO"},
      {"/remove/", "HELLO"},
      {"/list/", "HELLO"},
      {"/add/web/10.0.0.5,10.0.0.6:8080", "ADDED[web]:10.0.0.5,10.0.0.6:8080\nOK"},
      {"/list/web", "10.0.0.5:443;10.0.0.6:8080"},
      {"/list/web/", "10.0.0.5:443;10.0.0.6:8080"},
      {"/list/web/anything", "10.0.0.5:443;10.0.0.6:8080"},
      {"/list/web?x=1", "INVALID"},
      {"/list/all", "INVALID"},
      {"/list/service", "INVALID"},
      {"/add/nosuchtype/10.0.0.5", "OK"},
      {"/add/web", "INVALID"},  // a type without a host list
      {"/remove/web", "INVALID"},
      {"/add/web/", "ADDED[web]:\nOK"},
      {"/add/web/10.0.0.7/extra", "ADDED[web]:10.0.0.7/extra\nOK"},
      {"/add/web/10.0.0.8%3A8080", "ADDED[web]:10.0.0.8%3A8080\nOK"},
      {"/add/service/10.0.0.9?x=1", "ADDED[service]:10.0.0.9?x=1\nOK"},
      {"/%61dd/web/10.0.0.5", "OK"},  // cut by bytes: the type is "d"
      {"/list/web", "10.0.0.5:443;10.0.0.6:8080"},
      {"/remove/all/10.0.0.5,10.0.0.6:8080", "REMOVED[all]:10.0.0.5,10.0.0.6:8080\nOK"},
      {"/list/web", "INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = Post(c.path);
    ASSERT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(Requests, NginxHandlersRunOnlyOnTheirBarePath) {
  struct Case {
    std::string path;
    std::string body;
    // Each run of the nginx script adds one line to nginx/runs holding its arguments, "-" when
    // there are none.
    std::string run;  // the stand-in's line, empty for none
  };
  const Case cases[] = {
      {"/refresh/now", "INVALID", ""}, {"/refresh/?x=1", "INVALID", ""},
      {"/start/x", "INVALID", ""},     {"/stop/%20", "INVALID", ""},
      {"/refresh/", "OK", "-"},        {"/stop/", "OK", "-s stop"},
      {"/start/", "OK", "-"},
  };
  std::string runs_path = dir_ / "nginx/runs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A refused path must leave the number of recorded runs unchanged.
    size_t before = Lines(ReadFile(runs_path)).size();
    EXPECT_EQ(Post(c.path).body, c.body);
    auto runs = Lines(ReadFile(runs_path));
    if (c.run.empty()) {
      EXPECT_EQ(runs.size(), before);
    } else {
      ASSERT_GT(runs.size(), before);
      EXPECT_EQ(runs.back(), c.run);
    }
  }
  // With this exit status every run fails, and each of the three handlers then answers INVALID.
  WriteFile(dir_ / "nginx/exit-status", "1");
  for (std::string path : {"/refresh/", "/start/", "/stop/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Post(path).body, "INVALID");
  }
  EXPECT_EQ(Get("/stop/").body, "INVALID");
}

TEST_F(Requests, UnreadableFragmentEndsOnlyThatConnection) {
  // A directory in place of the fragment: it exists but cannot be read.
  ASSERT_EQ(mkdir((dir_ / "nginx/conf").c_str(), 0755), 0);
  // A directory at the fragment path exists but cannot be read as a file.
  ASSERT_EQ(mkdir((dir_ / "nginx/conf/upstream.conf.web").c_str(), 0755), 0);
  HttpResult r = Post("/list/web");
  // curl's exit status 52 means an empty reply: the connection was closed with no answer at all.
  EXPECT_EQ(r.curl_status, 52) << "an answer came: " << r.status << " " << r.body;
  EXPECT_EQ(Get("/").body, "HELLO");
  EXPECT_EQ(Post("/add/service/10.0.0.1").body, "ADDED[service]:10.0.0.1\nOK");
  // The error names the client's address and the fragment, and goes to standard error, not to
  // service.log.
  std::string err = ReadFile(dir_ / "srv.err");
  EXPECT_NE(err.find("connection from 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("upstream.conf.web"), std::string::npos) << err;
  EXPECT_EQ(Log().find("connection from"), std::string::npos);
}

}  // namespace
}  // namespace gantry::test
