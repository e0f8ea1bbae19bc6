"""In-process recorder: writes a test run's HTTP traffic into the recordings database.

The Python side only reads the live ``requests`` objects and hands plain text to the
native recorder, which normalises, stores and counts.
"""

import logging
import os
import sys
import traceback

from vexlorin._native import live_capture as _native
from vexlorin._native import normalize as _normalize_native
from vexlorin.api.recorder._normalize import (  # noqa: F401  (the recorder's row form)
    extract_response_headers,
    filter_request_headers,
    flatten_query_params,
    header_value,
    host_with_port,
    normalize_allowed_hosts,
    parse_request_body,
    parse_response_body,
    should_record,
)

logger = logging.getLogger(_native.LOGGER_NAME)
# Records go to whatever handlers the run configures; never to the last-resort stderr handler.
logger.addHandler(logging.NullHandler())


def _log(level, message, trace):
    if level == "info":
        logger.info("%s", message)
        return
    if not logger.isEnabledFor(logging.ERROR):
        return
    # The record's message is the message alone; formatters append the trace as they would
    # an exception's.
    record = logger.makeRecord(logger.name, logging.ERROR, __file__, 0, message, (), None, "_log")
    record.exc_text = trace or None
    logger.handle(record)


def _write_stderr(text):
    sys.stderr.write(text)
    sys.stderr.flush()


def _text_of(value):
    if value is None:
        return ""
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, str):
        return value
    return str(value)


def _to_str_dict(headers):
    """Header entries as a text-to-text dict; entries that cannot become text are left out."""
    if headers is None:
        return {}
    items = getattr(headers, "items", None)
    if callable(items):
        try:
            entries = list(items())
        except Exception:
            return {}
    elif isinstance(headers, (list, tuple)):
        entries = headers
    else:
        return {}
    out = {}
    for entry in entries:
        try:
            name, value = entry
        except Exception:
            continue
        if type(name) is str and type(value) is str:  # the common case, without the checks below
            if name:
                out[name] = value
            continue
        try:
            name_text = name.decode("latin-1") if isinstance(name, bytes) else (
                name if isinstance(name, str) else str(name))
            if isinstance(value, (list, tuple)):
                value_text = ", ".join(_text_of(item) for item in value)
            else:
                value_text = _text_of(value)
        except Exception:
            continue
        if name_text:
            out[name_text] = value_text
    return out


def _coerce_request_body_text(body, content_type=""):
    """Text as sent; bytes by their declared charset, a binary body as a marker with its size."""
    if body is None:
        return None
    if isinstance(body, str):
        return body
    if isinstance(body, (bytes, bytearray)):
        try:
            return _normalize_native.decode_request_body(bytes(body), content_type or "")
        except Exception:
            return None
    return None


def _safe_response_text(response, content_type):
    if content_type and not _native.is_textual_content_type(content_type):
        return None
    try:
        return response.text
    except Exception:
        return None


def _describe(response):
    """Method and URL of a response's request for messages; "?" for what is missing."""
    try:
        request = getattr(response, "request", None)
        method = getattr(request, "method", None) if request is not None else None
        url = getattr(request, "url", None) if request is not None else None
    except Exception:
        return "?", "?"
    return (method or "?"), (url or "?")


class LiveCaptureRecorder:
    """Records the responses of attached ``requests`` sessions as one run session."""

    def __init__(self, db_path, session_name, *, role=None, filter_prefixes=(), allowed_hosts=(),
                 include_browser_noise=False, exclude_path_prefixes=(), test_id_provider=None,
                 commit_interval=20, write_report=False, busy_timeout_ms=5000, lock_wait_seconds=30.0,
                 text_filter=None):
        self.db_path = db_path
        self.session_name = session_name
        self.role = role or None
        self.filter_prefixes = list(filter_prefixes or ())
        self.include_browser_noise = bool(include_browser_noise)
        self.exclude_path_prefixes = list(exclude_path_prefixes or ())
        self.test_id_provider = test_id_provider
        # Applied to every text stored (URL, header values, bodies): the runtime masks the
        # credentials and tokens of the run with it.
        self.text_filter = text_filter
        self._native = _native.Recorder(
            os.fspath(db_path), session_name, role=self.role,
            filter_prefixes=self.filter_prefixes, allowed_hosts=allowed_hosts or (),
            include_browser_noise=self.include_browser_noise,
            exclude_path_prefixes=self.exclude_path_prefixes,
            commit_interval=int(commit_interval), log=_log, write_stderr=_write_stderr,
            write_report=bool(write_report), busy_timeout_ms=int(busy_timeout_ms),
            lock_wait_seconds=float(lock_wait_seconds))
        self.allowed_hosts = self._native.allowed_hosts

    @property
    def session_id(self):
        return self._native.session_id

    @property
    def report_path(self):
        """Path of the run report written at close(), or None."""
        return self._native.report_path

    @property
    def failure_count(self):
        return self._native.failure_count

    @property
    def kept_count(self):
        """Rows held in memory while another process keeps the database locked."""
        return self._native.kept_count

    def start(self):
        return self._native.start()

    def attach(self, session, role=None):
        self._native.require_started()
        effective_role = role if role is not None else self.role

        def _hook(response, *args, **kwargs):
            try:
                self._record(response, actor=effective_role)
            except Exception as exc:
                method, url = _describe(response)
                self._native.report_capture_failure(
                    str(method), str(url), type(exc).__name__, str(exc), traceback.format_exc())
            return response

        hooks = session.hooks
        current = hooks.get("response")
        if current is None:
            hooks["response"] = [_hook]
        elif isinstance(current, list):
            current.append(_hook)
        else:
            hooks["response"] = [current, _hook]

    def _record(self, response, *, actor):
        if not self._native.is_started:
            return
        request = getattr(response, "request", None)
        if request is None:
            return
        url = request.url
        if not url:
            return
        method = request.method
        target = self._native.capture_target(url, method)
        if target is None:
            return
        request_headers = _to_str_dict(request.headers)
        response_headers = _to_str_dict(response.headers)
        body = request.body
        # Bytes go to the native writer as they are: it decodes them by the declared charset.
        request_text = body if isinstance(body, (bytes, bytearray)) else _coerce_request_body_text(body)
        response_text = _safe_response_text(response, header_value(response_headers, "content-type"))
        try:
            elapsed = float(response.elapsed.total_seconds())
        except Exception:
            elapsed = None
        if self.text_filter is not None:
            url, request_headers, request_text, response_headers, response_text = self._filtered(
                url, request_headers, request_text, response_headers, response_text)
        test_id = None
        if self.test_id_provider is not None:
            try:
                test_id = self.test_id_provider()
            except Exception:
                test_id = None
        self._native.record(target, method, url, request_headers, request_text, response.status_code,
                            response_headers, response_text, elapsed, test_id, actor)

    def _filtered(self, url, request_headers, request_text, response_headers, response_text):
        apply = self.text_filter
        if isinstance(request_text, (bytes, bytearray)):
            try:
                request_text = bytes(request_text).decode("utf-8")
            except UnicodeDecodeError:
                pass
        if isinstance(request_text, str):
            request_text = apply(request_text)
        if isinstance(response_text, str):
            response_text = apply(response_text)
        return (apply(url), {k: apply(v) for k, v in request_headers.items()}, request_text,
                {k: apply(v) for k, v in response_headers.items()}, response_text)

    def record_test_outcome(self, *, test_id, outcome, when_phase, duration_ms=None, longrepr=None):
        self._native.record_test_outcome(test_id=test_id, outcome=outcome, when_phase=when_phase,
                                         duration_ms=duration_ms, longrepr=longrepr)

    def close(self, *, stopping=False):
        """Ends the recording; with `stopping` (the run was interrupted) the last wait for a locked
        database is short, and what it still keeps out goes to a spill file beside it."""
        self._native.close(stopping=bool(stopping))
