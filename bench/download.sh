#!/bin/bash
# Update download against `curl | openssl dgst -sha256` from the same
# loopback server, over HTTP and HTTPS, interleaved: medians of wall time and
# the probe's peak resident memory against the image size.
#
# The probe downloads the image, digests it as it streams in and checks the
# signature, which fails on purpose so that nothing is swapped.
#
# Usage: bench/download.sh [BUILD_DIR] [MIB] [RUNS]   (BUILD_DIR from the bench preset)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
mib="${2:-150}"
runs="${3:-5}"
bytes=$((mib * 1048576))
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/loopback_image_server" "$bytes" >"$work/ports" &
server_pid=$!
while [ ! -s "$work/ports" ]; do sleep 0.1; done
read -r http_port https_port ca_file <"$work/ports"

digest=$(head -c "$bytes" /dev/zero | tr '\0' 'x' | openssl dgst -sha256 -r | cut -d' ' -f1)
cp "$build/crates/self_update/corvantis-update-probe" "$work/probe"

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

printf '%-6s %-22s %12s %12s %8s %16s\n' "scheme" "measure" "probe" "curl|openssl" "ratio" "probe peak/image"
for scheme in http https; do
  if [ "$scheme" = http ]; then url="http://127.0.0.1:$http_port/image"; else url="https://localhost:$https_port/image"; fi
  printf '{"version_available":"9.0.0","download_url":"%s","sha256":"%s","signature_hex":"%0128d"}' \
    "$url" "$digest" 0 >"$work/announcement.json"
  : >"$work/probe.times"; : >"$work/curl.times"; : >"$work/probe.peak"
  for _ in $(seq "$runs"); do
    SSL_CERT_FILE="$ca_file" /usr/bin/time -f "%e %M" -o "$work/one" \
      "$work/probe" "$work/announcement.json" >/dev/null 2>"$work/probe.err" || true
    grep -q "signature verification FAILED" "$work/probe.err" ||
      { echo "probe did not download the image:" >&2; cat "$work/probe.err" >&2; exit 1; }
    read -r seconds peak < <(tail -1 "$work/one")
    echo "$seconds" >>"$work/probe.times"; echo "$peak" >>"$work/probe.peak"
    /usr/bin/time -f "%e" -o "$work/one" \
      sh -c "curl -s --cacert '$ca_file' '$url' | openssl dgst -sha256 >/dev/null"
    cat "$work/one" >>"$work/curl.times"
  done
  probe_s=$(median <"$work/probe.times")
  curl_s=$(median <"$work/curl.times")
  peak_kb=$(median <"$work/probe.peak")
  printf '%-6s %-22s %12s %12s %8.2f %16.2f\n' "$scheme" "wall time, median (s)" "$probe_s" \
    "$curl_s" "$(echo "$probe_s / $curl_s" | bc -l)" "$(echo "$peak_kb * 1024 / $bytes" | bc -l)"
done
echo "image: $mib MiB; runs: $runs interleaved; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
