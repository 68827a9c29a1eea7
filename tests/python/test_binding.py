"""The binding against a recording fake of the library: what reaches the library for each
kind of frame and row order, the UTF-16 name, size checks, and how failures are raised."""

import array
import ctypes
import os
import pathlib
import subprocess
import threading

import numpy as np
import pytest

import framewriter
from framewriter import recorder as recorder_module

WIDTH, HEIGHT, FPS = 6, 4, 30
FRAME_BYTES = 4 * WIDTH * HEIGHT

E_INVALIDARG = -0x7FF8FFA9  # 0x80070057
MF_E_INVALIDREQUEST = 0xC00D36B2 - 2**32
MF_E_NOT_INITIALIZED = 0xC00D36B6 - 2**32


class Fake:
    """The recording fake that FRAMEWRITER_LIBRARY names, as loaded into this process."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.FakeCallLog.restype = ctypes.c_char_p
        self.library.FakeFileName.restype = ctypes.c_size_t
        self.library.FakeFileName.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
        self.library.FakeLastFrame.restype = ctypes.c_size_t
        self.library.FakeLastFrame.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
        self.library.FakeFramesAdded.restype = ctypes.c_int64
        self.library.FakeSetResults.argtypes = (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)

    def reset(self):
        self.library.FakeReset()

    def fail_with(self, init=0, add=0, close=0):
        self.library.FakeSetResults(init, add, close)

    def calls(self):
        return (self.library.FakeCallLog().decode().rstrip(";").split(";")
                if self.library.FakeCallLog() else [])

    def file_name_units(self):
        units = (ctypes.c_uint16 * 4096)()
        count = self.library.FakeFileName(units, 4096)
        return list(units[:count])

    def last_frame(self):
        frame = ctypes.create_string_buffer(FRAME_BYTES)
        size = self.library.FakeLastFrame(frame, FRAME_BYTES)
        assert size == FRAME_BYTES
        return frame.raw

    def frames_added(self):
        return self.library.FakeFramesAdded()


@pytest.fixture(scope="module")
def fake_handle():
    path = os.environ["FRAMEWRITER_LIBRARY"]
    handle = Fake(path)
    assert framewriter.load_library() is not None
    assert os.path.samefile(framewriter.library_path(), path)
    return handle


@pytest.fixture
def fake(fake_handle):
    fake_handle.reset()
    yield fake_handle
    leftover = recorder_module._open_recorder_now()
    recorder_module._open_recorder = None
    assert leftover is None, "a test left a Recorder open"


def picture_top_down():
    """A top-down picture in which every byte differs from its neighbours and every row from
    every other, so any reordering of rows, pixels or bytes shows."""
    return (np.arange(FRAME_BYTES, dtype=np.uint32) * 7 % 251).astype(np.uint8).reshape(
        HEIGHT, WIDTH, 4)


def bottom_up_bytes(picture):
    return np.ascontiguousarray(picture[::-1]).tobytes()


# Each form turns an (height, width, 4) uint8 image into what a host would pass.
FRAME_FORMS = {
    "bytes": lambda image: image.tobytes(),
    "bytearray": lambda image: bytearray(image.tobytes()),
    "memoryview": lambda image: memoryview(bytearray(image.tobytes())),
    "readonly_memoryview": lambda image: memoryview(image.tobytes()),
    "array_of_uint32": lambda image: array.array("I", image.tobytes()),
    "ctypes_array": lambda image: (ctypes.c_uint8 * FRAME_BYTES).from_buffer_copy(image.tobytes()),
    "numpy_uint8_hw4": lambda image: np.ascontiguousarray(image),
    "numpy_uint32_hw": lambda image: np.ascontiguousarray(image).view("<u4").reshape(HEIGHT, WIDTH),
    "numpy_big_endian_uint32_hw": lambda image: np.ascontiguousarray(image).view("<u4").reshape(
        HEIGHT, WIDTH).astype(">u4"),
    "numpy_strided_view": lambda image: np.repeat(image, 2, axis=1)[:, ::2, :],
    "numpy_fortran_order": lambda image: np.asfortranarray(image),
}


@pytest.mark.parametrize("rows", ["bottom-up", "top-down"])
@pytest.mark.parametrize("form", sorted(FRAME_FORMS))
def test_frame_reaches_the_library_bottom_up(fake, form, rows, tmp_path):
    picture = picture_top_down()
    given = picture if rows == "top-down" else np.ascontiguousarray(picture[::-1])
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS, rows=rows) as recorder:
        recorder.add(FRAME_FORMS[form](given))
        assert recorder.frames == 1
    assert fake.last_frame() == bottom_up_bytes(picture)
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, FPS), "AddFrame",
                            "CloseStream"]


def test_frames_are_not_changed_by_a_flip(fake, tmp_path):
    picture = picture_top_down()
    kept = picture.copy()
    as_bytes = bytearray(picture.tobytes())
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS,
                              rows="top-down") as recorder:
        recorder.add(picture)
        recorder.add(as_bytes)
    assert np.array_equal(picture, kept)
    assert as_bytes == kept.tobytes()


WRONG_FRAMES = {
    "one_byte_short": lambda: bytes(FRAME_BYTES - 1),
    "one_byte_long": lambda: bytes(FRAME_BYTES + 1),
    "empty": lambda: b"",
    "width_and_height_swapped": lambda: np.zeros((WIDTH, HEIGHT, 4), np.uint8),
    "three_channels": lambda: np.zeros((HEIGHT, WIDTH, 3), np.uint8),
    "flat_uint8_of_the_right_size": lambda: np.zeros(FRAME_BYTES, np.uint8),
    "uint16_pixels": lambda: np.zeros((HEIGHT, WIDTH, 4), np.uint16),
    "float_pixels": lambda: np.zeros((HEIGHT, WIDTH), np.float32),
    "signed_int32_pixels": lambda: np.zeros((HEIGHT, WIDTH), np.int32),
    "uint32_with_channels": lambda: np.zeros((HEIGHT, WIDTH, 4), np.uint32),
}


@pytest.mark.parametrize("name", sorted(WRONG_FRAMES))
def test_wrong_frames_are_refused_before_the_library(fake, name, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS) as recorder:
        with pytest.raises(framewriter.FrameSizeError) as raised:
            recorder.add(WRONG_FRAMES[name]())
        assert recorder.frames == 0
        recorder.add(bytes(FRAME_BYTES))  # still open and usable
    error = raised.value
    assert isinstance(error, framewriter.FramewriterError) and isinstance(error, ValueError)
    assert (error.code, error.name, error.call) == (E_INVALIDARG, "E_INVALIDARG", "AddFrame")
    assert "%dx%d" % (WIDTH, HEIGHT) in str(error)
    assert str(error).startswith("AddFrame failed: ")  # the three functions' name: they record it
    assert fake.calls().count("AddFrame") == 1, "the refused frame reached the library"


def test_objects_that_are_not_frames_raise_type_error(fake, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS) as recorder:
        for not_a_frame in ([0] * (WIDTH * HEIGHT), None, "x" * FRAME_BYTES):
            with pytest.raises(TypeError):
                recorder.add(not_a_frame)
    assert "AddFrame" not in fake.calls()


LIBRARY_FAILURES = [
    # (failing call, code as unsigned bits, its name)
    ("InitMFSink", 0xC00D36C4, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE"),
    ("InitMFSink", 0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"),
    ("InitMFSink", 0xC00D36B4, "MF_E_INVALIDMEDIATYPE"),
    ("AddFrame", 0x80070070, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)"),
    ("AddFrame", 0x8007001F, "HRESULT_FROM_WIN32(31)"),
    ("CloseStream", 0xC00D4A44, "MF_E_SINK_NO_SAMPLES_PROCESSED"),
    ("CloseStream", 0x80004005, "E_FAIL"),
]


@pytest.mark.parametrize("call, bits, name", LIBRARY_FAILURES)
def test_library_failures_raise_with_code_and_name(fake, call, bits, name, tmp_path):
    signed = bits - 2**32
    fake.fail_with(**{{"InitMFSink": "init", "AddFrame": "add",
                       "CloseStream": "close"}[call]: signed})
    with pytest.raises(framewriter.FramewriterError) as raised:
        with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS) as recorder:
            recorder.add(bytes(FRAME_BYTES))
    error = raised.value
    assert (error.call, error.code, error.name, error.hex) == (call, signed, name, "0x%08X" % bits)
    assert str(error).startswith("%s failed: 0x%08X %s" % (call, bits, name))
    # Whatever failed, the recording was closed once, and a new one may start.
    assert fake.calls().count("CloseStream") == 1
    fake.reset()
    framewriter.Recorder(tmp_path / "next.mp4", WIDTH, HEIGHT, FPS).close()
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, FPS), "CloseStream"]


def test_failed_frame_does_not_count_and_recording_goes_on(fake, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS) as recorder:
        recorder.add(bytes(FRAME_BYTES))
        fake.fail_with(add=0x80070070 - 2**32)
        with pytest.raises(framewriter.FramewriterError):
            recorder.add(bytes(FRAME_BYTES))
        fake.fail_with()
        recorder.add(bytes(FRAME_BYTES))
        assert recorder.frames == 2
    assert fake.frames_added() == 2


def test_exception_in_the_block_closes_and_passes_through(fake, tmp_path):
    fake.fail_with(close=0xC00D4A44 - 2**32)  # closing fails too: the block's error wins
    with pytest.raises(KeyError):
        with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS):
            raise KeyError("host failure")
    assert fake.calls()[-1] == "CloseStream"


FILE_NAMES = [
    ("ascii", "out.mp4", "out.mp4"),
    ("latin", "vidéo.mkv", "vidéo.mkv"),
    ("cjk", "映像.mp4", "映像.mp4"),
    ("beyond_bmp", "🎥.mov", "🎥.mov"),
    ("bytes_utf8", "café.mp4".encode(), "café.mp4"),
    ("path_object", pathlib.PurePosixPath("a/b.mp4"), "a/b.mp4"),
]


@pytest.mark.parametrize("label, given, expected", FILE_NAMES, ids=[case[0] for case in FILE_NAMES])
def test_file_name_reaches_the_library_as_utf16(fake, label, given, expected):
    framewriter.Recorder(given, WIDTH, HEIGHT, FPS).close()
    expected_units = list(np.frombuffer(expected.encode("utf-16-le"), "<u2"))
    assert fake.file_name_units() == expected_units


class NameOnly(os.PathLike):
    """An os.PathLike of the host's own, giving str or bytes."""

    def __init__(self, name):
        self.name = name

    def __fspath__(self):
        return self.name


PATH_LIKE_NAMES = [
    ("path_like_of_str", NameOnly("vidéo.mkv"), "vidéo.mkv"),
    ("path_like_of_bytes", NameOnly("vidéo.mkv".encode()), "vidéo.mkv"),
]


@pytest.mark.parametrize("label, given, expected", PATH_LIKE_NAMES,
                         ids=[case[0] for case in PATH_LIKE_NAMES])
def test_path_like_names_reach_the_library_as_their_fspath(fake, label, given, expected):
    framewriter.Recorder(given, WIDTH, HEIGHT, FPS).close()
    assert fake.file_name_units() == list(np.frombuffer(expected.encode("utf-16-le"), "<u2"))


NAMES_WITH_A_NUL = [
    ("str", "want.mkv\0.mp4"),
    ("bytes", b"want.mkv\0.mp4"),
    ("path", pathlib.PurePosixPath("want.mkv\0.mp4")),
    ("path_like_of_bytes", NameOnly(b"want.mkv\0.mp4")),
    ("nul_at_the_end", "want.mp4\0"),
]


@pytest.mark.parametrize("label, given", NAMES_WITH_A_NUL,
                         ids=[case[0] for case in NAMES_WITH_A_NUL])
def test_names_with_a_nul_raise_value_error_as_open_does(fake, label, given, tmp_path):
    with pytest.raises(ValueError) as opened:
        open(given, "rb")
    with pytest.raises(ValueError) as raised:
        framewriter.Recorder(given, WIDTH, HEIGHT, FPS)
    assert type(raised.value) is ValueError and str(opened.value).startswith("embedded null")
    assert str(raised.value).startswith("embedded null")
    assert fake.calls() == [], "the name reached the library"
    with pytest.raises(ValueError):
        framewriter.utf16_file_name(given)


@pytest.mark.parametrize("given", [None, 3.5, ["out.mp4"]], ids=["none", "float", "list"])
def test_what_is_not_a_path_raises_type_error_as_open_does(fake, given):
    with pytest.raises(TypeError):
        open(given, "rb")
    with pytest.raises(TypeError):
        framewriter.Recorder(given, WIDTH, HEIGHT, FPS)
    assert fake.calls() == []


def test_file_name_buffer_is_nul_terminated_utf16_le():
    buffer = framewriter.utf16_file_name("🎥a")
    assert buffer.raw == b"\x3c\xd8\xa5\xdfa\x00\x00\x00"


def test_undecodable_bytes_name_reaches_the_library_as_a_lone_surrogate(fake):
    # Such a name is not valid UTF-16; the library, not the binding, refuses it.
    framewriter.Recorder(b"\xff.mp4", WIDTH, HEIGHT, FPS).close()
    assert fake.file_name_units() == [0xDCFF, ord("."), ord("m"), ord("p"), ord("4")]


def test_one_recorder_at_a_time(fake, tmp_path):
    first = framewriter.Recorder(tmp_path / "first.mp4", WIDTH, HEIGHT, FPS)
    with pytest.raises(framewriter.FramewriterError) as raised:
        framewriter.Recorder(tmp_path / "second.mp4", WIDTH, HEIGHT, FPS)
    assert raised.value.code == MF_E_INVALIDREQUEST
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, FPS)], (
        "the first recording was disturbed")
    first.close()
    framewriter.Recorder(tmp_path / "second.mp4", WIDTH, HEIGHT, FPS).close()


def test_closed_recorder_refuses_frames_and_closes_once(fake, tmp_path):
    recorder = framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS)
    recorder.close()
    recorder.close()
    assert recorder.closed
    with pytest.raises(framewriter.FramewriterError) as raised:
        recorder.add(bytes(FRAME_BYTES))
    assert (raised.value.code, raised.value.name) == (MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED")
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, FPS), "CloseStream"]


def test_forgotten_recorder_is_closed_when_dropped(fake, tmp_path):
    recorder = framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, FPS)
    recorder.add(bytes(FRAME_BYTES))
    del recorder
    assert fake.calls()[-1] == "CloseStream"
    assert recorder_module._open_recorder_now() is None


def test_a_recorder_closes_on_any_thread_also_when_dropped(fake, tmp_path):
    """A Recorder made on one thread completes its file when closed, or dropped, on another."""
    opened = {}

    def open_on_a_worker(name):
        opened[name] = framewriter.Recorder(tmp_path / name, WIDTH, HEIGHT, FPS)
        opened[name].add(bytes(FRAME_BYTES))

    def on_a_worker(task, *arguments):
        worker = threading.Thread(target=task, args=arguments)
        worker.start()
        worker.join()

    on_a_worker(open_on_a_worker, "closed.mp4")
    recorder = opened.pop("closed.mp4")
    recorder.close()  # here, not on the worker that opened it
    assert recorder.closed and fake.calls()[-1] == "CloseStream"
    recorder.close()
    assert fake.calls().count("CloseStream") == 1

    on_a_worker(open_on_a_worker, "dropped.mp4")
    on_a_worker(opened.clear)  # the last reference goes on yet another thread
    assert fake.calls().count("CloseStream") == 2
    assert recorder_module._open_recorder_now() is None


@pytest.mark.parametrize("arguments, error", [
    ((WIDTH, HEIGHT, FPS, "upside-down"), ValueError),
    ((float(WIDTH), HEIGHT, FPS, "bottom-up"), TypeError),
    ((WIDTH, "4", FPS, "bottom-up"), TypeError),
    ((2**31, HEIGHT, FPS, "bottom-up"), framewriter.FramewriterError),
    ((WIDTH, HEIGHT, -2**31 - 1, "bottom-up"), framewriter.FramewriterError),
])
def test_bad_recorder_arguments_never_reach_the_library(fake, arguments, error, tmp_path):
    width, height, fps, rows = arguments
    with pytest.raises(error):
        framewriter.Recorder(tmp_path / "out.mp4", width, height, fps, rows=rows)
    assert fake.calls() == []


def test_result_table_matches_the_recorders(recorder_program):
    listed = subprocess.run([recorder_program, "--result-codes"], capture_output=True, text=True,
                            check=True)
    recorder_table = []
    for line in listed.stdout.splitlines():
        code, name, advice = line.split(None, 2)
        recorder_table.append((int(code, 16), name, advice))
    assert recorder_table == [tuple(entry) for entry in framewriter.RESULT_NAMES]


@pytest.mark.parametrize("code, description", [
    (0xC00D36C4 - 2**32, "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE"),
    (0xC00D36C4, "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE"),
    (0, "0x00000000 S_OK"),
    (0x8007001F - 2**32, "0x8007001F HRESULT_FROM_WIN32(31)"),
    (0x12345678, "0x12345678"),
])
def test_result_descriptions(code, description):
    assert framewriter.describe_result(code) == description


# This fake is a library from before the recordings with settings: the Recorder records through
# the three functions, and refuses what they cannot record instead of recording something else.
@pytest.mark.parametrize("fps, keywords", [
    (29.97, {}), (30, dict(bit_rate=2_000_000)), (30, dict(quality=60)),
    (30, dict(key_frame_interval=30)), (30, dict(pixel_layout="rgb24")), (30, dict(row_stride=64)),
    (30, dict(codec="hevc")), (30, dict(chroma="444")), (30, dict(lossless=True)),
    (30, dict(speed=9)),
], ids=["ntsc_rate", "bit_rate", "quality", "key_frame_interval", "pixel_layout", "row_stride",
        "codec", "chroma", "lossless", "speed"])
def test_an_older_library_refuses_settings_it_cannot_record(fake, fps, keywords, tmp_path):
    with pytest.raises(framewriter.FramewriterError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, fps, **keywords)
    assert (raised.value.name, raised.value.call) == ("E_NOTIMPL", "InitMFSink")
    assert "framewriter_open" in raised.value.advice
    assert fake.calls() == []


def test_an_older_library_records_the_stream_defaults_given_by_name(fake, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, codec="h264", chroma="420",
                              lossless=False, speed=0) as recorder:
        recorder.add(bytes(FRAME_BYTES))
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, 30), "AddFrame", "CloseStream"]


def test_an_older_library_refuses_frame_times(fake, tmp_path):
    with framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30.0,
                              row_order="top-down") as recorder:
        with pytest.raises(framewriter.FramewriterError) as raised:
            recorder.add(bytes(FRAME_BYTES), time=0.5)
        recorder.add(bytes(FRAME_BYTES))
    assert raised.value.name == "E_NOTIMPL"
    assert fake.calls() == ["InitMFSink(%d,%d,%d)" % (WIDTH, HEIGHT, 30), "AddFrame", "CloseStream"]


def test_an_older_library_names_codes_from_the_bindings_copy(fake):
    assert framewriter.result_names() == framewriter.RESULT_NAMES
    assert framewriter.find_result(0xC00D36C4).advice.startswith("No container for this file name")
