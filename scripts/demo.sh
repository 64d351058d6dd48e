#!/usr/bin/env bash
# Installs what is needed, builds, and shows gantry's operator commands in a
# scratch tree with a stand-in nginx (a script that records how it is run),
# then the same operations over HTTP through the control service.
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
# The same operations over HTTP, through the control service in the foreground.
export GANTRY_ACCESS_KEY=demo-key-1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ln -s "$gantry" gantry   # the PID file nd.pid goes beside the program path
./gantry srv "$port" &
srv=$!
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
post() { printf '\n$ curl -d version=1 -d key=... http://127.0.0.1:%s%s\n' "$port" "$1"
         curl -s -d version=1 -d key="$GANTRY_ACCESS_KEY" "http://127.0.0.1:$port$1"; echo; }
post /add/web/10.0.0.8,10.0.0.9
post /list/web
post /refresh/
printf '\n$ curl -d version=1 -d key=wrong http://127.0.0.1:%s/remove/web/10.0.0.8\n' "$port"
curl -s -d version=1 -d key=wrong "http://127.0.0.1:$port/remove/web/10.0.0.8"; echo
printf '\n$ cat nd.pid\n'; cat nd.pid; echo
kill -TERM "$srv"; wait "$srv" && echo "(control service ended with exit status 0)"

printf '\n--- nginx/conf/upstream.conf.web\n'; cat nginx/conf/upstream.conf.web
printf -- '--- how the stand-in nginx was run\n'; cat nginx/runs
printf -- '--- service.log\n'; cat service.log
