#!/usr/bin/env python3
"""The node's start-up with a large nullifier file against a floor measured in
the same run: the time from the start to "[SYSTEM] Network is LIVE." and the
peak RSS (both from /usr/bin/time -v), beside those of nullifier_load_floor,
which reads the same file into a vector of exactly its records and sorts it.
The two take turns over ROUNDS rounds; the best of each is compared. Prints
the ratios and whether they stay within the bounds: time at most 1.5 times
the floor's, peak RSS at most 1.15 times the records' bytes plus 64 MiB.

Usage: bench/startup_load.py BUILD_DIR [RECORDS...]   (default 10^7 and 5*10^7)
The node binds its fixed ports 3018 and 8545: run inside a network namespace
of your own when other programs may use them. Needs /usr/bin/time."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("ROUNDS", "2"))
LIVE = b"[SYSTEM] Network is LIVE."


def peak_rss_bytes(report_path):
    with open(report_path) as report:
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
    return int(found.group(1)) * 1024


def write_records(path, count):
    with open(path, "wb") as out:
        left = count
        while left:
            chunk = min(left, 1 << 18)
            out.write(os.urandom(32 * chunk))
            left -= chunk


def run_floor(floor, path, report):
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-v", "-o", report, floor, path], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start, peak_rss_bytes(report)


def node_pid(time_pid):
    with open(f"/proc/{time_pid}/task/{time_pid}/children") as children:
        return int(children.read().split()[0])


def run_node(node, directory, report):
    start = time.monotonic()
    timer = subprocess.Popen(["/usr/bin/time", "-v", "-o", report, node], cwd=directory,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for line in timer.stdout:
        if line.startswith(LIVE):
            break
    else:
        raise RuntimeError("the node ended before it was live: " + timer.stderr.read().decode())
    taken = time.monotonic() - start
    os.kill(node_pid(timer.pid), signal.SIGKILL)
    timer.wait()
    errors = timer.stderr.read().decode()
    if "[DB]" in errors:
        raise RuntimeError("the node reported: " + errors)
    return taken, peak_rss_bytes(report)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    node = os.path.join(build, "kestruned")
    floor = os.path.join(build, "bench", "nullifier_load_floor")
    counts = [int(float(n)) for n in sys.argv[2:]] or [10**7, 5 * 10**7]
    failed = False
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="kestrune-load-") as directory:
            os.mkdir(os.path.join(directory, "mainnet_data"))
            path = os.path.join(directory, "mainnet_data", "nullifiers.db")
            write_records(path, count)
            report = os.path.join(directory, "time.txt")
            floors, nodes = [], []
            for _ in range(ROUNDS):
                floors.append(run_floor(floor, path, report))
                nodes.append(run_node(node, directory, report))
        floor_time = min(t for t, _ in floors)
        floor_rss = min(r for _, r in floors)
        node_time = min(t for t, _ in nodes)
        node_rss = min(r for _, r in nodes)
        records_bytes = 32 * count
        rss_bound = 1.15 * records_bytes + (64 << 20)
        time_ok = node_time <= 1.5 * floor_time
        rss_ok = node_rss <= rss_bound
        failed = failed or not (time_ok and rss_ok)
        print(f"{count:>11,d} records ({records_bytes / 2**20:,.0f} MiB): "
              f"node {node_time:6.2f} s, {node_rss / 2**20:7.0f} MiB; "
              f"floor {floor_time:6.2f} s, {floor_rss / 2**20:7.0f} MiB; "
              f"time {node_time / floor_time:4.2f}x floor (<= 1.5: {'yes' if time_ok else 'NO'}), "
              f"RSS {node_rss / records_bytes:4.2f}x records (<= 1.15x + 64 MiB: {'yes' if rss_ok else 'NO'})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
