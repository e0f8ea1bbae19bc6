"""Capture overhead of the in-process recorder inside a Python process, per request.

usage: /usr/bin/python3 bench/live_capture_bench.py BUILD/python [COUNT]

Runs COUNT (10,000) real requests.Response objects through the recorder's response hook, as
requests delivers them, against the same loop with a no-op hook; prints the difference.
"""

import datetime
import os
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[1])
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

import requests  # noqa: E402
from requests.structures import CaseInsensitiveDict  # noqa: E402

from vexlorin.api.recorder.live_capture import LiveCaptureRecorder  # noqa: E402


def make_response(i):
    method = "POST" if i % 4 == 0 else "GET"
    request = requests.Request(
        method, f"https://api.example.com/api/v1/orders/{i}?page={i % 7}&size=20",
        headers={"Authorization": "Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc"},
        json={"item": 1, "qty": 2} if method == "POST" else None).prepare()
    request.headers.update({"User-Agent": "python-requests/2.28.1", "Accept-Encoding": "gzip, deflate",
                            "Accept": "*/*", "Connection": "keep-alive"})
    response = requests.Response()
    response.request = request
    response.url = request.url
    response.status_code = 200
    response.headers = CaseInsensitiveDict({
        "Content-Type": "application/json; charset=utf-8", "Content-Length": "180",
        "Date": "Tue, 05 Mar 2024 06:07:08 GMT", "Server": "nginx", "X-Request-Id": f"req-{i}"})
    response._content = (b'{"code": 0, "message": "ok", "data": {"id": %d, "status": "PAID", '
                         b'"items": [{"sku": "A-1", "qty": 2}, {"sku": "B-2", "qty": 1}]}}' % i)
    response.encoding = "utf-8"
    response.elapsed = datetime.timedelta(milliseconds=12)
    return response


def run(hooks, responses):
    """Wall and CPU seconds of delivering every response to `hooks`."""
    wall, cpu = time.perf_counter(), time.process_time()
    for response in responses:
        for hook in hooks:
            hook(response)
    return time.perf_counter() - wall, time.process_time() - cpu


def main():
    responses = [make_response(i) for i in range(COUNT)]
    baseline = run([lambda response, *args, **kwargs: response], responses)
    with tempfile.TemporaryDirectory() as work:
        recorder = LiveCaptureRecorder(os.path.join(work, "recordings.db"), "run-bench",
                                       test_id_provider=lambda: "tests/test_orders.py::test_list")
        recorder.start()
        session = requests.Session()
        recorder.attach(session)
        recorded = run(session.hooks["response"], responses)
        wall, cpu = time.perf_counter(), time.process_time()
        recorder.close()
        closing = time.perf_counter() - wall, time.process_time() - cpu
        failures = recorder.failure_count
    for label, index in (("wall", 0), ("cpu", 1)):
        added = recorded[index] + closing[index] - baseline[index]
        print(f"{COUNT} captures, {label}: {added:.3f} s added in total "
              f"({added * 1e6 / COUNT:.1f} us per request; close {closing[index] * 1000:.1f} ms)")
    print(f"failures {failures}")


if __name__ == "__main__":
    main()
