"""Live recording of a generated project's test run into the recordings database.

With ``record.enabled: true`` in the project settings every response of a session passed to
``attach_recorder`` (and of the ``http_session`` fixture) is stored in a ``run-*`` session,
with the outcome of every test phase. ``record.db`` names the database file. When the run
ends, the run report ``report-<session name>.html`` is written beside the database. In a
unified run (``VEXLORIN_RUN_ID`` set) the session is named after the run id. While another
process holds the database locked, the rows wait in memory; at the end of the run the
recorder waits up to ``record.lock_wait_seconds`` (30) for the lock, and a write meets a lock
after ``record.busy_timeout_ms`` (5000).
"""

import logging
import os
import signal
import sys

from vexlorin._native import settings as _settings
from vexlorin.api.runtime import project, secret_values

_DEFAULT_DB = ".brantiq/recordings.db"
_log = logging.getLogger("vexlorin.api.recorder.live_capture")
_recorder = None
_current_test = None
_stopping = False


def _record_settings():
    block = project.current().settings.get("record")
    return block if isinstance(block, dict) else {}


def _recorder_class():
    from vexlorin.api.recorder.live_capture import LiveCaptureRecorder
    return LiveCaptureRecorder


def _texts(value):
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    return [str(item) for item in value]


def _session_name():
    run_id = os.environ.get("VEXLORIN_RUN_ID", "").strip()
    return run_id or _settings.run_session_name()


def pytest_configure(config):
    global _recorder
    settings = _record_settings()
    # A collect-only run (the lint's) runs no test: it leaves no session and no report.
    if settings.get("enabled") is not True or config.getoption("collectonly", False):
        return
    try:
        recorder = _recorder_class()(
            str(settings.get("db") or _DEFAULT_DB),
            _session_name(),
            role=settings.get("role") or None,
            filter_prefixes=_texts(settings.get("filter_prefixes")),
            allowed_hosts=_texts(settings.get("allowed_hosts")),
            include_browser_noise=bool(settings.get("include_browser_noise", False)),
            exclude_path_prefixes=_texts(settings.get("exclude_path_prefixes")),
            test_id_provider=lambda: _current_test,
            commit_interval=int(settings.get("commit_interval", 20)),
            write_report=True,
            busy_timeout_ms=int(settings.get("busy_timeout_ms", 5000)),
            lock_wait_seconds=float(settings.get("lock_wait_seconds", 30)),
            text_filter=secret_values.mask,
        )
        recorder.start()
    except Exception as exc:  # recording must not stop the tests
        _log.error("live recording disabled", exc_info=True)
        sys.stderr.write(f"[brantiq] live recording disabled: {type(exc).__name__}: {exc}\n")
        sys.stderr.flush()
        return
    _recorder = recorder
    # SIGTERM (what `vxl run` passes on at a stop) unwinds the run like Ctrl-C, so that the
    # recorder closes and keeps what it could not store, instead of the process just ending.
    if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        signal.signal(signal.SIGTERM, _interrupt)


def _interrupt(signum, frame):
    global _stopping
    _stopping = True
    raise KeyboardInterrupt()


def pytest_keyboard_interrupt(excinfo):
    global _stopping
    _stopping = True


def attach_recorder(session, role=None):
    """Records the responses of `session` (a requests.Session) under `role`."""
    if _recorder is not None:
        _recorder.attach(session, role)
    return session


def pytest_runtest_logstart(nodeid, location):
    global _current_test
    _current_test = nodeid


def pytest_runtest_logfinish(nodeid, location):
    global _current_test
    _current_test = None


def pytest_runtest_logreport(report):
    if _recorder is None:
        return
    _recorder.record_test_outcome(
        test_id=report.nodeid,
        outcome=report.outcome,
        when_phase=report.when,
        duration_ms=int(report.duration * 1000),
        longrepr=str(report.longrepr) if report.longrepr else None,
    )


def pytest_unconfigure(config):
    global _recorder
    if _recorder is not None:
        _recorder.close(stopping=_stopping)
        _recorder = None
