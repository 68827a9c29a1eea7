"""NumPy frames as people hold them, through framewriter.write and framewriter.open and the real
library, decoded back with FFmpeg: each shape, dtype and channel order comes back as the picture
held (the right way up, in its colours; gray as gray at the right levels), values outside the
range are clipped with one warning, and a frame unlike the first is refused."""

import os
import subprocess
import warnings

import numpy as np
import pytest

import framewriter
from pytest_support import ffprobe_stream

WIDTH, HEIGHT = 64, 48


def reference_rgb():
    """Top-down 8-bit R, G, B: four coloured quadrants with a gradient across them, so that a
    flip, a mirror, a swap of channels or a wrong scale each shows in the mean error."""
    picture = np.zeros((HEIGHT, WIDTH, 3), np.float64)
    picture[:HEIGHT // 2, :WIDTH // 2] = (230, 30, 30)
    picture[:HEIGHT // 2, WIDTH // 2:] = (30, 200, 60)
    picture[HEIGHT // 2:, :WIDTH // 2] = (40, 50, 220)
    picture[HEIGHT // 2:, WIDTH // 2:] = (120, 120, 120)
    picture += np.linspace(0, 30, WIDTH)[None, :, None]
    return np.clip(np.rint(picture), 0, 255).astype(np.uint8)


def reference_gray():
    """Top-down 8-bit gray: a ramp from 0 to 255 down the picture, darker on the left."""
    ramp = np.linspace(0, 255, HEIGHT)[:, None] * np.linspace(0.6, 1, WIDTH)[None, :]
    return np.rint(ramp).astype(np.uint8)


def in_dtype(picture, dtype):
    """An 8-bit picture as a frame of `dtype`: uint16 at 257 per step, float in [0, 1]."""
    if dtype == "uint8":
        return picture.copy()
    if dtype == "uint16":
        return picture.astype(np.uint16) * 257
    return (picture / 255).astype(dtype)


def decoded(path, pix_fmt, frame=0):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path),
                          "-vf", "select=eq(n\\,%d)" % frame,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8)


def decoded_rgb(path, frame=0):
    return decoded(path, "rgb24", frame).reshape(HEIGHT, WIDTH, 3).astype(int)


def decoded_yuv(path, frame=0):
    planes = decoded(path, "yuv420p", frame)
    luma = planes[:WIDTH * HEIGHT].reshape(HEIGHT, WIDTH).astype(int)
    return luma, planes[WIDTH * HEIGHT:].astype(int)


def limited_range(gray):
    return 16 + gray.astype(float) * 219 / 255


# (shape's name, channels given) x dtypes: every form a NumPy user records with no layout keyword.
FORMS = [("rgb", None), ("rgb", "bgr"), ("rgba", None), ("rgba", "bgr"), ("gray", None),
         ("gray_1", None)]
DTYPES = ["uint8", "uint16", "float32", "float64"]


def frame_of(form, channels, dtype):
    """(the frame, what it shows: 8-bit RGB, or 8-bit gray)."""
    if form.startswith("gray"):
        gray = reference_gray()
        frame = in_dtype(gray, dtype)
        return (frame[..., None] if form == "gray_1" else frame), gray
    rgb = reference_rgb()
    frame = rgb
    if form == "rgba":
        # alpha is not recorded
        frame = np.concatenate([rgb, np.full((HEIGHT, WIDTH, 1), 77, np.uint8)], axis=-1)
    if channels == "bgr":
        frame = np.concatenate([frame[..., 2::-1], frame[..., 3:]], axis=-1)
    return in_dtype(frame, dtype), rgb


def assert_shows(path, shown, frame=0):
    if shown.ndim == 2:  # gray: the levels of the limited range, and no colour at all
        luma, chroma = decoded_yuv(path, frame)
        assert np.abs(luma - limited_range(shown)).mean() < 1.5
        assert np.all(chroma == 128), "gray has colour: U and V from %d to %d" % (
            chroma.min(), chroma.max())
    else:
        error = np.abs(decoded_rgb(path, frame) - shown.astype(int)).mean()
        assert error < 4, "mean error %.1f" % error


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("form, channels", FORMS,
                         ids=["%s-%s" % (form, channels or "default") for form, channels in FORMS])
def test_each_shape_dtype_and_channel_order_comes_back_as_the_picture_held(tmp_path, form, channels,
                                                                           dtype):
    frame, shown = frame_of(form, channels, dtype)
    output = tmp_path / "frames.mp4"
    keywords = {} if channels is None else dict(channels=channels)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # values in range: no warning
        assert framewriter.write(output, np.stack([frame, frame]), fps=30, **keywords) == 2
    stream = ffprobe_stream(output)
    assert (stream["width"], stream["height"], stream["nb_read_frames"]) == (
        str(WIDTH), str(HEIGHT), "2")
    assert_shows(output, shown)


FRAME_SOURCES = {
    "list": lambda frames: list(frames),
    "generator": lambda frames: (frame for frame in frames),
    "array_of_frames": lambda frames: np.stack(frames),
}


@pytest.mark.parametrize("source", sorted(FRAME_SOURCES))
def test_write_takes_arrays_lists_and_generators(tmp_path, source):
    rgb = reference_rgb()
    frames = [rgb, rgb[:, ::-1], rgb]  # the second mirrored: each frame is recorded in its place
    output = tmp_path / "source.mkv"
    assert framewriter.write(output, FRAME_SOURCES[source](frames), fps=25, quality=90) == 3
    for index, frame in enumerate(frames):
        assert_shows(output, frame, index)


@pytest.mark.parametrize("layout", ["bgr24", "bgr0", "yuv420p"])
def test_the_layout_keyword_takes_frames_in_the_librarys_layouts(tmp_path, layout):
    rgb = reference_rgb()
    if layout == "yuv420p":  # a gray picture in I420: limited-range luma, colour at 128
        gray = reference_gray()
        frame = np.concatenate([np.rint(limited_range(gray)).astype(np.uint8),
                                np.full((HEIGHT // 2, WIDTH), 128, np.uint8)])
        shown = gray
    else:
        frame = np.ascontiguousarray(rgb[..., ::-1])  # OpenCV's B, G, R
        if layout == "bgr0":
            frame = np.concatenate([frame, np.zeros((HEIGHT, WIDTH, 1), np.uint8)], axis=-1)
        shown = rgb
    output = tmp_path / "layout.mp4"
    with framewriter.open(output, fps=30, pixel_layout=layout) as recording:
        recording.add(frame)
        assert (recording.width, recording.height, recording.pixel_layout) == (
            WIDTH, HEIGHT, layout)
    assert_shows(output, shown)


EVERY_LEVEL = np.arange(256, dtype=np.uint8).reshape(16, 16)  # each gray level once
LOSSLESS_GRAY = [
    # (file, keywords, the frame of EVERY_LEVEL as given)
    ("h264.mkv", dict(codec="h264", lossless=True), EVERY_LEVEL),
    ("hevc.mkv", dict(codec="hevc", lossless=True), EVERY_LEVEL),
    ("av1.webm", dict(codec="av1", lossless=True), EVERY_LEVEL),
    ("vp9.webm", dict(codec="vp9", lossless=True), EVERY_LEVEL),
    ("ffv1.mkv", dict(codec="ffv1"), EVERY_LEVEL),  # lossless by its nature
    ("one_channel.mkv", dict(lossless=True), EVERY_LEVEL[..., None]),
    ("uint16.mkv", dict(lossless=True), EVERY_LEVEL.astype(np.uint16) * 257),
    ("float32.mkv", dict(lossless=True), (EVERY_LEVEL / 255).astype(np.float32)),
]


@pytest.mark.parametrize("name, keywords, frame", LOSSLESS_GRAY,
                         ids=[case[0] for case in LOSSLESS_GRAY])
def test_lossless_gray_frames_come_back_at_every_level(tmp_path, name, keywords, frame):
    output = tmp_path / name
    assert framewriter.write(output, [frame, frame], fps=10, speed=1, **keywords) == 2
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(output), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    shown = np.frombuffer(raw, np.uint8).reshape(16, 16, 3)
    wrong = np.flatnonzero(np.any(shown != EVERY_LEVEL[..., None], axis=-1))
    assert wrong.size == 0, "%d of 256 levels come back otherwise, from %s" % (
        wrong.size, [(int(level), shown.reshape(256, 3)[level].tolist()) for level in wrong[:4]])


@pytest.mark.parametrize("form", ["rgb", "gray"])
def test_values_outside_the_range_are_clipped_with_one_warning(tmp_path, form):
    rgb, gray = reference_rgb(), reference_gray()
    picture = rgb if form == "rgb" else gray
    frame = picture / 255
    frame[:4] = 1.7       # beyond white
    frame[4:8] = -0.4     # below black
    frame[8, :3] = np.nan  # taken as black
    clipped = picture.copy()
    clipped[:4], clipped[4:8], clipped[8, :3] = 255, 0, 0
    output = tmp_path / "clipped.mp4"
    with warnings.catch_warnings(record=True) as caught:
        # every warning given is seen, not only the first of a place
        warnings.simplefilter("always")
        with framewriter.open(output, fps=30) as recording:
            for _ in range(4):
                recording.add(frame)
    messages = [str(warning.message) for warning in caught]
    assert (len(messages) == 1 and "outside [0, 1]" in messages[0]
            and "clipped" in messages[0]), messages
    assert caught[0].category is RuntimeWarning
    assert os.path.basename(caught[0].filename) == "test_frames.py", (
        "the warning points at the caller's line")
    assert_shows(output, clipped, 3)


def test_a_frame_of_another_shape_or_dtype_is_refused_and_the_recording_goes_on(tmp_path):
    rgb = reference_rgb()
    output = tmp_path / "mixed.mp4"
    with framewriter.open(output, fps=30) as recording:
        recording.add(rgb)
        for other in (rgb[..., 0], rgb[:HEIGHT // 2], rgb.astype(np.float32) / 255,
                      np.dstack([rgb, rgb[..., :1]])):
            with pytest.raises(framewriter.FrameSizeError) as raised:
                recording.add(other)
            message = str(raised.value)
            assert ("(48, 64, 3) uint8" in message
                    and "%s %s" % (other.shape, other.dtype) in message), message
            assert message.startswith("framewriter_add failed")
            assert isinstance(raised.value, ValueError)
        recording.add(rgb)
    assert ffprobe_stream(output)["nb_read_frames"] == "2"
    assert_shows(output, rgb, 1)


REFUSED_FIRST_FRAMES = [
    ("int64", np.zeros((HEIGHT, WIDTH, 3), np.int64), TypeError, "int64"),
    ("bool", np.zeros((HEIGHT, WIDTH), bool), TypeError, "not bool"),
    ("text", "not a frame", TypeError, "array of numbers"),
    ("two_channels", np.zeros((HEIGHT, WIDTH, 2), np.uint8), ValueError, "(48, 64, 2)"),
    ("a_row", np.zeros(WIDTH, np.uint8), ValueError, "(64,)"),
]


@pytest.mark.parametrize("case, frame, error, words", REFUSED_FIRST_FRAMES,
                         ids=[case[0] for case in REFUSED_FIRST_FRAMES])
def test_a_first_frame_that_is_no_picture_is_refused_and_no_file_is_made(tmp_path, case, frame,
                                                                         error, words):
    output = tmp_path / "refused.mp4"
    recording = framewriter.open(output, fps=30)
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")) as raised:
        recording.add(frame)
    assert isinstance(raised.value, framewriter.FramewriterError)
    assert not output.exists()
    with pytest.raises(framewriter.FramewriterError, match="no file was made"):
        recording.close()


def test_write_refuses_one_picture_and_no_frames_without_making_a_file(tmp_path):
    output = tmp_path / "nothing.mp4"
    with pytest.raises(ValueError, match=r"for one picture give \[picture\]"):
        framewriter.write(output, reference_rgb(), fps=30)
    with pytest.raises(ValueError, match="no frames"):
        framewriter.write(output, [], fps=30)
    assert not output.exists()


@pytest.mark.parametrize("keywords, error", [
    (dict(channels="bgr", pixel_layout="bgr24"), TypeError),
    (dict(channels="cmyk"), ValueError),
    (dict(quality=50, bit_rate=10**6), ValueError),
    (dict(row_stride=256), TypeError),
], ids=["channels_and_layout", "unknown_channels", "quality_and_bit_rate", "no_stride"])
def test_keywords_that_cannot_be_are_refused_at_open(tmp_path, keywords, error):
    with pytest.raises(error):
        framewriter.open(tmp_path / "out.mp4", fps=30, **keywords)


def test_a_missing_folder_raises_file_not_found_at_the_first_frame(tmp_path):
    recording = framewriter.open(tmp_path / "missing" / "out.mp4", fps=30)
    with pytest.raises(FileNotFoundError) as raised:
        recording.add(reference_rgb())
    assert (raised.value.errno == 2
            and raised.value.filename == str(tmp_path / "missing" / "out.mp4"))
    assert str(raised.value).startswith("framewriter_open failed")
