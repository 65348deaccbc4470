# What the benchmark scripts share, sourced after `set -euo pipefail`: a
# scratch folder $work, removed on exit together with the server whose
# process $server_pid names once one is started; wait_for_server; and
# median, of the numbers on standard input, one per line.
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the server started as $server_pid has printed its ports into
# $work/ports; fails when it ended instead (a bad argument, a taken port).
wait_for_server() {
  while [ ! -s "$work/ports" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "$0: the loopback server did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
