// Built-in settings of the nginx installation that gantry manages, and the
// table of host types.
//
// The settings are filled in once by Init() while the program starts, before
// any command runs, and are only read afterwards; every thread may read them
// without a lock. Nothing here is read from a file or the environment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gantry::constant {

// A parsed URL; only `host` is ever set (":8181" for the control service).
struct Url {
  std::string scheme = {};
  std::string opaque = {};
  std::string user = {};
  std::string host = {};
  std::string path = {};
  std::string raw_path = {};
  std::string query = {};
  std::string fragment = {};
};

extern const std::string NGINX_SERVER_EXEC_PATH_LIX;
extern const std::string NGINX_SERVER_UPSTREAM_PATH_LIX;

extern std::string NGINX_SERVER_ROOT;
extern std::string NGINX_SERVER_EXEC_PATH;
extern std::string NGINX_SERVER_UPSTREAM_PATH;
extern const std::vector<std::string> NGINX_RELOAD;
extern const std::vector<std::string> NGINX_STOP;
// "all" first, then the host types in the order in which "all" takes them.
extern const std::vector<std::string> NGINX_SERVER_UPSTREAM_LIST;
extern const std::map<std::string, std::string> UPSTREAM_CONFIG_FILE_HEAD2;
extern const std::map<std::string, std::string> DEFAULT_WEB_PORT;
extern const Url SERVER_LISTEN_HOST;

// Sets the path settings from the nginx root `root` (the build's
// GANTRY_NGINX_ROOT for the real program). A relative root is taken against
// the working directory, so that a test build can work in a scratch tree.
void Init(const std::string& root);

// Looks `name` up in `table`; a name without an entry gives the empty string.
std::string Lookup(const std::map<std::string, std::string>& table,
                   const std::string& name);

// The fragment file of host type `type`: NGINX_SERVER_UPSTREAM_PATH "." type.
std::string FragmentPath(const std::string& type);

// The PID file by which nginx is known to be running.
std::string NginxPidPath();

// The lock file that serialises fragment changes and nginx runs; it lives
// beside the fragments and is never replaced.
std::string LockPath();

}  // namespace gantry::constant
