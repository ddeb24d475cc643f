#!/usr/bin/env bash
# End-to-end benchmarks of the proxy against nginx as a plain reverse proxy, both in front of the
# same stand-in peers on loopback (bench/e2e/bench_peer), and against the stand-ins called
# directly. Prints the tables of figures and ratios and writes them to bench/results/e2e.md.
#
# Scenarios (BENCH_SCENARIOS, default "1 2 3 4 5 6 7 8 9"):
#   1  bypass road, 1 KiB body, 1 and 64 connections, HTTP/1.1 (wrk) and HTTP/2 (h2load)
#   2  pipeline road (classification call, then the upstream), 1 KiB and 256 KiB bodies
#   3  fast local road (a shell request sent straight to the local model server)
#   4  streamed road, 500 events of 200 bytes: time to first body byte, payload bytes per second
#   5  1,000 open streams: resident memory per open stream
# The load of code assistants (bench/e2e/make_bodies.py writes their requests):
#   6  paced streams: a 64 KB request, 200 events 20 ms apart, 100 and 1,000 streams at once over
#      HTTP/1.1 and HTTP/2: CPU per relayed event, delay added per event (each event carries the
#      stand-in's send time), system calls per event (perf, one run of 100 and of 1,000 streams;
#      by name with strace -c), every stream whole by the stand-in's digest (about 4.5 min)
#   7  256 KiB and 1 MiB bodies on one connection, bypass and streamed: time added over the direct
#      call, minor page faults per request (about 2.5 min)
#   8  memory given back: resident memory at start, at the peak and BENCH_IDLE_WAIT seconds after
#      each burst (1,000 paced streams; 16 concurrent 2 MiB requests; BENCH_IDLE_CONNS idle
#      connections opened and closed) on freshly started servers (3.5 min at the default wait)
#   9  memory per idle connection, HTTP/1.1 and HTTP/2 (each after one served request)
# Scenarios 6 and 7 give the CPU that the stand-ins and the load generator spent in each run.
# The whole script takes about 21 minutes with the defaults (scenarios 1 to 5: 9, 6 to 9: 11.5).
# Environment: BENCH_SECONDS (per run, default 4), BENCH_REPEAT (runs per target, the median is
# kept, default 3), BENCH_LOG_LEVEL (the proxy's log filter, default warn), BENCH_BUILD_DIR,
# BENCH_IDLE_WAIT (seconds, default 60), BENCH_IDLE_CONNS (default 5000), BENCH_SYSCALLS (0 skips
# the system call counts), BENCH_TOOL_CALL_CONTENT ("empty" gives the assistant messages with tool
# calls an empty content in place of null, for builds that refuse null).
# Processors: the proxy and nginx share PROXY_CORES (nginx runs one worker per core there, the
# proxy one thread per core it may use), the stand-ins run on PEER_CORES, wrk, h2load and the
# stream client on LOAD_CORES. Defaults split the machine: half, a quarter, a quarter (8
# processors: 0-3, 4-5, 6-7); with fewer than 4 nothing is pinned. BENCH_NICE (default -10 as
# root) puts everything the script starts ahead of builds sharing the machine; 0 leaves it alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/bench_common.sh"
cd "$root"

seconds="${BENCH_SECONDS:-4}"
repeat="${BENCH_REPEAT:-3}"
scenarios="${BENCH_SCENARIOS:-1 2 3 4 5 6 7 8 9}"
idle_wait="${BENCH_IDLE_WAIT:-60}"
idle_conns="${BENCH_IDLE_CONNS:-5000}"
count_syscalls="${BENCH_SYSCALLS:-1}"
tool_call_content="${BENCH_TOOL_CALL_CONTENT:-null}"
log_level="${BENCH_LOG_LEVEL:-warn}"
build_dir="${BENCH_BUILD_DIR:-$root/build/release}"
open_streams=1000

# Default core sets from the number of processors.
cpus="$(nproc)"
if [ "$cpus" -ge 4 ]; then
  half=$((cpus / 2)); quarter=$((cpus / 4))
  default_proxy="0-$((half - 1))"
  default_peer="$half-$((half + quarter - 1))"
  default_load="$((half + quarter))-$((cpus - 1))"
else
  default_proxy=""; default_peer=""; default_load=""
fi
proxy_cores="${PROXY_CORES:-$default_proxy}"
peer_cores="${PEER_CORES:-$default_peer}"
load_cores="${LOAD_CORES:-$default_load}"
niceness="${BENCH_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}"
threads="$(count_cores "$proxy_cores")"
peer_threads="$(count_cores "$peer_cores")"
load_threads="$(count_cores "$load_cores")"

# --- tools -------------------------------------------------------------------------------------
install_missing_tools nginx:nginx wrk:wrk h2load:nghttp2-client python3:python3 strace:strace /usr/bin/time:time
nginx_bin="$(command -v nginx)"

# --- build -------------------------------------------------------------------------------------
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "${BENCH_JOBS:-4}" --target bench_peer stream_client
proxy_bin=""
if cmake --build "$build_dir" -j "${BENCH_JOBS:-4}" --target quorvane >/dev/null 2>&1; then
  proxy_bin="$build_dir/src/quorvane"
  [ -x "$proxy_bin" ] || proxy_bin="$(find "$build_dir" -type f -name quorvane -perm -u+x | head -n1)"
fi
peer_bin="$build_dir/bench/bench_peer"
client_bin="$build_dir/bench/stream_client"

# --- processes we start, stopped on every exit -------------------------------------------------
work="$(mktemp -d /tmp/quorvane-bench.XXXXXX)"
chmod 755 "$work"
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

wait_http() {  # url
  for _ in $(seq 1 200); do curl -s -o /dev/null --max-time 1 "$1" && return 0; sleep 0.05; done
  echo "bench: $1 did not answer" >&2
  return 1
}
rss_kb() {  # pids...: summed resident set
  local total=0 pid value
  for pid in "$@"; do
    value="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)"
    total=$((total + ${value:-0}))
  done
  echo "$total"
}
peer_stat() {  # port key
  curl -s "http://127.0.0.1:$1/__peer/stats" | python3 -c "import json,sys; print(json.load(sys.stdin)['$2'])"
}

upstream_port="$(free_port)"
local_port="$(free_port)"
nginx_h1_port="$(free_port)"
nginx_h2_port="$(free_port)"
proxy_port="$(free_port)"

body_options=()
[ "$tool_call_content" = empty ] && body_options=(--tool-call-content empty)
python3 bench/e2e/make_bodies.py "$work/bodies" "${body_options[@]}"
bodies="$work/bodies"

pinned "$peer_cores" "$peer_bin" --port "$upstream_port" --threads "$peer_threads" --events 500 --event-size 200 &
upstream_peer_pid=$!
pids+=($!)
pinned "$peer_cores" "$peer_bin" --port "$local_port" --threads "$peer_threads" --events 500 --event-size 200 &
local_peer_pid=$!
pids+=($!)
wait_http "http://127.0.0.1:$upstream_port/__peer/stats"
wait_http "http://127.0.0.1:$local_port/__peer/stats"

sed -e "s|@WORKERS@|$threads|" -e "s|@DIR@|$work|g" -e "s|@UPSTREAM_PORT@|$upstream_port|" \
    -e "s|@LOCAL_PORT@|$local_port|" -e "s|@HTTP1_PORT@|$nginx_h1_port|" -e "s|@HTTP2_PORT@|$nginx_h2_port|" \
    bench/nginx/nginx.conf.in > "$work/nginx.conf"
start_nginx() {
  pinned "$proxy_cores" "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_http "http://127.0.0.1:$nginx_h1_port/__peer/stats"
}
start_nginx
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid"); }

proxy_pid=""
if [ -n "$proxy_bin" ]; then
  cat > "$work/quorvane.yaml" <<EOF
server:
  bind: "127.0.0.1:$proxy_port"
  upstream-url: "http://127.0.0.1:$upstream_port/v1"
  upstream-timeout-secs: 600
llm:
  endpoint: "http://127.0.0.1:$local_port/v1/chat/completions"
logging:
  level: "$log_level"
EOF
fi
start_proxy() {
  pinned "$proxy_cores" "$proxy_bin" -c "$work/quorvane.yaml" >> "$work/proxy.log" 2>&1 &
  proxy_pid=$!
  pids+=("$proxy_pid")
  if ! wait_http "http://127.0.0.1:$proxy_port/health"; then
    tail -n 20 "$work/proxy.log" >&2
    kill "$proxy_pid" 2>/dev/null || true
    proxy_pid=""
  fi
}
[ -n "$proxy_bin" ] && start_proxy
# Memory per open stream is measured on fresh processes: after other scenarios, both allocators
# hold freed memory that new streams reuse, which hides what a stream takes.
restart_servers() {
  local pid
  for pid in "$nginx_pid" $proxy_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "$nginx_pid" $proxy_pid; do wait "$pid" 2>/dev/null || true; done
  start_nginx
  if [ -n "$proxy_pid" ]; then start_proxy; fi
  return 0
}
[ -z "$proxy_pid" ] && echo "bench: the proxy does not run (no binary yet?): measuring nginx and the stand-ins only" >&2

results="$work/results.tsv"
: > "$results"
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >> "$results"; }

wrk_run() {  # port path body header connections seconds
  local conns="$5" wrk_threads=$(( $5 < load_threads ? $5 : load_threads ))
  (BENCH_BODY="$3" BENCH_HEADER="$4" pinned "$load_cores" wrk -t "$wrk_threads" -c "$conns" -d "${6}s" \
    --timeout 10s -s bench/e2e/post.lua "http://127.0.0.1:$1$2") | grep '^requests='
}
h2_run() {  # port path body header connections seconds
  local log="$work/h2load.log" out
  rm -f "$log"  # h2load appends to its log file
  local -a extra=()
  [ -n "$4" ] && extra=(-H "$4")
  out="$(pinned "$load_cores" h2load -c "$5" -m 1 -t $(( $5 < load_threads ? $5 : load_threads )) -D "$6" \
    --warm-up-time 1 -d "$3" -H 'content-type: application/json' "${extra[@]}" --log-file "$log" \
    "http://127.0.0.1:$1$2" 2>&1)"
  python3 - "$log" "$out" "$6" <<'EOF'
import sys
log, out, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
rows = [line.split("\t") for line in open(log) if line.strip()]
lat = sorted(int(r[2]) for r in rows)
bad = sum(1 for r in rows if not r[1].startswith("2"))
import re
rps = float((re.search(r"finished in [^,]+, ([0-9.]+) req/s", out) or [0, 0])[1])
failed = int((re.search(r"(\d+) failed", out) or [0, 0])[1])
pick = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] if lat else 0
print(f"requests={len(rows)} errors={bad + failed} rps={rps:.1f} p50_us={pick(0.5)} p99_us={pick(0.99)}")
EOF
}
stream_run() {  # port path body connections seconds
  (pinned "$load_cores" "$client_bin" stream --port "$1" --path "$2" --body "$3" --connections "$4" --seconds "$5")
}

# One run of one target: prints its key=value line.
run_one() {  # kind port path body header connections seconds via
  case "$1" in
    h1) wrk_run "$2" "$3" "$4" "$5" "$6" "$7" ;;
    h2) if [ "$8" = h1 ]; then wrk_run "$2" "$3" "$4" "$5" "$6" "$7"
        else h2_run "$2" "$3" "$4" "$5" "$6" "$7"; fi ;;
    stream) stream_run "$2" "$3" "$4" "$6" "$7" ;;
  esac
}

# Runs one case against the three targets, interleaved, $repeat times (after a warm-up run each).
#   bench_case scenario label kind body header direct_port direct_path nginx_port nginx_path proxy_port conns
bench_case() {
  local scenario="$1" label="$2" kind="$3" body="$4" header="$5" conns="${11}"
  # the stand-ins speak HTTP/1.1 only: the direct call of an HTTP/2 case is made over HTTP/1.1
  local -a targets=("direct $6 $7 h1" "nginx $8 $9 -")
  [ -n "$proxy_pid" ] && targets+=("proxy ${10} /v1/chat/completions -")
  echo "== $label" >&2
  local entry name port path via line rep
  for entry in "${targets[@]}"; do
    read -r name port path via <<< "$entry"
    run_one "$kind" "$port" "$path" "$body" "$header" "$conns" 1 "$via" > /dev/null || true
  done
  for rep in $(seq 1 "$repeat"); do
    for entry in "${targets[@]}"; do
      read -r name port path via <<< "$entry"
      # One line of figures; a run that gave none is recorded as failed.
      line="$(run_one "$kind" "$port" "$path" "$body" "$header" "$conns" "$seconds" "$via" | grep '=' | tail -n 1 || true)"
      [ -n "$line" ] || line="errors=run-failed"
      echo "   $name: $line" >&2
      record "$scenario" "$label" "$name" "$line"
    done
  done
}

# Memory of open streams: idle resident set, then with $open_streams streams held open.
# Waits until a holding client says it holds its connections ("held" in its output), it ends, or
# `tenths` tenths of a second have passed.
wait_until_held() {  # output-file pid tenths
  for _ in $(seq 1 "$3"); do
    grep -q '^held' "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
}

bench_memory() {  # name port path pids-function
  local name="$1" port="$2" path="$3" pids_of="$4" idle held client
  sleep 1
  idle="$(rss_kb $($pids_of))"
  pinned "$load_cores" "$client_bin" hold --port "$port" --path "$path" --body "$bodies/stream_hold.json" \
    --connections "$open_streams" > "$work/hold.out" 2>&1 &
  client=$!
  pids+=("$client")
  wait_until_held "$work/hold.out" "$client" 600
  local open; open="$(peer_stat "$upstream_port" open_streams)"
  sleep 1
  held="$(rss_kb $($pids_of))"
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  for _ in $(seq 1 100); do [ "$(peer_stat "$upstream_port" open_streams)" = 0 ] && break; sleep 0.1; done
  echo "   $name: $(tr '\n' ' ' < "$work/hold.out") peer open=$open idle=${idle}KiB held=${held}KiB" >&2
  local held_streams; held_streams="$(sed -n 's/^held \([0-9]*\)$/\1/p' "$work/hold.out")"
  if [ "${held_streams:-0}" != "$open_streams" ]; then
    record 5 "$open_streams open streams (HTTP/1.1)" "$name" "errors=hold-failed held=${held_streams:-0} open=$open"
    return
  fi
  record 5 "$open_streams open streams (HTTP/1.1)" "$name" \
    "open=$open idle_kib=$idle held_kib=$held per_stream_bytes=$(( (held - idle) * 1024 / open_streams ))"
}

proxy_pids() { echo "$proxy_pid"; }
np="$nginx_h1_port"; n2="$nginx_h2_port"; up="$upstream_port"; lp="$local_port"; pp="$proxy_port"
chat=/v1/chat/completions

# --- the load of code assistants (scenarios 6 to 9) --------------------------------------------
clock_ticks="$(getconf CLK_TCK)"
# A figure of /proc/PID/stat, its fields counted after the command name ($1 is the state),
# summed over processes; one that has gone counts 0.
proc_sum() {  # awk-expression pids...
  local expression="$1" pid total=0 value
  shift
  for pid in "$@"; do
    value="$(awk "{ sub(/^.*\\) /, \"\"); print $expression }" "/proc/$pid/stat" 2>/dev/null || true)"
    total=$((total + ${value:-0}))
  done
  echo "$total"
}
cpu_ms() { echo $(( $(proc_sum '$12 + $13' "$@") * 1000 / clock_ticks )); }  # utime + stime
minor_faults() { proc_sum '$8' "$@"; }
no_pids() { :; }
peer_pids() { echo "$upstream_peer_pid" "$local_peer_pid"; }

# Runs a load command; adds to its line of figures the CPU (ms) that the target and the stand-ins
# spent meanwhile and the target's minor page faults.
measured() {  # pids-function command...
  local pids_of="$1" cpu peer faults line
  shift
  local -a target
  read -r -a target <<< "$($pids_of)"
  cpu="$(cpu_ms "${target[@]}")"; peer="$(cpu_ms $(peer_pids))"; faults="$(minor_faults "${target[@]}")"
  line="$("$@" | grep '=' | tail -n 1 || true)"
  [ -n "$line" ] || line="errors=run-failed"
  echo "$line target_cpu_ms=$(( $(cpu_ms "${target[@]}") - cpu )) peer_cpu_ms=$(( $(cpu_ms $(peer_pids)) - peer ))" \
       "minflt=$(( $(minor_faults "${target[@]}") - faults ))"
}

events_run() {  # port body connections http2 more-options...
  local port="$1" body="$2" conns="$3" http2="$4"
  shift 4
  (pinned "$load_cores" "$client_bin" events --port "$port" --path "$chat" --body "$body" --connections "$conns" \
     --http2 "$http2" --threads "$load_threads" "$@")
}
# wrk with its own CPU time (ms) added to its line.
wrk_timed() {  # port body header connections seconds
  local conns="$4" wrk_threads=$(( $4 < load_threads ? $4 : load_threads )) line
  line="$(BENCH_BODY="$2" BENCH_HEADER="$3" pinned "$load_cores" /usr/bin/time -f '%U %S' -o "$work/wrk-time" \
            wrk -t "$wrk_threads" -c "$conns" -d "${5}s" --timeout 10s -s bench/e2e/post.lua \
            "http://127.0.0.1:$1$chat" | grep '^requests=' || true)"
  [ -n "$line" ] && echo "$line cpu_ms=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/wrk-time")"
}

# Paced streams: every stream of a run at once (their starts spread over 0.5 s), one per connection.
paced_body="$bodies/paced_64k.json"
paced_label() { echo "paced 200 x 20 ms, $1 streams, $2"; }
bench_paced() {  # connections protocol
  local conns="$1" proto="$2" http2=0 nginx_port="$np" label entry name port pids_of rep line
  [ "$proto" = HTTP/2 ] && http2=1 && nginx_port="$n2"
  label="$(paced_label "$conns" "$proto")"
  # The stand-ins speak HTTP/1.1 only: an HTTP/2 case is set against the HTTP/1.1 direct call.
  local -a targets=("nginx $nginx_port nginx_pids")
  [ "$http2" = 0 ] && targets=("direct $up no_pids" "${targets[@]}")
  [ -n "$proxy_pid" ] && targets+=("proxy $pp proxy_pids")
  echo "== $label" >&2
  for rep in $(seq 1 "$repeat"); do
    for entry in "${targets[@]}"; do
      read -r name port pids_of <<< "$entry"
      line="$(measured "$pids_of" events_run "$port" "$paced_body" "$conns" "$http2" --streams 1)"
      echo "   $name: $line" >&2
      record 6 "$label" "$name" "$line"
    done
  done
}
# System calls per relayed event, counted by perf (a kernel counter, which slows nothing) over one
# run each of 100 and 1,000 streams; and by name with strace -c over one run of 100 streams, which
# strace slows enough that events come several to a read (so only its shares are of use).
syscalls_paced() {  # name port pids-function
  local name="$1" port="$2" pids_of="$3" conns line events counter tracer pid
  local -a target
  read -r -a target <<< "$($pids_of)"
  if command -v perf > /dev/null; then
    for conns in 100 1000; do
      perf stat -e raw_syscalls:sys_enter -x, -o "$work/perf-$name.txt" -p "$(IFS=,; echo "${target[*]}")" 2>/dev/null &
      counter=$!
      pids+=("$counter")
      sleep 0.5
      line="$(events_run "$port" "$paced_body" "$conns" 0 --streams 1 | grep '=' | tail -n 1 || true)"
      kill -INT "$counter" 2>/dev/null || true
      wait "$counter" 2>/dev/null || true
      events="$(sed -n 's/.*events=\([0-9]*\).*/\1/p' <<< "$line")"
      local calls; calls="$(awk -F, '/raw_syscalls:sys_enter/ { print $1 }' "$work/perf-$name.txt" 2>/dev/null)"
      if [ -n "$events" ] && [ "$events" != 0 ] && [[ "$calls" =~ ^[0-9]+$ ]]; then
        line="syscalls_per_event=$(awk -v c="$calls" -v e="$events" 'BEGIN { printf "%.2f", c / e }')"
        echo "   $name ($conns streams, perf): $line" >&2
        record 6 "$(paced_label "$conns" HTTP/1.1)" "$name" "$line"
      else
        echo "   $name: no system call count from perf" >&2
      fi
    done
  fi
  local out="$work/strace-$name.txt"
  local -a attach=()
  for pid in "${target[@]}"; do attach+=(-p "$pid"); done
  strace -c -f -q -o "$out" "${attach[@]}" 2>/dev/null &
  tracer=$!
  pids+=("$tracer")
  sleep 1
  line="$(events_run "$port" "$paced_body" 100 0 --streams 1 | grep '=' | tail -n 1 || true)"
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  events="$(sed -n 's/.*events=\([0-9]*\).*/\1/p' <<< "$line")"
  if [ -z "$events" ] || [ "$events" = 0 ] || ! grep -q 'total$' "$out" 2>/dev/null; then
    echo "   $name: no system call counts from strace" >&2
    return 0
  fi
  local total top
  total="$(awk '$NF == "total" { print $4 }' "$out")"
  top="$(awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$out" | sort -k2,2nr | head -n 5 |
         awk -v t="$total" '{ printf "%s%s:%.0f%%", (NR > 1 ? "," : ""), $1, 100 * $2 / t }')"
  line="syscalls_traced_per_event=$(awk -v t="$total" -v e="$events" 'BEGIN { printf "%.2f", t / e }') syscalls_top=$top"
  echo "   $name (strace): $line" >&2
  record 6 "$(paced_label 100 HTTP/1.1)" "$name" "$line"
}

# Bodies of 256 KiB and 1 MiB on one connection.
large_run() {  # kind port body
  case "$1" in
    bypass) wrk_timed "$2" "$3" "x-quorvane-bypass: true" 1 "$seconds" ;;
    stream) events_run "$2" "$3" 1 0 --seconds "$seconds" ;;
  esac
}
bench_large() {  # kind size
  local kind="$1" size="$2" label entry name port pids_of rep line
  label="$kind, ${size/k/ KiB}, 1 conn"; label="${label/1m/1 MiB}"
  local body="$bodies/${kind}_$size.json"
  local -a targets=("direct $up no_pids" "nginx $np nginx_pids")
  [ -n "$proxy_pid" ] && targets+=("proxy $pp proxy_pids")
  echo "== $label" >&2
  for entry in "${targets[@]}"; do  # warm-up
    read -r name port pids_of <<< "$entry"
    (seconds=1; large_run "$kind" "$port" "$body" > /dev/null) || true
  done
  for rep in $(seq 1 "$repeat"); do
    for entry in "${targets[@]}"; do
      read -r name port pids_of <<< "$entry"
      line="$(measured "$pids_of" large_run "$kind" "$port" "$body")"
      echo "   $name: $line" >&2
      record 7 "$label" "$name" "$line"
    done
  done
}

# Idle connections, each after one served request: the client holds them until close_idle.
open_idle() {  # port http2 connections
  pinned "$load_cores" "$client_bin" idle --port "$1" --path "$chat" --body "$bodies/chat_1k.json" \
    --header "x-quorvane-bypass: true" --http2 "$2" --connections "$3" --threads "$load_threads" --ramp-ms 1000 \
    > "$work/idle.out" 2>&1 &
  idle_client=$!
  pids+=("$idle_client")
  wait_until_held "$work/idle.out" "$idle_client" 1200
  idle_held="$(sed -n 's/^held \([0-9]*\)$/\1/p' "$work/idle.out")"
  idle_held="${idle_held:-0}"
}
close_idle() {
  kill "$idle_client" 2>/dev/null || true
  wait "$idle_client" 2>/dev/null || true
}

# Memory given back: each burst against nginx, then the proxy, the peak sampled meanwhile; then
# both wait, idle, and their resident memory is read.
bench_given_back() {
  echo "== memory given back (${idle_wait}s idle after each burst)" >&2
  restart_servers
  sleep 2
  local -A start peak burst_line
  local -a names=(nginx)
  [ -n "$proxy_pid" ] && names+=(proxy)
  local name burst port sampler
  for name in "${names[@]}"; do start[$name]="$(rss_kb $(${name}_pids))"; done
  for burst in "1000 paced streams" "16 x 2 MiB requests" "$idle_conns idle connections"; do
    for name in "${names[@]}"; do
      port="$np"; [ "$name" = proxy ] && port="$pp"
      rm -f "$work/peak.out"  # the previous sampler's "sampling" must not start this burst
      python3 bench/e2e/rss_peak.py $(${name}_pids) > "$work/peak.out" &
      sampler=$!
      pids+=("$sampler")
      for _ in $(seq 1 100); do grep -qs '^sampling' "$work/peak.out" && break; sleep 0.05; done
      case "$burst" in
        *paced*) burst_line[$name]="$(events_run "$port" "$paced_body" 1000 0 --streams 1 | tail -n 1)" ;;
        *MiB*) burst_line[$name]="$(events_run "$port" "$bodies/stream_2m.json" 16 0 --streams 1 --ramp-ms 0 | tail -n 1)" ;;
        *idle*) open_idle "$port" 0 "$idle_conns"
                sleep 1
                burst_line[$name]="held=$idle_held errors=$(( idle_conns - idle_held ))"
                close_idle ;;
      esac
      sleep 0.2
      kill "$sampler" 2>/dev/null || true
      wait "$sampler" 2>/dev/null || true
      peak[$name]="$(tail -n 1 "$work/peak.out" | grep -x '[0-9]*' || true)"
    done
    sleep "$idle_wait"
    for name in "${names[@]}"; do
      local after; after="$(rss_kb $(${name}_pids))"
      local errors; errors="$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<< "${burst_line[$name]}")"
      echo "   $burst, $name: start=${start[$name]}KiB peak=${peak[$name]}KiB after=${after}KiB (${burst_line[$name]})" >&2
      record 8 "$burst" "$name" "start_kib=${start[$name]} peak_kib=${peak[$name]:-0} after_kib=$after errors=${errors:-run-failed} wait_s=$idle_wait"
    done
  done
}

# Memory per idle connection on freshly started servers, a few requests served first.
bench_idle_memory() {  # protocol
  local proto="$1" http2=0 name port before held label
  [ "$proto" = HTTP/2 ] && http2=1
  label="$idle_conns idle connections ($proto)"
  echo "== $label" >&2
  restart_servers
  local -a names=(nginx)
  [ -n "$proxy_pid" ] && names+=(proxy)
  for name in "${names[@]}"; do
    port="$np"; [ "$http2" = 1 ] && port="$n2"; [ "$name" = proxy ] && port="$pp"
    events_run "$port" "$bodies/chat_1k.json" 16 "$http2" --streams 1 --header "x-quorvane-bypass: true" > /dev/null || true
    sleep 1
    before="$(rss_kb $(${name}_pids))"
    open_idle "$port" "$http2" "$idle_conns"
    sleep 1
    held="$(rss_kb $(${name}_pids))"
    close_idle
    echo "   $name: held $idle_held connections, ${before}KiB -> ${held}KiB" >&2
    if [ "$idle_held" != "$idle_conns" ]; then
      record 9 "$label" "$name" "errors=idle-failed held=$idle_held"
      continue
    fi
    record 9 "$label" "$name" "conns=$idle_held before_kib=$before held_kib=$held per_conn_bytes=$(( (held - before) * 1024 / idle_held ))"
  done
}
for scenario in $scenarios; do
  case "$scenario" in
    1) for c in 1 64; do
         bench_case 1 "bypass HTTP/1.1, 1 KiB, $c conn" h1 "$bodies/chat_1k.json" "x-quorvane-bypass: true" \
           "$up" "$chat" "$np" "$chat" "$pp" "$c"
         bench_case 1 "bypass HTTP/2, 1 KiB, $c conn" h2 "$bodies/chat_1k.json" "x-quorvane-bypass: true" \
           "$up" "$chat" "$n2" "$chat" "$pp" "$c"
       done ;;
    2) for size in 1k 256k; do
         for c in 1 64; do
           bench_case 2 "pipeline, ${size/k/ KiB}, $c conn" h1 "$bodies/chat_$size.json" "" \
             "$up" "$chat" "$np" "$chat" "$pp" "$c"
         done
       done ;;
    3) for c in 1 64; do
         bench_case 3 "fast local, 1 KiB, $c conn" h1 "$bodies/fast_local_1k.json" "" \
           "$lp" "$chat" "$np" "/local$chat" "$pp" "$c"
       done ;;
    4) for c in 1 16; do
         bench_case 4 "stream 500 x 200 B, $c conn" stream "$bodies/stream.json" "" \
           "$up" "$chat" "$np" "$chat" "$pp" "$c"
       done ;;
    5) echo "== $open_streams open streams" >&2
       if [ "$scenarios" != 5 ]; then restart_servers; fi
       bench_memory nginx "$np" "$chat" nginx_pids
       [ -n "$proxy_pid" ] && bench_memory proxy "$pp" "$chat" proxy_pids ;;
    6) echo "== paced streams: warm-up" >&2
       measured no_pids events_run "$up" "$paced_body" 1000 0 --streams 1 > /dev/null
       measured nginx_pids events_run "$np" "$paced_body" 1000 0 --streams 1 > /dev/null
       measured nginx_pids events_run "$n2" "$paced_body" 100 1 --streams 1 > /dev/null
       if [ -n "$proxy_pid" ]; then
         measured proxy_pids events_run "$pp" "$paced_body" 1000 0 --streams 1 > /dev/null
         measured proxy_pids events_run "$pp" "$paced_body" 100 1 --streams 1 > /dev/null
       fi
       for proto in HTTP/1.1 HTTP/2; do
         for c in 100 1000; do bench_paced "$c" "$proto"; done
       done
       if [ "$count_syscalls" != 0 ]; then
         syscalls_paced nginx "$np" nginx_pids
         [ -n "$proxy_pid" ] && syscalls_paced proxy "$pp" proxy_pids
       fi ;;
    7) for size in 256k 1m; do
         for kind in bypass stream; do bench_large "$kind" "$size"; done
       done ;;
    8) bench_given_back ;;
    9) bench_idle_memory HTTP/1.1
       bench_idle_memory HTTP/2 ;;
  esac
done

if [ -n "$proxy_pid" ] && ! kill -0 "$proxy_pid" 2>/dev/null; then
  echo "bench: the proxy died during the run" >&2
  tail -n 20 "$work/proxy.log" >&2
fi

mkdir -p bench/results
{
  echo "# End-to-end benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo
  echo "$(nproc) logical processors; proxy and nginx on cores ${proxy_cores:-all} (proxy $threads threads," \
       "$("$nginx_bin" -v 2>&1 | sed 's/.*: //') with $threads workers), stand-ins on ${peer_cores:-all}," \
       "load generators on ${load_cores:-all}; nice $niceness; proxy log filter $log_level;" \
       "${seconds}s per run, median of $repeat runs; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  [ "$tool_call_content" = empty ] && echo && echo "Assistant messages with tool calls carried an empty content, not null (BENCH_TOOL_CALL_CONTENT=empty)."
  [ -z "$proxy_pid" ] && echo && echo "The proxy did not run: nginx and the stand-ins only."
  echo
  python3 bench/e2e/report.py "$results"
} | tee bench/results/e2e.md
