#!/bin/bash
# Benchmark of the control service on loopback, beside a Debian nginx that
# answers a fixed "HELLO" as the ceiling. Prints a Markdown table.
#
#   bench/server/run.sh [BUILD_DIR]   (default: build; needs wrk, nginx, curl, python3)
#
# Everything runs in a temporary directory and on free loopback ports; the
# control service and nginx started here are stopped on exit.
set -euo pipefail

build=$(realpath "${1:-build}")
gantry_bin="$build/scratch/gantry"
[ -x "$gantry_bin" ] || { echo "no $gantry_bin: build the project (with tests) first" >&2; exit 1; }
for tool in wrk curl python3 /usr/sbin/nginx; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
srv_pid=""
cleanup() {
  [ -n "$srv_pid" ] && kill "$srv_pid" 2> /dev/null && wait "$srv_pid" 2> /dev/null || true
  [ -f "$work/ngx/nginx.pid" ] && /usr/sbin/nginx -p "$work/ngx" -c nginx.conf -s stop 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then echo "$port"; return; fi
  done
  echo "no free port" >&2; exit 1
}

wait_http() {  # URL
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "nothing answers at $1" >&2; exit 1
}

rps() {  # wrk arguments...
  wrk -t2 -c50 -d10s "$@" | awk '/^Requests\/sec:/ {printf "%.0f", $2}'
}

cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }

# The control service, in a scratch tree with two web hosts to list.
cd "$work"
ln -s "$gantry_bin" gantry
mkdir -p nginx/sbin
printf '#!/bin/sh\nexit 0\n' > nginx/sbin/nginx && chmod +x nginx/sbin/nginx
./gantry add web 10.0.0.1,10.0.0.2 > /dev/null
port=$(free_port)
GANTRY_ACCESS_KEY=bench-key-1 ./gantry srv "$port" > /dev/null 2>&1 &
srv_pid=$!
wait_http "http://127.0.0.1:$port/"

cat > list.lua <<'LUA'
wrk.method = "POST"
wrk.body = "version=1&key=bench-key-1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
[ "$(curl -s -d version=1 -d key=bench-key-1 "http://127.0.0.1:$port/list/web")" = "10.0.0.1:443;10.0.0.2:443" ] \
  || { echo "/list/web does not list the hosts" >&2; exit 1; }

# The ceiling: Debian's nginx on its own prefix, answering "HELLO".
nport=$(free_port)
mkdir -p ngx/logs ngx/tmp
cat > ngx/nginx.conf <<CONF
worker_processes auto;
pid $work/ngx/nginx.pid;
error_log $work/ngx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/ngx/tmp/body;
  proxy_temp_path $work/ngx/tmp/proxy;
  fastcgi_temp_path $work/ngx/tmp/fastcgi;
  uwsgi_temp_path $work/ngx/tmp/uwsgi;
  scgi_temp_path $work/ngx/tmp/scgi;
  server {
    listen 127.0.0.1:$nport;
    location / { return 200 "HELLO"; }
  }
}
CONF
/usr/sbin/nginx -p "$work/ngx" -c nginx.conf
wait_http "http://127.0.0.1:$nport/"

ceiling=$(rps "http://127.0.0.1:$nport/")
hello=$(rps "http://127.0.0.1:$port/")
list=$(rps -s list.lua "http://127.0.0.1:$port/list/web")
/usr/sbin/nginx -p "$work/ngx" -c nginx.conf -s stop

# Idle: CPU time and memory over 10 s without requests.
sleep 1
t0=$(cpu_ticks "$srv_pid")
sleep 10
idle_ticks=$(( $(cpu_ticks "$srv_pid") - t0 ))
idle_rss=$(rss_kib "$srv_pid")

# 500 keep-alive connections, each after one answered request, left idle.
fds=()
for _ in $(seq 1 500); do
  exec {fd}<> "/dev/tcp/127.0.0.1/$port"
  printf 'GET / HTTP/1.1\r\nHost: bench\r\n\r\n' >&"$fd"
  fds+=("$fd")
done
sleep 2
held_rss=$(rss_kib "$srv_pid")
held_threads=$(threads "$srv_pid")
for fd in "${fds[@]}"; do exec {fd}>&-; done

# A deleted PID file coming back: from the unlink until it exists again.
pidfile_back=$(python3 - <<'PY'
import os, statistics, time
times = []
for _ in range(50):
    start = time.perf_counter()
    os.remove("nd.pid")
    while not os.path.exists("nd.pid"):
        pass
    times.append((time.perf_counter() - start) * 1e6)
    time.sleep(0.01)
print(f"{statistics.median(times):.0f} µs / {max(times):.0f} µs")
PY
)

hz=$(getconf CLK_TCK)
cat <<TABLE
| Measure | Value |
|---|---|
| nginx \`return 200 "HELLO"\` (ceiling), requests/s | $ceiling |
| control service "/", requests/s | $hello ($(awk "BEGIN {printf \"%.2f\", $hello / $ceiling}") of the ceiling) |
| control service "/list/web" with a valid form, requests/s | $list ($(awk "BEGIN {printf \"%.2f\", $list / $ceiling}") of the ceiling) |
| idle CPU over 10 s | $(awk "BEGIN {printf \"%.2f\", $idle_ticks * 1000 / $hz}") ms |
| idle RSS | $idle_rss KiB |
| RSS with 500 idle keep-alive connections | $held_rss KiB ($held_threads threads) |
| deleted PID file back after (median / worst of 50) | $pidfile_back |
TABLE
