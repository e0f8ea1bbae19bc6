"""The test runtime of a generated API project: settings, login, HTTP sessions, recording.

A project's ``conftest.py`` calls ``project.use(<its directory>)`` and imports the hooks and
fixtures of ``vexlorin.api.runtime.plugin``.
"""
