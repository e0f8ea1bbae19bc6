"""A small notes API behind an OAuth2 password grant (standard library only).

    python3 examples/password_grant/app.py --listen 127.0.0.1:8921

POST /oauth/token takes a form-encoded password grant (`grant_type=password`, `username`,
`password`, `client_id`, `scope`) and answers {"access_token", "token_type": "bearer",
"expires_in", "scope"}; a wrong password answers 400 {"error": "invalid_grant"}. Calls send
`Authorization: Bearer <access_token>` (else 401).

/api/notes is one resource: a bare JSON list, create (201), get, PUT and delete (204) by id, ids 1,
2, 3. The page at / (index.html, app.js) is its front end; examples/password_grant/drive.js drives
it in headless Chromium through a proxy.
"""

import itertools
import os
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import sample_server  # noqa: E402 - the examples' shared serving code

# Demo account; override with PASSWORD_GRANT_USER / PASSWORD_GRANT_PASSWORD.
DEMO_USER = os.environ.get("PASSWORD_GRANT_USER", "writer")
DEMO_PASSWORD = os.environ.get("PASSWORD_GRANT_PASSWORD", "writer-pass")
CLIENT_ID = "notes-web"
NOTE_PATH = re.compile(r"^/api/notes/(\d+)$")


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.tokens = set()
        self.notes = {}
        self.ids = itertools.count(1)
        for text in ("buy ink", "call back"):
            self.add({"text": text})

    def add(self, fields):
        note = {**fields, "id": next(self.ids)}
        self.notes[note["id"]] = note
        return dict(note)


STORE = Store()


class Handler(BaseHTTPRequestHandler):
    server_version = "PasswordGrant/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("password-grant: " + (format % args) + "\n")

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PUT(self):
        self.route("PUT")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        path = urlsplit(self.path).path
        if method == "GET" and sample_server.send_static(self, HERE, path):
            return None
        if path == "/oauth/token" and method == "POST":
            return self.grant()
        if path == "/api/notes" or NOTE_PATH.match(path):
            return self.notes(method, path)
        return sample_server.send_json(self, {"error": "not_found"}, 404)

    def grant(self):
        fields = dict(parse_qsl(sample_server.body_text(self), keep_blank_values=True))
        if fields.get("grant_type") != "password" or fields.get("client_id") != CLIENT_ID:
            return sample_server.send_json(self, {"error": "unsupported_grant_type"}, 400)
        if fields.get("username") != DEMO_USER or fields.get("password") != DEMO_PASSWORD:
            return sample_server.send_json(self, {"error": "invalid_grant", "error_description": "Bad credentials"}, 400)
        token = secrets.token_urlsafe(24)
        with STORE.lock:
            STORE.tokens.add(token)
        return sample_server.send_json(self, {"access_token": token, "token_type": "bearer", "expires_in": 3600,
                                              "scope": fields.get("scope", "")})

    def notes(self, method, path):
        header = self.headers.get("Authorization", "")
        with STORE.lock:
            signed_in = header.startswith("Bearer ") and header[len("Bearer "):] in STORE.tokens
        if not signed_in:
            return sample_server.send_json(self, {"error": "unauthorized"}, 401)
        body = sample_server.json_body(self) if method in ("POST", "PUT") else {}
        if body is None:
            return sample_server.send_json(self, {"error": "invalid_json"}, 400)
        body = {name: value for name, value in body.items() if name != "id"}
        match = NOTE_PATH.match(path)
        with STORE.lock:
            if match is None:
                if method == "GET":
                    return sample_server.send_json(self, [dict(note) for note in STORE.notes.values()])
                if method == "POST" and body.get("text"):
                    return sample_server.send_json(self, STORE.add(body), 201)
                return sample_server.send_json(self, {"error": "bad_request"}, 400)
            note_id = int(match.group(1))
            if note_id not in STORE.notes:
                return sample_server.send_json(self, {"error": "not_found"}, 404)
            if method == "GET":
                return sample_server.send_json(self, dict(STORE.notes[note_id]))
            if method == "PUT":
                STORE.notes[note_id] = {**body, "id": note_id}
                return sample_server.send_json(self, dict(STORE.notes[note_id]))
            if method == "DELETE":
                del STORE.notes[note_id]
                return sample_server.send_json(self, None, 204)
            return sample_server.send_json(self, {"error": "method_not_allowed"}, 405)


if __name__ == "__main__":
    sample_server.serve(Handler, "password-grant", __doc__.splitlines()[0], 8921)
