"""Hooks and fixtures a generated project's conftest.py takes over with ``import *``."""

import pytest

from vexlorin.api.runtime import project as _project
from vexlorin.api.runtime import secret_values
from vexlorin.api.runtime.project import ConfigError
from vexlorin.api.runtime.checks import assert_response, safe_json
from vexlorin.api.runtime.recording import (attach_recorder, pytest_configure, pytest_keyboard_interrupt,
                                            pytest_runtest_logfinish, pytest_runtest_logreport,
                                            pytest_runtest_logstart, pytest_unconfigure)
from vexlorin.api.runtime.session import ApiSession, LoginError, UnreachableError

__all__ = [
    "ApiSession", "LoginError", "api_project", "assert_response", "attach_recorder", "base_url", "http_session",
    "login_as", "new_session", "pytest_configure", "pytest_keyboard_interrupt", "pytest_runtest_logfinish",
    "pytest_runtest_logreport",
    "pytest_runtest_logstart", "pytest_runtest_makereport", "pytest_terminal_summary", "pytest_unconfigure",
    "safe_json",
]

_said = []  # the one-line login failures of this run, each said once at the end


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


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A login or settings failure becomes its one line; the run's credentials and tokens are masked in
    every failure text and captured section before anyone (terminal, recorder, results
    collector) reads the report."""
    outcome = yield
    report = outcome.get_result()
    excinfo = call.excinfo
    if excinfo is not None and excinfo.errisinstance((LoginError, ConfigError)):
        report.longrepr = f"{excinfo.type.__name__}: {excinfo.value}"
        if excinfo.errisinstance(UnreachableError) and str(excinfo.value) not in _said:
            _said.append(str(excinfo.value))
    secret_values.mask_report(report)


def pytest_terminal_summary(terminalreporter):
    notice = _project.current_notice()
    if notice:
        terminalreporter.write_line(notice)
    for line in _said:
        terminalreporter.write_line(line)
