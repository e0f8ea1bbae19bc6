"""pytest set-up of this API test project (laid by `vxl api init`, refreshed by `vxl api upgrade`).

Settings: env.yaml, with env.local.yaml (machine-local, never committed) over it; in a
unified project (vexlo.yaml above this folder, no env.yaml here) the `api:` block of
vexlo.yaml, with vexlo.local.yaml over it. Login,
HTTP sessions and the recording of each run come from the vexlorin package; tests take the
`http_session` fixture (logged in as the default account) or `login_as(role)`, and check
responses with `assert_response(resp, contract, expected, schema)` or parse them with
`safe_json(resp)` (`from api_tests.conftest import assert_response, safe_json`).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path


def _package_dir():
    configured = os.environ.get("VEXLORIN_PACKAGE_DIR")
    if configured:
        return configured
    vxl = os.environ.get("VEXLORIN_VXL") or shutil.which("vxl")
    if not vxl:
        return None
    try:
        result = subprocess.run([vxl, "api", "--print-package-dir"], capture_output=True, text=True,
                                timeout=60, check=True)
    except (OSError, subprocess.SubprocessError):
        return None
    return result.stdout.strip() or None


try:
    import vexlorin.api.runtime  # noqa: F401
except ImportError:
    _dir = _package_dir()
    if not _dir:
        raise
    sys.path.insert(0, _dir)

from vexlorin.api.runtime import project as _project  # noqa: E402

_HERE = Path(__file__).resolve().parent
# Tests import the helpers as `api_tests.conftest`, also when pytest runs inside this folder.
if str(_HERE.parent) not in sys.path:
    sys.path.append(str(_HERE.parent))

_project.use(_HERE)

from vexlorin.api.runtime.plugin import *  # noqa: E402,F401,F403
