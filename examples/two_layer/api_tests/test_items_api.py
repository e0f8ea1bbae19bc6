"""Items API of the sample backend: sign in (CSRF first), create an item, read it back.

SAMPLE_BACKEND_APP names examples/sample_backend/app.py; the backend serves from this test
process on a free port of 127.0.0.1.
"""

import json
import os
import runpy
import urllib.request

import pytest

USER = os.environ.get("SAMPLE_BACKEND_USER", "demo")
PASSWORD = os.environ.get("SAMPLE_BACKEND_PASSWORD", "demo-pass")


@pytest.fixture(scope="module")
def backend():
    serve = runpy.run_path(os.environ["SAMPLE_BACKEND_APP"])["serve_in_background"]
    with serve() as base_url:
        yield base_url


def call(base_url, method, path, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json", **(headers or {})})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read().decode("utf-8"))


@pytest.mark.covers("REQ-001")
def test_signed_in_user_creates_and_reads_an_item(backend):
    csrf = call(backend, "GET", "/api/auth/csrf")["data"]["csrfToken"]
    login = call(backend, "POST", "/api/auth/login", {"username": USER, "password": PASSWORD},
                 {"X-CSRF-Token": csrf})
    assert login["code"] == 0, login["msg"]
    auth = {"Authorization": "Bearer " + login["data"]["token"]}
    csrf = call(backend, "GET", "/api/auth/csrf")["data"]["csrfToken"]
    created = call(backend, "POST", "/api/items", {"name": "笔记本", "price": 12},
                   {**auth, "X-CSRF-Token": csrf})
    assert created["code"] == 0, created["msg"]
    item = call(backend, "GET", f"/api/items/{created['data']['id']}", headers=auth)
    expected_price = 12
    assert item["data"]["price"] == expected_price
