"""Hooks and fixtures a generated project's conftest.py takes over with ``import *``."""

import pytest

from vexlorin.api.runtime import project as _project
from vexlorin.api.runtime.recording import (attach_recorder, pytest_configure, pytest_runtest_logfinish,
                                            pytest_runtest_logreport, pytest_runtest_logstart,
                                            pytest_unconfigure)
from vexlorin.api.runtime.session import ApiSession, LoginError

__all__ = [
    "ApiSession", "LoginError", "api_project", "attach_recorder", "base_url", "http_session", "login_as",
    "new_session", "pytest_configure", "pytest_runtest_logfinish", "pytest_runtest_logreport",
    "pytest_runtest_logstart", "pytest_unconfigure",
]


def new_session(role=None, login=True):
    """A session on the project's base URL, recorded when recording is on, logged in as `role`
    (default account) unless `login` is false."""
    session = attach_recorder(ApiSession(_project.current().check(), role), role)
    if login:
        try:
            session.login()
        except Exception:
            session.close()
            raise
    return session


@pytest.fixture(scope="session")
def api_project():
    return _project.current().check()


@pytest.fixture(scope="session")
def base_url(api_project):
    return api_project.base_url()


@pytest.fixture
def http_session():
    """A logged-in session (a plain one when the project has no login)."""
    with new_session() as session:
        yield session


@pytest.fixture
def login_as():
    """`login_as(role)` gives a session logged in with the account of `role`."""
    sessions = []

    def _login(role=None):
        sessions.append(new_session(role))
        return sessions[-1]

    yield _login
    for session in sessions:
        session.close()
