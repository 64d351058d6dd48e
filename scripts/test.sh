#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite.
# Usage: scripts/test.sh            normal build (build/)
#        scripts/test.sh sanitizers  also address+undefined (build-asan/) and
#                                    thread (build-tsan/) sanitizer builds,
#                                    and fuzzes lookupValue's parser for 30 s
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
run_suite() {  # run_suite DIR [cmake options...]
  local dir=$1
  shift
  scripts/build.sh "$dir" "$@"
  (cd "$dir" && ctest -j"$(nproc)" --output-on-failure --timeout 300)
}
run_suite build
if [ "${1:-}" = sanitizers ]; then
  configure/tools/parse/fuzz/run.sh build-fuzz 30
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_suite build-asan -DGANTRY_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
  run_suite build-tsan -DGANTRY_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
fi
