#!/usr/bin/env bash
# Connection-per-request throughput of "getblockchaininfo" against nginx
# serving the same 217-byte body with one worker and keep-alive off, measured
# side by side with wrk in one run. Prints both rates and their ratio.
#
# Usage: bench/rpc_throughput.sh [path/to/kestruned]   (loopback only)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
node_binary=${1:-$root/build/release/kestruned}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
nginx_port=18545

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

body='{"jsonrpc":"2.0","result":{"blocks":0,"bestblockhash":"'$(printf '0%.0s' $(seq 128))'","difficulty":"1fffffff"},"id":1}'
[ ${#body} -eq 217 ] || { echo "reference body is ${#body} bytes, expected 217" >&2; exit 1; }

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '$body'; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
(cd "$work" && exec "$node_binary" >/dev/null 2>&1) &

wait_for_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/getblockchaininfo" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wait_for_port $nginx_port
wait_for_port 8545

# measure NAME URL: prints "requests/s errors"
measure() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" -H 'Connection: close' "$2")
  local rate errors
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {for (i = 3; i <= NF; i++) {v = $i; gsub(/,/, "", v); if (v ~ /^[0-9]+$/) s += v}}
                /Non-2xx/ {s += $NF} END {print s + 0}' <<<"$out")
  printf '%-10s %12s requests/s   errors: %s\n' "$1" "$rate" "$errors" >&2
  echo "$rate"
}

nginx_rate=$(measure nginx "http://127.0.0.1:$nginx_port/getblockchaininfo")
node_rate=$(measure kestruned "http://127.0.0.1:8545/getblockchaininfo")
awk -v n="$node_rate" -v g="$nginx_rate" 'BEGIN { printf "ratio kestruned / nginx: %.2f\n", n / g }'
