"""Driver of bench_yibao_host.sh: starts the fixture site and the host, and measures."""
import functools
import http.server
import json
import os
import secrets
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

INSURED = "430102199001011234"
# A normal query: fill, 280 ms to the click, 800 ms to the full capture, whose settling and menu
# waits take at least 7.5 s when every page settles at once.
PRESCRIBED_S = 0.28 + 0.8 + 7.5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve_site(folder):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Host:
    def __init__(self, exe, data):
        self.port, self.token = free_port(), secrets.token_hex(16)
        env = dict(os.environ, VAMOR_YIBAO_HOST_TOKEN=self.token, VAMOR_DATA_DIR=data,
                   XDG_DATA_HOME=data + "/share", XDG_CACHE_HOME=data + "/cache")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe, "--yibao-webview-host", "--port", str(self.port)], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def call(self, path, body=None, timeout=20):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}",
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"X-Vamor-Host-Token": self.token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())

    def wait_health(self):
        while True:
            try:
                if self.call("/health", timeout=1)["ok"]:
                    return
            except OSError:
                time.sleep(0.01)

    def rss_kb(self):
        """Resident memory of the host and of the browser processes it started."""
        def rss(pid):
            with open(f"/proc/{pid}/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        own = rss(self.proc.pid)
        children = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
        return own, own + sum(rss(int(c)) for c in children)

    def quit(self):
        try:
            self.call("/quit", {})
        except OSError:
            pass
        self.proc.wait(timeout=10)


def main():
    exe, site_dir, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    site = serve_site(site_dir)
    page = f"http://127.0.0.1:{site.server_address[1]}/query.html"
    shows, captures = [], []
    with tempfile.TemporaryDirectory(prefix="vamor_bench_", ignore_cleanup_errors=True) as data:
        for _ in range(rounds):
            host = Host(exe, data)
            host.wait_health()
            host.call("/navigate", {"url": page})
            while host.call("/capture").get("url") != page:
                time.sleep(0.01)
            shows.append(time.monotonic() - host.started)
            host.call("/events")
            t0 = time.monotonic()
            assert host.call("/query_and_capture", {"id_card": INSURED})["result"] == "ok"
            done = False
            while not done:
                events = host.call("/events")["events"]
                done = any(e.get("type") == "yibao_capture_bundle" for e in events)
                time.sleep(0.02)
            captures.append(time.monotonic() - t0)
            own, total = host.rss_kb()
            host.quit()
    print(f"query page shown after start: best {min(shows):.2f} s, median {statistics.median(shows):.2f} s, "
          f"worst {max(shows):.2f} s (goal < 1.5 s)")
    print(f"full capture: best {min(captures):.2f} s, worst {max(captures):.2f} s "
          f"(prescribed waits {PRESCRIBED_S:.2f} s, goal < {PRESCRIBED_S + 1:.2f} s)")
    print(f"resident memory: host {own // 1024} MB, with its browser processes {total // 1024} MB")
    site.shutdown()


if __name__ == "__main__":
    main()
