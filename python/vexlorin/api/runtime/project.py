"""Project settings: env.yaml with env.local.yaml over it, or a unified project's vexlo.yaml."""

import re
from pathlib import Path

from vexlorin._native import Error as _native_error
from vexlorin._native import InvalidInput as _invalid_input
from vexlorin._native import runtime as _native_runtime
from vexlorin._native import settings as _settings

PLACEHOLDER = "CHANGE_ME"
_ACCOUNT_FIELD = re.compile(r"\$?\{account\.(username|password|role)\}")


def account_fields(value):
    """The credential fields (username, password) that `{account.*}` placeholders in `value` name."""
    named = set(_ACCOUNT_FIELD.findall(repr(value)))
    return tuple(field for field in ("username", "password") if field in named)


class ConfigError(Exception):
    """A settings file that cannot be used as it is; the message names the file and key."""


def expand_env(value, file, key):
    """A whole `${NAME}` value taken from the environment; other values unchanged."""
    if not isinstance(value, str):
        return value
    try:
        return _settings.expand_env_reference(value, str(file), str(key))
    except (_native_error, _invalid_input) as exc:
        raise ConfigError(str(exc)) from None


class Account:
    """The account a test logs in as, with where each credential came from."""

    def __init__(self, role, username, password, origins):
        self.role = role
        self.username = username
        self.password = password
        self.origins = origins  # field -> (file name, key text)

    def check(self, fields=("username", "password")):
        """Refuses placeholders and empty credentials among `fields` (the ones the login steps
        use) before any request is sent."""
        for field in fields:
            file, key = self.origins[field]
            value = getattr(self, field)
            if isinstance(value, str):
                try:
                    value = _native_runtime.account_field_value(field, value, str(file), str(key))
                except (_native_error, _invalid_input) as exc:
                    raise ConfigError(str(exc)) from None
            if value is None or str(value).strip() in ("", PLACEHOLDER):
                shown = PLACEHOLDER if str(value).strip() == PLACEHOLDER else "empty"
                overlay = "vexlo.local.yaml" if str(file).startswith("vexlo.") else "env.local.yaml"
                raise ConfigError(
                    f"{file}: {key} is {shown}; put the real {field} of account '{self.role}' "
                    f"into {overlay} (or write ${{NAME}} to take it from the environment)")
            setattr(self, field, str(value))
        return self

    def fill(self, value):
        """`{account.username}` / `{account.password}` (also `${account.*}`) in texts filled in."""
        if isinstance(value, str):
            return _ACCOUNT_FIELD.sub(lambda m: str(getattr(self, m.group(1)) or ""), value)
        if isinstance(value, dict):
            return {k: self.fill(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self.fill(v) for v in value]
        return value


class Project:
    """Settings of one generated project, read once."""

    def __init__(self, test_dir):
        self.test_dir = Path(test_dir).resolve()
        self.settings = {}
        self.files = []  # (name, document) in merge order
        self.error = None
        self.notice = ""  # which file is read, when env.yaml and vexlo.yaml both exist
        self._accounts = []  # (role, fields, origins)
        self._default_role = None
        try:
            self._read()
        except (OSError, ConfigError) as exc:
            self.error = ConfigError(str(exc))

    def _read(self):
        read = _native_runtime.resolve_api_settings(str(self.test_dir))
        self.notice = read["notice"]
        if read["problem"]:
            raise ConfigError(read["problem"].replace("\n", " "))
        self.settings = read["settings"]
        self.files = [tuple(layer) for layer in read["layers"]]
        self._accounts = read["accounts"]
        self._default_role = read["default_role"]

    def check(self):
        if self.error is not None:
            raise self.error
        return self

    def base_url(self):
        return str(self.check().settings.get("base_url") or "").rstrip("/")

    def auth(self):
        auth = self.check().settings.get("auth")
        return auth if isinstance(auth, dict) else {}

    def account(self, role=None):
        """The account of `role` (default: auth.default_role, else the first one)."""
        self.check()
        wanted = role if role is not None else self._default_role
        slot = next((a for a in self._accounts if wanted is None or a[0] == wanted), None)
        if slot is None and wanted is not None:
            # A unified project's account is also known by its key, as default_account names it.
            slot = next((a for a in self._accounts if a[1].get("_key") == wanted), None)
        if slot is None:
            block = "accounts" if self._main_file() == "vexlo.yaml" else "auth.accounts"
            where = block if wanted is None else f"{block} (role '{wanted}')"
            raise ConfigError(f"{self._main_file()}: {where}: no account to log in as")
        name, fields, origins = slot
        for field in ("username", "password"):
            origins.setdefault(field, (self._main_file(), f"auth.accounts (role '{name}').{field}"))
        return Account(name, fields.get("username"), fields.get("password"), dict(origins))

    def _main_file(self):
        return self.files[0][0] if self.files else "env.yaml"


_current = None


def use(test_dir):
    """Makes `test_dir` (the folder of the project's conftest.py) the current project."""
    global _current
    _current = Project(test_dir)
    return _current


def current_notice():
    """Which settings file is read, when env.yaml and vexlo.yaml both exist; else ""."""
    return _current.notice if _current is not None else ""


def current():
    if _current is None:
        raise ConfigError("no project settings loaded: conftest.py must call project.use(<its folder>)")
    return _current
