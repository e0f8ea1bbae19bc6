import pytest


class TestA:
    async def test_b(self):
        x = f"{a!r:>{w}} {{}}"
        return (1,
                2)


def test_c(): pass
