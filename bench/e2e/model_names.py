#!/usr/bin/env python3
"""What many distinct, long model names cost the proxy: resident memory, and the size and time of
"/stats" afterwards. Not a test: it prints figures, for comparing two builds run one after the other.

    bench/e2e/model_names.py --proxy build/release/src/quorvane --peer build/release/bench/bench_peer

Starts one bench_peer (the upstream and the local model server alike) and the proxy on loopback,
sends --requests chat requests, streamed and bypassed in turn, each naming its own model of
--name-bytes bytes, --clients at a time, and reads every reply whole. Resident memory is read from
/proc before and after; "/stats" is then fetched --stats-runs times: the time to its reply head is
the time the proxy took to build the report, the time to its last byte adds the transfer.
"""

import argparse
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def wait_http(port, path, process):
    for _ in range(400):
        if process.poll() is not None:
            sys.exit(f"model_names: a process ended early (status {process.returncode})")
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            conn.request("GET", path)
            conn.getresponse().read()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"model_names: 127.0.0.1:{port}{path} did not answer")


def model_name(index, size):
    prefix = f"model-{index:06d}-"
    return prefix + "x" * max(0, size - len(prefix))


def send(port, index, name_bytes):
    streamed = index % 2 == 0
    body = json.dumps({
        "model": model_name(index, name_bytes),
        "messages": [{"role": "user", "content": "explain this function"}],
        "stream": streamed,
    })
    headers = {"content-type": "application/json"}
    if not streamed:
        headers["x-quorvane-bypass"] = "true"
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("POST", "/v1/chat/completions", body=body, headers=headers)
    reply = conn.getresponse()
    reply.read()
    conn.close()
    return reply.status


def fetch_stats(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    start = time.perf_counter()
    conn.request("GET", "/stats")
    reply = conn.getresponse()
    head = time.perf_counter()
    body = reply.read()
    end = time.perf_counter()
    conn.close()
    return head - start, end - start, body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--proxy", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--name-bytes", type=int, default=64 * 1024)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--stats-runs", type=int, default=5)
    args = parser.parse_args()
    args.proxy, args.peer = os.path.abspath(args.proxy), os.path.abspath(args.peer)

    peer_port, proxy_port = free_port(), free_port()
    started = []
    with tempfile.TemporaryDirectory(prefix="quorvane-model-names.") as work:
        try:
            peer = subprocess.Popen([args.peer, "--port", str(peer_port), "--threads", "2", "--events", "5",
                                     "--event-size", "100"])
            started.append(peer)
            wait_http(peer_port, "/__peer/stats", peer)
            config = os.path.join(work, "quorvane.yaml")
            with open(config, "w") as out:
                out.write(f'server:\n  bind: "127.0.0.1:{proxy_port}"\n'
                          f'  upstream-url: "http://127.0.0.1:{peer_port}/v1"\n'
                          f'llm:\n  endpoint: "http://127.0.0.1:{peer_port}/v1/chat/completions"\n'
                          'logging:\n  level: "warn"\n')
            log = open(os.path.join(work, "proxy.log"), "w")
            proxy = subprocess.Popen([args.proxy, "-c", config], stdout=log, stderr=subprocess.STDOUT, cwd=work)
            started.append(proxy)
            wait_http(proxy_port, "/health", proxy)

            fetch_stats(proxy_port)  # the route's own first-use allocations are not counted below
            rss_before = resident_kib(proxy.pid)
            start = time.perf_counter()
            with ThreadPoolExecutor(args.clients) as pool:
                statuses = list(pool.map(lambda i: send(proxy_port, i, args.name_bytes), range(args.requests)))
            sending = time.perf_counter() - start
            rss_after = resident_kib(proxy.pid)

            runs = [fetch_stats(proxy_port) for _ in range(args.stats_runs)]
            report = json.loads(runs[-1][2])
            remote = report["remote"]
            warn_lines = [line.rstrip() for line in open(os.path.join(work, "proxy.log")) if "WARN" in line]

            ok = sum(1 for s in statuses if s == 200)
            print(f"requests: {args.requests} ({ok} answered 200), model names of {args.name_bytes} bytes, "
                  f"{args.clients} clients, {sending:.1f} s")
            print(f"resident memory: {rss_before / 1024:.1f} MiB before, {rss_after / 1024:.1f} MiB after, "
                  f"growth {(rss_after - rss_before) / 1024:.1f} MiB")
            print(f"/stats body: {len(runs[-1][2]) / 1024:.1f} KiB, per_model entries: {len(report['per_model'])}")
            print(f"/stats time to reply head (build), median of {len(runs)}: "
                  f"{statistics.median(r[0] for r in runs) * 1000:.2f} ms; "
                  f"to last byte: {statistics.median(r[1] for r in runs) * 1000:.2f} ms")
            print(f"path totals: remote.stream_requests {remote['stream_requests']}, "
                  f"llm.stream_requests {report['llm']['stream_requests']}, "
                  f"remote.bypass_requests {remote['bypass_requests']}, "
                  f"remote.total_tokens {remote['total_tokens']}")
            print(f"WARN lines in the proxy's log: {len(warn_lines)}")
            for line in warn_lines[:4]:
                print(f"  {line[:200]}")
        finally:
            for process in reversed(started):
                process.terminate()
            for process in reversed(started):
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    main()
