"""A small file workspace behind a password-only login, with file sessions as a REST resource
(standard library only).

    python3 examples/file_sessions/app.py --listen 127.0.0.1:8901

GET /login renders the sign-in form: one `password` field and a hidden `_xsrf` that equals the
`_xsrf` cookie the page sets. POST /login (form-encoded `_xsrf`, `password`) answers the form again
with its own error for a wrong password, and 302 to / with the `workspace-session` cookie for the
right one. The page at / (index.html, app.js) is the workspace.

Every /api/ call needs the session cookie (403 without it); a call that changes something also
sends the `_xsrf` cookie's value as the `X-XSRFToken` header (403 without it).

- /api/contents: a file's path is its id. GET /api/contents lists the folder; POST
  {"type": "file", "ext": ".txt"} answers 201 with the new file ("Untitled.txt", then
  "Untitled1.txt"...); GET, PATCH {"path": <new name>} (a rename, answering the file under its new
  path) and DELETE (204) /api/contents/<path>.
- /api/sessions: a file opened for editing. POST {"path", "name", "type"} answers 201
  {"id": <UUID>, ...}; GET, PATCH {"path", "name"} (the file was renamed) and DELETE (204)
  /api/sessions/<UUID>.

examples/file_sessions/drive.js drives the page in headless Chromium through a proxy.
"""

import hmac
import html
import json
import os
import re
import secrets
import sys
import threading
import uuid
from datetime import datetime, timezone
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, quote, unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import sample_server  # noqa: E402 - the examples' shared serving code

# Demo password; override with FILE_SESSIONS_PASSWORD.
DEMO_PASSWORD = os.environ.get("FILE_SESSIONS_PASSWORD", "workspace-pass")
XSRF_COOKIE = "_xsrf"
SESSION_COOKIE = "workspace-session"
CONTENT_PATH = re.compile(r"^/api/contents/(.+)$")
SESSION_PATH = re.compile(r"^/api/sessions/([0-9a-f-]{36})$")
CHANGING = ("POST", "PUT", "PATCH", "DELETE")


def now_text():
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


class Store:
    """Signed-in sessions, files and file sessions, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.signed_in = set()
        self.files = {"README.md": self.model("README.md", "# Workspace\n")}
        self.sessions = {}

    @staticmethod
    def model(name, content=""):
        return {"name": name, "path": name, "type": "file", "format": "text", "writable": True,
                "last_modified": now_text(), "size": len(content.encode("utf-8")), "content": content}

    def free_name(self, ext):
        name, n = f"Untitled{ext}", 1
        while name in self.files:
            name = f"Untitled{n}{ext}"
            n += 1
        return name


STORE = Store()


def listing(model):
    """A file as the folder listing shows it: without its content."""
    return {**model, "content": None, "format": None}


def login_page(xsrf, error=""):
    note = f'<p class="message error" id="login-error">{html.escape(error)}</p>' if error else ""
    body = (f'<h1>Workspace</h1>{note}<form id="login-form" action="/login" method="post">'
            f'<input type="hidden" name="_xsrf" value="{html.escape(xsrf)}">'
            '<label>Password <input type="password" name="password" id="password-input"></label>'
            '<button type="submit" id="login-submit">Log in</button></form>')
    script = "const s=document.getElementById('status');s.dataset.step='1';s.dataset.last='login-form';"
    return (f'<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>Log in</title>'
            f'<link rel="icon" href="data:,"></head><body>{body}<p id="status" data-step="0"></p>'
            f"<script>{script}</script></body></html>\n").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    server_version = "FileSessions/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("file-sessions: " + (format % args) + "\n")

    def send(self, body, content_type, status=200, headers=()):
        sample_server.send(self, body, content_type, status, headers)

    def send_json(self, value, status=200, headers=()):
        body = None if status == 204 else json.dumps(value).encode("utf-8")
        self.send(body, "application/json", status, headers)

    def cookies(self):
        jar = SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except Exception:  # noqa: BLE001 - a malformed header is no cookie
            return {}
        return {name: morsel.value for name, morsel in jar.items()}

    def signed_in(self):
        session = self.cookies().get(SESSION_COOKIE)
        with STORE.lock:
            return session is not None and session in STORE.signed_in

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PATCH(self):
        self.route("PATCH")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        path = urlsplit(self.path).path
        if path == "/login":
            return self.login(method)
        if path in ("/", "/app.js") and method == "GET":
            if path == "/" and not self.signed_in():
                return self.send(None, "", 302, [("Location", "/login")])
            return sample_server.send_static(self, HERE, path)
        if path.startswith("/api/"):
            return self.api(method, path)
        self.send(b"Not Found", "text/plain", 404)

    def login(self, method):
        xsrf = self.cookies().get(XSRF_COOKIE) or secrets.token_hex(16)
        cookie = [("Set-Cookie", f"{XSRF_COOKIE}={xsrf}; Path=/; SameSite=Lax")]
        if method == "GET":
            return self.send(login_page(xsrf), "text/html; charset=UTF-8", headers=cookie)
        if method != "POST":
            return self.send(b"", "text/plain", 405)
        fields = {name: values[-1] for name, values in parse_qs(sample_server.body_text(self)).items()}
        sent_cookie = self.cookies().get(XSRF_COOKIE, "")
        if not sent_cookie or not hmac.compare_digest(fields.get("_xsrf", ""), sent_cookie):
            return self.send(b"'_xsrf' argument missing from POST", "text/plain", 403)
        if not hmac.compare_digest(fields.get("password", ""), DEMO_PASSWORD):
            return self.send(login_page(xsrf, "Invalid credentials"), "text/html; charset=UTF-8", headers=cookie)
        session = secrets.token_hex(16)
        with STORE.lock:
            STORE.signed_in.add(session)
        self.send(None, "", 302, [("Location", "/"),
                                  ("Set-Cookie", f"{SESSION_COOKIE}={session}; HttpOnly; Path=/; SameSite=Lax")])

    def api(self, method, path):
        if not self.signed_in():
            return self.send_json({"message": "Forbidden", "reason": None}, 403)
        if method in CHANGING:
            sent = self.headers.get("X-XSRFToken", "")
            cookie = self.cookies().get(XSRF_COOKIE, "")
            if not sent or not cookie or not hmac.compare_digest(sent, cookie):
                return self.send_json({"message": "'_xsrf' argument missing from POST", "reason": None}, 403)
        body = sample_server.json_body(self) if method in ("POST", "PATCH") else {}
        if body is None:
            return self.send_json({"message": "malformed JSON", "reason": None}, 400)
        if path == "/api/contents":
            return self.contents(method, body)
        if path == "/api/sessions" and method == "POST":
            return self.create_session(body)
        match = CONTENT_PATH.match(path)
        if match:
            return self.one_file(method, unquote(match.group(1)), body)
        match = SESSION_PATH.match(path)
        if match:
            return self.one_session(method, match.group(1), body)
        self.send_json({"message": "Not Found", "reason": None}, 404)

    def contents(self, method, body):
        with STORE.lock:
            if method == "GET":
                files = [listing(model) for model in STORE.files.values()]
                return self.send_json({"name": "", "path": "", "type": "directory", "format": "json",
                                       "writable": True, "last_modified": now_text(), "size": None,
                                       "content": files})
            if method != "POST":
                return self.send_json({"message": "Method Not Allowed", "reason": None}, 405)
            if body.get("type", "file") != "file":
                return self.send_json({"message": "only files here", "reason": None}, 400)
            name = STORE.free_name(body.get("ext") or ".txt")
            model = STORE.model(name)
            STORE.files[name] = model
        self.send_json(listing(model), 201, [("Location", f"/api/contents/{quote(name)}")])

    def one_file(self, method, name, body):
        with STORE.lock:
            model = STORE.files.get(name)
            if model is None:
                return self.send_json({"message": f"No such file or directory: {name}", "reason": None}, 404)
            if method == "GET":
                return self.send_json(dict(model))
            if method == "PATCH":
                new_path = body.get("path")
                if not isinstance(new_path, str) or not new_path or "/" in new_path or new_path in STORE.files:
                    return self.send_json({"message": f"cannot rename to {new_path!r}", "reason": None}, 409)
                del STORE.files[name]
                model = {**model, "name": new_path, "path": new_path, "last_modified": now_text()}
                STORE.files[new_path] = model
                return self.send_json(listing(model))
            if method == "DELETE":
                del STORE.files[name]
                return self.send_json(None, 204)
        self.send_json({"message": "Method Not Allowed", "reason": None}, 405)

    def create_session(self, body):
        with STORE.lock:
            path = body.get("path")
            if path not in STORE.files:
                return self.send_json({"message": f"No such file: {path}", "reason": None}, 404)
            session = {"id": str(uuid.uuid4()), "path": path, "name": body.get("name") or path,
                       "type": body.get("type") or "file", "kernel": None}
            STORE.sessions[session["id"]] = session
        self.send_json(dict(session), 201, [("Location", f"/api/sessions/{session['id']}")])

    def one_session(self, method, session_id, body):
        with STORE.lock:
            session = STORE.sessions.get(session_id)
            if session is None:
                return self.send_json({"message": f"Session not found: {session_id}", "reason": None}, 404)
            if method == "GET":
                return self.send_json(dict(session))
            if method == "PATCH":
                for key in ("path", "name"):
                    if isinstance(body.get(key), str) and body[key]:
                        session[key] = body[key]
                return self.send_json(dict(session))
            if method == "DELETE":
                del STORE.sessions[session_id]
                return self.send_json(None, 204)
        self.send_json({"message": "Method Not Allowed", "reason": None}, 405)


if __name__ == "__main__":
    sample_server.serve(Handler, "file-sessions", __doc__.splitlines()[0], 8901)
