"""Helpers of the recorder's command-line tests. ctest sets FRAMEWRITER_RECORD to the program,
which tests/conftest.py hands them as recorder_program."""

import subprocess

from pytest_support import ffprobe_stream, tool


def probe_video(path):
    """Codec, width, height and decoded frame count of the first video stream."""
    fields = ffprobe_stream(path)
    return (fields["codec_name"], int(fields["width"]), int(fields["height"]),
            int(fields["nb_read_frames"]))


def decode_first_frame(path):
    """The first frame as top-down B, G, R, X bytes."""
    return subprocess.run(
        [tool("ffmpeg"), "-v", "error", "-i", str(path), "-frames:v", "1", "-f", "rawvideo",
         "-pix_fmt", "bgr0", "-"],
        capture_output=True, check=True).stdout
