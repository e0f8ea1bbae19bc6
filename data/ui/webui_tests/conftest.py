"""Shared fixtures of the UI test project.

* The vexlorin result collector (``vexlorin.report.outcome_hook``) is loaded into every run.
  Outside ``vxl run`` its results go to ``reports/ui_results.json``.
* ``page`` / ``page_for(actor)`` open a Playwright page with tracing on; each trace archive
  is saved as ``reports/traces/<node id>__<actor>.zip`` and named by a ``trace`` user
  property, which the UI run report reads.
* ``ui_system`` is the system under test: ``system.yaml`` beside this file, or the unified
  ``vexlo.yaml`` (with ``vexlo.local.yaml`` over it) of the project root. Its accounts' user
  names and passwords are masked in failure texts (pytest shows fixture values there), so the
  results and the reports never hold them.
"""

import importlib
import os
import re
import shutil
import subprocess
import sys
from datetime import datetime
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPORTS_DIR = HERE / "reports"
TRACES_DIR = REPORTS_DIR / "traces"
AUTH_DIR = HERE / "auth"
COLLECTOR = "vexlorin.report.outcome_hook"

def _package_dir():
    configured = os.environ.get("VEXLORIN_PACKAGE_DIR")
    if configured:
        return configured
    vxl = os.environ.get("VEXLORIN_VXL") or shutil.which("vxl")
    if not vxl:
        return None
    try:
        result = subprocess.run([vxl, "api", "--print-package-dir"], capture_output=True,
                                text=True, timeout=60, check=True)
    except (OSError, subprocess.SubprocessError):
        return None
    return result.stdout.strip() or None


def _collector():
    try:
        return importlib.import_module(COLLECTOR)
    except ImportError:
        pass
    package_dir = _package_dir()
    if package_dir and package_dir not in sys.path:
        sys.path.insert(0, package_dir)
    try:
        return importlib.import_module(COLLECTOR)
    except ImportError:
        sys.stderr.write(f"vexlorin: {COLLECTOR} not found; results are not collected\n")
        return None


def pytest_configure(config):
    # Registered here rather than through `pytest_plugins`, which pytest refuses in a conftest
    # below the root; a collect-only run writes nothing.
    if config.getoption("collectonly", False):
        return
    collector = _collector()
    if collector is None or config.pluginmanager.is_registered(collector):
        return
    # Standalone runs write their results where the UI run report expects them; a unified run
    # (`vxl run`) has already set all three.
    os.environ.setdefault("VEXLORIN_RESULTS_PATH", str(REPORTS_DIR / "ui_results.json"))
    os.environ.setdefault("VEXLORIN_LAYER", "ui")
    os.environ.setdefault("VEXLORIN_RUN_ID", datetime.now().strftime("run-%Y%m%d-%H%M%S"))
    config.pluginmanager.register(collector, COLLECTOR)


def _deep_merge(base, overlay):
    if not isinstance(base, dict) or not isinstance(overlay, dict):
        return overlay
    merged = dict(base)
    for key, value in overlay.items():
        merged[key] = _deep_merge(merged.get(key), value) if key in merged else value
    return merged


def _load_yaml(path):
    import yaml

    with open(path, encoding="utf-8-sig") as handle:
        return yaml.safe_load(handle) or {}


def _system_from_unified():
    for root in [HERE.parent, *HERE.parent.parents]:
        config = root / "vexlo.yaml"
        if config.is_file():
            data = _load_yaml(config)
            local = root / "vexlo.local.yaml"
            if local.is_file():
                data = _deep_merge(data, _load_yaml(local))
            return {
                "name": data.get("name"),
                "baseUrl": (data.get("targets") or {}).get("web_base_url"),
                "login": (data.get("ui") or {}).get("login") or {},
                "accounts": data.get("accounts") or {},
                "defaultAccount": data.get("default_account"),
            }
    return {}


def _expand(value):
    """A `${NAME}` value is taken from the environment."""
    if isinstance(value, str):
        match = re.fullmatch(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", value)
        if match:
            return os.environ[match.group(1)]
    return value


def _secret_values():
    """The runtime's record of the run's credentials, or None without the vexlorin package."""
    try:
        return importlib.import_module("vexlorin.api.runtime.secret_values")
    except ImportError:
        return None


@pytest.fixture(scope="session")
def ui_system():
    system_file = HERE / "system.yaml"
    system = _load_yaml(system_file) if system_file.is_file() else _system_from_unified()
    secrets = _secret_values()
    for account in (system.get("accounts") or {}).values():
        if isinstance(account, dict) and "password" in account:
            account["password"] = _expand(account["password"])
        if isinstance(account, dict) and secrets is not None:
            secrets.remember(account.get("username"), account.get("password"))
    return system


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    secrets = _secret_values()
    if secrets is not None:
        secrets.mask_report(report)


@pytest.fixture(scope="session")
def base_url(ui_system):
    return str(ui_system.get("baseUrl") or "").rstrip("/")


@pytest.fixture(scope="session")
def browser():
    from playwright.sync_api import sync_playwright

    headed = os.environ.get("VEXLORIN_HEADED", "") not in ("", "0", "false")
    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(headless=not headed)
        yield browser
        browser.close()


def _file_safe(nodeid):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid).strip("_") or "test"


@pytest.fixture
def page_for(browser, request):
    """Opens one traced page per actor (an account id of the system configuration)."""
    opened = []

    def open_page(actor="anonymous"):
        state = AUTH_DIR / actor / "storage_state.json"
        context = browser.new_context(storage_state=str(state) if state.is_file() else None)
        context.tracing.start(screenshots=True, snapshots=True, sources=False)
        opened.append((actor, context))
        return context.new_page()

    yield open_page
    TRACES_DIR.mkdir(parents=True, exist_ok=True)
    for actor, context in opened:
        archive = TRACES_DIR / f"{_file_safe(request.node.nodeid)}__{actor}.zip"
        context.tracing.stop(path=str(archive))
        request.node.user_properties.append(("trace", str(archive)))
        context.close()


@pytest.fixture
def page(page_for, ui_system):
    return page_for(str(ui_system.get("defaultAccount") or "anonymous"))
