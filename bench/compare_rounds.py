#!/usr/bin/env python3
"""Runs mldsa_bench builds in alternating rounds and prints per-operation
medians (microseconds) and the ratios of each of our paths to each liboqs
build. Called by compare_liboqs.sh, which builds the programs:
  compare_rounds.py --rounds N --min-time S --ours BINARY [--liboqs NAME BINARY]..."""
import argparse
import json
import statistics
import subprocess
import sys

OPERATIONS = ["Keypair", "Sign", "Verify"]
LABELS = {"Keypair": "keypair", "Sign": "sign, 33 B", "Verify": "verify"}
# Each of our paths as the table shows it and as our benchmark names it.
PATHS = [("AVX-512", "avx512"), ("AVX2", "avx2"), ("portable", "portable")]


def run(binary, name_filter, min_time):
    """us_per_op of each operation in one run; skipped ones (a path the processor lacks) are left out."""
    result = subprocess.run(
        [binary, f"--benchmark_filter={name_filter}", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"], check=True, capture_output=True, text=True)
    figures = {}
    for row in json.loads(result.stdout)["benchmarks"]:
        if row.get("error_occurred"):
            continue
        operation = row["name"].split("/")[0].removeprefix("BM_MlDsa87_")
        figures[operation] = row["us_per_op"]
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--min-time", type=float, required=True)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--liboqs", nargs=2, action="append", metavar=("NAME", "BINARY"), default=[])
    args = parser.parse_args()

    operations = "|".join(OPERATIONS)
    sides = [(f"ours, {name}", args.ours, f"^BM_MlDsa87_({operations})/{path}$") for name, path in PATHS]
    sides += [(f"liboqs {name}", binary, f"^BM_MlDsa87_({operations})$") for name, binary in args.liboqs]
    samples = {side[0]: {op: [] for op in OPERATIONS} for side in sides}
    for round_number in range(args.rounds):
        shift = round_number % len(sides)
        for label, binary, name_filter in sides[shift:] + sides[:shift]:
            for operation, micros in run(binary, name_filter, args.min_time).items():
                samples[label][operation].append(micros)
        print(f"round {round_number + 1}/{args.rounds}", file=sys.stderr, end="\r")
    print(file=sys.stderr)

    medians = {label: {op: statistics.median(v) for op, v in ops.items() if v} for label, ops in samples.items()}
    print(f"ML-DSA-87, medians of {args.rounds} alternating rounds (us per operation)")
    width = max(len(label) for label in medians) + 2
    print(" " * 12 + "".join(f"{label:>{width}}" for label in medians))
    for op in OPERATIONS:
        cells = "".join(f"{medians[label].get(op, float('nan')):>{width}.1f}" for label in medians)
        print(f"{LABELS[op]:<12}{cells}")
    for name, _ in args.liboqs:
        theirs = medians[f"liboqs {name}"]
        print(f"\nratios ours / liboqs {name} (below 1.00: ours is faster)")
        print(" " * 12 + "".join(f"{path:>12}" for path, _ in PATHS))
        for op in OPERATIONS:
            cells = ""
            for path, _ in PATHS:
                ours = medians[f"ours, {path}"].get(op)
                cells += f"{ours / theirs[op]:>12.2f}" if ours is not None and op in theirs else f"{'skipped':>12}"
            print(f"{LABELS[op]:<12}{cells}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
