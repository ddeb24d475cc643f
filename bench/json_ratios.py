#!/usr/bin/env python3
"""Runs the JSON benchmarks of micro_bench pinned to one core and prints their ratios as a table.

All figures come from one run: each benchmark is repeated and its median time is used, so the
ratios compare like with like on a machine that other work shares.

    bench/json_ratios.py BUILD_DIR [--core N] [--repetitions N] [--out FILE]
"""
import argparse
import json
import shutil
import subprocess
import sys
from datetime import datetime, timezone

READ = "BM_JsonReadChatRequest"
WRITE = "BM_JsonWriteChatRequest"
ROUND = "BM_JsonReadWriteChatRequest"
NLOHMANN = "BM_JsonNlohmannParse"
SIMDJSON = "BM_JsonSimdjsonDomParse"


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--core", type=int, default=1)
    ap.add_argument("--repetitions", type=int, default=7)
    ap.add_argument("--out")
    args = ap.parse_args()

    command = [f"{args.build_dir}/bench/micro_bench", "--benchmark_filter=^BM_Json",
               f"--benchmark_repetitions={args.repetitions}", "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"]
    if shutil.which("taskset"):
        command = ["taskset", "-c", str(args.core)] + command
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)

    median = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = (b["real_time"], b.get("bytes_per_second", 0.0))
    missing = [n for n in (READ, WRITE, ROUND, NLOHMANN, SIMDJSON) if n not in median]
    if missing:
        print("missing benchmarks: " + ", ".join(missing), file=sys.stderr)
        return 1

    def us(name):
        return median[name][0]

    def rate(name):
        return median[name][1] / 1e6

    read_vs_nlohmann = us(NLOHMANN) / us(READ)
    read_vs_simdjson = us(READ) / us(SIMDJSON)
    lines = [
        f"JSON reading, 1 MiB chat request ({datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, "
        f"median of {args.repetitions}, one core)",
        "",
        "| benchmark | time (us) | MB/s |",
        "|---|---:|---:|",
    ]
    for name in (READ, WRITE, ROUND, NLOHMANN, SIMDJSON):
        lines.append(f"| {name[3:]} | {us(name):.0f} | {rate(name):.0f} |")
    lines += [
        "",
        "| ratio | measured | goal | met |",
        "|---|---:|---:|---|",
        f"| nlohmann parse time / our read time | {read_vs_nlohmann:.2f} | >= 3 | "
        f"{'yes' if read_vs_nlohmann >= 3 else 'no'} |",
        f"| our read time / simdjson DOM parse time | {read_vs_simdjson:.2f} | <= 3 | "
        f"{'yes' if read_vs_simdjson <= 3 else 'no'} |",
        f"| nlohmann parse time / our read+write time | {us(NLOHMANN) / us(ROUND):.2f} | | |",
    ]
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
