#!/usr/bin/env python3
"""Runs a Google Benchmark program and prints each benchmark's time as a
ratio of its in-run baseline (the benchmark of the same name with the suffix
_Baseline, same arguments). Usage: print_ratios.py BENCH_BINARY [ARGS...]"""
import json
import subprocess
import sys


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    result = subprocess.run(sys.argv[1:] + ["--benchmark_format=json"], check=True,
                            capture_output=True, text=True)
    rows = {b["name"]: b for b in json.loads(result.stdout)["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"}
    for name, row in rows.items():
        base_name = name.replace("/", "_Baseline/", 1) if "/" in name else name + "_Baseline"
        base = rows.get(base_name)
        if base is None or "_Baseline" in name:
            continue
        ratio = base["real_time"] / row["real_time"]
        print(f"{name:40s} {row['real_time']:12.3f} {row['time_unit']:>3s}  "
              f"baseline {base['real_time']:12.3f} {base['time_unit']:>3s}  "
              f"speed vs baseline {ratio:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
