#!/usr/bin/env python3
"""Turns the raw runs of scripts/bench.sh into markdown tables of figures and ratios to nginx.

Input lines: scenario <TAB> case <TAB> target <TAB> key=value ...; a case has several runs per
target, of which the median of each figure is kept. Scenarios 6 to 9 (the load of code
assistants) have tables of their own.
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
    if isinstance(value, str):
        return value
    return f"{value:,.{digits}f}" if digits else f"{value:,.0f}"


def table(header, body):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i < 3 else "---:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in body]
    return "\n".join(lines) + "\n"


def total(runs, key):
    return sum(r[key] for r in runs if isinstance(r.get(key), float))


def failed_runs(runs):
    return sum(1 for r in runs if isinstance(r.get("errors"), str))


def ratio_verdict(verdicts, scenario, case, figure, proxy, nginx, comparison, bound, digits=1):
    if proxy is None or not nginx:
        verdicts.append((scenario, case, figure, fmt(proxy, digits), fmt(nginx, digits), "-", f"{comparison} {bound}",
                         "no figure (failed runs)"))
        return
    ratio = proxy / nginx
    met = ratio >= bound if comparison == ">=" else ratio <= bound
    verdicts.append((scenario, case, figure, fmt(proxy, digits), fmt(nginx, digits), f"{ratio:.2f}",
                     f"{comparison} {bound}", "met" if met else "MISSED"))


def paced_section(cases, verdicts):
    """Scenario 6: paced streams."""
    header = ("case", "target", "streams", "errors", "whole", "delay p50 us", "delay p99 us", "added p50 us",
              "added p99 us", "CPU per event us", "syscalls per event", "stream s p50", "target CPU ms",
              "stand-ins CPU ms", "client CPU ms")
    rows, notes = [], []
    summaries = {}
    for (scenario, case), targets in cases.items():
        if scenario != "6":
            continue
        summary = summaries.setdefault(case, {})
        for target, runs in targets.items():
            counted = [r for r in runs if "syscalls_per_event" in r]
            traced = [r for r in runs if "syscalls_top" in r]
            runs = [r for r in runs if "syscalls_per_event" not in r and "syscalls_top" not in r]
            good = [r for r in runs if usable(r)]
            per_event = [r["target_cpu_ms"] * 1000 / r["events"] for r in good
                         if isinstance(r.get("events"), float) and r["events"] > 0 and target != "direct"]
            figures = {
                "streams": total(runs, "streams"), "errors": total(runs, "errors") + failed_runs(runs),
                "whole": total(runs, "whole"), "broken": total(runs, "broken") + total(runs, "unchecked"),
                "p50": median(runs, "delay_p50_us"), "p99": median(runs, "delay_p99_us"),
                "stream_s": (median(runs, "total_p50_us") or 0) / 1e6 or None,
                "cpu_per_event": statistics.median(per_event) if per_event else None,
                "syscalls": counted[-1]["syscalls_per_event"] if counted else None,
                "syscalls_top": traced[-1].get("syscalls_top") if traced else None,
                "target_cpu": median(runs, "target_cpu_ms") if target != "direct" else None,
                "peer_cpu": median(runs, "peer_cpu_ms"), "client_cpu": median(runs, "cpu_ms"),
            }
            summary[target] = figures
    for case, summary in summaries.items():
        direct = summary.get("direct") or summaries.get(case.replace("HTTP/2", "HTTP/1.1"), {}).get("direct") or {}
        for target, f in summary.items():
            if target != "direct":
                for key in ("p50", "p99"):
                    if f[key] is not None and direct.get(key) is not None:
                        f["added_" + key] = max(f[key] - direct[key], 0.1)  # a floor keeps the ratio finite
            rows.append((case, target, fmt(f["streams"]), fmt(f["errors"]),
                         f"{fmt(f['whole'])} ({fmt(f['broken'])} not)", fmt(f["p50"], 1), fmt(f["p99"], 1),
                         fmt(f.get("added_p50"), 1), fmt(f.get("added_p99"), 1), fmt(f["cpu_per_event"], 1),
                         fmt(f["syscalls"], 2), fmt(f["stream_s"], 2), fmt(f["target_cpu"]), fmt(f["peer_cpu"]),
                         fmt(f["client_cpu"])))
            if f["syscalls_top"]:
                notes.append(f"{target}, {case}: the system calls that strace -c counted, by share: "
                             + ", ".join(item.replace(":", " ") for item in f["syscalls_top"].split(",")))
        if "proxy" not in summary or "nginx" not in summary:
            continue
        proxy, nginx = summary["proxy"], summary["nginx"]
        if case.endswith("1000 streams, HTTP/1.1"):
            ratio_verdict(verdicts, "6", case, "CPU per event us", proxy["cpu_per_event"], nginx["cpu_per_event"], "<=", 1.2)
        if case.endswith("100 streams, HTTP/1.1"):
            ratio_verdict(verdicts, "6", case, "added delay p50 us", proxy.get("added_p50"), nginx.get("added_p50"), "<=", 1.5)
        for figure, key in (("errors", "errors"), ("streams not whole", "broken")):
            verdicts.append(("6", case, figure, fmt(proxy[key]), fmt(nginx[key]), "-", "0",
                             "met" if proxy[key] == 0 and proxy["streams"] > 0 else "MISSED"))
    if not rows:
        return ""
    text = "## Paced streams (scenario 6)\n\n" + table(header, rows) + "\n"
    text += ("delay = the event's arrival at the client minus the stand-in's send stamp; added = the same minus\n"
             "the direct call's (HTTP/2 cases: the direct call is HTTP/1.1). CPU per event = the target's utime +\n"
             "stime over the run (nginx: master and workers) / events relayed. Streams, errors and whole are summed\n"
             "over the runs, the other figures are medians; stand-ins and client CPU are per run. A stream's 200\n"
             "events take 3.98 s as paced: a longer stream time means that events went out late (the stand-in\n"
             "waits for each write, so a target that leaves its upstream socket unread delays the next one).\n"
             "System calls per event: perf's count of raw_syscalls:sys_enter in the target over one run of its own.\n")
    if notes:
        text += "\n" + "\n".join(f"- {n}" for n in notes) + "\n"
    return text + "\n"


def large_section(cases, verdicts):
    """Scenario 7: large bodies on one connection."""
    header = ("case", "target", "req/s", "p50 us", "p99 us", "added p50 us", "minor faults per request",
              "target CPU ms", "stand-ins CPU ms", "client CPU ms", "errors")
    rows = []
    for (scenario, case), targets in cases.items():
        if scenario != "7":
            continue
        summary = {}
        for target, runs in targets.items():
            stream = any("streams" in r for r in runs)
            done_key = "streams" if stream else "requests"
            good = [r for r in runs if usable(r)]
            faults = [r["minflt"] / r[done_key] for r in good if isinstance(r.get(done_key), float) and r[done_key] > 0]
            rate = [r[done_key] / r["seconds"] for r in good if stream and r.get("seconds")]
            summary[target] = {
                "rps": statistics.median(rate) if rate else median(runs, "rps"),
                "p50": median(runs, "total_p50_us" if stream else "p50_us"),
                "p99": median(runs, "total_p99_us" if stream else "p99_us"),
                "faults": statistics.median(faults) if faults and target != "direct" else None,
                "target_cpu": median(runs, "target_cpu_ms") if target != "direct" else None,
                "peer_cpu": median(runs, "peer_cpu_ms"), "client_cpu": median(runs, "cpu_ms"),
                "errors": total(runs, "errors") + failed_runs(runs),
            }
        direct = summary.get("direct", {}).get("p50")
        for target, f in summary.items():
            if target != "direct" and f["p50"] is not None and direct is not None:
                f["added"] = max(f["p50"] - direct, 1.0)
            rows.append((case, target, fmt(f["rps"]), fmt(f["p50"]), fmt(f["p99"]), fmt(f.get("added")),
                         fmt(f["faults"], 1), fmt(f["target_cpu"]), fmt(f["peer_cpu"]), fmt(f["client_cpu"]),
                         fmt(f["errors"])))
        if "proxy" in summary and "nginx" in summary:
            ratio_verdict(verdicts, "7", case, "added p50 us", summary["proxy"].get("added"),
                          summary["nginx"].get("added"), "<=", 3.0, 0)
    if not rows:
        return ""
    return ("## Large bodies (scenario 7)\n\n" + table(header, rows) +
            "\nbypass: wrk, the time of the whole request; stream: the time from the first byte sent to the last\n"
            "byte of a 20-event stream. Minor faults are the target's (nginx: master and workers) per request.\n\n")


def given_back_section(cases, verdicts):
    """Scenario 8: resident memory at start, at the peak of each burst, and after it, idle."""
    header = ("burst", "target", "start MiB", "peak MiB", "after MiB", "after - start MiB", "idle s", "errors")
    rows = []
    for (scenario, case), targets in cases.items():
        if scenario != "8":
            continue
        growth = {}
        for target, runs in targets.items():
            run = runs[-1]
            start, peak, after = run.get("start_kib"), run.get("peak_kib"), run.get("after_kib")
            if not all(isinstance(v, float) for v in (start, peak, after)):
                rows.append((case, target, "-", "-", "-", "-", "-", "run failed"))
                continue
            growth[target] = (after - start) / 1024
            rows.append((case, target, fmt(start / 1024, 1), fmt(peak / 1024, 1), fmt(after / 1024, 1),
                         fmt(growth[target], 1), fmt(run.get("wait_s")), fmt(run.get("errors"))))
        if "proxy" in targets:
            proxy = growth.get("proxy")
            verdicts.append(("8", case, "after - start MiB", fmt(proxy, 1), fmt(growth.get("nginx"), 1), "-", "<= 8 MiB",
                             "no figure (failed run)" if proxy is None else ("met" if proxy <= 8 else "MISSED")))
    if not rows:
        return ""
    return ("## Memory given back (scenario 8)\n\n" + table(header, rows) +
            "\nResident memory (VmRSS; nginx: master and workers) of freshly started servers, at the peak of each\n"
            "burst (sampled every 50 ms) and after the idle wait that follows it; the bursts run one after another.\n\n")


def idle_section(cases, verdicts):
    """Scenario 9: resident memory per idle connection."""
    header = ("case", "target", "connections", "before KiB", "held KiB", "per connection B")
    rows = []
    for (scenario, case), targets in cases.items():
        if scenario != "9":
            continue
        per = {}
        for target, runs in targets.items():
            value = median(runs, "per_conn_bytes")
            per[target] = value
            rows.append((case, target, fmt(median(runs, "conns")), fmt(median(runs, "before_kib")),
                         fmt(median(runs, "held_kib")), fmt(value) if value is not None else "connections did not all open"))
        if "proxy" in per:
            bound = 32 * 1024 if "HTTP/2" in case else 4 * 1024
            proxy, nginx = per["proxy"], per.get("nginx")
            verdicts.append(("9", case, "bytes per connection", fmt(proxy), fmt(nginx),
                             f"{proxy / nginx:.2f}" if proxy is not None and nginx else "-", f"<= {fmt(bound)}",
                             "no figure (failed run)" if proxy is None else ("met" if proxy <= bound else "MISSED")))
    if not rows:
        return ""
    return ("## Memory per idle connection (scenario 9)\n\n" + table(header, rows) +
            "\nFreshly started servers, a few requests served first; each connection served one request (HTTP/2:\n"
            "preface and settings exchanged) and stays open; (held - before) / connections.\n\n")


def main():
    cases = parse(sys.argv[1])
    rows = [("scen.", "case", "target", "req/s", "p50 us", "p99 us", "added p50 us", "MB/s", "errors")]
    verdicts = [("scen.", "case", "figure", "proxy", "nginx", "ratio", "goal", "")]
    for (scenario, case), targets in cases.items():
        if scenario in ("6", "7", "8", "9"):
            continue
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
    sections = [paced_section(cases, verdicts), large_section(cases, verdicts), given_back_section(cases, verdicts),
                idle_section(cases, verdicts)]
    if len(rows) > 1:
        print(table(rows[0], rows[1:]))
        print("added p50 = p50 through the proxy or nginx minus p50 of the direct call (HTTP/2 cases: the direct")
        print("call is HTTP/1.1); scenario 4 gives the time to the first body byte as p50/p99 and streams/s as req/s.")
        print()
    for section in sections:
        if section:
            print(section, end="")
    print("## Goals\n")
    print(table(verdicts[0], verdicts[1:]))


if __name__ == "__main__":
    main()
