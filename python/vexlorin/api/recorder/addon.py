"""RecorderAddon: the mitmdump add-on behind `vxl api record start`.

It reads each finished flow into plain values and queues them with the native writer, whose
own thread normalises them like the in-process recorder and stores them in batches, so the
proxied call never waits for the database. The writer prints one line per recorded call, with
sensitive query values masked; mitmdump's own per-flow output is off (flow_detail=0).
"""

import asyncio
import atexit
import os
import re
import sys

# Loaded by path (mitmdump -s), the package parent is not on sys.path: it is four levels up
# (symlinks kept, so a build tree finds its own extension module).
_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
if _PACKAGE_PARENT not in sys.path:
    sys.path.insert(0, _PACKAGE_PARENT)

from mitmproxy import ctx, hooks  # noqa: E402

from vexlorin._native import live_capture as _capture_rules  # noqa: E402
from vexlorin._native import normalize as _normalize  # noqa: E402
from vexlorin._native import proxy as _native  # noqa: E402

_PREFIX = "[vexlorin] "
# How long the calls in flight at a stop get to finish (and be recorded) before the proxy closes.
_IN_FLIGHT_WAIT_S = 5
# What get_text(strict=False) makes of bytes its charset cannot decode.
_UNDECODED = re.compile("[\udc80-\udcff]")


def _header_pairs(headers):
    """(name, value) texts; a repeated name joined with ", " under its first spelling, as HTTP clients show it."""
    pairs = [(name.decode("latin-1"), value.decode("latin-1")) for name, value in headers.fields]
    # Per call on the proxy's loop: most messages repeat no name, and then there is nothing to merge.
    if len({name.lower() for name, _ in pairs}) == len(pairs):
        return pairs
    merged = {}
    for name, value in pairs:
        key = name.lower()
        if key in merged:
            merged[key] = (merged[key][0], merged[key][1] + ", " + value)
        else:
            merged[key] = (name, value)
    return list(merged.values())


def _request_body(request):
    """The body bytes; the native writer decodes them by their declared charset."""
    if not request.raw_content:
        return None
    try:
        content = request.get_content(strict=False)
    except Exception:
        return None
    return content or None


def _response_text(response):
    # Bytes the header's charset could not decode read as U+FFFD here: the native checks take UTF-8.
    content_type = _storable_text(response.headers.get("content-type", ""))
    # The in-process recorder's rule: binary bodies are not read as text.
    if content_type and not _capture_rules.is_textual_content_type(content_type):
        return None
    # The common case without mitmproxy's per-call charset guessing, which costs the proxy's
    # event loop more than the rest of the hook.
    raw = response.raw_content
    if raw is not None and "content-encoding" not in response.headers and _native.declares_utf8(content_type):
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
    try:
        return response.get_text(strict=False)
    except Exception:
        return None


def _storable_text(text):
    """`text` with each byte that its charset could not decode read as U+FFFD: a row holds UTF-8,
    and the call would be lost instead."""
    return _UNDECODED.sub("\ufffd", text) if text else text


class _StreamCopy:
    """Passes each chunk of a streamed body straight on to the client and keeps a copy for the row,
    up to the row's body cap."""

    def __init__(self):
        self.chunks = []
        self.kept = 0
        self.total = 0

    def __call__(self, chunk):
        self.total += len(chunk)
        room = _native.MAX_BODY_BYTES - self.kept
        if room > 0:
            self.chunks.append(chunk[:room])
            self.kept += min(room, len(chunk))
        return chunk

    def text(self, response):
        response.raw_content = b"".join(self.chunks)
        text = _response_text(response)
        if text is not None and self.total > self.kept:
            text += _native.cut_marker(self.kept, self.total)
        return text


def _is_event_stream(headers):
    return headers.get("content-type", "").split(";", 1)[0].strip().lower() == "text/event-stream"


def _duration_ms(flow):
    start = flow.request.timestamp_start
    end = flow.response.timestamp_end or flow.response.timestamp_start
    if start is None or end is None or end < start:
        return 0
    return int((end - start) * 1000)


class RecorderAddon:
    def __init__(self):
        self.recorder = None
        self.closing = False
        self.failures = 0
        self.tls_failures = set()
        self.in_flight = set()
        self.idle = None

    def load(self, loader):
        # mitmproxy looks every event's hook up on this module too (it holds `addons`), and a name
        # the module lacks costs an AttributeError per event of every flow; None reads as no hook.
        for name in hooks.all_hooks:
            globals().setdefault(name, None)
        loader.add_option("vexlorin_db", str, _native.default_db_path(), "recordings database")
        loader.add_option("vexlorin_session", str, "", "name of the recorded session")
        loader.add_option("vexlorin_role", str, "", "role tag of the session")
        loader.add_option("vexlorin_filter", str, "", "comma-separated path prefixes to record")
        loader.add_option("vexlorin_domains", str, "", "comma-separated hosts to record")
        loader.add_option("vexlorin_exclude", str, "", "comma-separated path prefixes to leave out")
        loader.add_option("vexlorin_include_browser_noise", bool, False, "also record browser traffic")
        loader.add_option("vexlorin_signon_host", str, _native.signon_host(), "sign-on host always recorded")

    def running(self):
        options = ctx.options
        try:
            if not options.vexlorin_session:
                raise ValueError("the vexlorin_session option is not set")
            self.recorder = _native.ProxyRecorder(
                options.vexlorin_db,
                options.vexlorin_session,
                role=options.vexlorin_role,
                filter=options.vexlorin_filter,
                domains=options.vexlorin_domains,
                exclude=options.vexlorin_exclude,
                include_browser_noise=options.vexlorin_include_browser_noise,
                signon_host=options.vexlorin_signon_host,
            )
        except Exception as error:
            print(f"Error: {error}", file=sys.stderr, flush=True)
            sys.exit(1)

    def tls_failed_server(self, data):
        # The proxy answers the client 502 and no call is recorded: say why, once per server and error.
        error = getattr(data.conn, "error", None) or "TLS handshake failed"
        address = data.conn.address
        server = data.conn.sni or (f"{address[0]}:{address[1]}" if address else "?")
        if (server, error) in self.tls_failures:
            return
        self.tls_failures.add((server, error))
        hint = ""
        if "verify failed" in error:
            hint = (f"\n{_PREFIX}to record it, trust its CA with VEXLORIN_PROXY_CA_BUNDLE=<pem file>, "
                    "or skip the checks with VEXLORIN_PROXY_SSL_INSECURE=1 (test backends only)")
        print(f"{_PREFIX}TLS with {server} failed: {error}; its calls are not recorded{hint}",
              file=sys.stderr, flush=True)

    def requestheaders(self, flow):
        # A tunnel's own CONNECT is no call; the calls inside it are.
        if flow.request.method != "CONNECT":
            self.in_flight.add(flow.id)

    def _finished(self, flow):
        self.in_flight.discard(flow.id)
        if not self.in_flight and self.idle is not None:
            self.idle.set()

    def error(self, flow):
        self._finished(flow)

    def responseheaders(self, flow):
        # An event stream may never end: held back whole, the page would get none of its events.
        response = flow.response
        if response is not None and not response.stream:
            is_stream = _native.is_event_stream(response.headers.fields)
            if is_stream is None:
                is_stream = _is_event_stream(response.headers)
            if is_stream:
                response.stream = _StreamCopy()

    def response(self, flow):
        try:
            self._record(flow)
        finally:
            self._finished(flow)

    def _record(self, flow):
        if self.recorder is None or flow.response is None:
            return
        request, response = flow.request, flow.response
        try:
            if isinstance(response.stream, _StreamCopy):
                # Already sent on; the row gets the body as it went by, as for a call held back whole.
                response_text = response.stream.text(response)
            # The common case in one native call over mitmproxy's raw fields and bodies, which costs
            # the proxy's event loop less than reading them here.
            elif self.recorder.record_raw(request.method, request.url, request.headers.fields, request.raw_content,
                                          response.status_code, response.headers.fields, response.raw_content,
                                          duration_ms=_duration_ms(flow)) is not None:
                return
            else:
                response_text = _response_text(response)
            self.recorder.record(
                request.method,
                request.url,
                _header_pairs(request.headers),
                _request_body(request),
                response.status_code,
                _header_pairs(response.headers),
                _storable_text(response_text),
                duration_ms=_duration_ms(flow),
            )
        except Exception as error:
            self.failures += 1
            if self.failures == 1:
                print(f"{_PREFIX}recording failed for {request.method} {_normalize.url_for_display(request.url)}: "
                      f"{type(error).__name__}: {error}\n"
                      f"{_PREFIX}(further failures are counted, not printed)", file=sys.stderr, flush=True)

    async def done(self):
        if self.recorder is None or self.closing:
            return
        self.closing = True
        # The calls already received finish first: mitmproxy cancels what is still open once
        # the done hooks have run.
        if self.in_flight:
            self.idle = asyncio.Event()
            try:
                await asyncio.wait_for(self.idle.wait(), _IN_FLIGHT_WAIT_S)
            except asyncio.TimeoutError:
                print(f"{_PREFIX}{len(self.in_flight)} call(s) still unanswered after {_IN_FLIGHT_WAIT_S} s "
                      "are cut off", file=sys.stderr, flush=True)
        # Flows that still end while mitmproxy winds down are recorded too: the writer takes
        # calls until the process exits.
        self.recorder.flush()
        atexit.register(self.close)

    def close(self):
        """Drains the writer: calls still queued, or kept back by a failing database, get a last
        try; what is left goes to a spill file. Calls not stored make the exit status non-zero."""
        self.recorder.close()
        summary = self.recorder.summary
        if self.failures:
            summary += f"; {self.failures} not read from the proxy"
        print(summary, file=sys.stderr, flush=True)
        if self.failures or self.recorder.lost_count:
            sys.stdout.flush()
            os._exit(_native.LOST_CALLS_STATUS)


addons = [RecorderAddon()]
