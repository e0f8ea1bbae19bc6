"""A small bare-JSON REST backend with JWT sign-up and login (standard library only).

    python3 examples/jwt_rest/app.py --listen 127.0.0.1:8701

POST /register and POST /login take {"email", "password"} and answer {"accessToken", "user"}
(register with 201, a taken email 400 "Email already exists"; a wrong password 400 "Incorrect
password"). /posts is one resource: list, create (201, the new post), get, PATCH, PUT and delete by
id; ids are 1, 2, 3. It needs `Authorization: Bearer <accessToken>` (else 401). Answers are bare
JSON: no business-code envelope. The page at / (index.html, app.js) is its front end.

examples/jwt_rest/drive.js drives the page in headless Chromium through a proxy.
"""

import argparse
import base64
import hashlib
import hmac
import itertools
import json
import os
import re
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
POST_PATH = re.compile(r"^/posts/(\d+)$")
STATIC = {"/": ("index.html", "text/html; charset=utf-8"), "/app.js": ("app.js", "text/javascript; charset=utf-8")}


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")


class Store:
    """Users, posts and the token signing key, shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.key = secrets.token_bytes(32)  # a fresh signing key each start
        self.users = {}
        self.user_ids = itertools.count(1)
        self.posts = {}
        self.post_ids = itertools.count(1)
        self.token_ids = itertools.count(1)  # each token its own, even two in one second
        for title in ("hello", "second post"):
            post_id = next(self.post_ids)
            self.posts[post_id] = {"id": post_id, "title": title, "views": 0, "userId": 0}

    def sign(self, user):
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        payload = b64url(json.dumps({"email": user["email"], "sub": str(user["id"]), "iat": int(time.time()),
                                        "jti": next(self.token_ids)}).encode())
        signature = hmac.new(self.key, f"{header}.{payload}".encode(), hashlib.sha256).digest()
        return f"{header}.{payload}.{b64url(signature)}"

    def user_of(self, token):
        parts = token.split(".")
        if len(parts) != 3:
            return None
        expected = b64url(hmac.new(self.key, f"{parts[0]}.{parts[1]}".encode(), hashlib.sha256).digest())
        if not hmac.compare_digest(expected, parts[2]):
            return None
        padded = parts[1] + "=" * (-len(parts[1]) % 4)
        return int(json.loads(base64.urlsafe_b64decode(padded))["sub"])


def password_hash(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 1000).hex()


class Handler(BaseHTTPRequestHandler):
    server_version = "JwtRest/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("jwt-rest: " + (format % args) + "\n")

    def send_json(self, value, status=200):
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def json_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            value = json.loads(self.rfile.read(length).decode("utf-8")) if length else {}
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def do_GET(self):
        path = urlsplit(self.path).path
        if path in STATIC:
            name, content_type = STATIC[path]
            with open(os.path.join(HERE, name), "rb") as file:
                body = file.read()
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.route("GET", path)

    def do_POST(self):
        self.route("POST", urlsplit(self.path).path)

    def do_PATCH(self):
        self.route("PATCH", urlsplit(self.path).path)

    def do_PUT(self):
        self.route("PUT", urlsplit(self.path).path)

    def do_DELETE(self):
        self.route("DELETE", urlsplit(self.path).path)

    def route(self, method, path):
        if path in ("/register", "/login") and method == "POST":
            return self.sign_in(register=path == "/register")
        user_id = self.signed_in_user()
        if user_id is None:
            return
        if path == "/posts":
            if method == "GET":
                with STORE.lock:
                    return self.send_json([dict(post) for post in STORE.posts.values()])
            if method == "POST":
                return self.create_post(user_id)
        match = POST_PATH.match(path)
        if match:
            return self.one_post(method, int(match.group(1)))
        self.send_json({}, status=404)

    def sign_in(self, register):
        body = self.json_body()
        if body is None:
            return self.send_json("Malformed JSON", status=400)
        email, password = body.get("email"), body.get("password")
        if not isinstance(email, str) or not isinstance(password, str) or not email or not password:
            return self.send_json("Email and password are required", status=400)
        with STORE.lock:
            user = STORE.users.get(email)
            if register:
                if user is not None:
                    return self.send_json("Email already exists", status=400)
                salt = secrets.token_bytes(16)
                user = {"id": next(STORE.user_ids), "email": email, "salt": salt, "hash": password_hash(password, salt)}
                STORE.users[email] = user
            elif user is None:
                return self.send_json("Cannot find user", status=400)
            elif not hmac.compare_digest(user["hash"], password_hash(password, user["salt"])):
                return self.send_json("Incorrect password", status=400)
            token = STORE.sign(user)
        self.send_json({"accessToken": token, "user": {"email": email, "id": user["id"]}}, status=201 if register else 200)

    def signed_in_user(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            self.send_json("Missing authorization header", status=401)
            return None
        user_id = STORE.user_of(header[len("Bearer "):])
        if user_id is None:
            self.send_json("jwt malformed", status=401)
        return user_id

    def create_post(self, user_id):
        body = self.json_body()
        if body is None:
            return self.send_json("Malformed JSON", status=400)
        with STORE.lock:
            post = {**body, "id": next(STORE.post_ids), "userId": user_id}
            STORE.posts[post["id"]] = post
        self.send_json(post, status=201)

    def one_post(self, method, post_id):
        body = self.json_body() if method in ("PATCH", "PUT") else {}
        if body is None:
            return self.send_json("Malformed JSON", status=400)
        with STORE.lock:
            post = STORE.posts.get(post_id)
            if post is None:
                return self.send_json({}, status=404)
            if method == "GET":
                return self.send_json(dict(post))
            if method == "DELETE":
                del STORE.posts[post_id]
                return self.send_json({})
            if method == "PUT":
                post = {"id": post_id, "userId": post["userId"], **{k: v for k, v in body.items() if k != "id"}}
            else:
                post.update({k: v for k, v in body.items() if k != "id"})
            STORE.posts[post_id] = post
            return self.send_json(dict(post))


STORE = Store()


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, not {text!r}")
    return host, int(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", type=address, default=("127.0.0.1", 8701), help="HOST:PORT to serve on")
    args = parser.parse_args(argv)
    server = ThreadingHTTPServer(args.listen, Handler)
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f"jwt-rest: http://{host}:{port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
