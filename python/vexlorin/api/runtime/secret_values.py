"""The credentials and tokens a test run used: masked wherever the run writes or shows text
(failure texts, recorded calls, results documents), besides the values under sensitive names."""

_values = set()


def remember(*values):
    """Adds credential or token values; "Bearer X" also adds X."""
    for value in values:
        if value is None or isinstance(value, (bool, int, float)):
            continue
        text = str(value).strip()
        if not text:
            continue
        _values.add(text)
        parts = text.split(None, 1)
        if len(parts) == 2:
            _values.add(parts[1].strip())


def values():
    return sorted(_values)


def mask(text):
    """`text` with every remembered value masked (the core's masking rule)."""
    if not _values or not isinstance(text, str) or not text:
        return text
    from vexlorin._native import runtime as _native_runtime

    return _native_runtime.mask_known_values(text, sorted(_values))


def mask_report(report):
    """Masks the remembered values in a pytest report's failure text and captured sections. A
    skip's (path, line, reason) stays a tuple: pytest's summary of skips reads it as one."""
    if not _values:
        return
    longrepr = report.longrepr
    if isinstance(longrepr, tuple) and len(longrepr) == 3:
        path, line, reason = longrepr
        report.longrepr = (path, line, mask(str(reason)))
    elif longrepr:
        report.longrepr = mask(str(longrepr))
    report.sections = [(title, mask(text)) for title, text in report.sections]
