#!/usr/bin/env bash
# The same round trip as BM_RestRoundTrip, made by curl against norvalet-testserver: 200
# requests in one curl process with a new connection each (as our client does), and the
# handshake and total times curl reports for them. Usage: curl_compare.sh BUILD_DIR [N]
set -euo pipefail
build=${1:?build directory}
n=${2:-200}
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/stdin"
"$build/testing/server/norvalet-testserver" --ca-out "$work/ca.pem" <"$work/stdin" >"$work/url" &
server_pid=$!
exec 3>"$work/stdin"  # the server runs until its standard input ends
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -1 "$work/url")/v1/client-policy"

args=()
for _ in $(seq "$n"); do args+=(-o /dev/null "$url"); done
curl -s --cacert "$work/ca.pem" -H 'Connection: close' \
  -w '%{num_connects} %{time_appconnect} %{time_total}\n' "${args[@]}" |
  sort -k3 -n |
  awk '{c += $1; a[NR] = $2; t[NR] = $3; s += $3}
       END {m = int(NR / 2) + 1
            printf "curl: %d requests, %d connections, median %.0f us (TLS done at %.0f us), %.0f requests/s\n",
                   NR, c, t[m] * 1e6, a[m] * 1e6, NR / s}'
