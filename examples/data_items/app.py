"""A small admin backend with a cookie session and `{"data": ...}` answers (standard library only).

    python3 examples/data_items/app.py --listen 127.0.0.1:8911

POST /auth/login takes JSON {"email", "password", "mode": "session"} and answers
{"data": {"expires": <ms>}} with a `admin_session` cookie (HttpOnly) and no token; a wrong password
answers 401 {"errors": [...]}. POST /auth/refresh {"mode": "session"} renews the cookie. Every other
call needs the cookie (else 401).

Answers are {"data": ...} with no business code. GET /users/me; /items/<collection> for the
collections `articles` and `tags`: GET (a list, `limit` and `fields` queries), POST (the new record,
200), and GET, PATCH (the updated record) and DELETE (204, no body) /items/<collection>/<id>, with
integer ids counting up from the seeded records. The page sends the `language` and `installation`
of /users/me as the `lang` and `client` queries of every later call; the backend ignores them.

The page at / (index.html, app.js) is its front end; examples/data_items/drive.js drives it in
headless Chromium through a proxy.
"""

import hmac
import itertools
import os
import re
import secrets
import sys
import threading
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from sample_server import body_text, json_body, send_json, send_static, serve  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Demo account; override with DATA_ITEMS_EMAIL / DATA_ITEMS_PASSWORD.
DEMO_EMAIL = os.environ.get("DATA_ITEMS_EMAIL", "admin@example.test")
DEMO_PASSWORD = os.environ.get("DATA_ITEMS_PASSWORD", "admin-pass")
COOKIE = "admin_session"
SESSION_MS = 900000
ITEM_PATH = re.compile(r"^/items/([a-z_]+)/(\d+)$")
COLLECTION_PATH = re.compile(r"^/items/([a-z_]+)$")
# The user's language tag and the installation's id, which the page sends on every items call.
LANGUAGE = "es-419"
INSTALLATION = "inst-4c7e91d2a0b5"
WRONG_LOGIN = {"errors": [{"message": "Invalid user credentials.", "extensions": {"code": "INVALID_CREDENTIALS"}}]}


def session_cookie(session):
    return f"{COOKIE}={session}; Path=/; HttpOnly; SameSite=Lax; Max-Age={SESSION_MS // 1000}"


class Store:
    """Sessions and the collections' records, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = set()
        self.collections = {
            "articles": {1: {"id": 1, "title": "Welcome", "status": "published", "sort": None},
                         2: {"id": 2, "title": "Roadmap", "status": "draft", "sort": None}},
            "tags": {1: {"id": 1, "name": "news"}},
        }
        self.ids = {name: itertools.count(len(records) + 1) for name, records in self.collections.items()}


class Handler(BaseHTTPRequestHandler):
    server_version = "DataItems/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("data-items: " + (format % args) + "\n")

    def session(self):
        cookies = SimpleCookie(self.headers.get("Cookie", ""))
        value = cookies[COOKIE].value if COOKIE in cookies else ""
        with STORE.lock:
            return value if value in STORE.sessions else None

    def do_GET(self):
        parts = urlsplit(self.path)
        if send_static(self, HERE, parts.path):
            return
        self.route("GET", parts.path, parse_qs(parts.query))

    def do_POST(self):
        self.route("POST", urlsplit(self.path).path, {})

    def do_PATCH(self):
        self.route("PATCH", urlsplit(self.path).path, {})

    def do_DELETE(self):
        self.route("DELETE", urlsplit(self.path).path, {})

    def route(self, method, path, query):
        if path == "/auth/login" and method == "POST":
            return self.login()
        session = self.session()
        if session is None:
            return send_json(self, {"errors": [{"message": "Not signed in."}]}, status=401)
        if path == "/auth/refresh" and method == "POST":
            return self.refresh(session)
        if path == "/users/me" and method == "GET":
            return send_json(self, {"data": {"id": 1, "email": DEMO_EMAIL, "role": "administrator",
                                             "language": LANGUAGE, "installation": INSTALLATION}})
        match = COLLECTION_PATH.match(path)
        if match and match.group(1) in STORE.collections:
            return self.collection(method, match.group(1), query)
        match = ITEM_PATH.match(path)
        if match and match.group(1) in STORE.collections:
            return self.one_item(method, match.group(1), int(match.group(2)))
        send_json(self, {"errors": [{"message": "Route not found."}]}, status=404)

    def login(self):
        body = json_body(self) or {}
        email_ok = hmac.compare_digest(str(body.get("email", "")), DEMO_EMAIL)
        password_ok = hmac.compare_digest(str(body.get("password", "")), DEMO_PASSWORD)
        if not (email_ok and password_ok):
            return send_json(self, WRONG_LOGIN, status=401)
        session = secrets.token_urlsafe(24)
        with STORE.lock:
            STORE.sessions.add(session)
        send_json(self, {"data": {"expires": SESSION_MS}}, set_cookie=session_cookie(session))

    def refresh(self, old):
        session = secrets.token_urlsafe(24)
        with STORE.lock:
            STORE.sessions.discard(old)
            STORE.sessions.add(session)
        send_json(self, {"data": {"expires": SESSION_MS}}, set_cookie=session_cookie(session))

    def collection(self, method, name, query):
        if method == "GET":
            limit = int((query.get("limit") or ["100"])[0])
            with STORE.lock:
                return send_json(self, {"data": [dict(r) for r in STORE.collections[name].values()][:limit]})
        if method == "POST":
            body = json_body(self)
            if body is None:
                return send_json(self, {"errors": [{"message": "Invalid JSON."}]}, status=400)
            with STORE.lock:
                record = {**{k: v for k, v in body.items() if k != "id"}, "id": next(STORE.ids[name])}
                STORE.collections[name][record["id"]] = record
            return send_json(self, {"data": dict(record)})
        send_json(self, {"errors": [{"message": "Method not allowed."}]}, status=405)

    def one_item(self, method, name, item_id):
        body = json_body(self) if method == "PATCH" else {}
        if body is None:
            return send_json(self, {"errors": [{"message": "Invalid JSON."}]}, status=400)
        with STORE.lock:
            records = STORE.collections[name]
            record = records.get(item_id)
            if record is None:
                return send_json(self, {"errors": [{"message": "Item not found."}]}, status=404)
            if method == "GET":
                return send_json(self, {"data": dict(record)})
            if method == "PATCH":
                record.update({k: v for k, v in body.items() if k != "id"})
                return send_json(self, {"data": dict(record)})
            if method == "DELETE":
                del records[item_id]
                return send_json(self, None, status=204)
        send_json(self, {"errors": [{"message": "Method not allowed."}]}, status=405)


STORE = Store()



if __name__ == "__main__":
    serve(Handler, "data-items", __doc__.splitlines()[0], 8911)
