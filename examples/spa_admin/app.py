"""A small admin single-page app on three hosts (standard library only).

    python3 examples/spa_admin/app.py --front 127.0.0.1:8601 --api 127.0.0.2:8602 --beacon 127.0.0.3:8603 \
        [--tracker 127.0.0.4:8604]

The front end (an HTML page and its script) is served on one origin and calls the API on another,
so every API call the browser makes is preceded by a CORS preflight; the page also posts
analytics beacons to a third host. Distinct loopback addresses stand for distinct hosts. With
--tracker, the page also loads its feature settings from that fourth host's /config.json and
reports six events there, each answered with JSON: more third-party JSON than business calls
that a newcomer's recording would hold apart.

API: GET /admin-api/system/auth/csrf-token hands out a CSRF token that is good for one login
attempt; POST /admin-api/system/auth/login takes it in X-CSRF-Token and answers an access token
(a wrong password answers business code 40101, HTTP status 200). Every business call carries
`Authorization: Bearer <token>` and `tenant-id`. /admin-api/system/users is one resource: a list
page, create (the new id is the answer's `data`), get, update and delete by id. Every answer is
the envelope {"code", "msg", "data"}; code 0 is success.

examples/spa_admin/drive.js drives the page in headless Chromium through a proxy.
"""

import argparse
import itertools
import json
import os
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
# Demo account; override with SPA_ADMIN_USER / SPA_ADMIN_PASSWORD.
ADMIN_USER = os.environ.get("SPA_ADMIN_USER", "admin")
ADMIN_PASSWORD = os.environ.get("SPA_ADMIN_PASSWORD", "admin123")
TENANT_ID = "1"

USER_PATH = re.compile(r"^/admin-api/system/users/(\d+)$")
ALLOWED_REQUEST_HEADERS = "Authorization, Content-Type, tenant-id, X-CSRF-Token"


class Store:
    """CSRF tokens, access tokens and users, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.csrf_tokens = set()
        self.access_tokens = set()
        self.users = {}
        self.ids = itertools.count(1)
        for username, nickname in (("admin", "管理员"), ("editor", "编辑"), ("viewer", "访客")):
            self.add_user(username, nickname)
        self.ids = itertools.count(1001)
        self.beacons = []

    def add_user(self, username, nickname):
        user = {"id": next(self.ids), "username": username, "nickname": nickname, "status": 0}
        self.users[user["id"]] = user
        return dict(user)


class BaseHandler(BaseHTTPRequestHandler):
    server_version = "SpaAdmin/1.0"
    role = "?"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write(f"spa-admin {self.role}: " + (format % args) + "\n")

    def send_body(self, body, content_type, status=200, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""


class FrontHandler(BaseHandler):
    """The page, its script and its settings (where the API and the beacon host are)."""

    role = "front"

    def do_GET(self):
        path = urlsplit(self.path).path
        if path in ("/", "/index.html"):
            with open(os.path.join(HERE, "index.html"), "rb") as page:
                self.send_body(page.read(), "text/html; charset=utf-8")
        elif path == "/app.js":
            with open(os.path.join(HERE, "app.js"), "rb") as script:
                self.send_body(script.read(), "text/javascript; charset=utf-8")
        elif path == "/config.js":
            config = {"api": self.server.api_origin, "beacon": self.server.beacon_origin, "tenantId": TENANT_ID,
                      "tracker": self.server.tracker_origin}
            self.send_body(f"window.SPA_CONFIG = {json.dumps(config)};\n".encode(), "text/javascript; charset=utf-8")
        else:
            self.send_body(b"not found", "text/plain", status=404)


class BeaconHandler(BaseHandler):
    """Takes analytics beacons (sendBeacon posts text/plain, so there is no preflight)."""

    role = "beacon"

    def do_POST(self):
        body = self.read_body()
        with STORE.lock:
            STORE.beacons.append(body.decode("utf-8", "replace"))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", self.server.front_origin)
        self.end_headers()


class TrackerHandler(BaseHandler):
    """A third-party analytics service: feature settings and event reports, all JSON."""

    role = "tracker"

    def reply(self, value):
        body = json.dumps(value).encode("utf-8")
        self.send_body(body, "application/json", headers=[("Access-Control-Allow-Origin", self.server.front_origin)])

    def do_GET(self):
        if urlsplit(self.path).path == "/config.json":
            return self.reply({"sampleRate": 1.0, "features": {"heatmap": False, "sessionReplay": False}})
        self.send_body(b"not found", "text/plain", status=404)

    def do_POST(self):
        body = self.read_body()
        with STORE.lock:
            STORE.beacons.append(body.decode("utf-8", "replace"))
        self.reply({"status": "accepted", "events": 1})


class ApiHandler(BaseHandler):
    role = "api"

    def cors_headers(self):
        return [("Access-Control-Allow-Origin", self.server.front_origin), ("Vary", "Origin")]

    def reply(self, data=None, code=0, msg="ok", status=200):
        body = json.dumps({"code": code, "msg": msg, "data": data}, ensure_ascii=False).encode("utf-8")
        self.send_body(body, "application/json; charset=utf-8", status=status, headers=self.cors_headers())

    def json_body(self):
        raw = self.read_body()
        try:
            value = json.loads(raw.decode("utf-8")) if raw else {}
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def do_OPTIONS(self):
        self.send_response(204)
        for name, value in self.cors_headers():
            self.send_header(name, value)
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE")
        self.send_header("Access-Control-Allow-Headers", ALLOWED_REQUEST_HEADERS)
        self.send_header("Access-Control-Max-Age", "0")
        self.end_headers()

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PUT(self):
        self.route("PUT")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        url = urlsplit(self.path)
        if self.headers.get("tenant-id") != TENANT_ID:
            return self.reply(code=40003, msg="租户不存在")
        if url.path == "/admin-api/system/auth/csrf-token" and method == "GET":
            return self.csrf_token()
        if url.path == "/admin-api/system/auth/login" and method == "POST":
            return self.login()
        if not self.is_signed_in():
            return self.reply(code=40100, msg="账号未登录", status=401)
        if url.path == "/admin-api/system/users":
            if method == "GET":
                return self.list_users(parse_qs(url.query))
            if method == "POST":
                return self.create_user()
        match = USER_PATH.match(url.path)
        if match:
            user_id = int(match.group(1))
            if method == "GET":
                return self.get_user(user_id)
            if method == "PUT":
                return self.update_user(user_id)
            if method == "DELETE":
                return self.delete_user(user_id)
        return self.reply(code=40400, msg="not found", status=404)

    def csrf_token(self):
        token = secrets.token_hex(16)
        with STORE.lock:
            STORE.csrf_tokens.add(token)
        self.reply({"csrfToken": token})

    def login(self):
        csrf = self.headers.get("X-CSRF-Token", "")
        with STORE.lock:
            known = csrf in STORE.csrf_tokens
            STORE.csrf_tokens.discard(csrf)  # one attempt per token, right or wrong
        if not known:
            return self.reply(code=40300, msg="CSRF token invalid", status=403)
        body = self.json_body()
        if body is None:
            return self.reply(code=40000, msg="bad request body", status=400)
        if body.get("username") != ADMIN_USER or body.get("password") != ADMIN_PASSWORD:
            return self.reply(code=40101, msg="用户名或密码错误")
        token = secrets.token_hex(24)
        with STORE.lock:
            STORE.access_tokens.add(token)
        self.reply({"userId": 1, "accessToken": token, "expiresIn": 7200})

    def is_signed_in(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return False
        with STORE.lock:
            return header[len("Bearer "):] in STORE.access_tokens

    def list_users(self, query):
        try:
            page = max(1, int(query.get("pageNo", ["1"])[0]))
            size = max(1, min(100, int(query.get("pageSize", ["10"])[0])))
        except ValueError:
            return self.reply(code=40000, msg="pageNo and pageSize are numbers", status=400)
        with STORE.lock:
            users = [dict(user) for user in STORE.users.values()]
        self.reply({"list": users[(page - 1) * size:page * size], "total": len(users)})

    def create_user(self):
        body = self.json_body()
        if body is None or not body.get("username"):
            return self.reply(code=40001, msg="username is required")
        with STORE.lock:
            user = STORE.add_user(str(body["username"]), str(body.get("nickname", "")))
        self.reply(user["id"])

    def get_user(self, user_id):
        with STORE.lock:
            user = STORE.users.get(user_id)
        if user is None:
            return self.reply(code=40400, msg="用户不存在")
        self.reply(dict(user))

    def update_user(self, user_id):
        body = self.json_body()
        if body is None:
            return self.reply(code=40000, msg="bad request body", status=400)
        with STORE.lock:
            user = STORE.users.get(user_id)
            if user is not None:
                for field in ("nickname", "status"):
                    if field in body:
                        user[field] = body[field]
        if user is None:
            return self.reply(code=40400, msg="用户不存在")
        self.reply(True)

    def delete_user(self, user_id):
        with STORE.lock:
            user = STORE.users.pop(user_id, None)
        if user is None:
            return self.reply(code=40400, msg="用户不存在")
        self.reply(True)


STORE = Store()


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, not {text!r}")
    return host, int(port)


def origin(server):
    host, port = server.server_address[:2]
    return f"http://{host}:{port}"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--front", type=address, default=("127.0.0.1", 8601), help="HOST:PORT of the front end")
    parser.add_argument("--api", type=address, default=("127.0.0.2", 8602), help="HOST:PORT of the API")
    parser.add_argument("--beacon", type=address, default=("127.0.0.3", 8603), help="HOST:PORT of the beacon host")
    parser.add_argument("--tracker", type=address, help="HOST:PORT of a third-party analytics host (none by default)")
    args = parser.parse_args(argv)

    servers = [ThreadingHTTPServer(args.front, FrontHandler), ThreadingHTTPServer(args.api, ApiHandler),
               ThreadingHTTPServer(args.beacon, BeaconHandler)]
    if args.tracker:
        servers.append(ThreadingHTTPServer(args.tracker, TrackerHandler))
    front, api, beacon = (origin(server) for server in servers[:3])
    tracker = origin(servers[3]) if args.tracker else None
    for server in servers:
        server.daemon_threads = True
        server.front_origin, server.api_origin, server.beacon_origin = front, api, beacon
        server.tracker_origin = tracker
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"spa-admin: front end {front}, API {api}, beacon {beacon}, tracker {tracker}", file=sys.stderr, flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
