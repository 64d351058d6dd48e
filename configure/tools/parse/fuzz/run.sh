#!/usr/bin/env bash
# Builds the parse fuzzer with clang (libFuzzer, AddressSanitizer including
# leak checks, UndefinedBehaviorSanitizer) and runs it for a bounded time.
# Exits non-zero on any finding; the crashing input is left in the build dir.
#
# Usage: run.sh [build-dir] [seconds] [libFuzzer flags...]
#   (defaults: build-fuzz in the worktree, 30 seconds)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
cxx=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}

mkdir -p "$build/corpus"
build=$(cd "$build" && pwd)
"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" \
  "$here/parse_fuzzer.cc" \
  "$root/configure/tools/parse/file.cc" \
  "$root/configure/tools/parse/ini.cc" \
  "$root/configure/tools/parse/javaproperties.cc" \
  "$root/configure/tools/parse/replace_file.cc" \
  "$root/configure/tools/parse/trim.cc" \
  -o "$build/parse_fuzzer"

cp -n "$here"/seeds/* "$build/corpus/" 2>/dev/null || true
"$build/parse_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$@" "$build/corpus"
