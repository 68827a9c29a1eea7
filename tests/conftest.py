"""The fixtures every pytest suite here shares; each suite's folder adds its own conftest.py, and
the functions the suites share are in pytest_support.py beside this file."""

import pytest

from pytest_support import required_path


@pytest.fixture(scope="session")
def recorder_program():
    """The built framewriter-record, which ctest names in FRAMEWRITER_RECORD."""
    return required_path("FRAMEWRITER_RECORD", program=True)
