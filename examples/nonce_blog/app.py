"""A small blog admin with a cookie-checked login form and a nonce-guarded REST API (standard library only).

    python3 examples/nonce_blog/app.py --listen 127.0.0.1:8901

GET /login.php renders the sign-in form (fields `log` and `pwd`, a hidden `testcookie` and
`redirect_to`, a `rememberme` box) and sets the test cookie `blog_test_cookie`. POST /login.php
(form-encoded) first checks that the browser sent the test cookie back (else the form again with
"cookies are blocked"), then the account (else the form again with its own error); a good login
answers 302 to `redirect_to` with the `blog_auth` session cookie. /admin/ is the posts page: its
inline script hands a per-session nonce to `blogApi.createNonceMiddleware("...")`, and every REST
call sends it back as `X-Blog-Nonce`. The page's pin form holds a second nonce in its hidden
`_blognonce` field, which POST /admin/pin.php (form-encoded `post` and `_blognonce`) checks.

REST: /rest/v1/posts is one resource: list, create (201), get, PATCH and delete by id, ids 1, 2, 3;
bare JSON answers. A call needs the session cookie and the session's nonce: without the nonce the
cookie does not count (401), with another session's nonce it is refused (403 invalid_nonce).
GET /rest/v1/settings answers {"data": {"site": ..., "csrf": {"token": ...}}}: a delete also sends
that token as `X-Blog-Csrf` (else 403 invalid_csrf).

examples/nonce_blog/drive.js drives the page in headless Chromium through a proxy.
"""

import hashlib
import hmac
import html
import itertools
import os
import re
import secrets
import sys
import threading
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import sample_server  # noqa: E402 - the examples' shared serving code
# Demo account; override with NONCE_BLOG_USER / NONCE_BLOG_PASSWORD.
DEMO_USER = os.environ.get("NONCE_BLOG_USER", "editor")
DEMO_PASSWORD = os.environ.get("NONCE_BLOG_PASSWORD", "editor-pass")
TEST_COOKIE = "blog_test_cookie"
SESSION_COOKIE = "blog_auth"
POST_PATH = re.compile(r"^/rest/v1/posts/(\d+)$")
NONCE_KEY = secrets.token_bytes(16)


def nonce_of(session, action="rest"):
    """The session's nonce of one action: ten hex characters that no other session shares."""
    return hmac.new(NONCE_KEY, f"{action}:{session}".encode("ascii"), hashlib.sha256).hexdigest()[:10]


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = set()
        self.posts = {}
        self.ids = itertools.count(1)
        for title in ("Hello", "Second thoughts"):
            self.add({"title": title, "author": 1})

    def add(self, fields):
        post = {**fields, "id": next(self.ids)}
        self.posts[post["id"]] = post
        return dict(post)


STORE = Store()


def page(title, body, script=""):
    return (f'<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>{title}</title>'
            f'<link rel="icon" href="data:,"></head><body>{body}<p id="status" data-step="0"></p>'
            f"<script>{script}</script></body></html>\n").encode("utf-8")


def login_form(error=""):
    note = f'<div id="login_error"><strong>Error:</strong> {html.escape(error)}</div>' if error else ""
    return (f"<h1>Sign in</h1>{note}"
            '<form name="loginform" id="loginform" action="/login.php" method="post">'
            '<input type="text" name="log" id="user_login"><input type="password" name="pwd" id="user_pass">'
            '<input name="rememberme" type="checkbox" id="rememberme" value="forever">'
            '<input type="hidden" name="redirect_to" value="/admin/"><input type="hidden" name="testcookie" value="1">'
            '<button type="submit" id="signin-button">Sign in</button></form>')


class Handler(BaseHTTPRequestHandler):
    server_version = "NonceBlog/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("nonce-blog: " + (format % args) + "\n")

    def send(self, body, content_type, status=200, headers=()):
        sample_server.send(self, body, content_type, status, headers)

    def send_json(self, value, status=200):
        sample_server.send_json(self, value, status)

    def cookies(self):
        jar = SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except Exception:  # noqa: BLE001 - a malformed header is no cookie
            return {}
        return {name: morsel.value for name, morsel in jar.items()}

    def session(self):
        session = self.cookies().get(SESSION_COOKIE)
        with STORE.lock:
            return session if session in STORE.sessions else None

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
        if path == "/login.php":
            return self.login(method)
        if path == "/admin/" and method == "GET":
            session = self.session()
            if session is None:
                return self.send(None, "", 302, [("Location", "/login.php?redirect_to=%2Fadmin%2F")])
            with open(os.path.join(HERE, "admin.js"), encoding="utf-8") as file:
                script = file.read()
            # The nonce sits in the page's own script text, as a bundle's settings do.
            script += f'\nblogApi.use(blogApi.createNonceMiddleware( "{nonce_of(session)}" ));\nshowPosts();\n'
            body = ('<section id="posts-view"><ul id="posts"></ul><form id="create-form"><input id="new-title">'
                    '<button id="create-button" type="submit">Add</button></form><div id="detail" hidden>'
                    '<input id="edit-title"><button id="save-button" type="button">Save</button>'
                    '<button id="delete-button" type="button">Delete</button>'
                    f'<input type="hidden" name="_blognonce" id="pin-nonce" value="{nonce_of(session, "pin")}">'
                    '<button id="pin-button" type="button">Pin</button></div></section>')
            return self.send(page("Posts", body, script), "text/html; charset=UTF-8")
        if path == "/admin/pin.php" and method == "POST":
            return self.pin()
        if path in ("/rest/v1/posts", "/rest/v1/settings") or POST_PATH.match(path):
            return self.rest(method, path)
        self.send(b"Not Found", "text/plain", 404)

    def login(self, method):
        status_script = "const s=document.getElementById('status');s.dataset.step='1';s.dataset.last='login-form';"
        cookie = [("Set-Cookie", f"{TEST_COOKIE}=cookie-check; Path=/")]
        if method == "GET":
            return self.send(page("Sign in", login_form(), status_script), "text/html; charset=UTF-8", headers=cookie)
        if method != "POST":
            return self.send(b"", "text/plain", 405)
        fields = {name: values[-1] for name, values in parse_qs(sample_server.body_text(self)).items()}
        if self.cookies().get(TEST_COOKIE) is None:
            error = "cookies are blocked or not supported by your browser; enable them to sign in."
        elif fields.get("log") != DEMO_USER or fields.get("pwd") != DEMO_PASSWORD:
            error = "that user name and password do not match."
        else:
            session = secrets.token_hex(16)
            with STORE.lock:
                STORE.sessions.add(session)
            target = fields.get("redirect_to") or "/admin/"
            return self.send(None, "", 302, [("Location", target),
                                             ("Set-Cookie", f"{SESSION_COOKIE}={session}; HttpOnly; Path=/")])
        self.send(page("Sign in", login_form(error), status_script), "text/html; charset=UTF-8", headers=cookie)

    def pin(self):
        """The classic form action: the session cookie and the pin form's nonce, form-encoded."""
        session = self.session()
        fields = {name: values[-1] for name, values in parse_qs(sample_server.body_text(self)).items()}
        if session is None:
            return self.send_json({"code": "not_logged_in", "message": "You are not signed in."}, 401)
        if not hmac.compare_digest(fields.get("_blognonce", ""), nonce_of(session, "pin")):
            return self.send_json({"code": "invalid_nonce", "message": "The link you followed has expired."}, 403)
        with STORE.lock:
            post = STORE.posts.get(int(fields.get("post") or 0))
            if post is None:
                return self.send_json({"code": "invalid_id", "message": "Invalid post id."}, 404)
            post["pinned"] = True
            return self.send_json(dict(post))

    def rest(self, method, path):
        session = self.session()
        sent = self.headers.get("X-Blog-Nonce")
        if session is None or not sent:
            return self.send_json({"code": "not_logged_in", "message": "You are not signed in.",
                                   "data": {"status": 401}}, 401)
        if not hmac.compare_digest(sent, nonce_of(session)):
            return self.send_json({"code": "invalid_nonce", "message": "Cookie check failed.",
                                   "data": {"status": 403}}, 403)
        if path == "/rest/v1/settings":
            if method != "GET":
                return self.send_json({"code": "no_route", "message": "No route matches."}, 404)
            # The token a delete needs sits two levels down, as a settings answer nests it.
            return self.send_json({"data": {"site": "Nonce blog", "csrf": {"token": nonce_of(session, "delete")}}})
        body = {}
        if method in ("POST", "PATCH"):
            body = sample_server.json_body(self)
            if body is None:
                return self.send_json({"code": "invalid_json", "message": "Invalid JSON body."}, 400)
            body = {k: v for k, v in body.items() if k != "id"}
        match = POST_PATH.match(path)
        with STORE.lock:
            if match is None:
                if method == "GET":
                    return self.send_json([dict(post) for post in STORE.posts.values()])
                if method == "POST":
                    if not body.get("title"):
                        return self.send_json({"code": "missing_title", "message": "A title is required."}, 400)
                    return self.send_json(STORE.add(body), 201)
                return self.send_json({"code": "no_route", "message": "No route matches."}, 404)
            post = STORE.posts.get(int(match.group(1)))
            if post is None:
                return self.send_json({"code": "invalid_id", "message": "Invalid post id."}, 404)
            if method == "GET":
                return self.send_json(dict(post))
            if method == "PATCH":
                post.update(body)
                return self.send_json(dict(post))
            if method == "DELETE":
                if not hmac.compare_digest(self.headers.get("X-Blog-Csrf", ""), nonce_of(session, "delete")):
                    return self.send_json({"code": "invalid_csrf", "message": "The delete token is missing or stale."},
                                          403)
                del STORE.posts[post["id"]]
                return self.send_json({"deleted": True, "previous": post})
            return self.send_json({"code": "no_route", "message": "No route matches."}, 404)


if __name__ == "__main__":
    sample_server.serve(Handler, "nonce-blog", __doc__.splitlines()[0], 8901)
