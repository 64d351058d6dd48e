#!/usr/bin/env bash
# Configures and builds into DIR (default build) with extra CMake options.
# Usage: scripts/build.sh [DIR [cmake options...]]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DGANTRY_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
