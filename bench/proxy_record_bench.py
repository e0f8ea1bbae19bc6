"""Per-call cost of recording through the proxy: `vxl api record start` against bare mitmdump.

usage: /usr/bin/python3 bench/proxy_record_bench.py [--vxl build/vxl] [--sequential 1000] [--concurrent 200]

Starts a small threaded JSON backend on 127.0.0.1, then three proxies side by side: mitmdump with
no add-on, mitmdump with an add-on whose response hook does nothing (what any add-on costs), and
the recording proxy. Sends the same calls through each, taking turns so both see
the same machine load: first SEQUENTIAL calls one after another (turns of 10 calls, longer than
the recorder's batch delay, so that its writes fall mostly in its own turn), then CONCURRENT
calls from 20 threads at once (turns of one call per thread). Prints the median and 90th
percentile per call for each proxy, what recording adds to the median, the processor time each
proxy spent per call (the writer thread's work included, wherever it fell) and the machine's
load; checks that every recorded call reached the database.
"""

import argparse
import concurrent.futures
import http.server
import json
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))

from record_example import free_port, wait_for_port  # noqa: E402
TURN = 10
THREADS = 20
NOOP_ADDON = "class Noop:\n    def response(self, flow):\n        pass\n\n\naddons = [Noop()]\n"


class Backend(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in one write, without Nagle: otherwise delayed ACKs add 40 ms a call.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        body = json.dumps({"code": 0, "data": {"id": 1, "name": "键盘", "items": list(range(20))}},
                          ensure_ascii=False).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = _answer
    do_POST = _answer

    def log_message(self, *args):
        pass


def one_call(session, backend, i):
    started = time.perf_counter()
    if i % 4 == 0:
        response = session.post(f"{backend}/api/orders?access_token=t{i}", json={"item": i, "qty": 2})
    else:
        response = session.get(f"{backend}/api/orders/{i}", params={"page": i % 7, "size": 20})
    response.raise_for_status()
    return (time.perf_counter() - started) * 1000


def client(proxy_port):
    session = requests.Session()
    session.trust_env = False
    session.proxies = {"http": f"http://127.0.0.1:{proxy_port}"}
    return session


def sequential(ports, backend, count):
    times = {name: [] for name in ports}
    sessions = {name: client(port) for name, port in ports.items()}
    for start in range(0, count, TURN):
        for name in ports:
            for i in range(start, min(start + TURN, count)):
                times[name].append(one_call(sessions[name], backend, i))
    return times


def concurrent_calls(ports, backend, count):
    times = {name: [] for name in ports}
    local = threading.local()

    def call(name, i):
        if getattr(local, "sessions", None) is None:
            local.sessions = {n: client(p) for n, p in ports.items()}
        return one_call(local.sessions[name], backend, i)

    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        for start in range(0, count, THREADS):
            for name in ports:
                batch = range(start, min(start + THREADS, count))
                times[name].extend(pool.map(lambda i, n=name: call(n, i), batch))
    return times


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def cpu_seconds(pid):
    """User and system time of process `pid` and its children so far (Linux /proc)."""
    total = 0.0
    tick = os.sysconf("SC_CLK_TCK")
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / tick
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                for child in children.read().split():
                    total += cpu_seconds(int(child))
    except (OSError, IndexError, ValueError):
        pass
    return total


def measured(pids, run):
    """run() with the processor time each proxy (by name) spent meanwhile."""
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    result = run()
    return result, {name: cpu_seconds(pid) - before[name] for name, pid in pids.items()}


def report(title, times, cpu):
    bare, recording = times["bare mitmdump"], times["recording proxy"]
    print(f"{title} (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors)")
    for name, values in times.items():
        print(f"  {name:16} median {statistics.median(values):6.2f} ms   p90 {percentile(values, 0.9):6.2f} ms   "
              f"processor {cpu[name] * 1000 / len(values):5.2f} ms per call   ({len(values)} calls)")
    added = statistics.median(recording) / statistics.median(bare) - 1
    hook = statistics.median(times["no-op add-on"]) / statistics.median(bare) - 1
    print(f"  recording adds {added * 100:+.1f}% to the median (an add-on that does nothing: {hook * 100:+.1f}%)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vxl", default=os.path.join(ROOT, "build", "vxl"))
    parser.add_argument("--sequential", type=int, default=1000)
    parser.add_argument("--concurrent", type=int, default=200)
    args = parser.parse_args()
    mitmdump = shutil.which("mitmdump")
    if mitmdump is None:
        sys.exit("mitmdump not found")

    work = tempfile.mkdtemp(prefix="vxl-proxy-bench-")
    db_path = os.path.join(work, "recordings.db")
    backend_port, bare_port, noop_port, recording_port = free_port(), free_port(), free_port(), free_port()
    noop_addon = os.path.join(work, "noop_addon.py")
    with open(noop_addon, "w") as out:
        out.write(NOOP_ADDON)
    http.server.ThreadingHTTPServer.request_queue_size = 128
    server = http.server.ThreadingHTTPServer(("127.0.0.1", backend_port), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    backend = f"http://127.0.0.1:{backend_port}"
    processes = []
    try:
        bare = subprocess.Popen([mitmdump, "--listen-host", "127.0.0.1", "--listen-port", str(bare_port),
                                 "--set", "flow_detail=0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(bare)
        noop = subprocess.Popen([mitmdump, "--listen-host", "127.0.0.1", "--listen-port", str(noop_port),
                                 "--set", "flow_detail=0", "-s", noop_addon],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(noop)
        recording = subprocess.Popen([args.vxl, "api", "record", "start", "--name", "bench", "--db", db_path,
                                      "--port", str(recording_port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(recording)
        wait_for_port(bare_port, bare, "mitmdump")
        wait_for_port(noop_port, noop, "mitmdump with a no-op add-on")
        wait_for_port(recording_port, recording, "vxl api record start")
        ports = {"bare mitmdump": bare_port, "no-op add-on": noop_port, "recording proxy": recording_port}
        # Warm both proxies (connections, certificates, imports) before timing.
        sequential(ports, backend, 20)
        pids = {"bare mitmdump": bare.pid, "no-op add-on": noop.pid, "recording proxy": recording.pid}
        report(f"{args.sequential} sequential calls",
               *measured(pids, lambda: sequential(ports, backend, args.sequential)))
        report(f"{args.concurrent} concurrent calls ({THREADS} threads)",
               *measured(pids, lambda: concurrent_calls(ports, backend, args.concurrent)))
        recording.send_signal(signal.SIGINT)
        recording.wait(timeout=30)
        with sqlite3.connect(db_path) as conn:
            stored = conn.execute("SELECT COUNT(*) FROM api_calls").fetchone()[0]
        expected = 20 + args.sequential + args.concurrent
        print(f"recorded {stored} of {expected} calls")
        if stored != expected:
            sys.exit(1)
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
