#!/bin/bash
# Sources the bash completion and asks it for a few prefixes.
# Usage: completion_test.sh <path to corvantis-hosting.bash>
set -u
# shellcheck source=/dev/null
source "$1"

failures=0
expect() {
  local expected="$1"
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _corvantis_hosting
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: [$*] gave '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

expect "status vhost jail worker deploy backup mesh demo mcp help" corvantis-hosting ""
expect "deploy demo" corvantis-hosting d
expect "-h --help" corvantis-hosting -
expect "-d --domain -r --root -h --help" corvantis-hosting vhost -
expect "-r" corvantis-hosting mesh -r
expect "--region" corvantis-hosting mesh --re
expect "--route" corvantis-hosting worker --r
expect "--root" corvantis-hosting vhost --ro
expect "-n --name -m --memory-mb -h --help" corvantis-hosting jail -
expect "" corvantis-hosting jail -m ""
expect "jail" corvantis-hosting help j
expect "-h --help" corvantis-hosting status -

if [ "$failures" -ne 0 ]; then
  echo "$failures failed, 12 in all"
  exit 1
fi
echo "12 passed, 0 failed"
