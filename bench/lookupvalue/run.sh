#!/usr/bin/env bash
# Times lookupValue on a 100,000-line, ~10 MB properties file for the key on
# the last line, against `grep -m1 '^key=' file` on the same file as the
# floor, and prints both and their ratio.
#
# Usage: bench/lookupvalue/run.sh [path/to/lookupValue] [runs]
#   (defaults: build/lookupValue in the worktree, 30 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/lookupValue}")
runs=${2:-30}
[[ -x $bin ]] || { echo "no lookupValue binary at $bin" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/bench.properties

# 100,000 lines of about 100 bytes: a comment every 50 lines, the rest
# "keyN = value" with backslashes and a trailing comment now and then.
awk 'BEGIN {
  pad = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (i = 1; i <= 100000; i++) {
    if (i % 50 == 0 && i < 100000) { printf "# section %d %s%s\n", i, pad, substr(pad, 1, 20); continue }
    v = substr(pad pad, 1 + i % 40, 82);
    if (i % 7 == 0) v = v " \\#7";
    if (i % 11 == 0) v = v " # note";
    printf "key%d=%s/%06d\n", i, v, i;
  }
}' > "$file"
key=key100000
lines=$(wc -l < "$file")
bytes=$(wc -c < "$file")
echo "file: $lines lines, $bytes bytes; key: $key (last line)"
echo "lookupValue prints: $("$bin" "$file" "$key")"
echo "grep prints:        $(grep -m1 "^$key=" "$file")"

mean_ms() {  # command...: mean wall time in milliseconds over $runs runs
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" "$(printf '%q ' "$@")" >/dev/null 2>&1
    awk '/"mean"/ { gsub(/[^0-9.eE+-]/, "", $2); printf "%.2f", $2 * 1000; exit }' "$work/h.json"
  else
    "$@" >/dev/null; "$@" >/dev/null
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
  fi
}

lv=$(mean_ms "$bin" "$file" "$key")
gr=$(mean_ms grep -m1 "^$key=" "$file")
printf '\n| command | mean (ms) |\n|---|---|\n'
printf '| lookupValue %s %s | %s |\n' "${file##*/}" "$key" "$lv"
printf "| grep -m1 '^%s=' %s | %s |\n" "$key" "${file##*/}" "$gr"
awk -v a="$lv" -v b="$gr" 'BEGIN { printf "\nratio lookupValue / grep: %.2f\n", a / b }'
