"""Per-call cost of recording through the proxy: `vxl api record start` against bare mitmdump.

usage: /usr/bin/python3 bench/proxy_record_bench.py [--vxl build/vxl] [--sequential 1000] [--concurrent 2000]
                                                    [--rounds 5] [--instructions 300]

Starts a small threaded JSON backend on 127.0.0.1 in a process of its own, then four proxies side
by side: mitmdump with no add-on, a second one just like it (the control: what it "adds" is the
bench's own noise), mitmdump with an add-on whose response hook does nothing (what any add-on costs),
and the recording proxy. Sends the same calls through each, taking turns so all of them see the same
machine load, the proxy that goes first changing from turn to turn: first SEQUENTIAL
calls one after another (turns of 10 calls), then CONCURRENT calls from 20 client processes at once
(turns of one call per client; --client-threads makes them threads of this process, as the bench
first measured). Each of the two runs ROUNDS times. Prints the median and 90th percentile per call
for each proxy over all rounds, the processor time each proxy spent per call (the recorder's writer
thread included, whenever it wrote its batches), what recording and a do-nothing add-on add to the
median and to the processor time (over all rounds, then the lowest and highest of the rounds: the
spread says how far one round's figure can be trusted), what recording adds over the do-nothing
add-on, and the machine's load; checks that every recorded call reached the database.

With --instructions N, runs bare mitmdump, the do-nothing add-on and the recording proxy under
callgrind instead (valgrind), sends each N sequential calls after a warm-up and prints the
instructions each executed per call (every thread, the recorder's writer included) and what the
add-ons add. Unlike processor time, the count does not move with the machine's load or with where
the processes ran, so it is the figure to compare on a shared machine; it leaves out the kernel's
share (system calls, waking the writer).

The clients turn Nagle's algorithm off, as browsers do: urllib3 leaves it on towards a proxy, and
a request whose headers and body go out in two writes then waits for the proxy's delayed ACK
(40 ms on Linux) before its body leaves.
"""

import argparse
import concurrent.futures
import http.server
import json
import multiprocessing
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests
import requests.adapters

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))

from record_example import free_port, wait_for_port  # noqa: E402
TURN = 10
THREADS = 20
NODELAY = [(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)]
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


class NoDelayAdapter(requests.adapters.HTTPAdapter):
    def proxy_manager_for(self, proxy, **proxy_kwargs):
        proxy_kwargs.setdefault("socket_options", NODELAY)
        return super().proxy_manager_for(proxy, **proxy_kwargs)


def client(proxy_port):
    session = requests.Session()
    session.trust_env = False
    session.mount("http://", NoDelayAdapter())
    session.proxies = {"http": f"http://127.0.0.1:{proxy_port}"}
    return session


def turn_order(names, turn):
    """The proxies in the order of `turn`: each goes first in turn."""
    shift = turn % len(names)
    return names[shift:] + names[:shift]


def sequential(ports, backend, count):
    times = {name: [] for name in ports}
    sessions = {name: client(port) for name, port in ports.items()}
    for turn, start in enumerate(range(0, count, TURN)):
        for name in turn_order(list(ports), turn):
            for i in range(start, min(start + TURN, count)):
                times[name].append(one_call(sessions[name], backend, i))
    return times


def client_process(conn, ports, backend):
    """One concurrent client: makes the call it is sent (proxy name, index), answers its time."""
    sessions = {name: client(port) for name, port in ports.items()}
    for name, i in iter(conn.recv, None):
        try:
            conn.send(one_call(sessions[name], backend, i))
        except Exception as error:
            conn.send(f"{type(error).__name__}: {error}")


class ClientProcesses:
    """THREADS client processes, each with its own connection to each proxy; a turn sends one call to
    each at once. Processes, not threads: client threads share the bench's GIL, and a call's time then
    holds its wait for the GIL (up to the 5 ms switch interval, behind 19 others) as much as the proxy."""

    def __init__(self, ports, backend):
        context = multiprocessing.get_context("spawn")
        self.pipes, self.processes = [], []
        for _ in range(THREADS):
            ours, theirs = context.Pipe()
            process = context.Process(target=client_process, args=(theirs, ports, backend), daemon=True)
            process.start()
            self.pipes.append(ours)
            self.processes.append(process)

    def turn(self, name, batch):
        for pipe, i in zip(self.pipes, batch):
            pipe.send((name, i))
        answers = [pipe.recv() for pipe, _ in zip(self.pipes, batch)]
        for answer in answers:
            if isinstance(answer, str):
                raise RuntimeError(f"a call through the {name} failed: {answer}")
        return answers

    def close(self):
        for pipe in self.pipes:
            pipe.send(None)
        for process in self.processes:
            process.join(timeout=10)


class ClientThreads:
    """THREADS client threads of the bench process, as the bench first measured."""

    def __init__(self, ports, backend):
        self.local = threading.local()
        self.ports, self.backend = ports, backend
        self.pool = concurrent.futures.ThreadPoolExecutor(THREADS)

    def call(self, name, i):
        if getattr(self.local, "sessions", None) is None:
            self.local.sessions = {n: client(p) for n, p in self.ports.items()}
        return one_call(self.local.sessions[name], self.backend, i)

    def turn(self, name, batch):
        return list(self.pool.map(lambda i: self.call(name, i), batch))

    def close(self):
        self.pool.shutdown()


def concurrent_calls(clients, names, count):
    times = {name: [] for name in names}
    for turn, start in enumerate(range(0, count, THREADS)):
        for name in turn_order(names, turn):
            times[name].extend(clients.turn(name, range(start, min(start + THREADS, count))))
    return times


def serve_backend(port):
    http.server.ThreadingHTTPServer.request_queue_size = 128
    http.server.ThreadingHTTPServer(("127.0.0.1", port), Backend).serve_forever()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def cpu_seconds(pid):
    """Processor time of process `pid` and its children so far (Linux /proc): each thread's run time
    in nanoseconds from its schedstat, where the user and system times of stat count whole clock ticks
    (10 ms: a fifth of a round's figure at 200 calls). Threads that have ended are not counted; the
    proxies keep theirs."""
    total = 0.0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                    total += int(schedstat.read().split()[0]) / 1e9
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    for child in children.read().split():
                        total += cpu_seconds(int(child))
            except (OSError, IndexError, ValueError):
                pass
    except OSError:
        pass
    return total


def measured(pids, run):
    """run() with the processor time each proxy (by name) spent meanwhile."""
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    result = run()
    return result, {name: cpu_seconds(pid) - before[name] for name, pid in pids.items()}


def in_rounds(pids, rounds, run):
    """run() `rounds` times: per round, the call times and the processor time per call of each proxy."""
    results = []
    for _ in range(rounds):
        times, cpu = measured(pids, run)
        results.append((times, {name: cpu[name] * 1000 / len(times[name]) for name in times}))
    return results


def added(figures, name, base="bare mitmdump"):
    """What proxy `name` adds over proxy `base`, in percent, from one figure per proxy."""
    return (figures[name] / figures[base] - 1) * 100


def spread(values):
    return f"{min(values):+.1f}% .. {max(values):+.1f}%"


def report(title, rounds):
    names = list(rounds[0][0])
    times = {name: [t for round_times, _ in rounds for t in round_times[name]] for name in names}
    cpu = {name: statistics.mean(round_cpu[name] for _, round_cpu in rounds) for name in names}
    medians = [{name: statistics.median(round_times[name]) for name in names} for round_times, _ in rounds]
    print(f"{title}, {len(rounds)} round(s) (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors)")
    for name in names:
        values = times[name]
        print(f"  {name:16} median {statistics.median(values):6.2f} ms   p90 {percentile(values, 0.9):6.2f} ms   "
              f"processor {cpu[name]:5.2f} ms per call   ({len(values)} calls)")
    median = {name: statistics.median(times[name]) for name in names}
    for name, base in [(name, "bare mitmdump") for name in names[1:]] + [("recording proxy", "no-op add-on")]:
        print(f"  {name} adds {added(median, name, base):+.1f}% to the median of {base} "
              f"(rounds {spread([added(m, name, base) for m in medians])}), {added(cpu, name, base):+.1f}% "
              f"processor time (rounds {spread([added(c, name, base) for _, c in rounds])})")


def proxy_commands(mitmdump, vxl, noop_addon, db_path, ports):
    """The command line of each proxy, by name."""
    def bare(port):
        return [mitmdump, "--listen-host", "127.0.0.1", "--listen-port", str(port), "--set", "flow_detail=0"]
    return {"bare mitmdump": bare(ports["bare mitmdump"]),
            "bare again": bare(ports["bare again"]),
            "no-op add-on": bare(ports["no-op add-on"]) + ["-s", noop_addon],
            "recording proxy": [vxl, "api", "record", "start", "--name", "bench", "--db", db_path,
                                "--port", str(ports["recording proxy"])]}


def callgrind_total(path):
    """The instruction total of a callgrind dump."""
    with open(path) as dump:
        for line in dump:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no instruction total in {path}")


def count_instructions(name, command, port, backend, calls, work):
    """Instructions `command`'s proxy executes for `calls` sequential calls, under callgrind. vxl
    starts mitmdump as its child; callgrind follows it and the child's own counter is the one read."""
    stem = os.path.join(work, name.replace(" ", "_") + ".cg")
    process = subprocess.Popen(["valgrind", "--tool=callgrind", "--trace-children=yes",
                                f"--callgrind-out-file={stem}.%p"] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"the {name} did not start under valgrind")
                time.sleep(0.2)
        # The process that listens: mitmdump itself, or the child vxl started.
        children = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True).stdout.split()
        pid = int(children[0]) if command[0] != shutil.which("mitmdump") and children else process.pid
        session = client(port)
        for i in range(30):
            one_call(session, backend, i)
        subprocess.run(["callgrind_control", "-z", str(pid)], check=True, capture_output=True)
        for i in range(calls):
            one_call(session, backend, i)
        subprocess.run(["callgrind_control", "-d", str(pid)], check=True, capture_output=True)
        dumps = sorted((f for f in os.listdir(work) if f.startswith(f"{os.path.basename(stem)}.{pid}.")),
                       key=lambda f: int(f.rsplit(".", 1)[1]))
        return callgrind_total(os.path.join(work, dumps[-1])) / calls
    finally:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def instructions_report(commands, ports, backend, calls, work):
    names = ["bare mitmdump", "no-op add-on", "recording proxy"]
    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        counts = dict(zip(names, pool.map(
            lambda name: count_instructions(name, commands[name], ports[name], backend, calls, work), names)))
    print(f"{calls} sequential calls under callgrind")
    for name in names:
        print(f"  {name:16} {counts[name] / 1e6:7.3f} M instructions per call")
    for name, base in [("no-op add-on", "bare mitmdump"), ("recording proxy", "bare mitmdump"),
                       ("recording proxy", "no-op add-on")]:
        print(f"  {name} adds {added(counts, name, base):+.1f}% instructions to {base}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vxl", default=os.path.join(ROOT, "build", "vxl"))
    parser.add_argument("--sequential", type=int, default=1000)
    parser.add_argument("--concurrent", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--client-threads", action="store_true",
                        help="concurrent calls from threads of the bench process instead of client processes")
    parser.add_argument("--instructions", type=int, metavar="N",
                        help="count instructions per call under callgrind over N sequential calls instead")
    parser.add_argument("--serve-backend", type=int, metavar="PORT", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve_backend:
        serve_backend(args.serve_backend)
        return
    mitmdump = shutil.which("mitmdump")
    if mitmdump is None:
        sys.exit("mitmdump not found")

    work = tempfile.mkdtemp(prefix="vxl-proxy-bench-")
    db_path = os.path.join(work, "recordings.db")
    backend_port = free_port()
    ports = {name: free_port() for name in ("bare mitmdump", "bare again", "no-op add-on", "recording proxy")}
    noop_addon = os.path.join(work, "noop_addon.py")
    with open(noop_addon, "w") as out:
        out.write(NOOP_ADDON)
    commands = proxy_commands(mitmdump, args.vxl, noop_addon, db_path, ports)
    # A process of its own: its threads would otherwise wait for the GIL behind the clients'.
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-backend", str(backend_port)])
    backend = f"http://127.0.0.1:{backend_port}"
    processes = []
    clients = None
    try:
        wait_for_port(backend_port, server, "the backend")
        if args.instructions:
            if shutil.which("valgrind") is None or shutil.which("callgrind_control") is None:
                sys.exit("--instructions needs valgrind (callgrind)")
            instructions_report(commands, ports, backend, args.instructions, work)
            return
        started = {}
        for name, command in commands.items():
            started[name] = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            processes.append(started[name])
        for name, process in started.items():
            wait_for_port(ports[name], process, f"the {name}")
        recording = started["recording proxy"]
        # Warm the proxies (connections, certificates, imports) before timing.
        sequential(ports, backend, 20)
        pids = {name: process.pid for name, process in started.items()}
        report(f"{args.sequential} sequential calls",
               in_rounds(pids, args.rounds, lambda: sequential(ports, backend, args.sequential)))
        clients = (ClientThreads if args.client_threads else ClientProcesses)(ports, backend)
        clients.turn("bare mitmdump", range(THREADS))
        kind = "threads" if args.client_threads else "client processes"
        report(f"{args.concurrent} concurrent calls ({THREADS} {kind})",
               in_rounds(pids, args.rounds, lambda: concurrent_calls(clients, list(ports), args.concurrent)))
        recording.send_signal(signal.SIGINT)
        recording.wait(timeout=30)
        with sqlite3.connect(db_path) as conn:
            stored = conn.execute("SELECT COUNT(*) FROM api_calls").fetchone()[0]
        expected = 20 + args.rounds * (args.sequential + args.concurrent)
        print(f"recorded {stored} of {expected} calls")
        if stored != expected:
            sys.exit(1)
    finally:
        if clients is not None:
            clients.close()
        for process in processes:
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
