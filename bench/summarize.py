#!/usr/bin/env python3
"""Per-benchmark minimum and median of a qx_bench run saved as JSON.

    ./build/x64/bench/qx_bench --benchmark_repetitions=5 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out=run.json --benchmark_out_format=json
    bench/summarize.py run.json

Real time where the benchmark's name says so (the threaded ones), otherwise
CPU time. The repetitions of each benchmark are spread over the whole run, so
the minimum is what the code takes when the shared host leaves it alone and
the median what it takes on an ordinary minute; RESULTS.md's ratios are taken
between minimums.
"""
import json
import statistics
import sys


def main(path):
    with open(path) as f:
        run = json.load(f)
    times = {}
    units = {}
    order = []
    for b in run["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        if name not in times:
            times[name] = []
            order.append(name)
        key = "real_time" if "real_time" in name else "cpu_time"
        times[name].append(b[key])
        units[name] = b["time_unit"]
    for name in order:
        t = times[name]
        print(f"{name:70s} min {min(t):12.4g} {units[name]:2s}  median {statistics.median(t):12.4g} {units[name]:2s}  n={len(t)}")


if __name__ == "__main__":
    main(sys.argv[1])
