#!/usr/bin/env python3
"""GET /api/health latency while 64 misbehaving clients hold connections to the data service.

Usage: slow_clients.py PORT SECONDS [CLIENTS]

Scenarios, each for SECONDS:
  quiet        no other client (the reference figure)
  trickle      CLIENTS connections that send one header line every 2 s and never finish
  idle         CLIENTS keep-alive connections that made one request and then stay silent
  bad-login    CLIENTS clients posting wrong passwords to /api/login as fast as they are answered
Each probe opens a new connection, sends GET /api/health and waits up to 10 s for the answer.
Prints p50, p99 and the worst probe per scenario; a probe that got no answer counts as 10 s.
"""
import socket
import statistics
import sys
import threading
import time

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2])
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 64
HOST = "127.0.0.1"
PROBE_TIMEOUT = 10.0


def connect():
    s = socket.create_connection((HOST, PORT), timeout=PROBE_TIMEOUT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    """Reads one HTTP answer (headers and a Content-Length body); False when the peer closed."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            return False
        rest += chunk
    return True


def probe():
    t0 = time.monotonic()
    try:
        with connect() as s:
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            if not read_answer(s):
                return PROBE_TIMEOUT
    except OSError:
        return PROBE_TIMEOUT
    return time.monotonic() - t0


def trickle(stop):
    while not stop.is_set():
        try:
            with connect() as s:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: bench\r\n")
                while not stop.is_set():
                    if stop.wait(2.0):
                        break
                    s.sendall(b"X-Slow: 1\r\n")
        except OSError:
            stop.wait(0.05)  # the server dropped us: come back at once, as an attacker would


def idle(stop):
    while not stop.is_set():
        try:
            with connect() as s:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: bench\r\n\r\n")
                read_answer(s)
                # Silent until the server closes the connection (recv gives b"") or the run ends.
                s.settimeout(0.5)
                while not stop.is_set():
                    try:
                        if s.recv(1) == b"":
                            break
                    except socket.timeout:
                        continue
        except OSError:
            stop.wait(0.05)


BAD_LOGIN = b'{"username":"admin","password":"wrong-password"}'


def bad_login(stop):
    while not stop.is_set():
        try:
            with connect() as s:
                while not stop.is_set():
                    s.sendall(b"POST /api/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                              b"Content-Length: " + str(len(BAD_LOGIN)).encode() + b"\r\n\r\n" + BAD_LOGIN)
                    if not read_answer(s):
                        break
        except OSError:
            stop.wait(0.05)


def run(name, attacker):
    stop = threading.Event()
    threads = [threading.Thread(target=attacker, args=(stop,), daemon=True) for _ in range(CLIENTS if attacker else 0)]
    for t in threads:
        t.start()
    time.sleep(1.0 if attacker else 0)  # let the attack take hold
    samples = []
    end = time.monotonic() + SECONDS
    while time.monotonic() < end:
        samples.append(probe())
        time.sleep(0.05)
    stop.set()
    samples.sort()
    p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
    failed = sum(1 for s in samples if s >= PROBE_TIMEOUT)
    print(f"{name:10s} {CLIENTS if attacker else 0:3d} clients  health p50 {statistics.median(samples) * 1000:8.1f} ms"
          f"  p99 {p99 * 1000:8.1f} ms  worst {samples[-1] * 1000:8.1f} ms  ({len(samples)} probes, {failed} unanswered)",
          flush=True)
    for t in threads:
        t.join(timeout=3)
    time.sleep(1.0)  # let the server drop what is left before the next scenario


run("quiet", None)
run("trickle", trickle)
run("idle", idle)
run("bad-login", bad_login)
