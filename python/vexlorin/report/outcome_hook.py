"""Result collector: one layer's results document, written when the pytest session ends.

Loaded with ``-p vexlorin.report.outcome_hook``. It registers the ``covers`` marker in every
run; with ``VEXLORIN_RESULTS_PATH`` set it also collects one case per test and writes the
document there (``VEXLORIN_LAYER`` and ``VEXLORIN_RUN_ID`` go into it).
"""

import json
import os
import sys
from datetime import datetime

from vexlorin._native import Error as _NativeError
from vexlorin._native import settings as _settings

RESULTS_SCHEMA = "vexlorin.results/v1"
PLUGIN_NAME = "vexlorin-results-collector"
MARKER_LINE = "covers(*req_ids): 关联需求 ID（REQ-xxx），用于统一报告的需求追溯"
MAX_LONGREPR = 8000
_NO_TESTS = 5
# A test whose set-up ran but whose call never reported was stopped mid-run (a signal, Ctrl-C):
# it did not pass.
INTERRUPTED_TEXT = "interrupted: the test's call phase never ended (the run was stopped)"


def _now():
    return datetime.now().strftime("%Y-%m-%dT%H:%M:%S")


def _env(name):
    return os.environ.get(name, "").strip()


class ResultsCollector:
    """One result case per test, folded from its phase reports."""

    def __init__(self, results_path):
        self.results_path = results_path
        self.layer = _env("VEXLORIN_LAYER")
        self.run_id = _env("VEXLORIN_RUN_ID")
        self.started = _now()
        self.cases = {}
        # Node ids that got at least one phase report; a case seen only at collection
        # (deselected, never reached, collect-only) did not run and is left out.
        self._reported = set()
        # Node ids whose set-up passed and whose call phase has not reported yet.
        self._unfinished = set()

    def _case(self, nodeid):
        case = self.cases.get(nodeid)
        if case is None:
            case = {
                "nodeid": nodeid,
                "outcome": "passed",
                "duration": 0.0,
                "covers": [],
                "longrepr": "",
                "user_properties": [],
            }
            self.cases[nodeid] = case
        return case

    def pytest_collection_modifyitems(self, items):
        for item in items:
            covers = [str(arg) for marker in item.iter_markers("covers") for arg in marker.args]
            if covers:
                self._case(item.nodeid)["covers"] = covers

    def pytest_runtest_logreport(self, report):
        case = self._case(report.nodeid)
        self._reported.add(report.nodeid)
        case["duration"] += float(getattr(report, "duration", None) or 0.0)
        if report.when == "call":
            case["outcome"] = report.outcome
            self._unfinished.discard(report.nodeid)
        elif report.when == "setup":
            if report.failed:
                case["outcome"] = "error"
            elif report.skipped:
                case["outcome"] = "skipped"
            else:
                self._unfinished.add(report.nodeid)
        elif report.when == "teardown":
            if report.failed and case["outcome"] == "passed":
                case["outcome"] = "error"
        if (report.failed or report.skipped) and report.longrepr is not None:
            case["longrepr"] = str(report.longrepr)[:MAX_LONGREPR]
        for name, value in getattr(report, "user_properties", None) or ():
            entry = [str(name), str(value)]
            if entry not in case["user_properties"]:
                case["user_properties"].append(entry)

    def document(self, exitstatus):
        for nodeid in self._unfinished:
            case = self.cases[nodeid]
            if case["outcome"] == "passed":
                case["outcome"] = "error"
                case["longrepr"] = INTERRUPTED_TEXT
        cases = [case for nodeid, case in self.cases.items() if nodeid in self._reported]
        totals = {}
        for case in cases:
            totals[case["outcome"]] = totals.get(case["outcome"], 0) + 1
        return {
            "schema": RESULTS_SCHEMA,
            "run_id": self.run_id,
            "layer": self.layer,
            "started": self.started,
            "finished": _now(),
            "exit_status": int(exitstatus),
            "totals": totals,
            "cases": sorted(cases, key=lambda case: case["nodeid"]),
        }

    def pytest_sessionfinish(self, session, exitstatus):
        text = json.dumps(self.document(exitstatus), ensure_ascii=False, indent=2)
        try:
            _settings.write_text_file(self.results_path, text)
        except _NativeError as error:
            # The core names the path and then the cause; the line names the document once.
            reason = str(error).rsplit(": ", 1)[-1]
            sys.stderr.write(f"Error: cannot write the results document {self.results_path}: {reason}\n")
            # Without its document the layer must not count as clean.
            status = int(exitstatus)
            session.exitstatus = status if status not in (0, _NO_TESTS) else 1


def pytest_configure(config):
    config.addinivalue_line("markers", MARKER_LINE)
    results_path = _env("VEXLORIN_RESULTS_PATH")
    if not results_path:
        return
    config.pluginmanager.register(ResultsCollector(results_path), PLUGIN_NAME)
