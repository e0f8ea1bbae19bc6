"""A small blog backend whose editor trashes through a method override (standard library only).

    python3 examples/trash_override/app.py --listen 127.0.0.1:8921

POST /login is form-encoded (`log`, `pwd`): it sets a `blog_auth` cookie and answers {"nonce"},
which every API call sends back as `X-Blog-Nonce`; a wrong password answers 403
{"code": "incorrect_password"}. The API under /api/ needs both (else 401).

- /api/categories: POST answers 201 with the new category, then GET, POST (an update) and
  DELETE ?force=true /api/categories/<id>.
- /api/posts: GET lists (`status`, `per_page`), POST answers 201 with the new post, GET
  /api/posts/<id>, POST /api/posts/<id> updates it, and POST /api/posts/<id> with
  `X-HTTP-Method-Override: DELETE` moves it to the trash (answering it with status "trash").
- GET /api/heartbeat?status=active&interval=15 is the page's poll; the page adds `_=<epoch ms>`
  to its reads so no cache answers them.

The page at / (index.html, app.js) is its front end; examples/trash_override/drive.js drives it in
headless Chromium through a proxy.
"""

import hmac
import itertools
import os
import re
import secrets
import sys
import threading
import time
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from sample_server import body_text, json_body, send_json, send_static, serve  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Demo account; override with TRASH_OVERRIDE_USER / TRASH_OVERRIDE_PASSWORD.
DEMO_USER = os.environ.get("TRASH_OVERRIDE_USER", "author")
DEMO_PASSWORD = os.environ.get("TRASH_OVERRIDE_PASSWORD", "author-pass")
COOKIE = "blog_auth"
POST_PATH = re.compile(r"^/api/posts/(\d+)$")
CATEGORY_PATH = re.compile(r"^/api/categories/(\d+)$")


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-") or "untitled"


class Store:
    """Sessions (cookie -> nonce), posts and categories, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = {}
        self.posts = {40: {"id": 40, "title": "Hello world", "slug": "hello-world", "status": "publish",
                           "categories": [1]}}
        self.post_ids = itertools.count(41)
        self.categories = {1: {"id": 1, "name": "Uncategorized", "slug": "uncategorized", "count": 1}}
        self.category_ids = itertools.count(7)


class Handler(BaseHTTPRequestHandler):
    server_version = "TrashOverride/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("trash-override: " + (format % args) + "\n")

    def do_GET(self):
        parts = urlsplit(self.path)
        if send_static(self, HERE, parts.path):
            return
        self.route("GET", parts.path, parse_qs(parts.query))

    def do_POST(self):
        parts = urlsplit(self.path)
        # The editor sends DELETE as a POST with an override header (proxies that drop DELETE).
        method = self.headers.get("X-HTTP-Method-Override", "POST").upper()
        self.route(method, parts.path, parse_qs(parts.query))

    def do_DELETE(self):
        parts = urlsplit(self.path)
        self.route("DELETE", parts.path, parse_qs(parts.query))

    def route(self, method, path, query):
        if path == "/login" and method == "POST":
            return self.login()
        if not self.signed_in():
            return send_json(self, {"code": "rest_not_logged_in", "message": "You are not currently logged in."},
                                  status=401)
        if path == "/api/heartbeat" and method == "GET":
            return send_json(self, {"server_time": int(time.time()), "interval": int((query.get("interval") or ["60"])[0])})
        if path == "/api/posts":
            if method == "GET":
                status = (query.get("status") or ["publish"])[0]
                with STORE.lock:
                    return send_json(self, [dict(p) for p in STORE.posts.values() if p["status"] == status])
            if method == "POST":
                return self.create(STORE.posts, STORE.post_ids, post=True)
        if path == "/api/categories" and method == "POST":
            return self.create(STORE.categories, STORE.category_ids, post=False)
        match = POST_PATH.match(path)
        if match:
            return self.one(STORE.posts, int(match.group(1)), method, post=True)
        match = CATEGORY_PATH.match(path)
        if match:
            return self.one(STORE.categories, int(match.group(1)), method, post=False, query=query)
        send_json(self, {"code": "rest_no_route", "message": "No route was found."}, status=404)

    def login(self):
        form = {k: v[0] for k, v in parse_qs(body_text(self)).items()}
        user_ok = hmac.compare_digest(form.get("log", ""), DEMO_USER)
        password_ok = hmac.compare_digest(form.get("pwd", ""), DEMO_PASSWORD)
        if not (user_ok and password_ok):
            return send_json(self, {"code": "incorrect_password", "message": "The password you entered is incorrect."},
                                  status=403)
        session, nonce = secrets.token_hex(16), secrets.token_hex(5)
        with STORE.lock:
            STORE.sessions[session] = nonce
        send_json(self, {"nonce": nonce}, set_cookie=f"{COOKIE}={session}; Path=/; HttpOnly")

    def signed_in(self):
        cookies = SimpleCookie(self.headers.get("Cookie", ""))
        session = cookies[COOKIE].value if COOKIE in cookies else ""
        nonce = self.headers.get("X-Blog-Nonce", "")
        with STORE.lock:
            expected = STORE.sessions.get(session)
        return expected is not None and hmac.compare_digest(expected, nonce)

    def create(self, records, ids, post):
        body = json_body(self)
        name = (body or {}).get("title" if post else "name")
        if not isinstance(name, str) or not name:
            return send_json(self, {"code": "rest_invalid_param", "message": "Missing title or name."}, status=400)
        with STORE.lock:
            record = {"id": next(ids), ("title" if post else "name"): name, "slug": slug(name)}
            if post:
                record.update({"status": body.get("status", "draft"), "categories": body.get("categories", [])})
            else:
                record["count"] = 0
            records[record["id"]] = record
        send_json(self, dict(record), status=201)

    def one(self, records, record_id, method, post, query=None):
        body = json_body(self) if method == "POST" else {}
        if body is None:
            return send_json(self, {"code": "rest_invalid_json", "message": "Invalid JSON body."}, status=400)
        with STORE.lock:
            record = records.get(record_id)
            if record is None:
                return send_json(self, {"code": "rest_post_invalid_id", "message": "Invalid ID."}, status=404)
            if method == "GET":
                return send_json(self, dict(record))
            if method == "POST":
                name_key = "title" if post else "name"
                record.update({k: v for k, v in body.items() if k in (name_key, "status", "categories")})
                if name_key in body:
                    record["slug"] = slug(record[name_key])
                return send_json(self, dict(record))
            if method == "DELETE" and post:
                record["status"] = "trash"
                return send_json(self, dict(record))
            if method == "DELETE":
                if (query or {}).get("force") != ["true"]:
                    return send_json(self, {"code": "rest_trash_not_supported", "message": "Pass force=true."},
                                          status=501)
                del records[record_id]
                return send_json(self, {"deleted": True, "previous": dict(record)})
        send_json(self, {"code": "rest_no_route", "message": "No route was found."}, status=404)


STORE = Store()



if __name__ == "__main__":
    serve(Handler, "trash-override", __doc__.splitlines()[0], 8921)
