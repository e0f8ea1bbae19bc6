"""What the sample apps share: their page's static files, plain and JSON answers with an optional
cookie, request bodies and the command line that serves them."""

import argparse
import json
import os
import sys
from http.server import ThreadingHTTPServer

STATIC_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}


def send_static(handler, folder, path):
    """Answers GET `path` from `folder` ("/" is index.html, "/app.js" its script); False when it is no page file."""
    name = {"/": "index.html", "/app.js": "app.js"}.get(path)
    if name is None:
        return False
    with open(os.path.join(folder, name), "rb") as file:
        body = file.read()
    handler.send_response(200)
    handler.send_header("Content-Type", STATIC_TYPES[os.path.splitext(name)[1]])
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
    return True


def send(handler, body, content_type, status=200, headers=()):
    """Answers `body` (bytes; None: no Content-Type either) with `status` and extra `headers` pairs."""
    handler.send_response(status)
    if body is not None:
        handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body or b"")))
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    if body:
        handler.wfile.write(body)


def send_json(handler, value, status=200, set_cookie=None):
    """Answers `value` as JSON (204: no body); `set_cookie` is a whole Set-Cookie value."""
    body = b"" if status == 204 else json.dumps(value, ensure_ascii=False).encode("utf-8")
    handler.send_response(status)
    if status != 204:
        handler.send_header("Content-Type", "application/json; charset=utf-8")
    if set_cookie:
        handler.send_header("Set-Cookie", set_cookie)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def body_text(handler):
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(length).decode("utf-8", "replace") if length else ""


def json_body(handler):
    """The request's JSON object ({} when empty), or None when it is no JSON object."""
    try:
        value = json.loads(body_text(handler) or "{}")
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, not {text!r}")
    return host, int(port)


def serve(handler_class, name, description, default_port, argv=None):
    """Serves `handler_class` on --listen HOST:PORT until interrupted."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--listen", type=address, default=("127.0.0.1", default_port), help="HOST:PORT to serve on")
    args = parser.parse_args(argv)
    server = ThreadingHTTPServer(args.listen, handler_class)
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f"{name}: http://{host}:{port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
