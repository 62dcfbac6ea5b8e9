#!/usr/bin/env bash
# Connection-per-request throughput of "getblockchaininfo" against nginx
# serving the same 217-byte body with one worker and keep-alive off, under
# wrk. The two servers take turns over several rounds (the one that goes first
# alternates), so that a burst of load from elsewhere on the machine falls on
# both rather than on one. Prints each round, the median of the per-round
# ratios, and each server's CPU time per request (user + system, all threads;
# nginx's master and worker) taken from /proc, for each number of connections
# in CONNECTIONS; with them the node's thread count, read from /proc while
# wrk runs.
#
# Usage: bench/rpc_throughput.sh [path/to/kestruned]   (loopback only)
# The node listens on its fixed port 8545: run under the ports lock when other
# programs may use it. Exits non-zero when a server does not come up or a
# request fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
node_binary=${1:-$root/build/release/kestruned}
rounds=${ROUNDS:-5}
duration=${DURATION:-5s}
connection_counts=${CONNECTIONS:-64 256}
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
nginx_pid=$!
(cd "$work" && exec "$node_binary" >/dev/null 2>&1) &
node_pid=$!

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

# cpu_ticks PID...: user + system clock ticks of the processes, all threads
# (fields 14 and 15 of /proc/PID/stat, counted after the command's closing
# parenthesis, as the command may hold blanks).
cpu_ticks() {
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + $(awk '{print $12 + $13}' <<<"$fields")))
  done
  echo "$total"
}

# nginx's worker does the serving; its master only starts it.
nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
declare -A url=([nginx]="http://127.0.0.1:$nginx_port/getblockchaininfo" [kestruned]="http://127.0.0.1:8545/getblockchaininfo")
declare -A pids=([nginx]="$nginx_pids" [kestruned]="$node_pid")
declare -A rate requests ticks errors
total_errors=0
node_threads=0

# threads_of PID: the Threads line of /proc/PID/status.
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }

# measure SERVER CONNECTIONS: one wrk run; sets rate[SERVER] and adds to its
# totals. Halfway through the node's run its thread count is read.
measure() {
  local server=$1 connections=$2 out before after wrk_pid sampled
  # shellcheck disable=SC2086  # the pid list is meant to split
  before=$(cpu_ticks ${pids[$server]})
  wrk -t"$threads" -c"$connections" -d"$duration" -H 'Connection: close' "${url[$server]}" >"$work/wrk.out" &
  wrk_pid=$!
  if [ "$server" = kestruned ]; then
    sleep "$(awk -v d="${duration%s}" 'BEGIN { print d / 2 }')"
    sampled=$(threads_of "$node_pid")
    [ "$sampled" -gt "$node_threads" ] && node_threads=$sampled
  fi
  wait "$wrk_pid"
  out=$(cat "$work/wrk.out")
  # shellcheck disable=SC2086
  after=$(cpu_ticks ${pids[$server]})
  rate[$server]=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests[$server]=$((requests[$server] + $(awk '/ requests in / {print $1}' <<<"$out")))
  ticks[$server]=$((ticks[$server] + after - before))
  errors[$server]=$((errors[$server] + $(awk '
    /Socket errors:/ {for (i = 3; i <= NF; i++) {v = $i; gsub(/,/, "", v); if (v ~ /^[0-9]+$/) s += v}}
    /Non-2xx/ {s += $NF} END {print s + 0}' <<<"$out")))
}

clock_ticks=$(getconf CLK_TCK)
for connections in $connection_counts; do
  echo "=== $connections connections ==="
  for server in nginx kestruned; do requests[$server]=0 ticks[$server]=0 errors[$server]=0; done
  node_threads=0
  ratios=()
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="nginx kestruned"; else order="kestruned nginx"; fi
    for server in $order; do measure "$server" "$connections"; done
    ratio=$(awk -v n="${rate[kestruned]}" -v g="${rate[nginx]}" 'BEGIN { printf "%.2f", n / g }')
    ratios+=("$ratio")
    printf 'round %d: nginx %10s requests/s   kestruned %10s requests/s   ratio %s\n' \
      "$round" "${rate[nginx]}" "${rate[kestruned]}" "$ratio"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "median ratio kestruned / nginx over $rounds rounds at $connections connections: $median"
  for server in nginx kestruned; do
    awk -v s="$server" -v t="${ticks[$server]}" -v r="${requests[$server]}" -v hz="$clock_ticks" -v e="${errors[$server]}" \
      'BEGIN { printf "%-10s %6.1f CPU us/request over %d requests, errors: %d\n", s, t * 1e6 / hz / r, r, e }'
  done
  awk -v n="${ticks[kestruned]}" -v rn="${requests[kestruned]}" -v g="${ticks[nginx]}" -v rg="${requests[nginx]}" \
    'BEGIN { printf "CPU per request kestruned / nginx: %.2f\n", (n / rn) / (g / rg) }'
  echo "kestruned threads under load: $node_threads"
  total_errors=$((total_errors + errors[nginx] + errors[kestruned]))
done
if [ "$total_errors" -ne 0 ]; then
  echo "some requests failed" >&2
  exit 1
fi
