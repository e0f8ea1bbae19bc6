"""A small editor backend whose ids are not small integers (standard library only).

    python3 examples/hex_ids/app.py --listen 127.0.0.1:8901

POST /auth/token is an OAuth2 password grant (form-encoded `grant_type=password`, `client_id`,
`username`, `password`) answering {"access_token", "token_type", "expires_in"}; a wrong password
answers 400 {"error": "invalid_grant"}. Everything else needs `Authorization: Bearer <token>`.

- /flow: POST answers {"id": "<16 hex characters>"} (200), then GET, PUT and DELETE (204)
  /flow/<id>; GET /flows lists them.
- /files: a file's path is its id. POST /files {"type": "file" | "directory"} answers 201 with the
  new entry ("Untitled.txt", "Untitled Folder"); GET, PATCH {"path": <new name>} (a rename,
  answering the entry under its new path) and DELETE (204) /files/<path>.
- /runs: POST {"flow": <flow id>} answers 201 {"id": <UUID>, ...}; GET and DELETE (204) /runs/<id>.
- /logs/search: POST {"session_id": <run id>, "level"} answers the run's log lines.
- /tags: POST {"label"} answers the new tag's id alone, a JSON string of 12 hex characters; GET and
  DELETE (204) /tags/<id>; GET /flows?tag=<id> lists the flows carrying it.
- /notes: PUT {"text"} to the collection answers 201 with the new note's id alone as text/plain
  (12 hex characters and a line feed); GET, PATCH {"text"} and DELETE (204) /notes/<id>.

The page at / (index.html, app.js) is its front end; examples/hex_ids/drive.js drives it in
headless Chromium through a proxy.
"""

import hmac
import os
import re
import secrets
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from sample_server import body_text, json_body, send_json, send_static, serve  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Demo account; override with HEX_IDS_USER / HEX_IDS_PASSWORD.
DEMO_USER = os.environ.get("HEX_IDS_USER", "editor")
DEMO_PASSWORD = os.environ.get("HEX_IDS_PASSWORD", "editor-pass")
FLOW_PATH = re.compile(r"^/flow/([0-9a-f]{16})$")
FILE_PATH = re.compile(r"^/files/(.+)$")
RUN_PATH = re.compile(r"^/runs/([0-9a-f-]{36})$")
TAG_PATH = re.compile(r"^/tags/([0-9a-f]{12})$")
NOTE_PATH = re.compile(r"^/notes/([0-9a-f]{12})$")


def send_text(handler, text, status=200):
    """Answers `text` as text/plain."""
    body = text.encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", "text/plain; charset=utf-8")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class Store:
    """Tokens, flows, files and runs, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.tokens = set()
        self.flows = {"4f1c2a9be07d3365": {"id": "4f1c2a9be07d3365", "label": "Main", "nodes": []}}
        self.files = {}
        self.runs = {}
        self.tags = {}
        self.notes = {}

    def free_name(self, kind):
        stem, suffix = ("Untitled", ".txt") if kind == "file" else ("Untitled Folder", "")
        name, n = stem + suffix, 1
        while name in self.files:
            name = f"{stem}{n}{suffix}"
            n += 1
        return name


class Handler(BaseHTTPRequestHandler):
    server_version = "HexIds/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("hex-ids: " + (format % args) + "\n")

    def do_GET(self):
        path = urlsplit(self.path).path
        if send_static(self, HERE, path):
            return
        self.route("GET", path)

    def do_POST(self):
        self.route("POST", urlsplit(self.path).path)

    def do_PUT(self):
        self.route("PUT", urlsplit(self.path).path)

    def do_PATCH(self):
        self.route("PATCH", urlsplit(self.path).path)

    def do_DELETE(self):
        self.route("DELETE", urlsplit(self.path).path)

    def route(self, method, path):
        if path == "/auth/token" and method == "POST":
            return self.token()
        if not self.signed_in():
            return send_json(self, {"error": "unauthorized"}, status=401)
        if path == "/flows" and method == "GET":
            tag = (parse_qs(urlsplit(self.path).query).get("tag") or [None])[0]
            with STORE.lock:
                if tag is not None and tag not in STORE.tags:
                    return send_json(self, {"error": "unknown tag"}, status=404)
                flows = [f for f in STORE.flows.values() if tag is None or tag in f.get("tags", [])]
                return send_json(self, [{"id": f["id"], "label": f["label"]} for f in flows])
        if path == "/logs/search" and method == "POST":
            return self.search_logs()
        if path == "/tags" and method == "POST":
            return self.create_tag()
        if path == "/notes" and method == "PUT":
            return self.create_note()
        if path == "/flow" and method == "POST":
            return self.create_flow()
        if path == "/files" and method == "POST":
            return self.create_file()
        if path == "/runs" and method == "POST":
            return self.create_run()
        routes = ((FLOW_PATH, self.one_flow), (FILE_PATH, self.one_file), (RUN_PATH, self.one_run),
                  (TAG_PATH, self.one_tag), (NOTE_PATH, self.one_note))
        for pattern, handler in routes:
            match = pattern.match(path)
            if match:
                return handler(method, unquote(match.group(1)))
        send_json(self, {"error": "not found"}, status=404)

    def token(self):
        form = {k: v[0] for k, v in parse_qs(body_text(self)).items()}
        if form.get("grant_type") != "password":
            return send_json(self, {"error": "unsupported_grant_type"}, status=400)
        user_ok = hmac.compare_digest(form.get("username", ""), DEMO_USER)
        password_ok = hmac.compare_digest(form.get("password", ""), DEMO_PASSWORD)
        if not (user_ok and password_ok):
            return send_json(self, {"error": "invalid_grant", "error_description": "Invalid username or password"},
                                  status=400)
        token = secrets.token_hex(24)
        with STORE.lock:
            STORE.tokens.add(token)
        send_json(self, {"access_token": token, "token_type": "Bearer", "expires_in": 604800})

    def signed_in(self):
        header = self.headers.get("Authorization", "")
        with STORE.lock:
            return header.startswith("Bearer ") and header[len("Bearer "):] in STORE.tokens

    def create_flow(self):
        body = json_body(self)
        if body is None:
            return send_json(self, {"error": "malformed JSON"}, status=400)
        flow_id = secrets.token_hex(8)
        with STORE.lock:
            STORE.flows[flow_id] = {"id": flow_id, "label": body.get("label", ""), "nodes": body.get("nodes", [])}
        send_json(self, {"id": flow_id})

    def one_flow(self, method, flow_id):
        body = json_body(self) if method == "PUT" else {}
        if body is None:
            return send_json(self, {"error": "malformed JSON"}, status=400)
        with STORE.lock:
            flow = STORE.flows.get(flow_id)
            if flow is None:
                return send_json(self, {"error": "not found"}, status=404)
            if method == "GET":
                return send_json(self, dict(flow))
            if method == "PUT":
                flow.update({"label": body.get("label", flow["label"]), "nodes": body.get("nodes", flow["nodes"])})
                return send_json(self, {"id": flow_id})
            if method == "DELETE":
                del STORE.flows[flow_id]
                return send_json(self, None, status=204)
        send_json(self, {"error": "method not allowed"}, status=405)

    def create_file(self):
        body = json_body(self)
        kind = (body or {}).get("type")
        if kind not in ("file", "directory"):
            return send_json(self, {"error": "type must be file or directory"}, status=400)
        with STORE.lock:
            name = STORE.free_name(kind)
            entry = {"name": name, "path": name, "type": kind, "content": "" if kind == "file" else None}
            STORE.files[name] = entry
        send_json(self, entry, status=201)

    def one_file(self, method, name):
        body = json_body(self) if method == "PATCH" else {}
        if body is None:
            return send_json(self, {"error": "malformed JSON"}, status=400)
        with STORE.lock:
            entry = STORE.files.get(name)
            if entry is None:
                return send_json(self, {"error": f"no such file: {name}"}, status=404)
            if method == "GET":
                return send_json(self, dict(entry))
            if method == "PATCH":
                new_path = body.get("path")
                if not isinstance(new_path, str) or not new_path or "/" in new_path or new_path in STORE.files:
                    return send_json(self, {"error": "bad new path"}, status=409)
                del STORE.files[name]
                entry = {**entry, "name": new_path, "path": new_path}
                STORE.files[new_path] = entry
                return send_json(self, dict(entry))
            if method == "DELETE":
                del STORE.files[name]
                return send_json(self, None, status=204)
        send_json(self, {"error": "method not allowed"}, status=405)

    def create_run(self):
        body = json_body(self)
        with STORE.lock:
            if body is None or body.get("flow") not in STORE.flows:
                return send_json(self, {"error": "unknown flow"}, status=400)
            run = {"id": str(uuid.uuid4()), "flow": body["flow"], "state": "idle"}
            STORE.runs[run["id"]] = run
        send_json(self, run, status=201)

    def one_run(self, method, run_id):
        with STORE.lock:
            run = STORE.runs.get(run_id)
            if run is None:
                return send_json(self, {"error": "not found"}, status=404)
            if method == "GET":
                return send_json(self, dict(run))
            if method == "DELETE":
                del STORE.runs[run_id]
                return send_json(self, None, status=204)
        send_json(self, {"error": "method not allowed"}, status=405)

    def search_logs(self):
        body = json_body(self)
        with STORE.lock:
            run = STORE.runs.get((body or {}).get("session_id"))
            if run is None:
                return send_json(self, {"error": "unknown session"}, status=404)
            lines = [{"level": "info", "text": f"run {run['id']} of flow {run['flow']} is {run['state']}"}]
        send_json(self, {"lines": [line for line in lines if line["level"] == body.get("level", "info")]})

    def create_tag(self):
        body = json_body(self)
        if body is None or not body.get("label"):
            return send_json(self, {"error": "label required"}, status=400)
        tag_id = secrets.token_hex(6)
        with STORE.lock:
            STORE.tags[tag_id] = {"id": tag_id, "label": body["label"]}
        send_json(self, tag_id)

    def one_tag(self, method, tag_id):
        with STORE.lock:
            tag = STORE.tags.get(tag_id)
            if tag is None:
                return send_json(self, {"error": "not found"}, status=404)
            if method == "GET":
                return send_json(self, dict(tag))
            if method == "DELETE":
                del STORE.tags[tag_id]
                return send_json(self, None, status=204)
        send_json(self, {"error": "method not allowed"}, status=405)

    def create_note(self):
        body = json_body(self)
        if body is None or not isinstance(body.get("text"), str):
            return send_json(self, {"error": "text required"}, status=400)
        note_id = secrets.token_hex(6)
        with STORE.lock:
            STORE.notes[note_id] = {"id": note_id, "text": body["text"]}
        send_text(self, note_id + "\n", status=201)

    def one_note(self, method, note_id):
        body = json_body(self) if method == "PATCH" else {}
        if body is None:
            return send_json(self, {"error": "malformed JSON"}, status=400)
        with STORE.lock:
            note = STORE.notes.get(note_id)
            if note is None:
                return send_json(self, {"error": "not found"}, status=404)
            if method == "GET":
                return send_json(self, dict(note))
            if method == "PATCH":
                note["text"] = body.get("text", note["text"])
                return send_json(self, dict(note))
            if method == "DELETE":
                del STORE.notes[note_id]
                return send_json(self, None, status=204)
        send_json(self, {"error": "method not allowed"}, status=405)


STORE = Store()



if __name__ == "__main__":
    serve(Handler, "hex-ids", __doc__.splitlines()[0], 8901)
