"""Records the bundled example: the sample backend driven through `vxl api record start`.

    /usr/bin/python3 examples/record_example.py            # rewrites examples/recording.sql

It starts the sample backend and the recording proxy on free 127.0.0.1 ports, drives a login
(a CSRF token before it and a fresh one after it, bearer token) and the create / list / get /
update / delete calls of one resource through the proxy with requests, stops the proxy as Ctrl-C
would, and dumps the recordings database as SQL.
"""

import argparse
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
START_TIMEOUT_S = 30
EXCLUDED = "/api/track"  # a tracking path the recording leaves out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what):
    """Polls until `port` accepts connections; fails when `process` exits or time runs out."""
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"{what} exited with status {process.returncode} before listening on port {port}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} is not listening on port {port} after {START_TIMEOUT_S} s")


def check(response, code=0):
    body = response.json()
    if body.get("code") != code:
        sys.exit(f"{response.request.method} {response.url}: expected code {code}, got {body}")
    return body["data"]


def in_process_recorder(vxl, db_path, name):
    """The generated projects' in-process recorder, writing the same calls as a run session."""
    package_dir = subprocess.run([vxl, "api", "--print-package-dir"], check=True, capture_output=True,
                                 text=True).stdout.strip()
    sys.path.insert(0, package_dir)
    from vexlorin.api.recorder.live_capture import LiveCaptureRecorder

    recorder = LiveCaptureRecorder(db_path, name, exclude_path_prefixes=[EXCLUDED], commit_interval=1)
    recorder.start()
    return recorder


def drive(backend, proxy, edge_cases, recorder=None):
    """The recorded user flow; ids and tokens flow from one answer into the next call."""
    http = requests.Session()
    http.trust_env = False
    http.proxies = {"http": proxy}
    if recorder is not None:
        recorder.attach(http)
    csrf = check(http.get(f"{backend}/api/auth/csrf"))["csrfToken"]
    http.headers["X-CSRF-Token"] = csrf
    check(http.post(f"{backend}/api/auth/login", json={"username": "demo", "password": "wrong"}), code=40101)
    login = check(http.post(f"{backend}/api/auth/login", json={"username": "demo", "password": "demo-pass"}))
    http.headers["Authorization"] = f"Bearer {login['token']}"
    http.headers["X-CSRF-Token"] = check(http.get(f"{backend}/api/auth/csrf"))["csrfToken"]
    check(http.get(f"{backend}/api/auth/me"))
    check(http.get(f"{backend}/api/items", params={"page": 1, "size": 10}))
    item = check(http.post(f"{backend}/api/items", json={"name": "机械键盘", "price": 399}))
    other = check(http.post(f"{backend}/api/items", json={"name": "USB hub", "price": 59.5}))
    check(http.post(f"{backend}/api/items", json={"name": ""}), code=40001)
    check(http.get(f"{backend}/api/items/{item['id']}"))
    check(http.put(f"{backend}/api/items/{item['id']}", json={"price": 349}))
    check(http.get(f"{backend}/api/items", params={"page": 1, "size": 10, "keyword": "键盘"}))
    check(http.delete(f"{backend}/api/items/{other['id']}"))
    check(http.get(f"{backend}/api/items/{other['id']}"), code=40400)
    if edge_cases:
        http.get(f"{backend}/api/items/{item['id']}/image").raise_for_status()
        http.get(f"{backend}/api/items/export", params={"rows": 20000}).raise_for_status()
        http.get(f"{backend}/api/items", params={"page": 1, "access_token": "qs-secret-123"}).raise_for_status()
        http.post(f"{backend}/api/notes", data="备注".encode("gbk"), headers={"Content-Type": "text/plain; charset=GBK"})
        http.post(f"{backend}/api/upload", data=b"\x89PNG\r\n\x1a\n\x00\x01", headers={"Content-Type": "image/png"})
        http.get(f"{backend}/static/app.css").raise_for_status()
        http.options(f"{backend}/api/items").raise_for_status()
        http.get(f"{backend}/api/track/visit")


def dump(db_path, out_path):
    with sqlite3.connect(db_path) as conn:
        lines = list(conn.iterdump())
    with open(out_path + ".tmp", "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(out_path + ".tmp", out_path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vxl", default=os.path.join(ROOT, "build", "vxl"))
    parser.add_argument("--db", help="recordings database to write (default: a temporary one)")
    parser.add_argument("--sql-out", default=os.path.join(HERE, "recording.sql"), help="'' to skip the dump")
    parser.add_argument("--name", default="sample-crud")
    parser.add_argument("--edge-cases", action="store_true",
                        help="also send a binary image, a large export, a secret query value, a GBK and a "
                             "binary request body, a static file, a CORS preflight and an excluded path "
                             "(the tests use this)")
    parser.add_argument("--also-in-process", metavar="RUN_NAME",
                        help="also record the same calls in-process as run session RUN_NAME (the tests compare "
                             "its rows with the proxy's)")
    args = parser.parse_args(argv)

    work = tempfile.mkdtemp(prefix="vxl-record-")
    db_path = args.db or os.path.join(work, "recordings.db")
    backend_port, proxy_port = free_port(), free_port()
    backend = subprocess.Popen([sys.executable, os.path.join(HERE, "sample_backend", "app.py"),
                                "--port", str(backend_port)])
    recorder = None
    try:
        wait_for_port(backend_port, backend, "sample backend")
        recorder = subprocess.Popen([args.vxl, "api", "record", "start", "--name", args.name, "--db", db_path,
                                     "--port", str(proxy_port), "--exclude", EXCLUDED],
                                    stdout=subprocess.DEVNULL)
        wait_for_port(proxy_port, recorder, "vxl api record start")
        in_process = in_process_recorder(args.vxl, db_path, args.also_in_process) if args.also_in_process else None
        drive(f"http://127.0.0.1:{backend_port}", f"http://127.0.0.1:{proxy_port}", args.edge_cases, in_process)
        if in_process is not None:
            in_process.close()
        recorder.send_signal(signal.SIGINT)
        status = recorder.wait(timeout=30)
        recorder = None
        if status != 0:
            sys.exit(f"vxl api record start exited with status {status}")
    finally:
        for process in (recorder, backend):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
    if args.sql_out:
        dump(db_path, args.sql_out)
        print(f"wrote {args.sql_out}", file=sys.stderr)


if __name__ == "__main__":
    main()
