"""Shared fixtures of the binding's tests.

The tests run under ctest, which sets
  PYTHONPATH           to the source checkout's python/ folder (the package under test);
  FRAMEWRITER_LIBRARY  to the library the binding is to load: the recording fake for
                       test_binding.py, the real libframewriter.so for test_recordings.py;
  FRAMEWRITER_RECORD   to build/framewriter-record;
  FRAMEWRITER_FAKE     to the recording fake (for the tests that copy it around).
"""

import os
import shutil
import subprocess

import pytest


def required_path(variable):
    value = os.environ.get(variable)
    if not value or not os.path.exists(value):
        pytest.fail("%s must name an existing file (ctest sets it), not %r" % (variable, value))
    return value


@pytest.fixture(scope="session")
def recorder_program():
    return required_path("FRAMEWRITER_RECORD")


@pytest.fixture(scope="session")
def fake_library_path():
    return required_path("FRAMEWRITER_FAKE")


def ffprobe_stream(path):
    """Codec, size and frame count (every frame decoded) of the first video stream, as strings."""
    ffprobe = shutil.which("ffprobe")
    if ffprobe is None:
        pytest.fail("ffprobe is needed (Debian package ffmpeg)")
    result = subprocess.run(
        [ffprobe, "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
         str(path)],
        capture_output=True, text=True, check=True)
    fields = dict(line.split("=", 1) for line in result.stdout.split())
    return fields
