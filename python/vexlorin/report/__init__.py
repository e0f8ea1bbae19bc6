"""Hooks that report a test run's results (loaded into pytest)."""
