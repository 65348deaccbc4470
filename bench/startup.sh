#!/bin/bash
# Start-up cost of `corvantis-hosting demo` against two hello worlds built
# here: a dynamically linked C++ one (what a typical program pays) and a
# statically linked C one (the floor for any process). The program of the
# Debian package (linked against Debian's shared libraries), when
# `make package` has built it, runs beside them. Measured side by side:
# interleaved wall-time runs (medians), instruction counts under callgrind,
# peak resident memory, size.
#
# Usage: bench/startup.sh [PROGRAM] [RUNS] [PACKAGED_PROGRAM]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/release/apps/corvantis_hosting/corvantis-hosting}"
runs="${2:-50}"
packaged="${3:-$root/build/debian/corvantis-hosting-0.1.0/debian/corvantis-hosting/usr/bin/corvantis-hosting}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '#include <iostream>\nint main() { std::cout << "hello world" << std::endl; }\n' \
  >"$work/hello.cpp"
g++ -O2 "$work/hello.cpp" -o "$work/cpp_hello"
printf '#include <stdio.h>\nint main(void) { puts("hello world"); return 0; }\n' >"$work/hello.c"
gcc -O2 -static "$work/hello.c" -o "$work/c_hello"

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

names=(cpp_hello c_hello demo)
commands=("$work/cpp_hello" "$work/c_hello" "$program demo")
if [ -x "$packaged" ]; then
  names+=(packaged)
  commands+=("$packaged demo")
fi
for name in "${names[@]}"; do : >"$work/$name.times"; done
# EPOCHREALTIME lets bash read the clock without starting a process.
for _ in $(seq "$runs"); do
  for i in "${!names[@]}"; do
    start=${EPOCHREALTIME/./}; ${commands[$i]} >/dev/null; end=${EPOCHREALTIME/./}
    echo $((10#$end - 10#$start)) >>"$work/${names[$i]}.times"
  done
done

instructions() {
  # shellcheck disable=SC2086 # a command with its words
  valgrind --tool=callgrind --callgrind-out-file=/dev/null $1 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
# shellcheck disable=SC2086
peak_kb() { /usr/bin/time -f "%M" $1 2>&1 >/dev/null | tail -1; }

declare -A time ir peak size
for i in "${!names[@]}"; do
  name=${names[$i]}
  time[$name]=$(median <"$work/$name.times")
  ir[$name]=$(instructions "${commands[$i]}")
  peak[$name]=$(peak_kb "${commands[$i]}")
  size[$name]=$(stat -c %s "${commands[$i]%% *}")
done
ratio() { echo "$1 / $2" | bc -l; }

printf '%-26s %11s %11s %11s %9s %9s\n' "measure" "C++ hello" "static C" "demo" \
  "/C++" "/static C"
printf '%-26s %11s %11s %11s %9.2f %9.2f\n' "wall time, median (us)" \
  "${time[cpp_hello]}" "${time[c_hello]}" "${time[demo]}" \
  "$(ratio "${time[demo]}" "${time[cpp_hello]}")" "$(ratio "${time[demo]}" "${time[c_hello]}")"
printf '%-26s %11s %11s %11s %9.2f %9.2f\n' "instructions (callgrind)" \
  "${ir[cpp_hello]}" "${ir[c_hello]}" "${ir[demo]}" \
  "$(ratio "${ir[demo]}" "${ir[cpp_hello]}")" "$(ratio "${ir[demo]}" "${ir[c_hello]}")"
printf '%-26s %11s %11s %11s\n' "peak resident (KB)" "${peak[cpp_hello]}" "${peak[c_hello]}" \
  "${peak[demo]}"
printf '%-26s %11s %11s %11s\n' "binary size (bytes)" "${size[cpp_hello]}" "${size[c_hello]}" \
  "${size[demo]}"
if [ -n "${time[packaged]:-}" ]; then
  printf '%-26s %11s %9s\n' "packaged (dynamic) demo" "" "/C++"
  printf '%-26s %11s %9.2f\n' "wall time, median (us)" "${time[packaged]}" \
    "$(ratio "${time[packaged]}" "${time[cpp_hello]}")"
  printf '%-26s %11s %9.2f\n' "instructions (callgrind)" "${ir[packaged]}" \
    "$(ratio "${ir[packaged]}" "${ir[cpp_hello]}")"
  printf '%-26s %11s\n' "peak resident (KB)" "${peak[packaged]}"
  printf '%-26s %11s\n' "binary size (bytes)" "${size[packaged]}"
fi
echo "runs: $runs interleaved; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
