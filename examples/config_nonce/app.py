"""A small posts API whose writes carry a per-session nonce inside the JSON body (standard library only).

    python3 examples/config_nonce/app.py --listen 127.0.0.1:8905

POST /api/login (JSON `username`, `password`) answers {"ok": true} with the `cfg_session` cookie.
GET /api/config answers {"site": ..., "nonce": ...}, the nonce fixed per session. POST /api/posts
(201) and PUT /api/posts/<id> take {"title": ..., "meta": {"nonce": ...}}: without the session
cookie 401, without the session's nonce at `meta.nonce` 403 invalid_nonce.
"""

import hmac
import os
import re
import secrets
import sys
import threading
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from sample_server import json_body, send_json, serve  # noqa: E402 - the examples' shared serving code

# Demo account; override with CONFIG_NONCE_USER / CONFIG_NONCE_PASSWORD.
DEMO_USER = os.environ.get("CONFIG_NONCE_USER", "writer")
DEMO_PASSWORD = os.environ.get("CONFIG_NONCE_PASSWORD", "writer-pass")
COOKIE = "cfg_session"
POST_PATH = re.compile(r"^/api/posts/(\d+)$")
LOCK = threading.Lock()
SESSIONS = {}  # cookie -> nonce


class Handler(BaseHTTPRequestHandler):
    server_version = "ConfigNonce/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("config-nonce: " + (format % args) + "\n")

    def session_nonce(self):
        cookies = SimpleCookie(self.headers.get("Cookie", ""))
        with LOCK:
            return SESSIONS.get(cookies[COOKIE].value) if COOKIE in cookies else None

    def do_GET(self):
        nonce = self.session_nonce()
        if nonce is None:
            return send_json(self, {"code": "not_logged_in"}, status=401)
        if self.path.split("?")[0] == "/api/config":
            return send_json(self, {"site": "Config Nonce", "nonce": nonce})
        send_json(self, {"code": "no_route"}, status=404)

    def do_POST(self):
        if self.path == "/api/login":
            body = json_body(self) or {}
            if not (hmac.compare_digest(str(body.get("username", "")), DEMO_USER)
                    and hmac.compare_digest(str(body.get("password", "")), DEMO_PASSWORD)):
                return send_json(self, {"code": "bad_credentials"}, status=401)
            session = secrets.token_hex(16)
            with LOCK:
                SESSIONS[session] = secrets.token_hex(6)
            return send_json(self, {"ok": True}, set_cookie=f"{COOKIE}={session}; Path=/; HttpOnly")
        if self.path == "/api/posts":
            return self.write(41, 201)
        send_json(self, {"code": "no_route"}, status=404)

    def do_PUT(self):
        match = POST_PATH.match(self.path)
        if not match:
            return send_json(self, {"code": "no_route"}, status=404)
        self.write(int(match.group(1)), 200)

    def write(self, post_id, status):
        nonce = self.session_nonce()
        if nonce is None:
            return send_json(self, {"code": "not_logged_in"}, status=401)
        body = json_body(self) or {}
        meta = body.get("meta")
        sent = meta.get("nonce") if isinstance(meta, dict) else None
        if not isinstance(sent, str) or not hmac.compare_digest(sent, nonce):
            return send_json(self, {"code": "invalid_nonce"}, status=403)
        send_json(self, {"id": post_id, "title": body.get("title", "")}, status=status)


if __name__ == "__main__":
    serve(Handler, "config-nonce", "Posts API with a nonce inside the JSON body.", 8905)
