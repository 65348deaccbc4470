# What the benchmark scripts share, sourced after `set -euo pipefail`: a
# scratch folder $work, removed on exit together with the server whose
# process $server_pid names once one is started; and median, of the numbers
# on standard input, one per line.
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
