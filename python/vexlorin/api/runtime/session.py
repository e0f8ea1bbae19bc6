"""HTTP sessions of a generated project: base URL, common headers, transport, login."""

import html
import re
import time
from urllib.parse import parse_qsl, urlencode, urlsplit, urlunsplit

import requests

from vexlorin._native import runtime as _native_runtime
from vexlorin.api.runtime import secret_values
from vexlorin.api.runtime.project import ConfigError, account_fields, expand_env


class LoginError(Exception):
    """The login chain did not log in; the message names the step."""


class UnreachableError(LoginError):
    """The login chain's server cannot be reached; said once per run, then given again."""


# One login per account per run: what the login added to a session (headers, cookies), reused
# by every later session of that account until token_ttl_seconds have passed.
_logins = {}
# An account whose server could not be reached is not tried again in this run.
_unreachable = {}


class _Login:
    def __init__(self, headers, cookies, at):
        self.headers = headers
        self.cookies = cookies
        self.at = at

    def apply(self, session):
        session.headers.update(self.headers)
        session.cookies.update(self.cookies)


def _origin(url):
    parts = urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}" if parts.netloc else url


def _reason(exc):
    text = str(exc)
    for needle, reason in (("Connection refused", "connection refused"),
                           ("Name or service not known", "host not found"),
                           ("nodename nor servname", "host not found"),
                           ("getaddrinfo failed", "host not found"),
                           ("timed out", "timed out"), ("Network is unreachable", "network unreachable")):
        if needle in text:
            return reason
    return "connection failed"


def forget_logins():
    """Drops the logins kept for this run (a new run starts without them)."""
    _logins.clear()
    _unreachable.clear()


# A login chain that failed is not sent again in this run: every later login of the same account
# raises the same error (key: project folder and role).
_failed_logins = {}


def _lookup(document, dotted, missing=None):
    """The value at the dotted path (list items by number); `missing` when there is none."""
    return _native_runtime.value_at_path(document, str(dotted), missing)


def _with_fields(body, fields, add=False):
    """`body` with each of `fields` it sends set to the session's value: a top-level member by its
    name, or one further down by its dotted path (meta.nonce); `add`: top-level ones it lacks too.
    The same `body` when nothing changes."""
    out = body
    for name, value in fields.items():
        if name in out or (add and "." not in name):
            out = {**out, name: value}
        elif "." in name:
            out = _native_runtime.with_value_at_path(out, name, value, out)
    return out


def _json_or_none(response):
    try:
        return response.json()
    except ValueError:
        return None


def _answer_text(response, contract=None):
    """The answer as a login error shows it: status, business code and message when there are."""
    parts = [f"HTTP {response.status_code}"]
    body = _json_or_none(response)
    success = contract.get("success") if isinstance(contract, dict) else None
    code_path = success.get("code_path") if isinstance(success, dict) else None
    code = _lookup(body, code_path or "code") if isinstance(body, dict) else None
    if code is not None:
        parts.append(f"code {code!r}")
    if isinstance(body, str):
        message = body
    else:
        # non_field_errors: the list a Django REST framework login refusal gives its reasons in.
        found = next((_lookup(body, key) for key in ("msg", "message", "detail", "error", "non_field_errors")
                      if _lookup(body, key) not in (None, "", [])), "")
        message = " ".join(map(str, found)) if isinstance(found, list) else str(found)
    if message:
        parts.append(message if len(message) <= 200 else message[:200] + "...")
    return ", ".join(parts)


def _html_field(text, name):
    """The value of the hidden input or meta element named `name` in a page, or None."""
    quoted = re.escape(str(name))
    for pattern in (rf"<input[^>]*name=[\"']{quoted}[\"'][^>]*value=[\"']([^\"']*)[\"']",
                    rf"<input[^>]*value=[\"']([^\"']*)[\"'][^>]*name=[\"']{quoted}[\"']",
                    rf"<meta[^>]*name=[\"']{quoted}[\"'][^>]*content=[\"']([^\"']*)[\"']"):
        match = re.search(pattern, text or "", re.IGNORECASE)
        if match:
            return match.group(1)
    return None


# An element a login form marks as its error (id or class holding "error": login_error, errornote,
# alert-error), with its content up to the element's end tag.
_ERROR_ELEMENT = re.compile(
    r"<(?P<tag>[a-z][\w-]*)\b[^>]*\b(?:id|class)\s*=\s*[\"'][^\"']*error[^\"']*[\"'][^>]*>(?P<inner>.*?)</(?P=tag)\s*>",
    re.IGNORECASE | re.DOTALL)


def _page_error_text(response):
    """The text of the first non-empty element an HTML answer marks as an error, or ""."""
    if "html" not in (response.headers.get("Content-Type") or "").lower():
        return ""
    for match in _ERROR_ELEMENT.finditer(response.text or ""):
        text = " ".join(html.unescape(re.sub(r"<[^>]*>", " ", match.group("inner"))).split())
        if text:
            return text if len(text) <= 200 else text[:200] + "..."
    return ""


def _is_login_form_page(response):
    """An HTML answer that asks for a password again: the login form shown once more."""
    if "html" not in (response.headers.get("Content-Type") or "").lower():
        return False
    return re.search(r"<input[^>]*type=[\"']?password\b", response.text or "", re.IGNORECASE) is not None


class ApiSession(requests.Session):
    """A requests session that resolves paths against the base URL and logs in again once the
    login is older than `auth.token_ttl_seconds`."""

    def __init__(self, project, role=None):
        super().__init__()
        self.project = project
        self.role = role
        self.base_url = project.base_url()
        self._logged_in_at = None
        self._in_login = False
        self._login_extract = None  # what the running login step takes from its answer
        self._apply_transport()

    def _remember_login_secrets(self, response, *args, **kwargs):
        """A login answer's cookies and token are secrets of the run from the moment they arrive,
        ahead of the recorder's hook, so the recorded login calls mask them too."""
        secret_values.remember(*(cookie.value for cookie in response.cookies))
        # Also what the later steps take: a page the login is redirected to may hold the nonce
        # that a later step fetches again, and it is recorded before that step runs.
        for extract in [self._login_extract, *getattr(self, "_step_extracts", [])]:
            if not isinstance(extract, dict):
                continue
            value = self._extract(extract, response)
            if isinstance(value, str):
                secret_values.remember(value)
        return response

    def _file(self):
        return self.project.files[0][0] if self.project.files else "env.yaml"

    def _apply_transport(self):
        settings = self.project.settings
        request = settings.get("request") if isinstance(settings.get("request"), dict) else {}
        self.verify = bool(request.get("verify_ssl", True))
        proxy = request.get("proxy") if isinstance(request.get("proxy"), dict) else {}
        if proxy.get("enabled"):
            address = f"{proxy.get('scheme') or 'http'}://{proxy.get('host') or '127.0.0.1'}:{proxy.get('port') or 8080}"
            self.proxies.update({"http": address, "https": address})
        # A test call asks for JSON unless the test or the common headers say otherwise.
        self.headers["Accept"] = "application/json"
        self._common_headers = {}
        headers = settings.get("common_headers")
        for name, value in (headers.items() if isinstance(headers, dict) else []):
            if str(value).startswith("__TODO"):
                raise ConfigError(f"{self._file()}: common_headers.{name} is {value}: a per-session value the "
                                  f"recording does not show the source of; fill it in, or add a login step that "
                                  f"extracts it")
            self._common_headers[str(name)] = str(expand_env(value, self._file(), f"common_headers.{name}"))
        self.headers.update(self._common_headers)

    def url_for(self, path_or_url, base_url=None):
        text = str(path_or_url)
        if "://" in text:
            return text
        base = (base_url or self.base_url or "").rstrip("/")
        if not base:
            raise ConfigError(f"{self._file()}: base_url is not set; cannot resolve {text}")
        return base + ("" if text.startswith("/") else "/") + text

    def request(self, method, url, *args, **kwargs):
        if not self._in_login and self._login_expired():
            self.login()
        if not self._in_login:
            self._fill_csrf_cookie_header()
        target = self.url_for(url)
        if not self._in_login:
            target = self._fill_session_fields(target, kwargs)
        try:
            return super().request(method, target, *args, **kwargs)
        except requests.exceptions.ConnectionError as exc:
            if self._in_login:
                raise
            # The message alone: urllib3's chained tracebacks tell a tester nothing more.
            raise requests.exceptions.ConnectionError(
                f"cannot reach {_origin(target)}: {_reason(exc)}") from None

    def _fill_session_fields(self, target, kwargs):
        """A body field or query parameter a login step fetched (inject_as body_field / query_param)
        takes the session's value in each call that sends it; a call without it is left as it is."""
        fields = getattr(self, "_call_fields", None) or {}
        params = getattr(self, "_call_params", None) or {}
        for key in ("json", "data"):
            body = kwargs.get(key)
            if fields and isinstance(body, dict):
                kwargs[key] = _with_fields(body, fields)
        sent = kwargs.get("params")
        if params and isinstance(sent, dict) and any(name in sent for name in params):
            kwargs["params"] = {**sent, **{name: value for name, value in params.items() if name in sent}}
        parts = urlsplit(target)
        if params and parts.query:
            pairs = parse_qsl(parts.query, keep_blank_values=True)
            if any(name in params for name, _ in pairs):
                query = urlencode([(name, params.get(name, value)) for name, value in pairs])
                target = urlunsplit(parts._replace(query=query))
        # What no step filled is still the placeholder the recording left: say so before sending it.
        sent = [("body field", kwargs.get("json")), ("body field", kwargs.get("data")),
                ("query parameter", kwargs.get("params")),
                ("query parameter", dict(parse_qsl(urlsplit(target).query, keep_blank_values=True)))]
        for kind, values in sent:
            for name, value in (values.items() if isinstance(values, dict) else []):
                if value == "__TODO_DYNAMIC__":
                    key = "body_field" if kind == "body field" else "query_param"
                    raise ConfigError(f"{urlsplit(target).path}: {kind} {name} is __TODO_DYNAMIC__: a per-session value "
                                      f"the recording does not show the source of; send a fresh one, or add a login "
                                      f"step to {self._file()} that extracts it (inject_as: {{{key}: {name}}})")
        return target

    def _fill_csrf_cookie_header(self):
        """`auth.csrf_cookie`: the header takes the cookie's current value before each call (the
        token rotates at login, and the server may set it again on any answer)."""
        pair = self.project.auth().get("csrf_cookie")
        if not isinstance(pair, dict) or not pair.get("cookie") or not pair.get("header"):
            return
        value = self.cookies.get(str(pair["cookie"]))
        if value:
            self.headers[str(pair["header"])] = value

    def _ttl(self):
        try:
            return float(self.project.auth().get("token_ttl_seconds") or 0)
        except (TypeError, ValueError):
            return 0.0

    def _login_expired(self):
        return self._logged_in_at is not None and self._expired(self._logged_in_at)

    def login(self):
        """Runs the login of `auth`: a pasted manual session or the login chain's steps. A chain
        runs once per account per run; later sessions reuse what it gave until it expires."""
        auth = self.project.auth()
        kind = str(auth.get("type") or "").strip().lower()
        if kind != "manual_session" and not auth.get("steps"):
            return self
        # One account of one project on one server.
        key = (str(self.project.test_dir), self.base_url, self._account_role())
        if key in _unreachable:
            raise UnreachableError(_unreachable[key])
        kept = _logins.get(key)
        if kind != "manual_session" and kept is not None and not self._expired(kept.at):
            kept.apply(self)
            self._logged_in_at = kept.at
            return self
        before = dict(self.headers)
        self._in_login = True
        try:
            if kind == "manual_session":
                self._apply_manual_session(auth)
            else:
                self._run_steps(auth)
        finally:
            self._in_login = False
        self._logged_in_at = time.monotonic()
        added = {name: value for name, value in self.headers.items() if before.get(name) != value}
        secret_values.remember(*added.values(), *(cookie.value for cookie in self.cookies))
        if kind != "manual_session":
            _logins[key] = _Login(added, self.cookies.copy(), self._logged_in_at)
        return self

    def _expired(self, at):
        ttl = self._ttl()
        return ttl > 0 and time.monotonic() - at >= ttl

    def _apply_manual_session(self, auth):
        file = "env.local.yaml"
        headers = auth.get("headers") if isinstance(auth.get("headers"), dict) else {}
        pasted = {str(k): str(expand_env(v, file, f"auth.headers.{k}")) for k, v in headers.items()}
        if auth.get("header_mode") == "replace" and pasted:
            for name in self._common_headers:
                self.headers.pop(name, None)
        self.headers.update(pasted)
        cookies = auth.get("cookies") if isinstance(auth.get("cookies"), dict) else {}
        for name, value in cookies.items():
            self.cookies.set(str(name), str(expand_env(value, file, f"auth.cookies.{name}")))

    def _account_role(self):
        """The role of the account this session logs in as, so that naming it by its role, by its
        key or not at all (the default account) is one login."""
        try:
            return self.project.account(self.role).role
        except ConfigError:
            return self.role

    def _login_failed(self, message):
        """Records the failed login of this account for the run and raises it."""
        _failed_logins[(str(self.project.test_dir), self._account_role())] = message
        raise LoginError(message)

    def _run_steps(self, auth):
        failed = _failed_logins.get((str(self.project.test_dir), self._account_role()))
        if failed is not None:
            raise LoginError(failed)
        steps = auth.get("steps")
        if not isinstance(steps, list):
            raise ConfigError(f"{self._file()}: auth.steps must be a list")
        # Only the account fields the steps name must be set: a password-only login has no user name.
        needs_account = any("account." in repr(step) for step in steps)
        account = self.project.account(self.role).check(account_fields(steps)) if needs_account else None
        if account is not None:
            secret_values.remember(account.username, account.password)
        self._step_fields = {}  # body fields a step injects into the later steps
        self._call_fields = {}  # ... and into the calls that send them
        self._call_params = {}  # query parameters a step injects into the calls that send them
        self._step_extracts = [step.get("extract") for step in steps if isinstance(step, dict)]
        self._step_answers = {}  # GET answers since the last step of another method, by request
        for index, step in enumerate(steps):
            if not isinstance(step, dict):
                raise ConfigError(f"{self._file()}: auth.steps[{index}] must be a mapping")
            try:
                self._run_step(index, account.fill(step) if account else step, auth)
            except requests.exceptions.ConnectionError as exc:
                name = step.get("name") or f"step {index + 1}"
                target = self.url_for(step.get("path") or "", step.get("base_url"))
                message = f"cannot reach {_origin(target)} for login step {name}: {_reason(exc)}"
                _unreachable[(str(self.project.test_dir), self.base_url, self._account_role())] = message
                raise UnreachableError(message) from None

    def _run_step(self, index, step, auth):
        name = step.get("name") or f"step {index + 1}"
        where = f"{self._file()}: auth.steps[{index}] ({name})"
        path = step.get("path")
        if not path or str(path).startswith("__TODO"):
            raise ConfigError(f"{where}: path is not set")
        headers = {str(k): str(expand_env(v, self._file(), f"auth.steps[{index}].headers.{k}"))
                   for k, v in (step.get("headers") or {}).items()}
        body = step.get("body")
        if isinstance(body, dict):
            body = {k: expand_env(v, self._file(), f"auth.steps[{index}].body.{k}") for k, v in body.items()}
        # A GET sends no body: a page a later step reads gets no field either.
        if getattr(self, "_step_fields", None) and str(step.get("method") or "GET").upper() != "GET":
            body = _with_fields(body if isinstance(body, dict) else {}, self._step_fields, add=True)
        options = {"headers": headers}
        if body not in (None, {}):
            options["data" if step.get("body_type") == "form" else "json"] = body
        url = self.url_for(path, step.get("base_url"))
        method = str(step.get("method") or "GET").upper()
        contract = self.project.settings.get("response_contract")
        extract = step.get("extract")
        # A login step without `extract` takes its token from the body at the contract's token_path.
        token_path = None
        if not extract and name == "login":
            token_path = contract.get("token_path") if isinstance(contract, dict) else None
        self._login_extract = extract or ({"from": "body", "name": token_path} if token_path else None)
        # `reuse_answer`: a second value of a page an earlier step fetched is read from that answer.
        answer_key = (method, url, tuple(sorted(headers.items())))
        if method != "GET":
            self._step_answers.clear()
        response = self._step_answers.get(answer_key) if step.get("reuse_answer") is True else None
        if response is None:
            self.hooks["response"].insert(0, self._remember_login_secrets)
            try:
                response = super().request(method, url, **options)
            finally:
                self.hooks["response"].remove(self._remember_login_secrets)
                self._login_extract = None
            if method == "GET":
                self._step_answers[answer_key] = response
        self._login_extract = None
        if response.status_code >= 400:
            self._login_failed(f"{where}: {method} {path} answered {_answer_text(response, contract)}")
        self._check_contract(where, path, response, auth, name, step.get("body_type") == "form")
        # A form login that failed is mostly answered 200 with the form again (and the
        # redirect of one that worked is followed to the page behind it).
        if step.get("body_type") == "form" and _is_login_form_page(response):
            # The page's own words when it marks an error; a cookie check or a CSRF refusal says
            # something else than a wrong password.
            said = _page_error_text(response)
            reason = f", which says: {said}" if said else ": the user name or password was not accepted"
            self._login_failed(f"{where}: {method} {path} answered {_answer_text(response, contract)} with the login "
                               f"form again{reason}")
        inject = step.get("inject_as")
        if not extract and name == "login":
            if not token_path:
                return
            value = _lookup(_json_or_none(response), token_path)
            if value in (None, ""):
                self._login_failed(
                    f"{where}: {method} {path} answered without a token at response_contract.token_path "
                    f"{token_path!r} ({_answer_text(response, contract)}); a login by cookie alone has "
                    f"token_path \"\"")
            self.headers["Authorization"] = f"Bearer {value}"
            return
        if not extract:
            return
        value = self._extract(extract, response)
        if value in (None, ""):
            self._login_failed(f"{where}: {extract.get('from')} {extract.get('name')!r} not found in the answer "
                             f"({_answer_text(response, contract)})")
        if isinstance(inject, dict) and inject.get("body_field"):
            self._step_fields[str(inject["body_field"])] = str(value)
            self._call_fields[str(inject["body_field"])] = str(value)
        elif isinstance(inject, dict) and inject.get("query_param"):
            self._call_params[str(inject["query_param"])] = str(value)
        elif isinstance(inject, dict) and inject.get("header"):
            template = str(inject.get("template") or "{value}")
            self.headers[str(inject["header"])] = template.replace("{value}", str(value)).replace("{token}", str(value))

    def _extract(self, extract, response):
        source = str(extract.get("from") or "body").lower()
        name = extract.get("name")
        if source == "header":
            return response.headers.get(str(name))
        if source == "cookie":
            # The answer's own cookie, else the jar's (set by an earlier answer or a redirect).
            return response.cookies.get(str(name)) or self.cookies.get(str(name))
        if source == "html":
            return _html_field(response.text, name)
        if source == "pattern":
            # A value written into the page's text (a script argument): the pattern's one group.
            match = re.search(str(name), response.text or "")
            return match.group(1) if match else None
        return _lookup(_json_or_none(response), name)

    def _check_contract(self, where, path, response, auth, name="login", is_form=False):
        contract = self.project.settings.get("response_contract")
        success = contract.get("success") if isinstance(contract, dict) else None
        if not isinstance(success, dict) or success.get("type") != "business_code":
            return
        body = _json_or_none(response)
        # A page carries no business code: one a step reads (the login page, one rendering a
        # token), or the one a form login is redirected to.
        if body is None and (name != "login" or is_form):
            return
        code = _lookup(body, success.get("code_path") or "code")
        expected = success.get("success_value")
        if code != expected and str(code) != str(expected):
            self._login_failed(f"{where}: {response.request.method} {path} answered {_answer_text(response, contract)}, "
                             f"not the success code {expected!r}")
