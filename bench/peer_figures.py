#!/usr/bin/env python3
"""Figures of the peer listener and the console under cheap attacks, on
loopback (sources bound to 127.G.x.y, one /16 group per G).

lockout: the node under a 512-descriptor limit (240 peers); 239 silent
  peers, each from a /16 of its own, fill the listener and one attacker
  connection reconnects every 4.5 s, so it is always in its grace period;
  8 honest newcomers then try to get in (again every 0.5 s when refused) and
  send an inv frame every 2 s; prints their tries and the share of their
  frames logged.
churn: the node under a 20000-descriptor limit (9 984 peers); 8 honest peers
  send a version frame each second, the listener is filled with silent
  peers from 200 groups, then 200 newcomers a second arrive for CHURN_SECONDS;
  prints the node's CPU, the p99 delay of the honest lines and frames lost.
console: 200 peers flood inv frames for FLOOD_SECONDS while 4 honest peers
  send a version frame each second and the node's standard output is read
  at 2 000 lines a second; prints the share of honest lines kept and when
  the first drop report appeared.

Usage: bench/peer_figures.py [lockout|churn|console]... [--node PATH]
(fixed ports 3018 and 8545: run it in a network namespace of its own, with
a descriptor limit of at least 30000). Nothing is asserted.
"""
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attack_figures as attack  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NODE = sys.argv[sys.argv.index("--node") + 1] if "--node" in sys.argv else os.path.join(
    ROOT, "build/release/kestruned")
CHURN_SECONDS = float(os.environ.get("CHURN_SECONDS", "20"))
FLOOD_SECONDS = float(os.environ.get("FLOOD_SECONDS", "20"))
INV = 6
VERSION = 1


def version_frame(name, height):
    payload = bytearray(72)
    payload[26:26 + len(name)] = name.encode()
    payload[64:72] = height.to_bytes(8, "little")
    return attack.frame(VERSION, bytes(payload))


def version_line(name, height):
    return "[P2P] Peer %s connected. Peer Height: %d" % (name, height)


class Node:
    """The node with its output lines read (and time-stamped) as they come;
    `out_bytes_per_second` paces the reader of standard output."""

    def __init__(self, directory, limit, out_bytes_per_second=None):
        self.process = subprocess.Popen(["prlimit", "--nofile=%d:%d" % (limit, limit), NODE], cwd=directory,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self.read, args=(self.process.stdout, self.out, out_bytes_per_second),
                                         daemon=True),
                        threading.Thread(target=self.read, args=(self.process.stderr, self.err, None), daemon=True)]
        for reader in self.readers:
            reader.start()
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", attack.PEER), 0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the node does not come up")

    @staticmethod
    def read(stream, lines, bytes_per_second):
        fd, pending, consumed, started = stream.fileno(), b"", 0, time.monotonic()
        while True:
            allowed = 65536
            if bytes_per_second:
                allowed = int(bytes_per_second * (time.monotonic() - started)) - consumed
                if allowed <= 0:
                    time.sleep(0.005)
                    continue
            chunk = os.read(fd, min(allowed, 65536))
            if not chunk:
                return
            now = time.monotonic()
            consumed += len(chunk)
            pending += chunk
            *whole, pending = pending.split(b"\n")
            lines.extend((now, line.decode(errors="replace")) for line in whole)

    def cpu_seconds(self):
        # The node itself is prlimit's child after exec: same pid.
        fields = open("/proc/%d/stat" % self.process.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def resident_bytes(self):
        for line in open("/proc/%d/status" % self.process.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        self.process.kill()
        self.process.wait()


def closed(s):
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def lockout():
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        node = Node(directory, 512)
        silent = [attack.connect(attack.PEER, attack.address(group, 0)) for group in range(10, 249)]
        stop = threading.Event()

        def reconnecting():
            while not stop.is_set():
                s = attack.connect(attack.PEER, attack.address(250, 0))
                stop.wait(4.5)
                s.close()
        attacker = threading.Thread(target=reconnecting, daemon=True)
        attacker.start()
        time.sleep(6)  # every silent peer past its grace period
        tries, honest = [], []
        for k in range(8):
            for attempt in range(1, 100):
                s = attack.connect(attack.PEER, attack.address(2 + k, 0))
                time.sleep(0.5)
                if not closed(s):
                    break
                s.close()
            tries.append(attempt)
            honest.append(s)
        sent, height = 0, 0
        until = time.monotonic() + 40
        while time.monotonic() < until:
            for k, s in enumerate(honest):
                height += 1
                try:
                    s.send(version_frame("honest-%d" % k, height))
                    sent += 1
                except OSError:
                    pass
            time.sleep(2)
        time.sleep(0.5)
        stop.set()
        node.stop()
        logged = sum(line.startswith("[P2P] Peer honest-") for _, line in node.out)
        refusals = [line for _, line in node.err if line.startswith("[P2P] Refused")]
        print("lockout: tries until admitted %s; %d of %d honest frames logged (%.1f %%); refusal lines: %s" % (
            tries, logged, sent, 100.0 * logged / max(sent, 1), refusals or "none"))
        for s in silent + honest:
            s.close()


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))] if values else float("nan")


def honest_senders(sockets, stop, sent, interval):
    """Each socket sends a version frame with a height of its own every
    `interval`; `sent` collects (time, line) of what was sent."""
    height = 0
    while not stop.is_set():
        for k, s in enumerate(sockets):
            height += 1
            try:
                s.send(version_frame("honest-%d" % k, height))
                sent.append((time.monotonic(), version_line("honest-%d" % k, height)))
            except OSError:
                pass
            stop.wait(interval / len(sockets))


def delays(sent, node):
    logged = {line: at for at, line in node.out}
    found = [logged[line] - at for at, line in sent if line in logged]
    return found, len(sent) - len(found)


def churn():
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        node = Node(directory, 20000)
        honest = [attack.connect(attack.PEER, attack.address(2 + k, 0)) for k in range(8)]
        stop, sent = threading.Event(), []
        talker = threading.Thread(target=honest_senders, args=(honest, stop, sent, 1.0), daemon=True)
        talker.start()
        held, resident_before = [], node.resident_bytes()
        for i in range(9984 - len(honest)):
            held.append(attack.connect(attack.PEER, attack.address(10 + i % 200, i // 200)))
        time.sleep(6)  # every filler past its grace period
        per_peer = (node.resident_bytes() - resident_before) / len(held)
        cpu_before, started = node.cpu_seconds(), time.monotonic()
        sent_before = len(sent)
        newcomers = 0
        while time.monotonic() < started + CHURN_SECONDS:
            due = started + newcomers / 200.0
            if due > time.monotonic():
                time.sleep(due - time.monotonic())
            held.append(attack.connect(attack.PEER, attack.address(10 + newcomers % 200, 50 + newcomers // 200)))
            newcomers += 1
        elapsed = time.monotonic() - started
        cpu = (node.cpu_seconds() - cpu_before) / elapsed
        stop.set()
        talker.join()
        time.sleep(1)
        displaced = sum(closed(s) for s in honest)
        evicted = sum(closed(s) for s in held)
        window = sent[sent_before:]
        node.stop()
        found, lost = delays(window, node)
        print("churn: %d newcomers in %.1f s at a full 9984-peer listener: node CPU %.2f cores; honest lines "
              "p99 %.1f ms, median %.1f ms; %d of %d honest frames lost; %d honest peers displaced, %d others; %.0f B resident per held peer" % (
                  newcomers, elapsed, cpu, percentile(found, 0.99) * 1000, percentile(found, 0.5) * 1000, lost,
                  len(window), displaced, evicted, per_peer))
        for s in held + honest:
            s.close()


def console():
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        line_bytes = len(attack.INV_LINE)
        node = Node(directory, 4096, out_bytes_per_second=2000 * line_bytes)
        honest = [attack.connect(attack.PEER, attack.address(2 + k, 0)) for k in range(4)]
        stop, sent = threading.Event(), []
        talker = threading.Thread(target=honest_senders, args=(honest, stop, sent, 1.0), daemon=True)
        flooders = [attack.connect(attack.PEER, attack.address(10 + i % 50, i // 50)) for i in range(200)]
        inv = attack.frame(INV, b"inventory")
        started = time.monotonic()
        talker.start()
        frames = 0
        while time.monotonic() < started + FLOOD_SECONDS:
            for s in flooders:
                try:
                    s.send(inv)
                    frames += 1
                except OSError:
                    pass
        stop.set()
        talker.join()
        # The queue drains at the reader's pace; the last report follows.
        time.sleep(5)
        node.stop()
        kept = sum(line in {line for _, line in node.out} for _, line in sent)
        reports = [(at - started, line) for at, line in node.err if line.startswith("[SYSTEM] Dropped")]
        print("console: %d flood frames sent by 200 peers in %.0f s; %d of %d honest lines kept (%.1f %%); "
              "%d stdout lines read; first drop report after %.2f s, %d reports telling %d drops, the last: %s" % (
                  frames, FLOOD_SECONDS, kept, len(sent), 100.0 * kept / max(len(sent), 1), len(node.out),
                  reports[0][0] if reports else float("nan"), len(reports),
                  sum(int(line.split()[2]) for _, line in reports), reports[-1][1] if reports else "none"))
        for s in flooders + honest:
            s.close()


if __name__ == "__main__":
    chosen = [a for a in sys.argv[1:] if a in ("lockout", "churn", "console")] or ["lockout", "churn", "console"]
    for name in chosen:
        globals()[name]()
