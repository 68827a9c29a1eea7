"""Fixtures of the binding's tests (tests/conftest.py has those every suite shares).

The tests run under ctest, which sets
  PYTHONPATH           to the source checkout's python/ folder (the package under test);
  FRAMEWRITER_LIBRARY  to the library the binding is to load: the recording fake for
                       test_binding.py, the real libframewriter.so for test_recordings.py;
  FRAMEWRITER_RECORD   to build/framewriter-record;
  FRAMEWRITER_FAKE     to the recording fake (for the tests that copy it around).
"""

import pytest

from pytest_support import required_path


@pytest.fixture(scope="session")
def fake_library_path():
    return required_path("FRAMEWRITER_FAKE")
