import pytest

from factories import ureg


@pytest.fixture
def u():
    """The package's unit registry."""
    return ureg
