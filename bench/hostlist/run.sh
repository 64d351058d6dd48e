#!/usr/bin/env bash
# Times whole gantry processes on web fragments of 1,000, 10,000 and 100,000
# hosts: one "add" of 1,000 new hosts, one "remove" of 1,000 hosts, one
# "list", and /bin/true as the floor of starting a process.
#
# Usage: bench/hostlist/run.sh [path to a gantry built with a relative nginx
# root, default build/scratch/gantry]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gantry=$(realpath "${1:-$here/../../build/scratch/gantry}")
command -v hyperfine >/dev/null || { echo "bench: hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p nginx/conf

fragment() {  # fragment N FILE: a web fragment of N hosts 10.a.b.c:443
  awk -v n="$1" 'BEGIN {
    printf "\nupstream vyx_web {\nsticky;\n"
    for (i = 0; i < n; i++) printf "server 10.%d.%d.%d:443;\n", int(i / 65536), int(i / 256) % 256, i % 256
    printf "}\n" }' > "$2"
}
hosts() {  # hosts FIRST COUNT: comma-separated hosts 10.a.b.c
  awk -v f="$1" -v n="$2" 'BEGIN {
    for (i = f; i < f + n; i++) printf "%s10.%d.%d.%d", (i > f ? "," : ""), int(i / 65536), int(i / 256) % 256, i % 256 }'
}

printf '| hosts in fragment | add 1,000 new (ms) | remove 1,000 (ms) | list (ms) | /bin/true (ms) |\n'
printf '|---:|---:|---:|---:|---:|\n'
for n in 1000 10000 100000; do
  fragment "$n" base
  new=$(hosts "$n" 1000)
  old=$(hosts 0 1000)
  frag=nginx/conf/upstream.conf.web
  hyperfine -N --style none --warmup 3 --runs 20 --export-json times.json \
    --prepare "cp base $frag" "$gantry add web $new" \
    --prepare "cp base $frag" "$gantry remove web $old" \
    --prepare "cp base $frag" "$gantry list web" \
    --prepare "true" "/bin/true" >/dev/null
  python3 - "$n" <<'PY'
import json, sys
r = [x["mean"] * 1000 for x in json.load(open("times.json"))["results"]]
print(f"| {int(sys.argv[1]):,} | {r[0]:.1f} | {r[1]:.1f} | {r[2]:.1f} | {r[3]:.1f} |")
PY
done
