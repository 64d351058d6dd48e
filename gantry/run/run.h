// The entry point of gantry: the command table and the operator and daemon
// commands. Runs on the main thread.
#pragma once

namespace gantry::run {

// Runs one command line and returns the process's exit status. The built-in
// settings (constant::Init) must be set before.
int Main(int argc, char** argv);

}  // namespace gantry::run
