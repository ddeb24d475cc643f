# Shared by the benchmark and soak scripts; sourced, never run.
# The caller sets `niceness` before using `pinned`, and appends every process it starts to `pids`.

pids=()

# Stops every process in `pids`: politely, then by force after five seconds.
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Cores in a taskset list ("0-3", "4,6"); empty: every processor.
count_cores() {
  [ -z "$1" ] && { nproc; return; }
  python3 -c 'import sys; print(sum(int(b or a) - int(a) + 1 for a, _, b in (p.partition("-") for p in sys.argv[1].split(","))))' "$1"
}

# Runs a command on a core set at the chosen priority. Only ever called in a subshell (`&` or
# `$(...)`), which it replaces, so that $! is the pid of the command itself.
pinned() {  # cores command...
  local cores="$1"; shift
  local -a prefix=()
  [ "${niceness:-0}" != 0 ] && prefix+=(nice -n "$niceness")
  [ -n "$cores" ] && prefix+=(taskset -c "$cores")
  exec "${prefix[@]}" "$@"
}

# Installs, from Debian, the package of each command that is missing: `command:package` pairs.
install_missing_tools() {
  local need=() pair
  for pair in "$@"; do command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}"); done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
