#!/usr/bin/env bash
# Installs the Debian packages needed to build, test, demo and benchmark.
set -euo pipefail
packages=(g++ cmake make libgtest-dev libboost-dev curl nginx wrk hyperfine
          clang libclang-rt-14-dev util-linux python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
# The Debian package starts its own nginx; gantry's demo and tests run theirs.
$sudo service nginx stop >/dev/null 2>&1 || true
