#!/bin/bash
# scripts/release refuses what it can check before it builds anything: each
# refusal is its own message on standard error, status 2, nothing on
# standard output and no release build started.
# Usage: release_refusal_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl genpkey -algorithm ed25519 -out release.pem 2>/dev/null
chmod 600 release.pem
cp release.pem shared.pem
chmod 640 shared.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2>/dev/null
chmod 600 ec.pem

failures=0
expectations=0
expect() {
  expectations=$((expectations + 1))
  local expected=$1
  shift
  local out err status=0
  out=$("$source_dir/scripts/release" "$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  if [ "$status" -ne 2 ] || [ -n "$out" ] || [ "$err" != "$expected" ]; then
    echo "scripts/release $*: status $status, stdout '$out', stderr:" >&2
    echo "$err" >&2
    echo "expected: $expected" >&2
    failures=$((failures + 1))
  fi
}

expect "scripts/release: cannot read the key absent.pem" absent.pem https://u.example/r
expect "scripts/release: the key shared.pem may be read or written by its group or by others; make it the owner's alone with chmod 600" \
  shared.pem https://u.example/r
expect "scripts/release: ec.pem is not an unencrypted Ed25519 private key (make one with openssl genpkey -algorithm ed25519)" \
  ec.pem https://u.example/r
# A key named relative to where the script starts is found: the URL is what
# is refused.
expect "scripts/release: the URL base http://u.example/r is not https://: the program downloads its updates over https only" \
  release.pem http://u.example/r
expect "scripts/release: the URL base https://***/... names a user or password, which the public announcement would show to everyone" \
  "$work/release.pem" https://alice:s3cret@u.example/r
expect "scripts/release: the URL base https:///r names no host" release.pem https:///r
# Bases that would make the program's or the announcement's URL something
# else than meant, or that no program could reach.
expect "scripts/release: the URL base https://u.example/r?channel=stable has a query or a fragment (? or #): the names appended to it would become part of that" \
  release.pem "https://u.example/r?channel=stable"
expect "scripts/release: the URL base https://u.example/r#top has a query or a fragment (? or #): the names appended to it would become part of that" \
  release.pem "https://u.example/r#top"
expect "scripts/release: the URL base https://u.example/r/latest.json ends in .json: give the folder that latest.json is served from, not the announcement's own URL" \
  release.pem https://u.example/r/latest.json
expect "scripts/release: the URL base https://u.example/r/latest.JSON ends in .json: give the folder that latest.json is served from, not the announcement's own URL" \
  release.pem https://u.example/r/latest.JSON
expect "scripts/release: the URL base https://u.example/r/latest.json ends in .json: give the folder that latest.json is served from, not the announcement's own URL" \
  release.pem https://u.example/r/latest.json//
expect "scripts/release: the URL base 'https://u.example/my releases' holds a space or a control character, which no URL may hold unencoded" \
  release.pem "https://u.example/my releases"
expect "scripts/release: the URL base 'https://u.example/r	x' holds a space or a control character, which no URL may hold unencoded" \
  release.pem "https://u.example/r	x"
for port in 99999 0 65536 x1 ""; do
  expect "scripts/release: the URL base https://u.example:$port/r names the port '$port', which is no port (a number from 1 to 65535)" \
    release.pem "https://u.example:$port/r"
done
expect "scripts/release: the URL base https://[::1]:70000/r names the port '70000', which is no port (a number from 1 to 65535)" \
  release.pem "https://[::1]:70000/r"

usage="usage: scripts/release KEY.pem URL_BASE [--keys CHAIN.json] [--mandatory] [--expires 30d]
       scripts/release --refresh KEY.pem [--keys CHAIN.json] [--expires 30d]"
expect "$usage" release.pem
expect "$usage" release.pem https://u.example/r --keys
expect "$usage" release.pem https://u.example/r --sign-with-this
expect "$usage" --refresh release.pem https://u.example/r
expect "scripts/release: --refresh keeps the announcement's own mandatory flag; give no --mandatory" \
  --refresh release.pem --mandatory
for expires in 30 0d 1.5d 3w -1d; do
  expect "scripts/release: --expires $expires is no length of time (a number and d, h, m or s: 30d)" \
    release.pem https://u.example/r --expires "$expires"
done
expect "scripts/release: --keys names no key chain" release.pem https://u.example/r --keys ""
# The key set comes from the newest document of the chain, which must list
# the key that signs.
public=$(openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
other=$(printf '%064d' 7)
document() { # version threshold keys...
  local version=$1 threshold=$2
  shift 2
  printf '{"document":"corvantis-hosting keys 1\\nversion %s\\nthreshold %s\\n' "$version" "$threshold"
  for key in "$@"; do printf 'key %s\\n' "$key"; done
  printf '","signatures":[]}'
}
printf '[%s]\n' "$(document 1 2 "$public" "$other" "$(printf '%064d' 8)")" >"$work/keys.json"
printf '[%s,%s]\n' "$(document 1 1 "$public")" "$(document 2 1 "$other")" >"$work/rotated.json"
printf '[]\n' >"$work/empty.json"
expect "scripts/release: cannot read the key chain $work/absent.json" \
  release.pem https://u.example/r --keys absent.json
expect "scripts/release: the key chain $work/empty.json holds no key document (make one with corvantis-update-sign key-document)" \
  release.pem https://u.example/r --keys empty.json
expect "scripts/release: the key release.pem is not in the newest key set of $work/rotated.json (version 2), so the programs would refuse what it signs" \
  release.pem https://u.example/r --keys rotated.json

# Before it builds, it says what the programs will read and that a release
# of the same version in dist/ will be replaced. Tried in a copy of the
# tree whose install-deps and cmake stand in for the real ones, so that
# nothing is built: the stand-in cmake stops the script.
fake=$work/tree
mkdir -p "$fake/scripts" "$fake/dist" "$work/bin"
cp "$source_dir/scripts/release" "$fake/scripts/"
cp "$source_dir/CMakeLists.txt" "$fake/"
printf '#!/bin/sh\nexit 0\n' >"$fake/scripts/install-deps"
printf '#!/bin/sh\necho "$@" >"%s/cmake-arguments"\nexit 3\n' "$work" >"$work/bin/cmake"
chmod +x "$fake/scripts/install-deps" "$work/bin/cmake"
version=$(sed -n 's/^project(corvantis_hosting VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
touch "$fake/dist/corvantis-hosting-$version-x86_64-linux"
expectations=$((expectations + 1))
status=0
out=$(PATH="$work/bin:$PATH" "$fake/scripts/release" release.pem https://u.example/r/ 2>"$work/err") || status=$?
expected="scripts/release: the programs will trust 1 key(s) with threshold 1: once one key is lost, no key document can replace it (docs/releasing.md makes three keys, threshold 2)
scripts/release: version $version; its programs will read https://u.example/r/latest.json
scripts/release: dist/ holds a release already; dist/corvantis-hosting-$version-x86_64-linux and dist/latest.json will be replaced"
if [ "$status" -ne 3 ] || [ -n "$out" ] || [ "$(cat "$work/err")" != "$expected" ]; then
  echo "scripts/release before its build: status $status, stdout '$out', stderr:" >&2
  cat "$work/err" >&2
  echo "expected: $expected" >&2
  failures=$((failures + 1))
fi

# With a chain of three keys, threshold 2, the build is given the set and
# nothing is said of rotation.
expectations=$((expectations + 1))
status=0
out=$(PATH="$work/bin:$PATH" "$fake/scripts/release" release.pem https://u.example/r --keys keys.json 2>"$work/err") || status=$?
keys="$public,$other,$(printf '%064d' 8)"
case $(cat "$work/cmake-arguments") in
  *"-DCORVANTIS_UPDATE_VERIFYING_KEY_HEX=$public -DCORVANTIS_UPDATE_VERIFYING_KEYS_HEX=$keys -DCORVANTIS_UPDATE_KEY_THRESHOLD=2 -DCORVANTIS_UPDATE_KEY_SET_VERSION=1 "*) given=yes ;;
  *) given=no ;;
esac
if [ "$status" -ne 3 ] || [ "$given" != yes ] || grep -q "no key document can replace it" "$work/err"; then
  echo "scripts/release with a chain: status $status, cmake given: $(cat "$work/cmake-arguments"), stderr:" >&2
  cat "$work/err" >&2
  failures=$((failures + 1))
fi

# A refresh needs the announcement it signs again.
expectations=$((expectations + 1))
status=0
out=$("$fake/scripts/release" --refresh release.pem 2>"$work/err") || status=$?
if [ "$status" -ne 2 ] || [ "$(tail -n 1 "$work/err")" != "scripts/release: there is no dist/latest.json to refresh" ]; then
  echo "scripts/release --refresh without an announcement: status $status, stderr:" >&2
  cat "$work/err" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "scripts/release refused all $expectations before building"
