#!/usr/bin/env python3
"""Figures of the node under two cheap attacks, on loopback.

Holding: HOLDERS connections each declare a 4000-byte body and send none,
reconnecting as soon as the node closes them, while a probe calls
getblockchaininfo 20 times a second; prints the share of probes served and
their 99th-percentile latency. Run at 256 and then 2000 holders, then at 16
holders against an RPC cap of 32 (a 96-descriptor limit), half the cap.

Eclipse: the node under a 1024-descriptor limit; honest peers from four
address groups connect first and send an inv frame every two seconds, then
700 connections from four other groups send a byte a second and reconnect
when closed; prints how many honest peers were displaced and the share of
their frames the node logged.

Usage: bench/attack_figures.py [path/to/kestruned]   (fixed ports 3018 and
8545: run it in a network namespace of its own). Nothing is asserted.
"""
import hashlib
import os
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NODE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/kestruned")
RPC, PEER = 8545, 3018
HOLD_SECONDS = float(os.environ.get("HOLD_SECONDS", "15"))
ECLIPSE_SECONDS = float(os.environ.get("ECLIPSE_SECONDS", "30"))
INV_LINE = b"[P2P] Received Inventory Update (New blocks/txs)\n"


def address(group, index):
    return "127.%d.%d.%d" % (group, index // 250, index % 250 + 1)


def connect(port, source, timeout=2.0):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


class Flood(threading.Thread):
    """`count` connections from `groups`, each sending `opening` then
    `trickle` every second, reopened when the node closes them."""

    def __init__(self, port, count, groups, opening=b"", trickle=b""):
        super().__init__(daemon=True)
        self.port, self.opening, self.trickle = port, opening, trickle
        self.sources = [address(groups[i % len(groups)], i // len(groups)) for i in range(count)]
        self.stop = threading.Event()
        self.reopened = 0

    def open(self, i):
        try:
            s = connect(self.port, self.sources[i])
            if self.opening:
                s.send(self.opening)
            return s
        except OSError:
            return None

    def run(self):
        selector = selectors.DefaultSelector()
        sockets = {}
        for i in range(len(self.sources)):
            s = self.open(i)
            if s:
                sockets[i] = s
                selector.register(s, selectors.EVENT_READ, i)
        next_trickle = time.monotonic() + 1
        while not self.stop.is_set():
            closed = [i for i in range(len(self.sources)) if i not in sockets]
            for key, _ in selector.select(0.1):
                try:
                    if key.fileobj.recv(512):
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                closed.append(key.data)
                selector.unregister(key.fileobj)
                key.fileobj.close()
                del sockets[key.data]
            for i in closed:
                s = self.open(i)
                if s:
                    sockets[i] = s
                    selector.register(s, selectors.EVENT_READ, i)
                    self.reopened += 1
            if self.trickle and time.monotonic() >= next_trickle:
                for s in list(sockets.values()):
                    try:
                        s.send(self.trickle)
                    except OSError:
                        pass
                next_trickle += 1
        for s in sockets.values():
            s.close()


def start_node(directory, limit=None):
    command = ([ "prlimit", "--nofile=%d:%d" % (limit, limit)] if limit else []) + [NODE]
    out = open(os.path.join(directory, "out.log"), "wb")
    node = subprocess.Popen(command, cwd=directory, stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", RPC), 0.5).close()
            socket.create_connection(("127.0.0.1", PEER), 0.5).close()
            return node
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the node does not come up")


def probe():
    started = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", RPC), 5)
        s.settimeout(5)
        s.sendall(b'{"method":"getblockchaininfo"}')
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
        s.close()
        ok = reply.startswith(b"HTTP/1.1 200 OK") and reply.endswith(b'"id":1}')
    except OSError:
        ok = False
    return ok, time.monotonic() - started


def holding(holders, limit=None):
    with tempfile.TemporaryDirectory() as directory:
        node = start_node(directory, limit)
        flood = Flood(RPC, holders, [10, 11, 12, 13], opening=b"POST / HTTP/1.1\r\nContent-Length: 4000\r\n\r\n")
        flood.start()
        time.sleep(1)
        results = []
        until = time.monotonic() + HOLD_SECONDS
        while time.monotonic() < until:
            results.append(probe())
            time.sleep(0.05)
        flood.stop.set()
        flood.join()
        node.kill()
        node.wait()
    served = sum(ok for ok, _ in results)
    latencies = sorted(t for _, t in results)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    cap = " (descriptor limit %d)" % limit if limit else ""
    print("holding, %d holders%s: %d of %d probes served (%.1f %%), p99 %.0f ms, median %.1f ms, %d reconnects" % (
        holders, cap, served, len(results), 100.0 * served / len(results), p99 * 1000,
        latencies[len(latencies) // 2] * 1000, flood.reopened))


def frame(command, payload):
    return struct.pack("<III", 0xC0A1E5CE, command, len(payload)) + hashlib.sha256(payload).digest() + payload


def eclipse():
    with tempfile.TemporaryDirectory() as directory:
        node = start_node(directory, limit=1024)
        honest = [connect(PEER, address(group, i)) for group in (2, 3, 4, 5) for i in range(2)]
        inv = frame(6, b"inventory")
        sent = 0
        flood = Flood(PEER, 700, [10, 11, 12, 13], trickle=b"x")
        flood.start()
        until = time.monotonic() + ECLIPSE_SECONDS
        while time.monotonic() < until:
            for s in honest:
                try:
                    s.send(inv)
                    sent += 1
                except OSError:
                    pass
            time.sleep(2)
        time.sleep(0.5)
        displaced = 0
        for s in honest:
            try:
                displaced += s.recv(1) == b""
            except BlockingIOError:
                pass
            except OSError:
                displaced += 1
        flood.stop.set()
        flood.join()
        node.kill()
        node.wait()
        with open(os.path.join(directory, "out.log"), "rb") as log:
            logged = log.read().count(INV_LINE)
    print("eclipse, 700 attackers from 4 groups at 1 byte/s, %d honest peers from 4 other groups: "
          "%d displaced, %d of %d honest frames logged (%.1f %%), %d attacker reconnects" % (
              len(honest), displaced, logged, sent, 100.0 * logged / max(sent, 1), flood.reopened))


if __name__ == "__main__":
    holding(256)
    holding(2000)
    holding(16, limit=96)
    eclipse()
