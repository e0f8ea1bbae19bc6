"""A small server-rendered app with a CSRF-protected login form and a token API (standard library only).

    python3 examples/form_login/app.py --listen 127.0.0.1:8801

Session style: GET /accounts/login/ renders a form with a hidden `csrfmiddlewaretoken` (a masked
form of the `csrftoken` cookie it sets); POST /accounts/login/ (form-encoded, the cookie and the
field must match) answers 302 to /app/ with a `sessionid` cookie and a new `csrftoken` (a wrong
password renders the form again, 200). /app/ is the items page; its calls carry the session cookie
and, when they change something, `X-CSRFToken` equal to the current `csrftoken` cookie.
Browsable style: the login form at /accounts/login/?next=/api/items/ carries `next`, and the login
answers 302 to it; GET /api/items/ asked for as HTML (Accept: text/html) is a page rendering its own
masked `csrfmiddlewaretoken`, which its calls send as `X-CSRFToken` (not the cookie's value).
Token style: POST /api/token/ takes {"username", "password"} and answers {"token"}; calls send
`Authorization: Token <key>` and need no CSRF token. /token/ is that style's page.

API: /api/items/ is one resource: a paged list, create (201), get, PATCH, PUT and delete (204) by
id, ids 1, 2, 3. Every route ends with "/"; a path without it is not found.

examples/form_login/drive.js drives either page in headless Chromium through a proxy.
"""

import argparse
import html
import itertools
import json
import os
import re
import secrets
import string
import sys
import threading
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
# Demo account; override with FORM_LOGIN_USER / FORM_LOGIN_PASSWORD.
DEMO_USER = os.environ.get("FORM_LOGIN_USER", "alice")
DEMO_PASSWORD = os.environ.get("FORM_LOGIN_PASSWORD", "alice-pass")

ITEM_PATH = re.compile(r"^/api/items/(\d+)/$")
CSRF_CHARS = string.ascii_letters + string.digits
CSRF_LENGTH = 32
ITEMS_VIEW = ('<section id="items-view" hidden><ul id="items"></ul>'
              '<form id="create-form"><input id="new-name"><button id="create-button" type="submit">Add</button></form>'
              '<div id="detail" hidden><input id="edit-name"><button id="save-button" type="button">Save</button>'
              '<button id="delete-button" type="button">Delete</button></div></section>')
TOKEN_FORM = ('<form id="token-form"><input id="username" autocomplete="username">'
              '<input id="password" type="password" autocomplete="current-password">'
              '<button id="login-button" type="submit">Log in</button></form><p id="login-error"></p>')
NOT_SIGNED_IN = {"detail": "Authentication credentials were not provided."}


def new_csrf_secret():
    return "".join(secrets.choice(CSRF_CHARS) for _ in range(CSRF_LENGTH))


def mask(secret):
    """The form field's token: a fresh mask and the secret shifted by it (64 characters)."""
    salt = new_csrf_secret()
    pairs = zip((CSRF_CHARS.index(c) for c in secret), (CSRF_CHARS.index(c) for c in salt))
    return salt + "".join(CSRF_CHARS[(x + y) % len(CSRF_CHARS)] for x, y in pairs)


def unmask(token):
    """The secret a form or header token stands for: 32 characters as they are, 64 unmasked."""
    if len(token) == CSRF_LENGTH:
        return token
    if len(token) != 2 * CSRF_LENGTH or any(c not in CSRF_CHARS for c in token):
        return None
    salt, cipher = token[:CSRF_LENGTH], token[CSRF_LENGTH:]
    pairs = zip((CSRF_CHARS.index(c) for c in cipher), (CSRF_CHARS.index(c) for c in salt))
    return "".join(CSRF_CHARS[x - y] for x, y in pairs)


class Store:
    """Sessions, API tokens and items, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = set()
        self.tokens = {}  # user -> key: one key per user, as long as it lives
        self.items = {}
        self.ids = itertools.count(1)
        for name in ("pen", "paper"):
            self.add_item({"name": name, "quantity": 1})

    def add_item(self, fields):
        item = {**fields, "id": next(self.ids)}
        self.items[item["id"]] = item
        return dict(item)


def page(title, body, script=""):
    script_tag = f"<script>{script}</script>" if script else ""
    return (f'<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>{title}</title>'
            f'<link rel="icon" href="data:,"></head><body>{body}<p id="status" data-step="0"></p>'
            f"{script_tag}</body></html>\n").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    server_version = "FormLogin/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("form-login: " + (format % args) + "\n")

    def send(self, body, content_type, status=200, headers=()):
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body or b"")))
        self.send_header("Vary", "Cookie")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def send_json(self, value, status=200, headers=()):
        body = None if value is None else json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send(body, "application/json", status, headers)

    def cookies(self):
        jar = SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except Exception:  # noqa: BLE001 - a malformed header is no cookie
            return {}
        return {name: morsel.value for name, morsel in jar.items()}

    def raw_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def fields(self):
        """The body's fields: JSON or form-encoded; None when it is neither."""
        raw = self.raw_body()
        if (self.headers.get("Content-Type") or "").startswith("application/json"):
            try:
                value = json.loads(raw.decode("utf-8")) if raw else {}
            except (UnicodeDecodeError, ValueError):
                return None
            return value if isinstance(value, dict) else None
        return {name: values[-1] for name, values in parse_qs(raw.decode("utf-8", "replace")).items()}

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PATCH(self):
        self.route("PATCH")

    def do_PUT(self):
        self.route("PUT")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        path = urlsplit(self.path).path
        if path == "/accounts/login/":
            return self.login_form(method)
        if path == "/app/" and method == "GET":
            if self.session() is None:
                return self.send(None, "", 302, [("Location", "/accounts/login/?next=/app/")])
            return self.send(page("Items", ITEMS_VIEW, self.script("session.js")), "text/html; charset=utf-8")
        if path == "/token/" and method == "GET":
            return self.send(page("Items", TOKEN_FORM + ITEMS_VIEW, self.script("token.js")), "text/html; charset=utf-8")
        if path == "/api/token/" and method == "POST":
            return self.obtain_token()
        if path == "/api/items/" or ITEM_PATH.match(path):
            return self.api(method, path)
        self.send(b"Not Found", "text/plain", 404)

    def script(self, name):
        """The items script and the page's own, in one inline script."""
        parts = []
        for part in ("items.js", name):
            with open(os.path.join(HERE, part), encoding="utf-8") as file:
                parts.append(file.read())
        return "\n".join(parts)

    def login_form(self, method):
        cookies = self.cookies()
        secret = cookies.get("csrftoken")
        error = ""
        if method == "POST":
            fields = self.fields() or {}
            if secret is None or unmask(fields.get("csrfmiddlewaretoken", "")) != secret:
                return self.send(b"<h1>Forbidden (403)</h1><p>CSRF verification failed. Request aborted.</p>",
                                 "text/html; charset=utf-8", 403)
            next_page = fields.get("next") or "/app/"
            if fields.get("username") == DEMO_USER and fields.get("password") == DEMO_PASSWORD:
                session = secrets.token_hex(16)
                with STORE.lock:
                    STORE.sessions.add(session)
                # The CSRF secret is rotated at login, as the session changes.
                return self.send(None, "", 302, [
                    ("Location", next_page if next_page.startswith("/") else "/app/"),
                    ("Set-Cookie", f"csrftoken={new_csrf_secret()}; Path=/; SameSite=Lax"),
                    ("Set-Cookie", f"sessionid={session}; HttpOnly; Path=/; SameSite=Lax"),
                ])
            error = '<p class="errornote">Please enter a correct username and password.</p>'
        elif method != "GET":
            return self.send(b"", "text/plain", 405)
        secret = secret if secret and unmask(secret) == secret else new_csrf_secret()
        next_page = (fields.get("next") if method == "POST" else None) or parse_qs(urlsplit(self.path).query).get(
            "next", [""])[-1]
        next_field = f'<input type="hidden" name="next" value="{html.escape(next_page)}">' if next_page else ""
        form = (f'<h1>Log in</h1>{error}<form method="post" action="/accounts/login/" id="login-form">'
                f'<input type="hidden" name="csrfmiddlewaretoken" value="{html.escape(mask(secret))}">{next_field}'
                '<input name="username" id="username"><input type="password" name="password" id="password">'
                '<button id="login-button" type="submit">Log in</button></form>')
        status_script = "const s=document.getElementById('status');s.dataset.step='1';s.dataset.last='login-form';"
        self.send(page("Log in", form, status_script), "text/html; charset=utf-8",
                  headers=[("Set-Cookie", f"csrftoken={secret}; Path=/; SameSite=Lax")])

    def session(self):
        session = self.cookies().get("sessionid")
        with STORE.lock:
            return session if session in STORE.sessions else None

    def obtain_token(self):
        fields = self.fields()
        if fields is None:
            return self.send_json({"detail": "JSON parse error"}, 400)
        if fields.get("username") != DEMO_USER or fields.get("password") != DEMO_PASSWORD:
            return self.send_json({"non_field_errors": ["Unable to log in with provided credentials."]}, 400)
        with STORE.lock:
            key = STORE.tokens.setdefault(DEMO_USER, secrets.token_hex(20))
        self.send_json({"token": key})

    def signed_in(self, method):
        """Token auth first, then the session (whose changing calls need the CSRF header)."""
        header = self.headers.get("Authorization", "")
        if header.startswith("Token "):
            with STORE.lock:
                if header[len("Token "):] in STORE.tokens.values():
                    return True
            self.send_json({"detail": "Invalid token."}, 401, [("WWW-Authenticate", "Token")])
            return False
        if self.session() is None:
            self.send_json(NOT_SIGNED_IN, 401, [("WWW-Authenticate", "Token")])
            return False
        if method not in ("GET", "HEAD", "OPTIONS"):
            secret = self.cookies().get("csrftoken")
            sent = self.headers.get("X-CSRFToken")
            if not sent:
                self.send_json({"detail": "CSRF Failed: CSRF token missing."}, 403)
                return False
            if secret is None or unmask(sent) != secret:
                self.send_json({"detail": "CSRF Failed: CSRF token incorrect."}, 403)
                return False
        return True

    def api(self, method, path):
        if not self.signed_in(method):
            return
        if method == "GET" and path == "/api/items/" and "text/html" in (self.headers.get("Accept") or ""):
            # The browsable page: the list as HTML, with the form token its own calls send.
            secret = self.cookies().get("csrftoken") or new_csrf_secret()
            token = f'<input type="hidden" name="csrfmiddlewaretoken" value="{mask(secret)}">'
            return self.send(page("Item List", token + ITEMS_VIEW, self.script("browsable.js")),
                             "text/html; charset=utf-8")
        body = self.fields() if method in ("POST", "PATCH", "PUT") else {}
        if body is None:
            return self.send_json({"detail": "JSON parse error"}, 400)
        body = {name: value for name, value in body.items() if name != "id"}
        match = ITEM_PATH.match(path)
        with STORE.lock:
            if match is None:
                if method == "GET":
                    items = [dict(item) for item in STORE.items.values()]
                    return self.send_json({"count": len(items), "next": None, "previous": None, "results": items})
                if method == "POST":
                    if not body.get("name"):
                        return self.send_json({"name": ["This field is required."]}, 400)
                    return self.send_json(STORE.add_item(body), 201)
                return self.send_json({"detail": f'Method "{method}" not allowed.'}, 405)
            item_id = int(match.group(1))
            item = STORE.items.get(item_id)
            if item is None:
                return self.send_json({"detail": "No Item matches the given query."}, 404)
            if method == "GET":
                return self.send_json(dict(item))
            if method == "DELETE":
                del STORE.items[item_id]
                return self.send_json(None, 204)
            if method == "PUT":
                item = {**body, "id": item_id}
            elif method == "PATCH":
                item = {**item, **body}
            else:
                return self.send_json({"detail": f'Method "{method}" not allowed.'}, 405)
            STORE.items[item_id] = item
            return self.send_json(dict(item))


STORE = Store()


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, not {text!r}")
    return host, int(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", type=address, default=("127.0.0.1", 8801), help="HOST:PORT to serve on")
    args = parser.parse_args(argv)
    server = ThreadingHTTPServer(args.listen, Handler)
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f"form-login: http://{host}:{port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
