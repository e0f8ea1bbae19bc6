"""The sample backend in headless Chromium: without a login the browser is turned away.

The browser run is recorded as a real trace archive (tests/support/trace_fixture/record_trace.js,
named by VXL_RECORD_TRACE, with NODE_PATH at the pinned playwright-core) and named by the
"trace" user property, as the UI project's own page fixture does.
"""

import json
import os
import re
import runpy
import subprocess
from pathlib import Path

import pytest

TRACES_DIR = Path(__file__).resolve().parents[1] / "reports" / "traces"


@pytest.fixture(scope="module")
def backend():
    serve = runpy.run_path(os.environ["SAMPLE_BACKEND_APP"])["serve_in_background"]
    with serve() as base_url:
        yield base_url


@pytest.mark.covers("REQ-001")
def test_browser_without_login_is_turned_away(backend, request, record_property, tmp_path):
    steps = tmp_path / "steps.json"
    steps.write_text(json.dumps([
        {"do": "expect_text", "selector": "body", "timeout": 5000,
         "text": json.dumps({"code": 40100, "msg": "未登录或登录已过期", "data": None}, ensure_ascii=False)},
    ]), encoding="utf-8")
    archive = TRACES_DIR / (re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid).strip("_") + "__anonymous.zip")
    run = subprocess.run(["node", os.environ["VXL_RECORD_TRACE"], backend + "/api/auth/me", str(archive),
                          str(steps)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    record_property("trace", str(archive))
    assert "step failed" not in run.stdout, run.stdout
