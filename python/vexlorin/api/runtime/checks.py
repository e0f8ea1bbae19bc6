"""Assertions on responses for the tests of a generated project.

``safe_json(resp)`` parses a body without raising; ``assert_response(resp, contract,
expected, schema)`` checks a response against the project's response contract and returns the
body's data part. Both are importable from the project's conftest
(``from api_tests.conftest import safe_json, assert_response``).
"""

from vexlorin.api.runtime import project as _project
from vexlorin.api.runtime import secret_values
from vexlorin.api.runtime.session import _lookup

_SNIPPET = 300
_TYPE_NAMES = {"string": str, "str": str, "integer": int, "int": int, "number": (int, float),
               "float": (int, float), "boolean": bool, "bool": bool, "object": dict, "dict": dict,
               "array": list, "list": list}


def safe_json(resp):
    """The decoded JSON body of `resp`, or None when the body is empty or not JSON."""
    try:
        return resp.json()
    except ValueError:
        return None


def _contract(contract):
    if contract is not None:
        return contract if isinstance(contract, dict) else {}
    settings = _project.current().check().settings.get("response_contract")
    return settings if isinstance(settings, dict) else {}


def _where(resp):
    request = getattr(resp, "request", None)
    method = getattr(request, "method", "") or ""
    url = getattr(request, "url", "") or getattr(resp, "url", "")
    body = secret_values.mask((getattr(resp, "text", "") or "")[:_SNIPPET])
    return f"{method} {url} answered HTTP {resp.status_code}: {body}".strip()


def _fail(resp, what):
    raise AssertionError(f"{what}\n  {_where(resp)}")


def _check_schema(resp, data, schema):
    if schema is None:
        return
    if isinstance(schema, (list, tuple)):
        schema = {name: None for name in schema}
    if not isinstance(data, dict):
        _fail(resp, f"expected an object with {sorted(schema)}, got {type(data).__name__}")
    for name, wanted in schema.items():
        if name not in data:
            _fail(resp, f"field {name!r} missing from the response data")
        kind = _TYPE_NAMES.get(wanted, wanted) if isinstance(wanted, str) else wanted
        if kind is not None and not isinstance(data[name], kind):
            _fail(resp, f"field {name!r} is {type(data[name]).__name__}, expected {wanted}")


def assert_response(resp, contract=None, expected=None, schema=None):
    """Checks `resp` against `contract` (default: the project's response_contract) and returns
    the data at its data_path (the whole body when there is none).

    `expected`: None for success; an HTTP status (http_status contract) or a business code
    (business_code contract); or a mapping with "status" and/or "code" (a status alone leaves
    the business code unchecked). `schema`: field names
    that the data must hold, or a mapping of field name to type ("string", int, ...)."""
    contract = _contract(contract)
    success = contract.get("success") if isinstance(contract.get("success"), dict) else {}
    kind = success.get("type") or "http_status"
    wanted = expected if isinstance(expected, dict) else (
        {"status" if kind == "http_status" else "code": expected} if expected is not None else {})
    body = safe_json(resp)
    if "status" in wanted:
        if resp.status_code != int(wanted["status"]):
            _fail(resp, f"expected HTTP {wanted['status']}")
    elif kind == "http_status" and "code" not in wanted:
        allowed = success.get("success_value")
        if not (200 <= resp.status_code < 300 or (allowed is not None and str(resp.status_code) == str(allowed))):
            _fail(resp, "expected a successful HTTP status")
    # A status asked for alone (an error answer) says nothing of the business code.
    if "code" in wanted or (kind == "business_code" and "status" not in wanted):
        code_path = success.get("code_path") or "code"
        target = wanted.get("code", success.get("success_value"))
        code = _lookup(body, code_path)
        if code != target and str(code) != str(target):
            _fail(resp, f"expected business code {target!r} at {code_path}, got {code!r}")
    data_path = contract.get("data_path")
    data = body
    if data_path and isinstance(body, dict):
        missing = object()
        found = _lookup(body, data_path, missing)
        data = body if found is missing else found
    _check_schema(resp, data, schema)
    return data
