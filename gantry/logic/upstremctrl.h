// Host list operations on the upstream fragments, and nginx control.
//
// Every public operation opens its own "[Nginx configure]" service log at
// its start. Changes (Add, Remove) and nginx runs (Refresh, Start, Stop)
// hold an exclusive lock on constant::LockPath() for their whole
// read-change-write or nginx run, so calls from several threads of the
// control service and from operator commands in other processes never lose
// each other's changes nor run nginx in parallel. GetList takes no lock: a
// fragment is always replaced whole. All operations are safe to call from
// several threads at once.
#pragma once

#include <string>
#include <vector>

namespace gantry::logic {

// Adds the hosts `s` to type `t`, or to every type when `t` is "all".
// True when every type concerned was written.
bool Add(const std::string& t, const std::vector<std::string>& s);

// Removes the hosts `s` from type `t`, or from every type when `t` is "all".
// True when every type concerned was written.
bool Remove(const std::string& t, const std::vector<std::string>& s);

// The hosts of type `t` as stored, joined by ";"; empty when there are none,
// the fragment is missing or `t` is no host type. Throws FileError
// (upstream.h) when the fragment exists but cannot be read.
std::string GetList(const std::string& t);

// Makes a running nginx reload its configuration, or starts it when its PID
// file is missing. True on success.
bool Refresh();

// Stops nginx if its PID file is there, then starts it. True when the start
// succeeded.
bool Start();

// Stops nginx if its PID file is there. True when stopped or not running.
bool Stop();

}  // namespace gantry::logic
