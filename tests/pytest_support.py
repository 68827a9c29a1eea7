"""What the pytest suites share besides their fixtures (conftest.py beside this file has those):
the files ctest names in the environment, FFmpeg's programs, and what ffprobe reads of a video."""

import os
import shutil
import subprocess

import pytest


def required_path(variable, program=False):
    """The file that the environment variable `variable` names (ctest sets it); the test fails when
    it names none, or, for a `program`, none that can be run."""
    value = os.environ.get(variable)
    found = bool(value) and (os.access(value, os.X_OK) if program else os.path.exists(value))
    if not found:
        pytest.fail("%s must name an existing %s (ctest sets it), not %r"
                    % (variable, "program" if program else "file", value))
    return value


def source_path(*parts):
    """A path inside the source checkout, which ctest names in FRAMEWRITER_SOURCE_DIR."""
    return os.path.join(os.environ.get("FRAMEWRITER_SOURCE_DIR", ""), *parts)


def tool(name):
    """FFmpeg's program `name` (ffprobe, ffmpeg) on PATH; the test fails without it."""
    path = shutil.which(name)
    if path is None:
        pytest.fail("%s is needed (Debian package ffmpeg)" % name)
    return path


def ffprobe_stream(path):
    """Codec, size and frame count (every frame decoded) of the first video stream, as strings."""
    result = subprocess.run(
        [tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames",
         "-of", "default=noprint_wrappers=1", str(path)],
        capture_output=True, text=True, check=True)
    return dict(line.split("=", 1) for line in result.stdout.split())
