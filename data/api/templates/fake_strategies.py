"""Test data for generated cases: unique names and field values at their boundaries.

Every value is made here, from the standard library only, so that a case never depends on
data left behind by another run.
"""

import random
import string
import time
import uuid


def unique_name(prefix="auto"):
    """A name no earlier run has used: prefix, time and a random part."""
    return f"{prefix}_{time.strftime('%Y%m%d%H%M%S')}_{uuid.uuid4().hex[:6]}"


def text_of_length(length, alphabet=string.ascii_letters):
    return "".join(random.choice(alphabet) for _ in range(max(0, length)))


def phone_number():
    """A mainland mobile number form: 1, a second digit 3-9, nine more digits."""
    return "1" + random.choice("3456789") + "".join(random.choice(string.digits) for _ in range(9))


def email(domain="example.com"):
    return f"{uuid.uuid4().hex[:10]}@{domain}"


def boundary_numbers(minimum=None, maximum=None):
    """Values on and just past each given bound."""
    values = []
    if minimum is not None:
        values += [minimum - 1, minimum, minimum + 1]
    if maximum is not None:
        values += [maximum - 1, maximum, maximum + 1]
    return values


def boundary_texts(max_length):
    """Empty, one character, the longest allowed and one past it."""
    return ["", "a", text_of_length(max_length), text_of_length(max_length + 1)]


INJECTION_TEXTS = [
    "' OR '1'='1",
    "<script>alert(1)</script>",
    "../../etc/passwd",
    "${jndi:ldap://127.0.0.1/x}",
    "\u0000",
]
