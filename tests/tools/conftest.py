"""Helpers of the recorder's command-line tests. ctest sets FRAMEWRITER_RECORD to the program."""

import os
import shutil
import subprocess

import pytest


@pytest.fixture(scope="session")
def recorder_program():
    program = os.environ.get("FRAMEWRITER_RECORD")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("FRAMEWRITER_RECORD must name the built framewriter-record (ctest sets it), not %r" % program)
    return program


def tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.fail("%s is needed (Debian package ffmpeg)" % name)
    return path


def probe_video(path):
    """Codec, width, height and decoded frame count of the first video stream."""
    shown = subprocess.run(
        [tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
         str(path)], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in shown.split())
    return fields["codec_name"], int(fields["width"]), int(fields["height"]), int(fields["nb_read_frames"])


def decode_first_frame(path):
    """The first frame as top-down B, G, R, X bytes."""
    return subprocess.run(
        [tool("ffmpeg"), "-v", "error", "-i", str(path), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"],
        capture_output=True, check=True).stdout
