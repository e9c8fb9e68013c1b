#!/usr/bin/env bash
# Try the messenger on one machine: builds, starts a norvalet-testserver on loopback with a test
# authority of its own, and opens norvalet on your display with a data folder of its own, set up
# for that server, so the onboarding screen can register an account at once.
#   scripts/run          one window
#   scripts/run --two    two windows, two accounts: chat with yourself
# While one run is open, running it again opens one more window (another account) against the
# same server. The server ends when the windows of the run that started it have closed.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=1
case "${1:-}" in
  "") ;;
  --two | -2) windows=2 ;;
  *) echo "usage: scripts/run [--two]" >&2; exit 2 ;;
esac





bin=/tmp/runbin
server=build/default/testing/server/norvalet-testserver
if [ ! -e "$bin/libnorvalet-app.so" ]; then
  echo "The user interface library ($bin/libnorvalet-app.so) is not built yet." >&2
  exit 1
fi

# One private folder per user; a run already serving leaves its address there.
work="${XDG_RUNTIME_DIR:-/tmp}/norvalet-run-$(id -u)"
mkdir -p "$work"
chmod 700 "$work"

serving=0
if [ -s "$work/server.pid" ] && kill -0 "$(cat "$work/server.pid")" 2>/dev/null; then
  serving=1
fi

if [ "$serving" = 0 ]; then
  rm -rf "$work/data" "$work/server.out" "$work/invites" "$work/next-instance"
  invites=()
  for _ in 1 2 3 4 5 6 7 8; do invites+=("$(od -An -N5 -tx1 /dev/urandom | tr -d ' \n')"); done
  printf '%s\n' "${invites[@]}" >"$work/invites"
  args=(--ca-out "$work/ca.pem")
  for code in "${invites[@]}"; do args+=(--invite "$code"); done
  rm -f "$work/server.stdin"
  mkfifo -m 600 "$work/server.stdin"
  "$server" "${args[@]}" <"$work/server.stdin" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  # The server serves until its standard input ends: this run holds it open.
  exec 3>"$work/server.stdin"
  echo "$server_pid" >"$work/server.pid"
  stop_server() {
    exec 3>&-
    wait "$server_pid" 2>/dev/null || true
    rm -f "$work/server.pid" "$work/server.stdin"
  }
  trap stop_server EXIT
  for _ in $(seq 100); do
    [ -s "$work/server.out" ] && break
    sleep 0.1
  done
  echo 0 >"$work/next-instance"
fi

url=$(head -n 1 "$work/server.out")
if [ -z "$url" ]; then
  echo "The test server did not start; see $work/server.log" >&2
  exit 1
fi

pids=()
for _ in $(seq "$windows"); do
  n=$(cat "$work/next-instance")
  echo $((n + 1)) >"$work/next-instance"
  code=$(sed -n "$((n + 1))p" "$work/invites")
  instance=default
  [ "$n" -gt 0 ] && instance="account$((n + 1))"
  echo "Window $((n + 1)): server $url, invitation code $code"
  NORVALET_DATA_DIR="$work/data" NORVALET_INSTANCE="$instance" NORVALET_SERVER="$url" \
    SSL_CERT_FILE="$work/ca.pem" "$bin/norvalet" &
  pids+=($!)
done
wait "${pids[@]}" || true
