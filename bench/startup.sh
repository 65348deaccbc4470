#!/bin/bash
# Start-up cost of `corvantis-hosting demo` against a dynamically linked C++
# hello world, measured side by side: interleaved wall-time runs (medians),
# instruction counts under callgrind, peak resident memory.
#
# Usage: bench/startup.sh [PROGRAM] [RUNS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/release/apps/corvantis_hosting/corvantis-hosting}"
runs="${2:-50}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '#include <iostream>\nint main() { std::cout << "hello world" << std::endl; }\n' \
  >"$work/hello.cpp"
g++ -O2 "$work/hello.cpp" -o "$work/hello"

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

: >"$work/hello.times"
: >"$work/demo.times"
# EPOCHREALTIME lets bash read the clock without starting a process.
for _ in $(seq "$runs"); do
  start=${EPOCHREALTIME/./}; "$work/hello" >/dev/null; end=${EPOCHREALTIME/./}
  echo $((10#$end - 10#$start)) >>"$work/hello.times"
  start=${EPOCHREALTIME/./}; "$program" demo >/dev/null; end=${EPOCHREALTIME/./}
  echo $((10#$end - 10#$start)) >>"$work/demo.times"
done
hello_us=$(median <"$work/hello.times")
demo_us=$(median <"$work/demo.times")

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
peak_kb() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }

hello_ir=$(instructions "$work/hello")
demo_ir=$(instructions "$program" demo)

printf '%-28s %14s %14s %8s\n' "measure" "hello world" "demo" "ratio"
printf '%-28s %14s %14s %8.2f\n' "wall time, median (us)" "$hello_us" "$demo_us" \
  "$(echo "$demo_us / $hello_us" | bc -l)"
printf '%-28s %14s %14s %8.2f\n' "instructions (callgrind)" "$hello_ir" "$demo_ir" \
  "$(echo "$demo_ir / $hello_ir" | bc -l)"
printf '%-28s %14s %14s\n' "peak resident (KB)" "$(peak_kb "$work/hello")" \
  "$(peak_kb "$program" demo)"
printf '%-28s %14s %14s\n' "binary size (bytes)" "$(stat -c %s "$work/hello")" \
  "$(stat -c %s "$program")"
echo "runs: $runs interleaved; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
