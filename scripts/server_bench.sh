#!/usr/bin/env bash
# Requests per second of our HTTP server stack (bench/server_bench_target: runtime, listener, both
# protocols, CORS layer, router) against nginx answering the same fixed JSON reply from
# `return 200`, in the same run: HTTP/1.1 driven by wrk with 64 connections, cleartext HTTP/2 by
# h2load with 64 concurrent streams. Server and load generator are pinned to separate cores; the
# targets take turns, each run repeated, and the median ratio is reported. Writes the table to
# bench/results/server.md.
#
# Environment: SERVER_CORES (default 2,3), LOAD_CORES (default 4-7), BENCH_SECONDS (per run,
# default 5), BENCH_REPEAT (default 5), BENCH_BUILD_DIR (default build/release),
# H2_CONNECTIONS x H2_STREAMS (default 8 x 8 = 64 streams), BENCH_NICE (default -10 when run as
# root: servers and load generators alike run ahead of the builds that share the machine, so that
# the figures measure the servers rather than the scheduler; 0 leaves priorities alone).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/bench_common.sh"
cd "$root"

server_cores="${SERVER_CORES:-2,3}"
load_cores="${LOAD_CORES:-4-7}"
seconds="${BENCH_SECONDS:-5}"
repeat="${BENCH_REPEAT:-5}"
build_dir="${BENCH_BUILD_DIR:-$root/build/release}"
h2_connections="${H2_CONNECTIONS:-8}"
h2_streams="${H2_STREAMS:-8}"
niceness="${BENCH_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}"


install_missing_tools nginx:nginx-light wrk:wrk h2load:nghttp2-client python3:python3 curl:curl
nginx_bin="$(command -v nginx)"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "${BENCH_JOBS:-4}" --target server_bench_target >/dev/null
target_bin="$build_dir/bench/server_bench_target"

server_threads="$(count_cores "$server_cores")"
load_threads="$(count_cores "$load_cores")"

work="$(mktemp -d /tmp/quorvane-server-bench.XXXXXX)"
chmod 755 "$work"
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

wait_http() {  # curl arguments...
  for _ in $(seq 1 200); do curl -s -o /dev/null --max-time 1 "$@" && return 0; sleep 0.05; done
  echo "server_bench: $* did not answer" >&2
  return 1
}

ours_port="$(free_port)"
nginx_h1_port="$(free_port)"
nginx_h2_port="$(free_port)"
reply="$("$target_bin" --print-reply)"

# nginx gets the same cores and as many workers as our server has threads, and sends the same
# body and the same CORS headers.
cat > "$work/nginx.conf" <<EOF
worker_processes $server_threads;
worker_rlimit_nofile 65536;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  keepalive_requests 10000000;
  keepalive_timeout 300s;
  http2_max_concurrent_streams 1024;
  server {
    # One listening socket per worker, so that connections are spread over all of them.
    listen 127.0.0.1:$nginx_h1_port backlog=4096 reuseport;
    listen 127.0.0.1:$nginx_h2_port http2 backlog=4096 reuseport;
    location = /bench {
      default_type application/json;
      add_header vary "origin, access-control-request-method, access-control-request-headers";
      add_header access-control-allow-origin "*";
      return 200 '$reply';
    }
  }
}
EOF

pinned "$server_cores" "$target_bin" --port "$ours_port" --threads "$server_threads" > "$work/ours.log" 2>&1 &
pids+=($!)
pinned "$server_cores" "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
pids+=($!)
wait_http "http://127.0.0.1:$ours_port/bench"
wait_http "http://127.0.0.1:$nginx_h1_port/bench"
wait_http --http2-prior-knowledge "http://127.0.0.1:$nginx_h2_port/bench"

# Both must send the same body, or the comparison means nothing.
ours_body="$(curl -s "http://127.0.0.1:$ours_port/bench")"
nginx_body="$(curl -s "http://127.0.0.1:$nginx_h1_port/bench")"
if [ "$ours_body" != "$nginx_body" ]; then
  echo "server_bench: the two servers send different bodies" >&2
  exit 1
fi

results="$work/results.tsv"
: > "$results"

wrk_run() {  # name port duration
  local out rps p50 p99
  out="$(pinned "$load_cores" wrk -t "$load_threads" -c 64 -d "${3}s" --latency "http://127.0.0.1:$2/bench")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<< "$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<< "$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<< "$out")"
  if grep -q 'Non-2xx\|Socket errors' <<< "$out"; then echo "   $1 HTTP/1.1: $(grep 'Non-2xx\|Socket errors' <<< "$out")" >&2; fi
  printf 'http1\t%s\t%s\t%s\t%s\n' "$1" "$rps" "$p50" "$p99"
}
h2_run() {  # name port duration
  local out rps failed mean
  out="$(pinned "$load_cores" h2load -t "$(( load_threads < h2_connections ? load_threads : h2_connections ))" \
    -c "$h2_connections" -m "$h2_streams" -D "$3" --warm-up-time 1 "http://127.0.0.1:$2/bench" 2>&1)"
  rps="$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' <<< "$out")"
  failed="$(sed -n 's/^requests: .* \([0-9]*\) failed.*/\1/p' <<< "$out")"
  mean="$(awk '$1 == "time" && $3 == "request:" {print $6}' <<< "$out")"
  [ "${failed:-0}" != 0 ] && echo "   $1 HTTP/2: $failed failed requests" >&2
  printf 'http2\t%s\t%s\t%s\t-\n' "$1" "${rps:-0}" "$mean"
}

echo "server_bench: server cores $server_cores ($server_threads threads / nginx workers), load cores $load_cores, nice $niceness" >&2
# Warm-up, then the targets take turns so that both see the same state of the machine.
wrk_run ours "$ours_port" 1 > /dev/null
wrk_run nginx "$nginx_h1_port" 1 > /dev/null
for rep in $(seq 1 "$repeat"); do
  for name in ours nginx; do
    if [ "$name" = ours ]; then h1="$ours_port"; h2="$ours_port"; else h1="$nginx_h1_port"; h2="$nginx_h2_port"; fi
    line="$(wrk_run "$name" "$h1" "$seconds")"; echo "$line" >> "$results"; echo "   run $rep: $line" >&2
    line="$(h2_run "$name" "$h2" "$seconds")"; echo "$line" >> "$results"; echo "   run $rep: $line" >&2
  done
done

mkdir -p bench/results
{
  echo "# HTTP server against nginx, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo
  echo "Fixed 247-byte JSON reply; server on cores $server_cores ($server_threads threads, nginx" \
       "$server_threads workers), load generator on cores $load_cores; ${seconds}s per run, $repeat runs" \
       "per target taking turns; HTTP/2 as $h2_connections connections x $h2_streams streams; nice $niceness;" \
       "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  python3 - "$results" <<'EOF'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
def runs(proto, name):
    return [r for r in rows if r[0] == proto and r[1] == name]
print("| protocol | load | ours req/s (median) | nginx req/s (median) | ratio (median of runs) | goal | met | ours p50 / p99 | nginx p50 / p99 |")
print("|---|---|---:|---:|---:|---:|---|---|---|")
for proto, load in (("http1", "wrk, 64 connections"), ("http2", "h2load, 64 streams")):
    ours, nginx = runs(proto, "ours"), runs(proto, "nginx")
    ratios = [float(a[2]) / float(b[2]) for a, b in zip(ours, nginx) if float(b[2]) > 0]
    ratio = statistics.median(ratios) if ratios else 0.0
    o = statistics.median(float(r[2]) for r in ours)
    n = statistics.median(float(r[2]) for r in nginx)
    def us(text):
        for unit, scale in (("us", 1.0), ("ms", 1e3), ("s", 1e6)):
            if text.endswith(unit):
                return float(text[:-len(unit)]) * scale
        return None
    def med(values):
        values = [v for v in map(us, values) if v is not None]
        return f"{statistics.median(values) / 1e3:.2f} ms" if values else "-"
    lat = lambda rs: f"{med(r[3] for r in rs)} / {med(r[4] for r in rs)}"
    name = "HTTP/1.1" if proto == "http1" else "HTTP/2 (h2c)"
    print(f"| {name} | {load} | {o:,.0f} | {n:,.0f} | {ratio:.2f} | >= 0.80 | {'yes' if ratio >= 0.8 else 'no'} | {lat(ours)} | {lat(nginx)} |")
print()
print("Ratios of each run (ours / nginx): " + "; ".join(
    f"{'HTTP/1.1' if p == 'http1' else 'HTTP/2'} " + ", ".join(
        f"{float(a[2]) / float(b[2]):.2f}" for a, b in zip(runs(p, "ours"), runs(p, "nginx")) if float(b[2]) > 0)
    for p in ("http1", "http2")))
print("HTTP/2 latency columns are h2load's mean time per request (it gives no percentiles).")
EOF
} | tee bench/results/server.md
