"""A small sample web backend for the recording demo (standard library only).

    python3 examples/sample_backend/app.py --port 8000

Login returns a token after a CSRF step and spends that CSRF token, so the client fetches a
fresh one after the login; /api/items is one resource with list, create, get, update and
delete. Every answer is a business-code envelope {"code", "msg", "data"}: code 0 is
success, anything else an error, mostly with HTTP status 200 as such backends do.
"""

import argparse
import contextlib
import itertools
import json
import os
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# Demo account; override with SAMPLE_BACKEND_USER / SAMPLE_BACKEND_PASSWORD.
DEMO_USER = os.environ.get("SAMPLE_BACKEND_USER", "demo")
DEMO_PASSWORD = os.environ.get("SAMPLE_BACKEND_PASSWORD", "demo-pass")

ITEM_PATH = re.compile(r"^/api/items/(\d+)$")
IMAGE_PATH = re.compile(r"^/api/items/(\d+)/image$")
# A tiny PNG-like picture: binary, not valid UTF-8.
IMAGE_BYTES = b"\x89PNG\r\n\x1a\n" + bytes(range(256))
STYLESHEET = b"body { font-family: sans-serif; }\n"


class Store:
    """Sessions, CSRF tokens and items, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.csrf_tokens = set()
        self.tokens = {}
        self.items = {}
        self.ids = itertools.count(1001)

    def add_item(self, name, price):
        with self.lock:
            item = {"id": next(self.ids), "name": name, "price": price}
            self.items[item["id"]] = item
            return dict(item)


STORE = Store()


class Handler(BaseHTTPRequestHandler):
    server_version = "SampleBackend/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("sample-backend: " + (format % args) + "\n")

    def reply(self, data=None, code=0, msg="ok", status=200, headers=()):
        body = json.dumps({"code": code, "msg": msg, "data": data}, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def reply_bytes(self, body, content_type, status=200):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def json_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            value = json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def user(self):
        header = self.headers.get("Authorization", "")
        token = header[len("Bearer "):] if header.startswith("Bearer ") else ""
        return STORE.tokens.get(token)

    def csrf_ok(self):
        return self.headers.get("X-CSRF-Token", "") in STORE.csrf_tokens

    def dispatch(self, method):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        if method == "GET" and path == "/api/auth/csrf":
            token = secrets.token_hex(16)
            STORE.csrf_tokens.add(token)
            return self.reply({"csrfToken": token})
        if method == "POST" and path == "/api/auth/login":
            return self.login()
        if method == "GET" and path == "/static/app.css":
            return self.reply_bytes(STYLESHEET, "text/css")
        if not path.startswith("/api/"):
            return self.reply(None, 40400, "not found", status=404)
        user = self.user()
        if user is None:
            return self.reply(None, 40100, "未登录或登录已过期", status=401)
        if method != "GET" and not self.csrf_ok():
            return self.reply(None, 40300, "CSRF token missing or invalid", status=403)
        if path == "/api/auth/me" and method == "GET":
            return self.reply({"username": user})
        if path == "/api/items/export" and method == "GET":
            return self.export_items(query)
        if IMAGE_PATH.match(path) and method == "GET":
            return self.reply_bytes(IMAGE_BYTES, "image/png")
        if path == "/api/items":
            if method == "GET":
                return self.list_items(query)
            if method == "POST":
                return self.create_item()
        match = ITEM_PATH.match(path)
        if match:
            return self.one_item(method, int(match.group(1)))
        return self.reply(None, 40400, "not found", status=404)

    def login(self):
        if not self.csrf_ok():
            return self.reply(None, 40300, "CSRF token missing or invalid", status=403)
        body = self.json_body() or {}
        if body.get("username") != DEMO_USER or body.get("password") != DEMO_PASSWORD:
            return self.reply(None, 40101, "用户名或密码错误")
        token = secrets.token_hex(24)
        STORE.tokens[token] = DEMO_USER
        # A login spends the pre-login CSRF token: writes need one fetched after the login.
        STORE.csrf_tokens.discard(self.headers.get("X-CSRF-Token", ""))
        return self.reply({"token": token, "username": DEMO_USER, "expiresIn": 7200})

    def list_items(self, query):
        try:
            page = max(1, int(query.get("page", ["1"])[0]))
            size = max(1, min(100, int(query.get("size", ["10"])[0])))
        except ValueError:
            return self.reply(None, 40000, "page and size must be integers")
        keyword = query.get("keyword", [""])[0]
        with STORE.lock:
            items = [dict(i) for i in STORE.items.values() if keyword in i["name"]]
        start = (page - 1) * size
        return self.reply({"list": items[start:start + size], "total": len(items), "page": page, "size": size})

    def export_items(self, query):
        """Every item, or `rows` generated ones: a large answer."""
        try:
            rows = max(0, min(1_000_000, int(query.get("rows", ["0"])[0])))
        except ValueError:
            return self.reply(None, 40000, "rows must be an integer")
        with STORE.lock:
            items = [dict(i) for i in STORE.items.values()]
        items += [{"id": n, "name": f"generated item {n}", "price": n % 1000} for n in range(rows)]
        return self.reply({"list": items, "total": len(items)})

    def create_item(self):
        body = self.json_body()
        if body is None or not isinstance(body.get("name"), str) or not body["name"].strip():
            return self.reply(None, 40001, "name is required")
        price = body.get("price", 0)
        if not isinstance(price, (int, float)) or isinstance(price, bool) or price < 0:
            return self.reply(None, 40002, "price must be a non-negative number")
        return self.reply(STORE.add_item(body["name"].strip(), price))

    def one_item(self, method, item_id):
        with STORE.lock:
            item = STORE.items.get(item_id)
            if item is None:
                return self.reply(None, 40400, f"item {item_id} not found")
            if method == "GET":
                return self.reply(dict(item))
            if method == "DELETE":
                del STORE.items[item_id]
                return self.reply(None)
            if method == "PUT":
                body = self.json_body()
                if body is None:
                    return self.reply(None, 40000, "body must be a JSON object")
                for key in ("name", "price"):
                    if key in body:
                        item[key] = body[key]
                return self.reply(dict(item))
        return self.reply(None, 40500, "method not allowed", status=405)

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_OPTIONS(self):
        # CORS preflight of a browser front end.
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-CSRF-Token")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE")
        self.end_headers()


@contextlib.contextmanager
def serve_in_background(host="127.0.0.1"):
    """Serves on a free port of `host` from a thread of this process; yields the base URL."""
    server = ThreadingHTTPServer((host, 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://{host}:{server.server_port}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--listen", metavar="HOST:PORT", help="host and port at once (over --host and --port)")
    args = parser.parse_args(argv)
    if args.listen:
        host, _, port = args.listen.rpartition(":")
        args.host, args.port = host or args.host, int(port)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    sys.stderr.write(f"sample-backend: listening on http://{args.host}:{server.server_port}\n")
    sys.stderr.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
