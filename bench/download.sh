#!/bin/bash
# Update download against `curl | openssl dgst -sha256` from the same
# loopback server, over HTTP and HTTPS, interleaved: medians of wall time and
# the probe's peak resident memory against the image size. Beside them the
# floor, the slower of the digest alone (`openssl dgst -sha256` of the same
# bytes in the page cache) and the transport alone (`curl -o /dev/null`).
#
# The probe downloads the image, digests it as it streams in and checks the
# signature, which fails on purpose so that nothing is swapped.
#
# The server runs where the script runs, sharing its processors with the
# clients, unless SERVER_CPUS names others for it (a list for taskset -c),
# as a server across a real link would be: then the clients' own cost shows.
#
# Usage: [SERVER_CPUS=LIST] bench/download.sh [BUILD_DIR] [MIB] [RUNS]   (BUILD_DIR from the bench preset)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
mib="${2:-150}"
runs="${3:-5}"
bytes=$((mib * 1048576))
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

server=("$build/bench/loopback_image_server" "$bytes")
if [ -n "${SERVER_CPUS:-}" ]; then server=(taskset -c "$SERVER_CPUS" "${server[@]}"); fi
"${server[@]}" >"$work/ports" &
server_pid=$!
wait_for_server
read -r http_port https_port ca_file <"$work/ports"

head -c "$bytes" /dev/zero | tr '\0' 'x' >"$work/bytes"
digest=$(openssl dgst -sha256 -r "$work/bytes" | cut -d' ' -f1)
cp "$build/crates/self_update/corvantis-update-probe" "$work/probe"

printf '%-6s %-22s %8s %13s %8s %6s %6s %8s %11s %17s\n' "scheme" "measure" "probe" "curl|openssl" "ratio" "dgst" "curl" "floor" "probe/floor" "probe peak/image"
for scheme in http https; do
  if [ "$scheme" = http ]; then url="http://127.0.0.1:$http_port/image"; else url="https://localhost:$https_port/image"; fi
  printf '{"version_available":"9.0.0","download_url":"%s","sha256":"%s","signature_hex":"%0128d"}' \
    "$url" "$digest" 0 >"$work/announcement.json"
  : >"$work/probe.times"; : >"$work/curl.times"; : >"$work/probe.peak"
  : >"$work/dgst.times"; : >"$work/transport.times"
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
    /usr/bin/time -f "%e" -o "$work/one" openssl dgst -sha256 "$work/bytes" >/dev/null
    cat "$work/one" >>"$work/dgst.times"
    /usr/bin/time -f "%e" -o "$work/one" curl -s --cacert "$ca_file" -o /dev/null "$url"
    cat "$work/one" >>"$work/transport.times"
  done
  probe_s=$(median <"$work/probe.times")
  curl_s=$(median <"$work/curl.times")
  peak_kb=$(median <"$work/probe.peak")
  dgst_s=$(median <"$work/dgst.times")
  transport_s=$(median <"$work/transport.times")
  floor_s=$(echo "if ($dgst_s > $transport_s) $dgst_s else $transport_s" | bc -l)
  printf '%-6s %-22s %8s %13s %8.2f %6s %6s %8.2f %11.2f %17.2f\n' "$scheme" "wall time, median (s)" \
    "$probe_s" "$curl_s" "$(echo "$probe_s / $curl_s" | bc -l)" "$dgst_s" "$transport_s" "$floor_s" \
    "$(echo "$probe_s / $floor_s" | bc -l)" "$(echo "$peak_kb * 1024 / $bytes" | bc -l)"
done
placement="on the same processors"
if [ -n "${SERVER_CPUS:-}" ]; then placement="on processors $SERVER_CPUS"; fi
echo "image: $mib MiB; runs: $runs interleaved; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs); server $placement"
