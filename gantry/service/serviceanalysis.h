// The control requests: the access check and the seven request handlers of
// the control service, and the access key setting they check against.
//
// The handlers keep no state between requests and take no lock of their own;
// they run on the connection threads, several at once. The host list and
// nginx operations they call serialise themselves (logic/upstremctrl.h). The
// access key is set once by SetAccessKey before serving starts and only read
// afterwards.
#pragma once

#include <string>

#include "gantry/common/error.h"
#include "gantry/service/router.h"

namespace gantry::service {

// The access key supplied at deployment: the environment variable
// GANTRY_ACCESS_KEY when it is not empty, else the first line (without its
// line end) of the file named by GANTRY_ACCESS_KEY_FILE. Fails with a text
// for the operator when neither gives a non-empty key. Single-threaded use
// only (reads the environment).
common::Error ReadAccessKey(std::string* key);

// Removes both access key variables from the process environment, so that no
// child process inherits them. Call before any thread starts.
void ForgetAccessKeyEnvironment();

// Sets the key that verify() compares with. Call before serving starts.
void SetAccessKey(std::string key);

// True when the posted form has `version` "1" and `key` equal to the access
// key (compared in constant time). Writes nothing.
bool verify(ResponseWriter& w, const Request& r);

// The handlers; each writes the answer body of one request.
void helloHandler(ResponseWriter& w, const Request& r);
void addHandler(ResponseWriter& w, const Request& r);
void removeHandler(ResponseWriter& w, const Request& r);
void refreshHandler(ResponseWriter& w, const Request& r);
// Lets logic::FileError through for a fragment that cannot be read.
void listHandler(ResponseWriter& w, const Request& r);
void startHandler(ResponseWriter& w, const Request& r);
void stopHandler(ResponseWriter& w, const Request& r);

}  // namespace gantry::service
