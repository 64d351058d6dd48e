#!/usr/bin/env bash
# Installs what is needed, builds, and shows gantry's operator commands in a
# scratch tree with a stand-in nginx (a script that records how it is run).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/install-deps.sh"
"$repo/scripts/build.sh" "$repo/build" >/dev/null
# build/scratch/gantry is gantry with its nginx root at ./nginx.
gantry="$repo/build/scratch/gantry"
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
cd "$demo"
mkdir -p nginx/sbin nginx/logs
cat > nginx/sbin/nginx <<'NGINX'
#!/bin/sh
# Stand-in nginx: records its arguments, keeps the PID file like nginx.
root=$(dirname "$(dirname "$0")")
echo "nginx ${*:-(no arguments)}" >> "$root/runs"
case "$*" in
  "") echo $$ > "$root/logs/nginx.pid" ;;
  "-s stop") rm -f "$root/logs/nginx.pid" ;;
esac
NGINX
chmod +x nginx/sbin/nginx

run() { printf '\n$ gantry %s\n' "$*"; "$gantry" "$@" || printf '(exit status %d)\n' $?; }
run add web 10.0.0.5,10.0.0.6
run add all 10.0.0.7
run list web
run list service
run remove all 10.0.0.5
run list web
run start
run refresh
run stop
run add nosuchtype 10.0.0.8
run
printf '\n--- nginx/conf/upstream.conf.web\n'; cat nginx/conf/upstream.conf.web
printf -- '--- how the stand-in nginx was run\n'; cat nginx/runs
printf -- '--- service.log\n'; cat service.log
