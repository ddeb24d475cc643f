#!/usr/bin/env bash
# Soak test (not part of CI): mixed traffic on every road and both protocols for a while, with the
# stand-in peers restarting and cutting streams, clients leaving at every phase (mid-body, before
# the reply head, mid-stream; HTTP/2 resets), slow readers on both protocols, 1-8 MiB streams
# checked by hash against what the peer sent, and bad bodies (bench/e2e/soak_traffic.py), while
# the proxy's resident memory and open descriptors are sampled. Passes when the proxy survives,
# every reply is the specified one, and memory and descriptors come back to their idle level after
# the traffic stops.
#
# Environment: SOAK_SECONDS (default 1800), SOAK_SAMPLE_SECONDS (default 5), SOAK_WORKERS (HTTP/1.1
# clients, default 12), SOAK_RESTART_SECONDS (mean time between peer restarts, default 45),
# SOAK_IDLE_SECONDS (quiet time after the warm-up and before the last samples, default 125: longer
# than the 30 s the shared client keeps idle connections and the 118 s of libcurl's default that
# the classifier's client keeps them), SOAK_LOG_LEVEL (default info), BENCH_BUILD_DIR.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/bench_common.sh"
cd "$root"

duration="${SOAK_SECONDS:-1800}"
sample_every="${SOAK_SAMPLE_SECONDS:-5}"
workers="${SOAK_WORKERS:-12}"
restart_every="${SOAK_RESTART_SECONDS:-45}"
idle_wait="${SOAK_IDLE_SECONDS:-125}"
log_level="${SOAK_LOG_LEVEL:-info}"
build_dir="${BENCH_BUILD_DIR:-$root/build/release}"

# The traffic driver's HTTP/2 client needs the h2 library, which Debian's own interpreter has once
# python3-h2 is installed.
python=python3
for candidate in /usr/bin/python3 python3; do
  "$candidate" -c 'import h2' 2>/dev/null && { python="$candidate"; break; }
done
command -v h2load >/dev/null && command -v curl >/dev/null && "$python" -c 'import h2' 2>/dev/null || {
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends nghttp2-client python3 python3-h2 curl
  python=/usr/bin/python3
}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "${BENCH_JOBS:-4}" --target bench_peer quorvane
proxy_bin="$build_dir/src/quorvane"
[ -x "$proxy_bin" ] || proxy_bin="$(find "$build_dir" -type f -name quorvane -perm -u+x | head -n1)"
peer_bin="$build_dir/bench/bench_peer"

work="$(mktemp -d /tmp/quorvane-soak.XXXXXX)"
cleanup() {
  stop_started
  [ -n "${SOAK_KEEP:-}" ] && echo "soak: files kept in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ulimit -n 65536 2>/dev/null || true

upstream_port="$(free_port)"
local_port="$(free_port)"
proxy_port="$(free_port)"
python3 bench/e2e/make_bodies.py "$work/bodies"

cat > "$work/quorvane.yaml" <<EOF
server:
  bind: "127.0.0.1:$proxy_port"
  upstream-url: "http://127.0.0.1:$upstream_port/v1"
  upstream-timeout-secs: 120
llm:
  endpoint: "http://127.0.0.1:$local_port/v1/chat/completions"
  timeout-secs: 10
logging:
  level: "$log_level"
EOF
"$proxy_bin" -c "$work/quorvane.yaml" > "$work/proxy.log" 2>&1 &
proxy_pid=$!
pids+=("$proxy_pid")
for _ in $(seq 1 200); do curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$proxy_port/health" && break; sleep 0.05; done

samples="$work/samples.tsv"
sample() {  # phase
  local rss fds
  rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$proxy_pid/status" 2>/dev/null || echo dead)"
  fds="$(ls "/proc/$proxy_pid/fd" 2>/dev/null | wc -l)"
  printf '%s\t%s\t%s\t%s\n' "$(date +%s)" "$1" "$rss" "$fds" >> "$samples"
}
# Each worker thread of the proxy sets up its event loop and its share of the clients on its first
# connection and its first peer calls: a warm-up burst on many connections does that for all of
# them, and the idle time after it lets their pools go, so the idle level is the one to come back to.
warm_up() {
  local i
  local -a calls=()
  for i in $(seq 1 $((4 * $(nproc)))); do
    curl -s -o /dev/null --max-time 10 -H 'content-type: application/json' \
      --data-binary "@$work/bodies/chat_1k.json" "http://127.0.0.1:$proxy_port/v1/chat/completions" &
    calls+=($!)
  done
  wait "${calls[@]}" || true
}
warm_up
sleep "$idle_wait"
sample idle-start
ls -l "/proc/$proxy_pid/fd" > "$work/fds-start.txt" 2>&1 || true

"$python" bench/e2e/soak_traffic.py --proxy-port "$proxy_port" --upstream-port "$upstream_port" \
  --local-port "$local_port" --peer-bin "$peer_bin" --bodies "$work/bodies" --seconds "$duration" \
  --workers "$workers" --restart-every "$restart_every" > "$work/traffic.json" &
traffic_pid=$!
pids+=("$traffic_pid")
while kill -0 "$traffic_pid" 2>/dev/null; do
  sample traffic
  sleep "$sample_every"
done
traffic_status=0
wait "$traffic_pid" || traffic_status=$?

sleep "$idle_wait"
sample idle-end
# One more call after the quiet time: the proxy still serves once its pools were let go.
curl -s -o /dev/null --max-time 10 -H 'content-type: application/json' -H 'x-quorvane-bypass: true' \
  --data-binary "@$work/bodies/chat_1k.json" "http://127.0.0.1:$proxy_port/v1/chat/completions" || true
sleep 2
sample idle-after-call
ls -l "/proc/$proxy_pid/fd" > "$work/fds-end.txt" 2>&1 || true
ss -tanp 2>/dev/null | grep "pid=$proxy_pid," > "$work/sockets-end.txt" || true

alive=yes
kill -0 "$proxy_pid" 2>/dev/null || alive=no
python3 - "$samples" "$work/traffic.json" "$alive" "$traffic_status" "$work/proxy.log" "$work" \
  "$upstream_port" "$local_port" "$proxy_port" <<'EOF'
import json, re, sys
from collections import Counter
samples_path, traffic_path, alive, status, log_path, work, upstream_port, local_port, proxy_port = sys.argv[1:]
rows = [l.rstrip("\n").split("\t") for l in open(samples_path)]
def num(v):
    try: return int(v)
    except ValueError: return None
by_phase = lambda p: [r for r in rows if r[1] == p]
traffic = by_phase("traffic")
rss = [num(r[2]) for r in traffic if num(r[2]) is not None]
fds = [num(r[3]) for r in traffic]
start, end, after = by_phase("idle-start")[0], by_phase("idle-end")[-1], by_phase("idle-after-call")[-1]
half = rss[len(rss) // 2:]
t0 = int(traffic[0][0]) if traffic else 0
times = [int(r[0]) - t0 for r in traffic][len(rss) // 2:]
slope = 0.0
if len(half) > 2:
    mt, mr = sum(times) / len(times), sum(half) / len(half)
    den = sum((t - mt) ** 2 for t in times) or 1
    slope = sum((t - mt) * (r - mr) for t, r in zip(times, half)) / den * 60
text = open(traffic_path).read()
summary = json.loads(text) if text.strip() else {}
# The console writer colours the level even into a file: drop the escapes before counting.
log_lines = [re.sub(r"\x1b\[[0-9;]*m", "", l) for l in open(log_path, errors="replace").read().splitlines()]
levels = {lvl: sum(1 for l in log_lines if f" {lvl} " in l) for lvl in ("ERROR", "WARN")}

def fd_kinds(path):
    kinds = Counter()
    try:
        for line in open(path):
            if " -> " not in line:
                continue
            target = line.rstrip("\n").rsplit(" -> ", 1)[1]
            kinds[re.sub(r":\[?\d+\]?$", "", target) if target.startswith(("socket:", "pipe:", "anon_inode:")) else "file"] += 1
    except OSError:
        pass
    return kinds

def held_sockets(path):
    peers = {upstream_port: "upstream", local_port: "local server"}
    held = Counter()
    try:
        for line in open(path):
            parts = line.split()
            if len(parts) < 5 or parts[0] == "LISTEN":
                continue
            state, local, remote = parts[0], parts[3], parts[4]
            if local.endswith(":" + proxy_port):
                held[("clients", state)] += 1
            else:
                held[(peers.get(remote.rsplit(":", 1)[-1], "other"), state)] += 1
    except OSError:
        pass
    return held

print(f"proxy alive at the end: {alive}; traffic driver exit status {status}")
print(f"samples: {len(traffic)} during traffic, every few seconds")
print(f"RSS KiB: idle at start {start[2]}, first traffic sample {rss[0] if rss else '-'}, peak {max(rss) if rss else '-'}, "
      f"last traffic sample {rss[-1] if rss else '-'}, idle at end {end[2]}, after one more call {after[2]}")
print(f"RSS trend over the second half of the traffic: {slope:+.0f} KiB/min")
print(f"open descriptors: idle at start {start[3]}, peak {max(fds) if fds else '-'}, last traffic sample "
      f"{fds[-1] if fds else '-'}, idle at end {end[3]}, after one more call {after[3]}")
kinds_start, kinds_end = fd_kinds(f"{work}/fds-start.txt"), fd_kinds(f"{work}/fds-end.txt")
grown = {k: kinds_end[k] - kinds_start[k] for k in sorted(set(kinds_start) | set(kinds_end)) if kinds_end[k] != kinds_start[k]}
print("descriptors by kind, end minus start: " + (json.dumps(grown) if grown else "no change"))
held = held_sockets(f"{work}/sockets-end.txt")
if held:
    print("TCP connections open at the end: " + ", ".join(
        f"{n} {state} from clients" if peer == "clients" else f"{n} {state} to the {peer}"
        for (peer, state), n in sorted(held.items())))
print(f"proxy log: {len(log_lines)} lines, {levels['ERROR']} ERROR, {levels['WARN']} WARN")
requests = summary.get("requests", {})
print("requests by road: " + json.dumps(requests))
wrong = summary.get("wrong_replies", {})
print("wrong replies: " + json.dumps(wrong))
not_exchanges = ("excused", "left_streams", "left_before_reply", "hash_checked", "peer_restarts",
                 "h2_cut_seen_only_as_reset")
total = sum(v for k, v in requests.items() if not k.startswith(not_exchanges))
excused = sum(v for k, v in requests.items() if k.startswith("excused"))
print(f"outcomes: {total} exchanges: {total - excused - sum(wrong.values())} answered as specified, "
      f"{excused} excused by a peer restart, {sum(wrong.values())} wrong")
mismatched = summary.get("bodies_not_matching", 0)
print(f"bodies checked by hash against what the peer sent: {requests.get('hash_checked', 0)}, "
      f"did not match: {mismatched} (goal 0); clients that left before their reply: "
      f"{requests.get('left_before_reply', 0)}, mid-stream: {requests.get('left_streams', 0)}")
for example in summary.get("examples", []):
    print("  " + example)
print("peer streams abandoned by their reader (last run of each peer): " + json.dumps(summary.get("peer_abandoned_streams_last_run", {})))
# The allocator keeps freed pages, so resident memory does not fall back to where it stood before
# any traffic; what tells a leak is memory still climbing: the end may stand at most a tenth above
# the highest sample of the first half of the traffic.
first_half_peak = max(rss[: max(1, len(rss) // 2)]) if rss else None
memory_ok = first_half_peak is not None and num(end[2]) is not None and num(end[2]) <= first_half_peak * 1.1
print(f"memory: idle at end {end[2]} KiB, highest sample of the first half of the traffic {first_half_peak} KiB: "
      + ("no growth" if memory_ok else "still growing"))
# The one call above leaves its upstream connection in the pool (and curl may keep one more
# descriptor for it); anything beyond that is a leak, or pooled connections kept past their idle limit.
fds_ok = num(after[3]) is not None and num(after[3]) <= num(start[3]) + 2
print("descriptors: " + ("back to the idle level" if fds_ok else f"{num(after[3]) - num(start[3])} more than at the start"))
ok = alive == "yes" and status == "0" and fds_ok and memory_ok and mismatched == 0
print("SOAK " + ("PASSED" if ok else "FAILED (see above)"))
sys.exit(0 if ok else 1)
EOF
