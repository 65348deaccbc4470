#!/bin/bash
# What an update moves and how long it takes, for each way to download it.
#
# Sizes: the release programs of two commits a day of work apart, built
# from the release preset and stripped as scripts/release ships them, and
# the transfers that the signing tool makes between them (zstd -19): the
# compressed image and the patch from the older program.
#
# Updates: this tree's bench program as 0.1.0 updating to this tree as
# 0.2.0 (both stripped; only this tree applies patches), served by the
# loopback image server at RATE bytes per second, as the image, the
# compressed image and the patch; interleaved, medians of wall time, peak
# resident memory (beside the program's own, running `help`) and CPU (user +
# system) of `update`, and the CPU that rebuilding the image from each
# transfer takes.
#
# Usage: bench/transfer.sh [BUILD_DIR] [RUNS] [OLD_COMMIT] [NEW_COMMIT] [RATE]
#        (BUILD_DIR from the bench preset; the two commits' builds are kept
#        under build/transfer-bench/ and built once)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
runs="${2:-15}"
old_commit="${3:-9bbbf19}"
new_commit="${4:-bff1671}"
rate="${5:-10000000}"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

sign="$build/crates/self_update/corvantis-update-sign"

# The RFC 8032 test key (its first test vector), which the bench preset's
# programs trust; PKCS#8 PEM as openssl genpkey writes it.
printf '%s\n' '-----BEGIN PRIVATE KEY-----' 'MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g' \
  '-----END PRIVATE KEY-----' >"$work/key.pem"
chmod 600 "$work/key.pem"

# The two real releases, each built once.
cache="$root/build/transfer-bench"
mkdir -p "$cache"
for commit in "$old_commit" "$new_commit"; do
  program="$cache/$commit.stripped"
  [ -f "$program" ] && continue
  source="$cache/src-$commit"
  [ -d "$source" ] || git -C "$root" worktree add --detach "$source" "$commit" >/dev/null 2>&1
  (cd "$source" && cmake --preset release -B "$cache/build-$commit" >/dev/null &&
    cmake --build "$cache/build-$commit" --target corvantis_hosting >/dev/null)
  strip -o "$program" "$cache/build-$commit/apps/corvantis_hosting/corvantis-hosting"
done
mkdir -p "$work/real"
"$sign" --image "$cache/$new_commit.stripped" --version 0.1.0 --url http://127.0.0.1:1/new \
  --key "$work/key.pem" --serial 1 --transfer-dir "$work/real" \
  --patch-from "$cache/$old_commit.stripped" --output "$work/real.json" 2>"$work/real.err"
image_bytes=$(stat -c %s "$cache/$new_commit.stripped")
patch_bytes=$(stat -c %s "$work/real/new.from-"*.zst)
zstd_bytes=$(stat -c %s "$work/real/new.zst")
echo "sizes between the releases of $old_commit and $new_commit (stripped, zstd -19):"
printf '%-28s %12s %10s\n' "way" "bytes" "of image"
printf '%-28s %12d %9.1f%%\n' "image" "$image_bytes" 100
printf '%-28s %12d %9.1f%%\n' "compressed image" "$zstd_bytes" "$(echo "100 * $zstd_bytes / $image_bytes" | bc -l)"
printf '%-28s %12d %9.1f%%\n' "patch from $old_commit" "$patch_bytes" "$(echo "100 * $patch_bytes / $image_bytes" | bc -l)"
echo

# This tree as 0.1.0 and as 0.2.0, stripped, and the three announcements.
strip -o "$work/old" "$build/apps/corvantis_hosting/corvantis-hosting"
strip -o "$work/new" "$build/apps/corvantis_hosting/corvantis_hosting_next"
mkdir -p "$work/served" "$work/patch" "$work/zstd"
cp "$work/new" "$work/served/new"
# The URLs are not signed: the announcements, read from files, take the
# server's port once it has one.
common=(--image "$work/new" --version 0.2.0 --url "http://127.0.0.1:1/new" --key "$work/key.pem" --serial 1)
"$sign" "${common[@]}" --output "$work/image.json" 2>/dev/null
"$sign" "${common[@]}" --transfer-dir "$work/zstd" --output "$work/zstd.json" 2>/dev/null
"$sign" "${common[@]}" --transfer-dir "$work/patch" --patch-from "$work/old" \
  --output "$work/patch.json" 2>/dev/null
cp "$work/patch/"* "$work/served/"
"$build/bench/loopback_image_server" --files "$work/served" "$rate" >"$work/ports" &
server_pid=$!
wait_for_server
read -r http_port _ _ <"$work/ports"
sed -i "s|http://127.0.0.1:1/|http://127.0.0.1:$http_port/|g" "$work/image.json" "$work/zstd.json" "$work/patch.json"

new_bytes=$(stat -c %s "$work/new")
# What the program holds without any update: its peak running `help`, which
# each update's peak is taken beside.
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%M" -o "$work/one" "$work/old" help >/dev/null
  cat "$work/one" >>"$work/baseline.peak"
done
baseline=$(median <"$work/baseline.peak")
for run in $(seq "$runs"); do
  for way in image zstd patch; do
    rm -rf "$work/run"
    mkdir "$work/run"
    cp "$work/old" "$work/run/corvantis-hosting"
    /usr/bin/time -f "%e %M %U %S" -o "$work/one" \
      "$work/run/corvantis-hosting" update --from "$work/$way.json" >"$work/out" 2>&1 ||
      { echo "update by $way failed:" >&2; cat "$work/out" >&2; exit 1; }
    cmp -s "$work/run/corvantis-hosting" "$work/new" ||
      { echo "update by $way left another program" >&2; exit 1; }
    read -r seconds peak user system <"$work/one"
    echo "$seconds" >>"$work/$way.wall"
    echo "$peak" >>"$work/$way.peak"
    echo "$user + $system" | bc -l >>"$work/$way.cpu"
    [ "$run" = 1 ] && grep -o '([0-9]* bytes downloaded, as the [^)]*)' "$work/out" >"$work/$way.moved"
  done
done

zstd_file=$(ls "$work/zstd/"*.zst)
patch_file=$(ls "$work/patch/"*.from-*.zst)
read -r zstd_rebuild_cpu _ < <("$build/bench/rebuild_bench" "$zstd_file" "$new_bytes" "$runs")
read -r patch_rebuild_cpu _ < <("$build/bench/rebuild_bench" "$patch_file" "$new_bytes" "$runs" "$work/old")
image_wall=$(median <"$work/image.wall")
echo "update from this tree as 0.1.0 to it as 0.2.0 at $rate bytes/s, medians of $runs interleaved runs:"
printf '%-17s %12s %9s %9s %10s %18s %9s  %s\n' "way" "bytes moved" "wall (s)" "vs image" "peak (MB)" "(peak-help)/image" "cpu (s)" "rebuild cpu (ms)"
for way in image zstd patch; do
  wall=$(median <"$work/$way.wall")
  peak=$(median <"$work/$way.peak")
  cpu=$(median <"$work/$way.cpu")
  moved=$(sed 's/(\([0-9]*\) bytes.*/\1/' "$work/$way.moved")
  case $way in
    image) rebuild=- ;;
    zstd) rebuild=$zstd_rebuild_cpu ;;
    patch) rebuild=$patch_rebuild_cpu ;;
  esac
  printf '%-17s %12s %9.2f %9.2f %10.1f %18.2f %9.2f  %s\n' "$way" "$moved" "$wall" \
    "$(echo "$wall / $image_wall" | bc -l)" "$(echo "$peak / 1024" | bc -l)" \
    "$(echo "($peak - $baseline) * 1024 / $new_bytes" | bc -l)" "$cpu" "$rebuild"
done
echo "peak of help: $(echo "$baseline / 1024" | bc -l | xargs printf '%.1f') MB"
echo "image: $new_bytes bytes; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
