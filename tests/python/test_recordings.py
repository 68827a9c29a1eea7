"""Whole recordings through the binding and the real library, read back with FFmpeg."""

import os
import subprocess
import sys

import numpy as np
import pytest

import framewriter
from pytest_support import ffprobe_stream

WIDTH, HEIGHT, FPS = 48, 32, 25
EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "python",
                       "record_numpy.py")


def red_over_blue():
    """Top-down B, G, R, X picture: red in the upper half, blue in the lower."""
    picture = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    picture[:HEIGHT // 2, :, 2] = 255
    picture[HEIGHT // 2:, :, 0] = 255
    return picture


def first_frame_top_down(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "bgr0", "-"], capture_output=True,
                         check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(HEIGHT, WIDTH, 4)


def test_the_real_library_is_loaded():
    framewriter.load_library()
    assert os.path.samefile(framewriter.library_path(), os.environ["FRAMEWRITER_LIBRARY"])


FORMS = {
    "top_down_uint8": ("top-down", lambda picture: picture),
    "bottom_up_uint8": ("bottom-up", lambda picture: np.ascontiguousarray(picture[::-1])),
    "top_down_uint32": ("top-down", lambda picture: picture.view("<u4").reshape(HEIGHT, WIDTH)),
    "bottom_up_bytes": ("bottom-up", lambda picture: picture[::-1].tobytes()),
}


@pytest.mark.parametrize("form", sorted(FORMS))
def test_recording_comes_back_right_way_up(tmp_path, form):
    rows, convert = FORMS[form]
    output = tmp_path / "video.mp4"
    frame = convert(red_over_blue())
    with framewriter.Recorder(output, WIDTH, HEIGHT, FPS, rows=rows) as recorder:
        for _ in range(6):
            recorder.add(frame)
    stream = ffprobe_stream(output)
    assert (stream["codec_name"], int(stream["width"]), int(stream["height"]),
            int(stream["nb_read_frames"])) == ("h264", WIDTH, HEIGHT, 6)
    decoded = first_frame_top_down(output).astype(int)
    top, bottom = decoded[HEIGHT // 4, WIDTH // 2, :3], decoded[3 * HEIGHT // 4, WIDTH // 2, :3]
    assert np.all(np.abs(top - [0, 0, 255]) <= 40), "top is %s, not red" % top
    assert np.all(np.abs(bottom - [255, 0, 0]) <= 40), "bottom is %s, not blue" % bottom


@pytest.mark.parametrize("name", ["clip.mp4", "clip.mkv", "clip.mov", "clïp 映像.mp4"])
def test_containers_and_names(tmp_path, name):
    with framewriter.Recorder(tmp_path / name, WIDTH, HEIGHT, FPS) as recorder:
        for index in range(4):
            recorder.add(np.full((HEIGHT, WIDTH), 0xFF000000 | index * 0x101010, np.uint32))
    assert os.listdir(tmp_path) == [name]
    assert int(ffprobe_stream(tmp_path / name)["nb_read_frames"]) == 4


@pytest.mark.parametrize("name, width, code_name", [
    ("clip.xyz", WIDTH, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE"),
    ("no/such/folder/clip.mp4", WIDTH, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"),
    ("odd.mp4", WIDTH + 1, "MF_E_INVALIDMEDIATYPE"),
])
def test_start_up_failures_name_the_code_and_leave_the_library_usable(tmp_path, name, width,
                                                                      code_name):
    with pytest.raises(framewriter.FramewriterError) as raised:
        framewriter.Recorder(tmp_path / name, width, HEIGHT, FPS)
    assert (raised.value.call, raised.value.name) == ("InitMFSink", code_name)
    with framewriter.Recorder(tmp_path / "after.mp4", WIDTH, HEIGHT, FPS) as recorder:
        recorder.add(bytes(4 * WIDTH * HEIGHT))
    assert int(ffprobe_stream(tmp_path / "after.mp4")["nb_read_frames"]) == 1


def test_closing_without_frames_raises(tmp_path):
    with pytest.raises(framewriter.FramewriterError) as raised:
        with framewriter.Recorder(tmp_path / "empty.mp4", WIDTH, HEIGHT, FPS):
            pass
    assert (raised.value.call, raised.value.name) == ("CloseStream",
                                                      "MF_E_SINK_NO_SAMPLES_PROCESSED")


def test_example_host_records(tmp_path):
    output = tmp_path / "example.mp4"
    result = subprocess.run([sys.executable, EXAMPLE, str(output), "12"], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    assert int(ffprobe_stream(output)["nb_read_frames"]) == 12


CUT_SHORT_HOST = """
import os, sys, time
import numpy as np
import framewriter
recorder = framewriter.Recorder(sys.argv[1], 48, 32, 25)
for n in range(200):
    recorder.add(np.full((32, 48, 4), n, np.uint8))
time.sleep(1)
os._exit(0)   # no close: as a host that crashed
"""


@pytest.mark.parametrize("name, codec", [
    ("cut_short.mp4", "h264"), ("cut_short.mkv", "h264"), ("cut_short.webm", "vp9"),
])
def test_finish_completes_a_recording_whose_host_ended_without_closing(tmp_path, name, codec):
    path = tmp_path / name
    subprocess.run([sys.executable, "-c", CUT_SHORT_HOST, str(path)], check=True, timeout=120)
    assert framewriter.finish(path) is True
    stream = ffprobe_stream(path)
    assert stream["codec_name"] == codec
    assert framewriter.finish(str(path)) is False, "a complete file is left as it is"


def test_finish_refuses_what_it_cannot_complete(tmp_path):
    garbage = tmp_path / "garbage.mp4"
    garbage.write_bytes(b"\x5a" * 1000)
    with pytest.raises(framewriter.FramewriterError) as refused:
        framewriter.finish(garbage)
    assert (refused.value.code & 0xFFFFFFFF == 0xC00D36BE
            and "MF_E_INVALID_FILE_FORMAT" in str(refused.value))
    assert garbage.read_bytes() == b"\x5a" * 1000
    with pytest.raises(framewriter.FramewriterFileNotFoundError):
        framewriter.finish(tmp_path / "missing.mkv")
    with pytest.raises(framewriter.FramewriterValueError) as refused:
        framewriter.finish(tmp_path / "recording.avi")
    # The words of this refusal name what is completed, which an .avi is not.
    assert "completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm" in refused.value.words
    assert "an .avi is not completed" in str(refused.value)
