"""The binding against a fake library with the recordings with settings: the settings record
each keyword argument gives, the picture the library reads through the layout, stride and row
order for each form of frame (and whether it was copied), frame times, several recordings at
once, and names and advice of result codes taken from the library."""

import ctypes
import errno
import os
import re
from fractions import Fraction

import numpy as np
import pytest

import framewriter

WIDTH, HEIGHT = 6, 4
DEFAULTS = dict(rate="30/1", rate_control=0, bit_rate=800000, quality=55, key_frame_interval=0,
                pixel_layout=0, row_stride=0, row_order=0, codec=0, chroma=0, lossless=0, speed=0)
STREAM_FIELDS = ("codec", "chroma", "lossless", "speed")
NO_TIME = -2**63


class SettingsFake:
    """The fake that FRAMEWRITER_LIBRARY names, as loaded into this process."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.FakeCallLog.restype = ctypes.c_char_p
        self.library.FakeUtf8Name.restype = ctypes.c_char_p
        self.library.FakeLastFrame.restype = ctypes.c_size_t
        self.library.FakeLastFrame.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
        self.library.FakeLastPixels.restype = ctypes.c_void_p
        self.library.FakeLastTime.restype = ctypes.c_int64
        self.library.FakeSetResults.argtypes = (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)

    def reset(self):
        self.library.FakeReset()
        self.library.FakeResetRecordings()

    def calls(self):
        log = self.library.FakeCallLog()
        return log.decode().rstrip(";").split(";") if log else []

    def last_picture(self, size):
        picture = ctypes.create_string_buffer(size)
        assert self.library.FakeLastFrame(picture, size) == size
        return picture.raw


def open_call(**changes):
    """The log entry of framewriter_open for a WIDTH x HEIGHT recording with these changes."""
    fields = dict(DEFAULTS, **changes)
    stream = "".join(",%s=%d" % (name, fields[name]) for name in STREAM_FIELDS) if any(
        fields[name] for name in STREAM_FIELDS) else ""  # the fake logs them when one is set
    return ("framewriter_open(%d,%d,%s,rate_control=%d,bit_rate=%d,quality=%d,"
            "key_frame_interval=%d,pixel_layout=%d,row_stride=%d,row_order=%d%s)" % (
                fields.get("width", WIDTH), fields.get("height", HEIGHT), fields["rate"],
                fields["rate_control"], fields["bit_rate"], fields["quality"],
                fields["key_frame_interval"], fields["pixel_layout"], fields["row_stride"],
                fields["row_order"], stream))


@pytest.fixture(scope="module")
def fake_handle():
    handle = SettingsFake(os.environ["FRAMEWRITER_LIBRARY"])
    framewriter.load_library()
    assert os.path.samefile(framewriter.library_path(), os.environ["FRAMEWRITER_LIBRARY"])
    return handle


@pytest.fixture
def fake(fake_handle):
    fake_handle.reset()
    return fake_handle


SETTINGS = [
    # (case, Recorder's fps and keywords, what the record says besides the defaults)
    ("defaults", (30, {}), {}),
    ("integer_rate", (25, {}), dict(rate="25/1")),
    ("fraction_rate", (Fraction(30000, 1001), {}), dict(rate="30000/1001")),
    ("ntsc_float_29_97", (29.97, {}), dict(rate="30000/1001")),
    ("ntsc_float_23_976", (23.976, {}), dict(rate="24000/1001")),
    ("ntsc_float_59_94", (59.94, {}), dict(rate="60000/1001")),
    ("whole_float", (30.0, {}), dict(rate="30/1")),
    ("other_float_nearest_fraction", (12.5, {}), dict(rate="25/2")),
    # below one frame a second, a frame every so many seconds
    ("slow_float_one_in_six_hours", (1 / 21600, {}), dict(rate="1/21600")),
    ("slow_float_one_an_hour", (1 / 3600, {}), dict(rate="1/3600")),
    ("slow_float_three_tenths", (0.3, {}), dict(rate="3/10")),
    ("bit_rate", (30, dict(bit_rate=2_000_000)), dict(bit_rate=2_000_000)),
    ("quality", (30, dict(quality=70)), dict(rate_control=1, quality=70)),
    ("key_frame_interval", (30, dict(key_frame_interval=48)), dict(key_frame_interval=48)),
    ("top_down", (30, dict(row_order="top-down")), dict(row_order=1)),
    ("rows_is_the_older_name", (30, dict(rows="top-down")), dict(row_order=1)),
    ("padded_rows", (30, dict(row_stride=32)), dict(row_stride=32)),
    ("reversed_rows_run_the_other_way", (30, dict(row_stride=-24, row_order="top-down")),
     dict(row_stride=24, row_order=0)),
    # The defaults given by name leave the fields at zero, as a library whose record ends before
    # them needs.
    ("codec_h264_is_the_default", (30, dict(codec="h264", chroma="420", lossless=False, speed=0)),
     {}),
    ("none_is_the_default", (30, dict(codec=None, chroma=None, lossless=None, speed=None)), {}),
    ("codec_hevc", (30, dict(codec="hevc")), dict(codec=1)),
    ("codec_av1", (30, dict(codec="av1")), dict(codec=2)),
    ("codec_vp9", (30, dict(codec="vp9")), dict(codec=3)),
    ("codec_ffv1", (30, dict(codec="ffv1")), dict(codec=4)),
    ("chroma_444", (30, dict(chroma="444")), dict(chroma=1)),
    ("chroma_444_as_a_number", (30, dict(chroma=444)), dict(chroma=1)),
    ("lossless", (30, dict(lossless=True)), dict(lossless=1)),
    ("lossless_as_1", (30, dict(lossless=1)), dict(lossless=1)),
    ("speed_fastest", (30, dict(speed=1)), dict(speed=1)),
    ("speed_smallest", (30, dict(speed=9)), dict(speed=9)),
    ("all_four",
     (30, dict(codec="hevc", chroma="444", lossless=True, speed=5, pixel_layout="rgb24")),
     dict(codec=1, chroma=1, lossless=1, speed=5, pixel_layout=5)),
] + [("layout_" + name, (30, dict(pixel_layout=name)), dict(pixel_layout=layout.value))
     for name, layout in framewriter.PIXEL_LAYOUTS.items()]


@pytest.mark.parametrize("case, arguments, record", SETTINGS, ids=[case[0] for case in SETTINGS])
def test_keywords_reach_the_settings_record(fake, case, arguments, record, tmp_path):
    fps, keywords = arguments
    framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, fps, **keywords).close()
    assert fake.calls() == [open_call(**record), "framewriter_close(1)"]


def picture_of(layout):
    """A top-down frame in `layout` whose every byte differs from its neighbours, as NumPy holds
    it: (height, width, bytes) for the packed layouts, (height * 3 / 2, width) for the planar."""
    shape = (HEIGHT * 3 // 2, WIDTH) if layout.planar else (HEIGHT, WIDTH, layout.pixel_bytes)
    return (np.arange(np.prod(shape), dtype=np.uint32) * 7 % 251 + 1).astype(np.uint8).reshape(
        shape)


def row_bytes(layout):
    return layout.pixel_bytes * WIDTH


def inside(big, top, left, picture):
    big[top:top + picture.shape[0], left:left + picture.shape[1]] = picture
    return big[top:top + picture.shape[0], left:left + picture.shape[1]]


def padded_rows(rows, stride):
    padded = np.zeros((rows.shape[0], stride), np.uint8)
    padded[:, :rows.shape[1]] = rows
    return padded.tobytes()


def padded_bytes(picture, stride, layout):
    """The frame's bytes with rows `stride` apart (I420's colour planes half that), less the
    padding after the last row."""
    if layout.name == "yuv420p":
        chroma = picture[HEIGHT:].reshape(2, HEIGHT // 2, WIDTH // 2)
        whole = (padded_rows(picture[:HEIGHT], stride) + padded_rows(chroma[0], stride // 2)
                 + padded_rows(chroma[1], stride // 2))
        return whole[:len(whole) - (stride // 2 - WIDTH // 2)]
    rows = picture.reshape(picture.shape[0], -1)
    padded = np.zeros((rows.shape[0], stride), np.uint8)
    padded[:, :rows.shape[1]] = rows
    return padded.tobytes()[:stride * (rows.shape[0] - 1) + rows.shape[1]]


# Each form: (frame made from the top-down picture, Recorder keywords, the address the library
# must be given when the frame goes without a copy, or None when the binding must copy it).
def contiguous(picture, layout):
    return picture, dict(row_order="top-down"), picture.ctypes.data


def reversed_view_with_its_stride(picture, layout):
    stored = np.ascontiguousarray(picture[::-1])  # a bottom-up buffer, viewed top-down
    return (stored[::-1], dict(row_order="top-down", row_stride=-row_bytes(layout)),
            stored.ctypes.data)


def reversed_view_without_a_stride(picture, layout):
    return np.ascontiguousarray(picture[::-1])[::-1], dict(row_order="top-down"), None


def crop_with_its_stride(picture, layout):
    crop = inside(np.zeros((HEIGHT + 4, WIDTH + 6) + picture.shape[2:], np.uint8), 2, 3, picture)
    return crop, dict(row_order="top-down", row_stride=crop.strides[0]), crop.ctypes.data


def crop_without_a_stride(picture, layout):
    return inside(np.zeros((HEIGHT + 4, WIDTH + 6) + picture.shape[2:], np.uint8), 2, 3, picture), \
        dict(row_order="top-down"), None


def fortran_order(picture, layout):
    return np.asfortranarray(picture), dict(row_order="top-down"), None


def bottom_up_rows(picture, layout):
    stored = np.ascontiguousarray(picture[::-1])
    return stored, dict(row_order="bottom-up"), stored.ctypes.data


def bytes_of_the_frame(picture, layout):
    return picture.tobytes(), dict(row_order="top-down"), None


def padded_bytes_with_their_stride(picture, layout):
    stride = row_bytes(layout) + 10
    return (padded_bytes(picture, stride, layout), dict(row_order="top-down", row_stride=stride),
            None)


def uint32_words(picture, layout):
    words = np.ascontiguousarray(picture).view("<u4").reshape(HEIGHT, WIDTH)
    return words, dict(row_order="top-down"), words.ctypes.data


def big_endian_words(picture, layout):
    return (picture.view("<u4").reshape(HEIGHT, WIDTH).astype(">u4"), dict(row_order="top-down"),
            None)


PACKED_FORMS = [contiguous, reversed_view_with_its_stride, reversed_view_without_a_stride,
                crop_with_its_stride, crop_without_a_stride, fortran_order, bottom_up_rows,
                bytes_of_the_frame, padded_bytes_with_their_stride]
WORD_FORMS = [uint32_words, big_endian_words]
# NV12's colour plane has the luma stride, so a crop is rows of one stride; I420's colour planes
# have half of it, which a 2-D array cannot hold: its crop is copied.
PLANAR_FORMS = [contiguous, crop_without_a_stride, fortran_order, bytes_of_the_frame,
                padded_bytes_with_their_stride]
FRAME_CASES = (
    [(name, form) for name, layout in framewriter.PIXEL_LAYOUTS.items() if not layout.planar
     for form in PACKED_FORMS]
    + [(name, form) for name, layout in framewriter.PIXEL_LAYOUTS.items() if layout.pixel_bytes == 4
       for form in WORD_FORMS]
    + [(name, form) for name in ("yuv420p", "nv12") for form in PLANAR_FORMS]
    + [("nv12", crop_with_its_stride)])


@pytest.mark.parametrize("layout_name, form", FRAME_CASES,
                         ids=["%s-%s" % (name, form.__name__) for name, form in FRAME_CASES])
def test_library_reads_the_picture_through_layout_stride_and_order(fake, layout_name, form,
                                                                   tmp_path):
    layout = framewriter.PIXEL_LAYOUTS[layout_name]
    picture = picture_of(layout)
    frame, keywords, address = form(picture, layout)
    kept = (bytes(memoryview(frame).tobytes()) if isinstance(frame, bytes)
            else np.array(frame, copy=True))
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, pixel_layout=layout_name,
                              **keywords) as recorder:
        recorder.add(frame)
        assert fake.last_picture(picture.nbytes) == picture.tobytes()
        if address is not None:
            assert fake.library.FakeLastPixels() == address, "the frame was copied"
        else:
            assert fake.library.FakeLastPixels() != getattr(getattr(frame, "ctypes", None), "data",
                                                            None)
        recorder.add(frame)  # the binding's one buffer serves the next frame too
        assert fake.last_picture(picture.nbytes) == picture.tobytes()
    assert np.array_equal(np.asarray(frame), np.asarray(kept)), "the caller's frame was changed"


WRONG_FRAMES = [
    ("bgr0", lambda: np.zeros((HEIGHT, WIDTH, 3), np.uint8)),
    ("bgr24", lambda: np.zeros((HEIGHT, WIDTH, 4), np.uint8)),
    ("bgr24", lambda: np.zeros((HEIGHT, WIDTH), np.uint32)),
    ("yuv420p", lambda: np.zeros((HEIGHT, WIDTH), np.uint8)),
    ("nv12", lambda: bytes(WIDTH * HEIGHT)),
    ("rgb24", lambda: bytes(3 * WIDTH * HEIGHT + 1)),
]


@pytest.mark.parametrize("layout_name, make", WRONG_FRAMES,
                         ids=["%s-%d" % (case[0], index)
                              for index, case in enumerate(WRONG_FRAMES)])
def test_frames_of_another_layout_are_refused_before_the_library(fake, layout_name, make,
                                                                 tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30,
                              pixel_layout=layout_name) as recorder:
        with pytest.raises(framewriter.FrameSizeError, match=layout_name):
            recorder.add(make())
        recorder.add(picture_of(framewriter.PIXEL_LAYOUTS[layout_name]).tobytes())
    assert [call for call in fake.calls() if call.startswith("framewriter_add")] == [
        "framewriter_add(1,%d)" % NO_TIME]


TIMES = [
    ("none_follows_the_rate", None, NO_TIME),
    ("float_seconds", 0.5, 5_000_000),
    ("int_seconds", 2, 20_000_000),
    ("fraction_of_a_frame_at_29_97", Fraction(1001, 30000), 333_667),
    ("float_rounded_to_the_nearest_unit", 1.23456789, 12_345_679),
]


@pytest.mark.parametrize("case, seconds, units", TIMES, ids=[case[0] for case in TIMES])
def test_frame_times_in_seconds_reach_the_library_in_100ns_units(fake, case, seconds, units,
                                                                 tmp_path):
    with framewriter.Recorder(tmp_path / "out.mkv", WIDTH, HEIGHT, 30) as recorder:
        recorder.add(bytes(4 * WIDTH * HEIGHT), time=seconds)
    assert fake.library.FakeLastTime() == units


@pytest.mark.parametrize("seconds, error", [
    (float("nan"), ValueError), (float("inf"), ValueError), ("1", TypeError),
    (2.0**63, framewriter.FramewriterError),
], ids=["nan", "infinity", "text", "beyond_64_bits"])
def test_times_that_cannot_be_given_are_refused_before_the_library(fake, seconds, error, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mkv", WIDTH, HEIGHT, 30) as recorder:
        with pytest.raises(error):
            recorder.add(bytes(4 * WIDTH * HEIGHT), time=seconds)
        recorder.add(bytes(4 * WIDTH * HEIGHT))
    assert fake.calls()[1:] == ["framewriter_add(1,%d)" % NO_TIME, "framewriter_close(1)"]


def test_several_recorders_at_once_each_with_its_own_recording(fake, tmp_path):
    first = framewriter.Recorder(tmp_path / "first.mp4", WIDTH, HEIGHT, 30)
    second = framewriter.Recorder(tmp_path / "second.mkv", WIDTH, HEIGHT, 30, pixel_layout="rgb24")
    first.add(bytes(4 * WIDTH * HEIGHT))
    second.add(bytes(3 * WIDTH * HEIGHT))
    first.add(bytes(4 * WIDTH * HEIGHT))
    second.close()
    first.close()
    assert fake.calls() == [open_call(), open_call(pixel_layout=5),
                            "framewriter_add(1,%d)" % NO_TIME, "framewriter_add(2,%d)" % NO_TIME,
                            "framewriter_add(1,%d)" % NO_TIME,
                            "framewriter_close(2)", "framewriter_close(1)"]
    assert (first.frames, second.frames) == (2, 1)


def test_name_reaches_the_library_as_utf8(fake, tmp_path):
    framewriter.Recorder(tmp_path / "vidéo 映像.mp4", WIDTH, HEIGHT, 30).close()
    assert fake.library.FakeUtf8Name().decode() == str(tmp_path / "vidéo 映像.mp4")


REFUSED = [
    ("bit_rate_and_quality", 30, dict(bit_rate=1000, quality=50), ValueError),
    ("unknown_layout", 30, dict(pixel_layout="yuv444p"), ValueError),
    ("layout_by_number", 30, dict(pixel_layout=0), ValueError),
    ("reversed_planar_rows", 30, dict(pixel_layout="nv12", row_stride=-WIDTH), ValueError),
    ("row_order_unknown", 30, dict(row_order="sideways"), ValueError),
    ("rows_and_row_order_differ", 30, dict(rows="top-down", row_order="bottom-up"), TypeError),
    ("float_bit_rate", 30, dict(bit_rate=2e6), TypeError),
    ("rate_as_text", "30", {}, TypeError),
    ("rate_not_finite", float("nan"), {}, ValueError),
    ("bit_rate_beyond_32_bits", 30, dict(bit_rate=2**32), framewriter.FramewriterError),
    ("negative_quality", 30, dict(quality=-1), framewriter.FramewriterError),
    ("negative_rate", -30, {}, framewriter.FramewriterError),
    ("rate_numerator_beyond_32_bits", Fraction(2**33, 3), {}, framewriter.FramewriterError),
    ("speed_as_text", 30, dict(speed="fast"), TypeError),
    ("speed_as_a_float", 30, dict(speed=2.0), TypeError),
]


@pytest.mark.parametrize("case, fps, keywords, error", REFUSED, ids=[case[0] for case in REFUSED])
def test_settings_that_cannot_be_given_are_refused_before_the_library(fake, case, fps, keywords,
                                                                      error, tmp_path):
    with pytest.raises(error):
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, fps, **keywords)
    assert fake.calls() == []


LIBRARY_FAILURES = [
    # (failing step, code as unsigned bits, the fake's name, the fake's advice)
    ("InitMFSink", "framewriter_open", 0xC00D36C4, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
     "Fake: end the name in .mp4."),
    ("AddFrame", "framewriter_add", 0x8007001F, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)",
     "Fake: a device failed."),
    ("CloseStream", "framewriter_close", 0x80070057, "E_INVALIDARG",
     "Fake: an argument was refused."),
    # the fake does not name it
    ("AddFrame", "framewriter_add", 0x80070070, "HRESULT_FROM_WIN32(112)", None),
]


@pytest.mark.parametrize("call, function, bits, name, advice", LIBRARY_FAILURES,
                         ids=[case[1] + "-" + case[3] for case in LIBRARY_FAILURES])
def test_failures_carry_the_libraries_name_and_advice(fake, call, function, bits, name, advice,
                                                      tmp_path):
    signed = bits - 2**32
    fake.library.FakeSetResults(*(signed if step == call else 0
                                  for step in ("InitMFSink", "AddFrame", "CloseStream")))
    with pytest.raises(framewriter.FramewriterError) as raised:
        with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30) as recorder:
            recorder.add(bytes(4 * WIDTH * HEIGHT))
    error = raised.value
    assert (error.call, error.function, error.code, error.name, error.advice) == (
        call, function, signed, name, advice)
    # a library without framewriter_last_failure: no words, nothing fails
    assert error.words is None
    assert str(error).startswith("%s failed: 0x%08X %s" % (function, bits, name))
    if advice:
        assert str(error).endswith("(%s)" % advice)


def test_result_names_are_the_libraries(fake):
    assert [(entry.code, entry.name, entry.advice) for entry in framewriter.result_names()] == [
        (0x00000000, "S_OK", "Fake: success."),
        (0x80070057, "E_INVALIDARG", "Fake: an argument was refused."),
        (0xC00D36C4, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE", "Fake: end the name in .mp4."),
        (0x8007001F, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)", "Fake: a device failed.")]
    assert framewriter.describe_result(0x8007001F) == (
        "0x8007001F HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)")
    # the library does not know it: the copy is not asked
    assert framewriter.find_result(0xC00D36B4) is None


def test_closed_recorder_refuses_frames_and_closes_once(fake, tmp_path):
    recorder = framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30)
    recorder.add(bytes(4 * WIDTH * HEIGHT))
    recorder.close()
    recorder.close()
    with pytest.raises(framewriter.FramewriterError) as raised:
        recorder.add(bytes(4 * WIDTH * HEIGHT))
    assert raised.value.code == 0xC00D36B6 - 2**32  # MF_E_NOT_INITIALIZED
    assert fake.calls() == [open_call(), "framewriter_add(1,%d)" % NO_TIME, "framewriter_close(1)"]


FAMILIES = [
    # (code as unsigned bits, Python's exception it is also, its errno or None)
    (0x80070003, FileNotFoundError, errno.ENOENT),   # a folder of the path is missing
    (0x80070002, FileNotFoundError, errno.ENOENT),
    (0x80070005, PermissionError, errno.EACCES),
    (0x80070070, OSError, errno.ENOSPC),             # the disk is full
    (0x80070020, OSError, errno.EBUSY),              # another recording has the file open
    (0x80070004, OSError, errno.EMFILE),
    (0x800700CE, OSError, errno.ENAMETOOLONG),
    (0x80070781, OSError, errno.ELOOP),              # a loop of symbolic links
    (0x800700DF, OSError, errno.EFBIG),
    (0x80070057, ValueError, None),                  # E_INVALIDARG: a setting or frame refused
    (0xC00D36B4, ValueError, None),                  # MF_E_INVALIDMEDIATYPE
    (0xC00D36C4, ValueError, None),                  # MF_E_UNSUPPORTED_BYTESTREAM_TYPE
    (0xC00D36BD, TypeError, None),                   # MF_E_INVALIDTYPE
    (0x8007000E, MemoryError, None),
    (0x80004001, NotImplementedError, None),
]


@pytest.mark.parametrize("step, function", [("InitMFSink", "framewriter_open"),
                                            ("AddFrame", "framewriter_add"),
                                            ("CloseStream", "framewriter_close")],
                         ids=["open", "add", "close"])
@pytest.mark.parametrize("bits, builtin, number", FAMILIES,
                         ids=["0x%08X" % case[0] for case in FAMILIES])
def test_failures_are_pythons_own_exceptions_too(fake, step, function, bits, builtin, number,
                                                 tmp_path):
    signed = bits - 2**32
    fake.library.FakeSetResults(*(signed if each == step else 0
                                  for each in ("InitMFSink", "AddFrame", "CloseStream")))
    output = tmp_path / "out.mp4"
    with pytest.raises(builtin) as raised:
        with framewriter.Recorder(output, WIDTH, HEIGHT, 30) as recorder:
            recorder.add(bytes(4 * WIDTH * HEIGHT))
    error = raised.value
    assert isinstance(error, framewriter.FramewriterError)
    assert (error.code, error.call, error.function) == (signed, step, function)
    assert str(error).startswith("%s failed: 0x%08X" % (function, bits))
    if number is not None:
        assert error.errno == number and error.strerror == os.strerror(number)
        if step != "CloseStream":
            assert error.filename == os.fspath(output)
    if builtin is not OSError and not issubclass(builtin, OSError):
        assert not isinstance(error, OSError)


def test_a_code_of_no_family_is_a_framewriter_error_only(fake, tmp_path):
    fake.library.FakeSetResults(0xC00D4A44 - 2**32, 0, 0)  # MF_E_SINK_NO_SAMPLES_PROCESSED
    with pytest.raises(framewriter.FramewriterError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30)
    assert type(raised.value) is framewriter.FramewriterError


@pytest.mark.parametrize("frame, builtin", [
    (bytes(7), ValueError), (np.zeros((HEIGHT, WIDTH, 3), np.uint8), ValueError),
    ("not a frame", TypeError),
], ids=["short_bytes", "rgb_array", "text"])
def test_refused_frames_name_framewriter_add_and_the_layout_keyword(fake, frame, builtin, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30) as recorder:
        with pytest.raises(builtin) as raised:
            recorder.add(frame)
        recorder.add(bytes(4 * WIDTH * HEIGHT))
    error = raised.value
    assert (isinstance(error, framewriter.FramewriterError) and error.call == "AddFrame"
            and error.function is None)
    assert str(error).startswith("framewriter_add failed: 0x80070057 E_INVALIDARG")
    if isinstance(frame, np.ndarray):
        assert "pixel_layout" in str(error) and "framewriter.write" in str(error)


# Each value that is not one, and the words that list the ones there are.
REFUSED_STREAM_VALUES = [
    ("codec_h265", dict(codec="h265"),
     "codec is one of 'h264', 'hevc', 'av1', 'vp9', 'ffv1', not 'h265'"),
    ("codec_encoder_name", dict(codec="libx264"),
     "codec is one of 'h264', 'hevc', 'av1', 'vp9', 'ffv1'"),
    ("codec_capitals", dict(codec="HEVC"), "not 'HEVC'"),
    ("codec_by_number", dict(codec=1),
     "codec is one of 'h264', 'hevc', 'av1', 'vp9', 'ffv1', not 1"),
    ("chroma_422", dict(chroma="422"), "chroma is '420' or '444', not '422'"),
    ("chroma_as_pixel_format", dict(chroma="yuv444p"), "chroma is '420' or '444', not 'yuv444p'"),
    ("chroma_as_true", dict(chroma=True), "chroma is '420' or '444', not True"),
    ("lossless_as_text", dict(lossless="yes"), "lossless is True or False, not 'yes'"),
    ("lossless_2", dict(lossless=2), "lossless is True or False, not 2"),
    ("speed_10", dict(speed=10),
     "speed is 0 (the codec's default) or 1 (fastest) to 9 (smallest file), not 10"),
    ("speed_negative", dict(speed=-1), "not -1"),
]


@pytest.mark.parametrize("case, keywords, words", REFUSED_STREAM_VALUES,
                         ids=[c[0] for c in REFUSED_STREAM_VALUES])
def test_stream_values_that_do_not_exist_are_refused_with_the_ones_that_do(fake, case, keywords,
                                                                           words, tmp_path):
    with pytest.raises(ValueError, match=re.escape(words)):
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, **keywords)
    # framewriter.open refuses them at once, not at the first frame
    with pytest.raises(ValueError, match=re.escape(words)):
        framewriter.open(tmp_path / "out.mp4", fps=30, **keywords)
    assert fake.calls() == []


# Numbers that no setting can be: refused by the binding, with the argument and its range.
REFUSED_NUMBERS = [
    ("quality_nan", 30, dict(quality=float("nan")),
     ValueError, "quality is a whole number from 0 to 100, not nan"),
    ("quality_infinite", 30, dict(quality=float("inf")), ValueError, "not inf"),
    ("quality_fraction", 30, dict(quality=50.5), ValueError, "from 0 to 100, not 50.5"),
    ("bit_rate_nan", 30, dict(bit_rate=float("nan")),
     ValueError, "bit_rate is a whole number from 1000 to 4294967295, not nan"),
    ("key_frame_interval_nan", 30, dict(key_frame_interval=float("nan")),
     ValueError, "key_frame_interval is a whole number from 0 to 4294967295, not nan"),
    ("quality_text", 30, dict(quality="70"), TypeError, "quality is a whole number, not '70'"),
    ("rate_below_one_in_six_hours", 1e-12, {}, ValueError,
     "a frame rate is from 1/21600 (a frame in six hours) to 1000 frames "
     "per second, not 1e-12"),
    ("rate_negative", -0.5, {}, ValueError, "to 1000 frames per second, not -0.5"),
    ("rate_of_no_32_bit_terms", Fraction(1, 10**12), {}, ValueError,
     "to 1000 frames per second, not 1/1000000000000"),
    ("rate_far_too_fast", 1e20, {}, ValueError,
     "to 1000 frames per second, not 1e+20"),
]


@pytest.mark.parametrize("case, fps, keywords, builtin, words", REFUSED_NUMBERS,
                         ids=[c[0] for c in REFUSED_NUMBERS])
def test_numbers_no_setting_can_be_are_refused_with_the_argument_and_its_range(
        fake, case, fps, keywords, builtin, words, tmp_path):
    with pytest.raises(builtin, match=re.escape(words)) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, fps, **keywords)
    if case.startswith("rate"):  # no stream has it: MF_E_INVALIDMEDIATYPE, as the library says
        assert raised.value.code == 0xC00D36B4 - 2**32
    # framewriter.open refuses them at once, not at the first frame
    with pytest.raises(builtin, match=re.escape(words)):
        framewriter.open(tmp_path / "out.mp4", fps=fps, **keywords)
    assert fake.calls() == []


@pytest.mark.parametrize("layout", ["yuv420p", "nv12"])
def test_444_chroma_of_planar_frames_is_refused_before_the_library(fake, layout, tmp_path):
    with pytest.raises(framewriter.FramewriterValueError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, pixel_layout=layout,
                             chroma="444")
    assert raised.value.name == "E_INVALIDARG"
    assert ("chroma='444' is for the RGB layouts: %s frames carry 4:2:0 colour already" % layout
            in str(raised.value))
    assert fake.calls() == []


@pytest.mark.parametrize("name", ["out.webm", "OUT.WebM"])
def test_h264_asked_for_in_a_webm_file_is_refused_not_recorded_as_vp9(fake, name, tmp_path):
    # The record's H.264 is also the default, which a .webm file records as VP9.
    with pytest.raises(framewriter.FramewriterValueError) as raised:
        framewriter.Recorder(tmp_path / name, WIDTH, HEIGHT, 30, codec="h264")
    # MF_E_INVALIDMEDIATYPE, which the fake does not name
    assert raised.value.code == 0xC00D36B4 - 2**32
    assert "a .webm file holds VP9 or AV1, not H.264" in str(raised.value)
    assert fake.calls() == []
    framewriter.Recorder(tmp_path / name, WIDTH, HEIGHT, 30).close()  # the library's default
    framewriter.Recorder(tmp_path / "h264.webm.mp4", WIDTH, HEIGHT, 30, codec="h264").close()
    assert fake.calls() == [open_call(), "framewriter_close(1)", open_call(),
                            "framewriter_close(2)"]


def test_a_library_that_knows_the_stream_fields_gives_its_own_refusal(fake, tmp_path):
    # E_INVALIDARG from a library whose record has the fields is its own (a value it refuses),
    # not a record that ends before them: the binding asks once, and passes the code on.
    fake.library.FakeSetResults(0x80070057 - 2**32, 0, 0)
    with pytest.raises(framewriter.FramewriterValueError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, codec="hevc", speed=3)
    assert (raised.value.name, raised.value.function) == ("E_INVALIDARG", "framewriter_open")
    assert fake.calls() == [open_call(codec=1, speed=3),
                            open_call(codec=1, speed=3, width=0, height=0)]
