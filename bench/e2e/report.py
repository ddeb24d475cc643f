#!/usr/bin/env python3
"""Turns the raw runs of scripts/bench.sh into markdown tables of figures and ratios to nginx.

Input lines: scenario <TAB> case <TAB> target <TAB> key=value ...; a case has several runs per
target, of which the median of each figure is kept.
"""
import statistics
import sys
from collections import OrderedDict

# Goals, as ratios to nginx in the same run: (figure, comparison, bound) per scenario.
GOALS = {
    "1": [("throughput", ">=", 0.8), ("added_p50", "<=", 1.25)],
    "2": [("throughput", ">=", 0.45)],
    "3": [("throughput", ">=", 0.8), ("added_p50", "<=", 1.25)],
    "4": [("added_p50", "<=", 1.25), ("bytes_per_s", ">=", 0.9)],
    "5": [("per_stream", "<=", 2.0)],
}


def parse(path):
    cases = OrderedDict()
    for line in open(path):
        scenario, case, target, figures = line.rstrip("\n").split("\t")
        values = {}
        for item in figures.split():
            key, _, value = item.partition("=")
            try:
                values[key] = float(value)
            except ValueError:
                values[key] = value
        cases.setdefault((scenario, case), OrderedDict()).setdefault(target, []).append(values)
    return cases


def usable(run):
    """A run whose replies were (nearly) all good; one full of errors measures the errors."""
    if isinstance(run.get("errors"), str):
        return False
    done = run.get("requests", run.get("streams"))
    if not isinstance(done, float):
        return True
    return done > 0 and run.get("errors", 0.0) <= 0.01 * done


def median(runs, key):
    numbers = [r[key] for r in runs if usable(r) and isinstance(r.get(key), float)]
    return statistics.median(numbers) if numbers else None


def fmt(value, digits=0):
    if value is None:
        return "-"
    return f"{value:,.{digits}f}" if digits else f"{value:,.0f}"


def main():
    cases = parse(sys.argv[1])
    rows = [("scen.", "case", "target", "req/s", "p50 us", "p99 us", "added p50 us", "MB/s", "errors")]
    verdicts = [("scen.", "case", "figure", "proxy", "nginx", "ratio", "goal", "")]
    for (scenario, case), targets in cases.items():
        stream = scenario == "4"
        p50_key, p99_key = ("ttfb_p50_us", "ttfb_p99_us") if stream else ("p50_us", "p99_us")
        summary = {}
        for target, runs in targets.items():
            if scenario == "5":
                per_stream = median(runs, "per_stream_bytes")
                summary[target] = {"per_stream": per_stream}
                if per_stream is None:
                    note = "streams did not all open"
                else:
                    note = (f"open={fmt(median(runs, 'open'))} idle={fmt(median(runs, 'idle_kib'))}KiB "
                            f"held={fmt(median(runs, 'held_kib'))}KiB per stream={fmt(per_stream)} B")
                rows.append((scenario, case, target, "-", "-", "-", "-", "-", note))
                continue
            rps = median(runs, "streams_per_s" if stream else "rps")
            p50, p99 = median(runs, p50_key), median(runs, p99_key)
            bytes_per_s = median(runs, "payload_bytes_per_s" if stream else "bytes_per_s")
            errors = sum(r.get("errors", 0) if isinstance(r.get("errors"), float) else 1 for r in runs)
            if not any(usable(r) for r in runs):
                summary[target] = {}
                rows.append([scenario, case, target, "-", "-", "-", "", "-", f"{fmt(errors)} (no usable run)"])
                continue
            summary[target] = {"throughput": rps, "p50": p50, "bytes_per_s": bytes_per_s}
            rows.append([scenario, case, target, fmt(rps), fmt(p50), fmt(p99), "", fmt(bytes_per_s / 1e6 if bytes_per_s else None, 1),
                         fmt(errors)])
        direct = summary.get("direct", {}).get("p50")
        for row in rows:
            if row[0] == scenario and row[1] == case and isinstance(row, list):
                p50 = summary[row[2]].get("p50")
                row[6] = fmt(p50 - direct) if (p50 is not None and direct is not None and row[2] != "direct") else "-"
                rows[rows.index(row)] = tuple(row)
        for target in summary.values():
            if direct is not None and target.get("p50") is not None:
                target["added_p50"] = max(target["p50"] - direct, 1.0)  # 1 us floor keeps the ratio finite
        if "proxy" not in summary or "nginx" not in summary:
            continue
        for figure, comparison, bound in GOALS.get(scenario, []):
            if figure == "throughput" and stream:
                continue
            proxy, nginx = summary["proxy"].get(figure), summary["nginx"].get(figure)
            if proxy is None or not nginx:
                verdicts.append((scenario, case, figure, fmt(proxy), fmt(nginx), "-", f"{comparison} {bound}",
                                 "no figure (failed runs)"))
                continue
            ratio = proxy / nginx
            met = ratio >= bound if comparison == ">=" else ratio <= bound
            verdicts.append((scenario, case, figure, fmt(proxy), fmt(nginx), f"{ratio:.2f}",
                             f"{comparison} {bound}", "met" if met else "MISSED"))
    for table in (rows, verdicts):
        print("| " + " | ".join(table[0]) + " |")
        print("|" + "|".join("---" if i < 3 else "---:" for i in range(len(table[0]))) + "|")
        for r in table[1:]:
            print("| " + " | ".join(str(c) for c in r) + " |")
        print()
    print("added p50 = p50 through the proxy or nginx minus p50 of the direct call (HTTP/2 cases: the direct")
    print("call is HTTP/1.1); scenario 4 gives the time to the first body byte as p50/p99 and streams/s as req/s.")


if __name__ == "__main__":
    main()
