"""Items API of the sample backend, written as the skills say: `http_session` logs in through
the chain that `vxl api analyze login --write-env vexlo.yaml` wrote from the bundled recording
(a CSRF token, the login, a CSRF token for the writes) and sends its calls to the settings'
`api_base_url`, where the sample backend listens.
"""

import pytest

from api_tests.conftest import assert_response


@pytest.mark.covers("REQ-001")
def test_signed_in_user_creates_and_reads_an_item(http_session):
    created = http_session.post("/api/items", json={"name": "笔记本", "price": 12})
    item = assert_response(created, schema={"id": int})
    fetched = assert_response(http_session.get(f"/api/items/{item['id']}"), schema={"price": int})
    expected_price = 12
    assert fetched["price"] == expected_price
