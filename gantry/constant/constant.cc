/*
 * Holds gantry's fixed nginx settings and the path settings that Init derives from an nginx root.
 * The other functions build the fragment, PID-file and lock paths from those settings, so Init
 * must run before them.
 */
#include "gantry/constant/constant.h"

#include <filesystem>

namespace gantry::constant {

const std::string NGINX_SERVER_EXEC_PATH_LIX = "/opt/Corvanenginx/sbin/nginx";
const std::string NGINX_SERVER_UPSTREAM_PATH_LIX =
    "/opt/Corvanenginx/conf/upstream.conf";

std::string NGINX_SERVER_ROOT;
std::string NGINX_SERVER_EXEC_PATH;
std::string NGINX_SERVER_UPSTREAM_PATH;
const std::vector<std::string> NGINX_RELOAD = {"-s", "reload"};
const std::vector<std::string> NGINX_STOP = {"-s", "stop"};
const std::vector<std::string> NGINX_SERVER_UPSTREAM_LIST = {"all", "web",
                                                             "service"};
const std::map<std::string, std::string> UPSTREAM_CONFIG_FILE_HEAD2 = {
    {"web", " {\nsticky;\n"},
    {"service", " {\nleast_conn;\n"},
};
const std::map<std::string, std::string> DEFAULT_WEB_PORT = {
    {"web", "443"},
    {"service", "80"},
};
const Url SERVER_LISTEN_HOST = {.host = ":8181"};

void Init(const std::string& root) {
  namespace fs = std::filesystem;
  fs::path base(root);
  if (base.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be found, the relative root is used as given.
    if (!ec) base = cwd / base;
  }
  // With working directory "/srv" and root "ngx/", this gives "/srv/ngx/", which the loop below
  // strips to "/srv/ngx". A root of "/" stays "/".
  std::string r = base.lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/opt/Corvanenginx") {
    NGINX_SERVER_EXEC_PATH = NGINX_SERVER_EXEC_PATH_LIX;
    NGINX_SERVER_UPSTREAM_PATH = NGINX_SERVER_UPSTREAM_PATH_LIX;
  } else {
    NGINX_SERVER_EXEC_PATH = r + "/sbin/nginx";
    NGINX_SERVER_UPSTREAM_PATH = r + "/conf/upstream.conf";
  }
  NGINX_SERVER_ROOT = r;
}

std::string Lookup(const std::map<std::string, std::string>& table,
                   const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? std::string() : it->second;
}

std::string FragmentPath(const std::string& type) {
  // With root "/srv/ngx" and type "web" this is "/srv/ngx/conf/upstream.conf.web".
  return NGINX_SERVER_UPSTREAM_PATH + "." + type;
}

std::string NginxPidPath() {
  return (std::filesystem::path(NGINX_SERVER_ROOT) / "logs/nginx.pid").string();
}

std::string LockPath() {
  std::filesystem::path base(NGINX_SERVER_UPSTREAM_PATH);
  // For "/srv/ngx/conf/upstream.conf" this gives "/srv/ngx/conf/.upstream.conf.lock".
  return (base.parent_path() / ("." + base.filename().string() + ".lock")).string();
}

}  // namespace gantry::constant
