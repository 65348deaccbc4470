#!/bin/bash
# Start-up cost of `corvantis-hosting demo` against its floor and two hello
# worlds, all built here. The floor is a C program built as the release
# program is (static-pie, Debian's hardening, OpenSSL linked): it prints
# one line and links OpenSSL's tables without running them, so it pays what
# any program that carries a TLS client pays at each start. Beside it, the
# same floor with <iostream> included (what the C++ stream objects cost at
# start), a dynamically linked C++ hello world (what a typical program pays)
# and a statically linked C one (the floor of any process). The Debian
# package's program (linked against Debian's shared libraries), when `make
# package` has built it, runs beside them. Measured side by side:
# interleaved wall-time runs (medians), instruction counts under callgrind,
# minor page faults, peak resident memory, size.
#
# Usage: bench/startup.sh [PROGRAM] [RUNS] [PACKAGED_PROGRAM]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/release/apps/corvantis_hosting/corvantis-hosting}"
runs="${2:-50}"
packaged="${3:-$root/build/debian/corvantis-hosting-0.1.0/debian/corvantis-hosting/usr/bin/corvantis-hosting}"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

# As the release preset links the program.
release_link=(-O2 -static-pie -fPIE "-Wl,-z,relro,-z,now,-z,pack-relative-relocs,--gc-sections")
cat >"$work/floor.c" <<'C'
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stdio.h>
int main(int c, char **v) {
  (void)v;
  puts("hello world");
  if (c > 5) {
    SSL_CTX *x = SSL_CTX_new(TLS_client_method());
    EVP_MD_fetch(NULL, "SHA256", NULL);
    SSL_CTX_free(x);
  }
  return 0;
}
C
# OpenSSL's static archives mention getaddrinfo and dlopen: glibc warns.
gcc "${release_link[@]}" "$work/floor.c" -o "$work/floor" -lssl -lcrypto -lpthread 2>/dev/null
{ echo '#include <iostream>'; cat "$work/floor.c"; } >"$work/floor_iostream.cpp"
g++ "${release_link[@]}" "$work/floor_iostream.cpp" -o "$work/floor_iostream" -lssl -lcrypto \
  -lpthread 2>/dev/null
printf '#include <iostream>\nint main() { std::cout << "hello world" << std::endl; }\n' \
  >"$work/hello.cpp"
g++ -O2 "$work/hello.cpp" -o "$work/cpp_hello"
printf '#include <stdio.h>\nint main(void) { puts("hello world"); return 0; }\n' >"$work/hello.c"
gcc -O2 -static "$work/hello.c" -o "$work/c_hello"

names=(cpp_hello c_hello floor floor_iostream demo)
headings=("C++ hello" "static C" "floor" "+iostream" "demo")
commands=("$work/cpp_hello" "$work/c_hello" "$work/floor" "$work/floor_iostream" "$program demo")
if [ -x "$packaged" ]; then
  names+=(packaged)
  headings+=("packaged")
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
measured() { /usr/bin/time -f "$2" $1 2>&1 >/dev/null | tail -1; }

declare -A time ir faults peak size
# shellcheck disable=SC2034 # each table is read through the nameref in row()
for i in "${!names[@]}"; do
  name=${names[$i]}
  time[$name]=$(median <"$work/$name.times")
  ir[$name]=$(instructions "${commands[$i]}")
  faults[$name]=$(measured "${commands[$i]}" "%R")
  peak[$name]=$(measured "${commands[$i]}" "%M")
  size[$name]=$(stat -c %s "${commands[$i]%% *}")
done
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

row() {
  local -n values=$2
  printf '%-24s' "$1"
  for name in "${names[@]}"; do printf ' %10s' "${values[$name]}"; done
  if [ "${3:-}" = ratios ]; then
    printf ' %10s %10s %10s' "$(ratio "${values[demo]}" "${values[floor]}")" \
      "$(ratio "${values[floor]}" "${values[c_hello]}")" \
      "$(ratio "${values[floor_iostream]}" "${values[floor]}")"
  fi
  echo
}
printf '%-24s' "measure"
for heading in "${headings[@]}"; do printf ' %10s' "$heading"; done
printf ' %10s %10s %10s\n' "demo/floor" "floor/C" "+ios/floor"
row "wall time, median (us)" time ratios
row "instructions (callgrind)" ir ratios
row "minor page faults" faults ratios
row "peak resident (KB)" peak
row "binary size (bytes)" size
echo "runs: $runs interleaved; machine: $(nproc --all) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
