#!/usr/bin/env bash
# Prints the instructions per byte (or per call) of analysis and anonymisation: runs
# bench/instruction_counts (see its header) under callgrind, which writes one dump per measured
# region, and divides each dump's count by the divisor in its name.
#
#   bench/instruction_counts.sh [build-dir]     (default: build-dev)
#
# Takes a minute or two; the program is built with the benchmarks (valgrind must be installed).
set -euo pipefail

build_dir=${1:-build-dev}
program=$build_dir/bench/instruction_counts
if [ ! -x "$program" ]; then
  echo "instruction_counts.sh: $program is missing; build the target instruction_counts" >&2
  exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/dump" \
  "$program" >"$out/stdout" 2>"$out/stderr" || {
  cat "$out/stderr" >&2
  exit 1
}
grep '^stored_pairs' "$out/stdout" || true
printf '%-22s %14s %12s %10s\n' region instructions divisor per_unit
# Dumps are numbered in the order the regions ran; the last one (at exit) counts nothing.
for dump in $(ls "$out"/dump.* | sort -t. -k2 -n); do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
  [ -n "$name" ] || continue
  total=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$dump")
  IFS=: read -r region divisor unit <<<"$name"
  awk -v r="$region" -v t="$total" -v d="$divisor" -v u="$unit" \
    'BEGIN { printf "%-22s %14d %12d %10.1f per %s\n", r, t, d, t / d, substr(u, 1, length(u) - 1) }'
done
