"""Recordings with settings through the binding and the real library, read back with FFmpeg:
the rate, bit rate and key frames the file says, each pixel layout the right way up and in its
colours, frame times, strided NumPy views, several recorders at once, the library's names."""

import ctypes
import errno
import gc
import json
import os
import subprocess
import threading
from fractions import Fraction

import numpy as np
import pytest

import framewriter
from pytest_support import ffprobe_stream

WIDTH, HEIGHT = 64, 48
# Top-left red, top-right green, bottom-left blue, bottom-right white: any flip or swap shows.
QUADRANTS = ((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255))


def probe(path, entries, *extra):
    shown = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", *extra,
                            "-show_entries", entries, "-of", "json", str(path)],
                           capture_output=True, text=True, check=True).stdout
    return json.loads(shown)


def packets(path):
    return probe(path, "packet=pts_time,size,flags")["packets"]


def top_level_boxes(path):
    """The types of an MP4 file's top-level boxes, in order."""
    data = path.read_bytes()
    types, at = [], 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        elif size == 0:
            size = len(data) - at
        types.append(data[at + 4:at + 8].decode("latin-1"))
        if size < 8:
            break
        at += size
    return types


def rgb_picture():
    """Top-down R, G, B picture of the four quadrants."""
    picture = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    for index, colour in enumerate(QUADRANTS):
        rows = slice(0, HEIGHT // 2) if index < 2 else slice(HEIGHT // 2, HEIGHT)
        columns = slice(0, WIDTH // 2) if index % 2 == 0 else slice(WIDTH // 2, WIDTH)
        picture[rows, columns] = colour
    return picture


def yuv_planes(rgb):
    """BT.601 limited range Y, U, V of a top-down R, G, B picture, the colour at half size."""
    r, g, b = (rgb[..., channel].astype(float) for channel in range(3))
    y = 16 + 0.257 * r + 0.504 * g + 0.098 * b
    u = 128 - 0.148 * r - 0.291 * g + 0.439 * b
    v = 128 + 0.439 * r - 0.368 * g - 0.071 * b

    def half(plane):
        return plane.reshape(HEIGHT // 2, 2, WIDTH // 2, 2).mean(axis=(1, 3))

    return [np.clip(np.round(plane), 0, 255).astype(np.uint8) for plane in (y, half(u), half(v))]


def frame_in(layout, rgb):
    """The top-down picture as a NumPy frame of `layout`."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    filler = np.full_like(r, 255)
    packed = {"bgr0": (b, g, r, filler), "rgb0": (r, g, b, filler), "bgra": (b, g, r, filler),
              "rgba": (r, g, b, filler), "bgr24": (b, g, r), "rgb24": (r, g, b)}
    if layout in packed:
        return np.ascontiguousarray(np.stack(packed[layout], axis=-1))
    y, u, v = yuv_planes(rgb)
    if layout == "yuv420p":
        colour = np.concatenate([u.reshape(-1), v.reshape(-1)]).reshape(HEIGHT // 2, WIDTH)
    else:
        colour = np.stack([u, v], axis=-1).reshape(HEIGHT // 2, WIDTH)
    return np.concatenate([y, colour])


def decoded_rgb(path, frame=0):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path),
                          "-vf", "select=eq(n\\,%d)" % frame,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(HEIGHT, WIDTH, 3).astype(int)


def assert_quadrants(path):
    decoded = decoded_rgb(path)
    for index, colour in enumerate(QUADRANTS):
        y = HEIGHT // 4 if index < 2 else 3 * HEIGHT // 4
        x = WIDTH // 4 if index % 2 == 0 else 3 * WIDTH // 4
        assert np.all(np.abs(decoded[y, x] - colour) <= 24), "quadrant %d is %s, not %s" % (
            index, decoded[y, x], colour)


@pytest.mark.parametrize("layout", sorted(framewriter.PIXEL_LAYOUTS))
@pytest.mark.parametrize("row_order", ["top-down", "bottom-up"])
def test_each_layout_comes_back_right_way_up_in_its_colours(tmp_path, layout, row_order):
    frame = frame_in(layout, rgb_picture())
    if row_order == "bottom-up":
        if framewriter.PIXEL_LAYOUTS[layout].planar:  # each plane's first row is its bottom row
            split = [HEIGHT, HEIGHT + HEIGHT // 4] if layout == "yuv420p" else [HEIGHT]
            flat = [frame[:HEIGHT][::-1]]
            if layout == "yuv420p":
                flat += [plane.reshape(HEIGHT // 2, WIDTH // 2)[::-1].reshape(-1, WIDTH)
                         for plane in np.split(frame[HEIGHT:].reshape(-1), 2)]
            else:
                flat += [frame[HEIGHT:][::-1]]
            frame = np.concatenate(flat)
            assert split  # the planes were turned one by one
        else:
            frame = np.ascontiguousarray(frame[::-1])
    output = tmp_path / "layout.mp4"
    with framewriter.Recorder(output, WIDTH, HEIGHT, 30, pixel_layout=layout,
                              row_order=row_order) as recorder:
        for _ in range(3):
            recorder.add(frame)
    assert int(ffprobe_stream(output)["nb_read_frames"]) == 3
    assert_quadrants(output)


@pytest.mark.parametrize("view", ["reversed_rows_with_their_stride", "reversed_rows_copied_once",
                                  "crop_of_a_larger_array_with_its_stride", "crop_copied_once"])
def test_strided_views_come_back_right(tmp_path, view):
    picture = frame_in("rgb24", rgb_picture())
    keywords = dict(pixel_layout="rgb24", row_order="top-down")
    if view.startswith("reversed"):
        frame = np.ascontiguousarray(picture[::-1])[::-1]  # a bottom-up buffer seen top-down
    else:
        big = np.zeros((HEIGHT + 20, WIDTH + 30, 3), np.uint8)
        big[7:7 + HEIGHT, 11:11 + WIDTH] = picture
        frame = big[7:7 + HEIGHT, 11:11 + WIDTH]
    if view.endswith("their_stride") or view.endswith("its_stride"):
        keywords["row_stride"] = frame.strides[0]
    output = tmp_path / "view.mp4"
    with framewriter.Recorder(output, WIDTH, HEIGHT, 30, **keywords) as recorder:
        recorder.add(frame)
    assert_quadrants(output)


@pytest.mark.parametrize("fps", [Fraction(30000, 1001), 29.97], ids=["fraction", "float"])
def test_rate_30000_1001_is_in_the_file(tmp_path, fps):
    output = tmp_path / "ntsc.mp4"
    with framewriter.Recorder(output, WIDTH, HEIGHT, fps) as recorder:
        for _ in range(30):
            recorder.add(bytes(4 * WIDTH * HEIGHT))
    stream = probe(output, "stream=r_frame_rate,avg_frame_rate")["streams"][0]
    assert (stream["r_frame_rate"], stream["avg_frame_rate"]) == ("30000/1001", "30000/1001")


def noise_frames(count, width, height):
    generator = np.random.default_rng(15)
    return [generator.integers(0, 256, (height, width, 4), np.uint8) for _ in range(count)]


@pytest.mark.parametrize("bit_rate", [400_000, 1_500_000])
def test_bit_rate_on_noise_is_within_ten_per_cent(tmp_path, bit_rate):
    # The rate buffer of two seconds starts full: the first seconds may spend more. Measured
    # once it has settled, from 2 s to the end.
    width, height, fps, seconds, settled_from = 320, 240, 30, 7, 2
    output = tmp_path / "noise.mkv"
    with framewriter.Recorder(output, width, height, fps, bit_rate=bit_rate) as recorder:
        for frame in noise_frames(fps * seconds, width, height):
            recorder.add(frame)
    settled = [packet for packet in packets(output) if float(packet["pts_time"]) >= settled_from]
    measured = sum(int(packet["size"]) for packet in settled) * 8 / (seconds - settled_from)
    assert measured == pytest.approx(bit_rate, rel=0.10)


def test_quality_follows_the_content(tmp_path):
    sizes = {}
    for quality in (20, 80):
        output = tmp_path / ("quality%d.mkv" % quality)
        with framewriter.Recorder(output, 160, 120, 30, quality=quality) as recorder:
            for frame in noise_frames(15, 160, 120):
                recorder.add(frame)
        sizes[quality] = sum(int(packet["size"]) for packet in packets(output))
    assert sizes[80] > 2 * sizes[20], sizes


def test_key_frames_every_interval(tmp_path):
    output = tmp_path / "keys.mp4"
    with framewriter.Recorder(output, WIDTH, HEIGHT, 30, key_frame_interval=12) as recorder:
        for index in range(60):
            recorder.add(np.full((HEIGHT, WIDTH, 4), index * 4, np.uint8))
    listed = sorted(packets(output), key=lambda packet: float(packet["pts_time"]))
    assert [index for index, packet in enumerate(listed) if "K" in packet["flags"]] == [
        0, 12, 24, 36, 48]


@pytest.mark.parametrize("name, times", [
    ("times.mkv", [0, 0.5, Fraction(3, 4), 2, 2.04]),
    ("times.mp4", [0, 0.1, 0.25, 1.5, 1.6]),
])
def test_frame_times_given_appear_in_the_file(tmp_path, name, times):
    output = tmp_path / name
    with framewriter.Recorder(output, WIDTH, HEIGHT, 25) as recorder:
        for index, time in enumerate(times):
            recorder.add(np.full((HEIGHT, WIDTH, 4), 40 * index, np.uint8), time=time)
    shown = sorted(float(packet["pts_time"]) for packet in packets(output))
    start = shown[0]
    assert [round(value - start, 3) for value in shown] == [round(float(time), 3) for time in times]


def test_a_time_not_after_the_one_before_is_refused_and_the_recording_goes_on(tmp_path):
    output = tmp_path / "late.mkv"
    with framewriter.Recorder(output, WIDTH, HEIGHT, 25) as recorder:
        recorder.add(bytes(4 * WIDTH * HEIGHT), time=1.0)
        with pytest.raises(framewriter.FramewriterError) as raised:
            recorder.add(bytes(4 * WIDTH * HEIGHT), time=0.5)
        recorder.add(bytes(4 * WIDTH * HEIGHT), time=1.5)
    assert (raised.value.name, raised.value.function) == ("E_INVALIDARG", "framewriter_add")
    assert int(ffprobe_stream(output)["nb_read_frames"]) == 2


def test_two_recorders_at_once_are_both_whole(tmp_path):
    first = framewriter.Recorder(tmp_path / "first.mp4", WIDTH, HEIGHT, 30, pixel_layout="rgb24",
                                 row_order="top-down")
    second = framewriter.Recorder(tmp_path / "second.mkv", 2 * WIDTH, 2 * HEIGHT, 25, quality=60)
    for index in range(20):
        first.add(frame_in("rgb24", rgb_picture()))
        if index % 2 == 0:
            second.add(np.full((2 * HEIGHT, 2 * WIDTH, 4), index * 10, np.uint8))
    first.close()
    second.close()
    assert int(ffprobe_stream(tmp_path / "first.mp4")["nb_read_frames"]) == 20
    assert (int(ffprobe_stream(tmp_path / "second.mkv")["width"]),
            int(ffprobe_stream(tmp_path / "second.mkv")["nb_read_frames"])) == (2 * WIDTH, 10)
    assert_quadrants(tmp_path / "first.mp4")


def test_recorders_on_four_threads_at_once(tmp_path):
    failures = []

    def record(index):
        try:
            with framewriter.Recorder(tmp_path / ("%d.mp4" % index), WIDTH, HEIGHT, 30) as recorder:
                for frame in range(30 + index):
                    recorder.add(np.full((HEIGHT, WIDTH, 4), frame * 8, np.uint8))
        except Exception as failure:  # reported below
            failures.append(failure)

    threads = [threading.Thread(target=record, args=(index,)) for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert [int(ffprobe_stream(tmp_path / ("%d.mp4" % index))["nb_read_frames"])
            for index in range(4)] == [30, 31, 32, 33]


def _threads_and_descriptors():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("container", ["mkv", "mp4"])
@pytest.mark.parametrize("ending", ["close", "dropped", "cycle"])
def test_a_recorder_opened_on_a_worker_thread_is_completed_elsewhere(tmp_path, ending, container):
    """Opened and fed on a worker thread, then closed on this one, or dropped here, or left in a
    reference cycle that the collector frees on yet another thread: the file is whole, and the
    library's threads and descriptors are gone."""
    path = tmp_path / ("clip." + container)
    before = _threads_and_descriptors()
    made = []
    recorded, ended = threading.Event(), threading.Event()

    def record():
        recorder = framewriter.Recorder(path, WIDTH, HEIGHT, 30)
        for frame in range(90):
            recorder.add(np.full((HEIGHT, WIDTH, 4), frame * 2, np.uint8))
        if ending == "cycle":
            recorder.itself = recorder  # only the cycle collector frees it
        made.append(recorder)
        del recorder
        recorded.set()
        ended.wait()  # alive meanwhile: no other thread can be given its identity

    def collect():
        gc.collect()

    worker = threading.Thread(target=record)
    worker.start()
    recorded.wait()
    try:
        if ending == "close":
            made.pop().close()
        elif ending == "dropped":
            made.clear()
        else:
            gc.disable()  # no collection before the one on the collecting thread
            try:
                made.clear()
                collector = threading.Thread(target=collect)
                collector.start()
                collector.join()
            finally:
                gc.enable()
    finally:
        ended.set()
        worker.join()
    assert int(ffprobe_stream(path)["nb_read_frames"]) == 90
    if container == "mp4":
        # Completed: an index at the top level; left fragmented, fragments there instead.
        boxes = top_level_boxes(path)
        assert "moov" in boxes and "moof" not in boxes, f"the file was left fragmented: {boxes}"
    assert _threads_and_descriptors() == before


def test_names_and_advice_are_the_libraries(recorder_program, tmp_path):
    listed = subprocess.run([recorder_program, "--result-codes"], capture_output=True, text=True,
                            check=True)
    recorder_table = [line.split(None, 2) for line in listed.stdout.splitlines()]
    assert [("0x%08X" % entry.code, entry.name, entry.advice)
            for entry in framewriter.result_names()] == [tuple(row) for row in recorder_table]
    with pytest.raises(framewriter.FramewriterError) as raised:
        framewriter.Recorder(tmp_path / "out.mp4", WIDTH, HEIGHT, 30, quality=101)
    library = framewriter.load_library()
    name, advice = ctypes.c_char_p(), ctypes.c_char_p()
    assert library.framewriter_result_name(raised.value.code, ctypes.byref(name),
                                           ctypes.byref(advice)) == 0
    assert (raised.value.name, raised.value.advice) == (name.value.decode(), advice.value.decode())
    assert raised.value.name == "E_INVALIDARG" and raised.value.function == "framewriter_open"


# (keywords of the Recorder, or a step after the open; the exception; what the words must hold)
REFUSALS_IN_WORDS = [
    ("quality", dict(quality=101), ValueError, ["quality 101: 0 to 100"]),
    ("size", dict(width=6000, height=5940), ValueError,
     ["6000x5940", "at most 8192x4352 or 139264 blocks"]),
    ("rate", dict(fps=1001), ValueError, ["frame rate 1001/1", "to 1000 frames per second"]),
    ("slow_rate", dict(fps=1e-9), ValueError, ["frame rate 1/1000000000", "from 1/21600"]),
    ("missing_folder", dict(path="missing/out.mp4"), FileNotFoundError, ["missing does not exist"]),
    ("proc", dict(path="/proc/x.mp4"), FileNotFoundError,
     ["the folder /proc exists but takes no new files"]),
]


@pytest.mark.parametrize("keywords, error_type, pieces", [case[1:] for case in REFUSALS_IN_WORDS],
                         ids=[case[0] for case in REFUSALS_IN_WORDS])
def test_refusals_carry_the_librarys_words(tmp_path, keywords, error_type, pieces):
    keywords = dict(keywords)
    path = keywords.pop("path", "out.mp4")
    path = path if path.startswith("/") else tmp_path / path
    size = (keywords.pop("width", WIDTH), keywords.pop("height", HEIGHT))
    fps = keywords.pop("fps", 30)
    with pytest.raises(error_type) as raised:
        framewriter.Recorder(path, *size, fps, **keywords)
    error = raised.value
    for piece in pieces:
        assert piece in error.words, error.words
        assert piece in str(error), str(error)
    assert error.function == "framewriter_open"
    assert error.advice and error.advice != error.words  # the code's advice stays beside them


def test_a_time_going_backwards_says_both_times(tmp_path):
    with framewriter.Recorder(tmp_path / "out.mkv", WIDTH, HEIGHT, 30) as recorder:
        recorder.add(bytes(4 * WIDTH * HEIGHT), time=3.3)
        with pytest.raises(ValueError) as raised:
            recorder.add(bytes(4 * WIDTH * HEIGHT), time=3.2)
    assert raised.value.words == "time 3.2 s is not after the last frame's 3.3 s"
    assert raised.value.function == "framewriter_add" and raised.value.name == "E_INVALIDARG"


def test_the_librarys_refusals_are_pythons_own_exceptions(tmp_path):
    missing = tmp_path / "no such folder" / "out.mp4"
    with pytest.raises(FileNotFoundError) as raised:
        framewriter.Recorder(missing, WIDTH, HEIGHT, 30)
    assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, os.fspath(missing))
    assert str(raised.value).startswith("framewriter_open failed: 0x80070003")

    output = tmp_path / "busy.mp4"
    with framewriter.Recorder(output, WIDTH, HEIGHT, 30) as first:
        first.add(bytes(4 * WIDTH * HEIGHT))
        with pytest.raises(OSError) as raised:
            framewriter.Recorder(output, WIDTH, HEIGHT, 30)
        assert (raised.value.errno == errno.EBUSY
                and raised.value.name == "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)")
        with pytest.raises(TypeError):
            first.add("not a frame")
    with pytest.raises(ValueError) as raised:
        framewriter.Recorder(tmp_path / "q.mp4", WIDTH, HEIGHT, 30, quality=101)
    assert raised.value.call == "InitMFSink" and raised.value.function == "framewriter_open"
    with pytest.raises(ValueError):
        framewriter.Recorder(tmp_path / "odd.mp4", WIDTH + 1, HEIGHT, 30)
    for error in (FileNotFoundError, OSError, TypeError, ValueError):
        assert issubclass(error, Exception)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write to any folder: nothing is refused")
def test_a_refused_folder_is_a_permission_error(tmp_path):
    folder = tmp_path / "read-only"
    folder.mkdir()
    folder.chmod(0o555)
    try:
        with pytest.raises(PermissionError) as raised:
            framewriter.Recorder(folder / "out.mp4", WIDTH, HEIGHT, 30)
    finally:
        folder.chmod(0o755)
    assert (raised.value.errno == errno.EACCES
            and isinstance(raised.value, framewriter.FramewriterError))


# ---- the codec, chroma, lossless and speed ------------------------------------------------------

TINY = 16  # pixels each way: enough for every encoder, quick for AV1


def stream_of(path):
    """Codec, pixel format and decoded frame count of the first video stream."""
    stream = probe(path, "stream=codec_name,pix_fmt,nb_read_frames", "-count_frames")["streams"][0]
    return stream["codec_name"], stream["pix_fmt"], int(stream["nb_read_frames"])


def noise(count, layout="rgb24", seed=7):
    """`count` frames of random bytes: (TINY, TINY, 3) for rgb24, (TINY * 3 / 2, TINY) for
    yuv420p."""
    shape = (TINY * 3 // 2, TINY) if layout == "yuv420p" else (TINY, TINY, 3)
    return np.random.default_rng(seed).integers(0, 256, (count,) + shape, dtype=np.uint8)


def decoded_frames(path, pix_fmt, frame_bytes):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo",
                          "-pix_fmt", pix_fmt, "-"], capture_output=True, check=True).stdout
    return [raw[at:at + frame_bytes] for at in range(0, len(raw), frame_bytes)]


STREAMS = [
    # (file, Recorder keywords, codec and pixel format the file says)
    ("default.mp4", {}, ("h264", "yuv420p")),
    ("default.webm", {}, ("vp9", "yuv420p")),
    ("hevc.mkv", dict(codec="hevc"), ("hevc", "yuv420p")),
    ("hevc.mp4", dict(codec="hevc", chroma="444"), ("hevc", "yuv444p")),
    ("av1.webm", dict(codec="av1"), ("av1", "yuv420p")),
    ("av1.mp4", dict(codec="av1", chroma=444), ("av1", "yuv444p")),
    ("vp9.webm", dict(codec="vp9", chroma="444"), ("vp9", "yuv444p")),
    ("vp9.mkv", dict(codec="vp9"), ("vp9", "yuv420p")),
    ("h264.mkv", dict(codec="h264", chroma="444"), ("h264", "yuv444p")),
    ("ffv1.mkv", dict(codec="ffv1"), ("ffv1", "bgr0")),
]


@pytest.mark.parametrize("name, keywords, expected", STREAMS, ids=[case[0] for case in STREAMS])
def test_codec_and_chroma_are_in_the_file(tmp_path, name, keywords, expected):
    output = tmp_path / name
    picture = np.zeros((TINY, TINY, 4), np.uint8)
    with framewriter.Recorder(output, TINY, TINY, 10, speed=1, **keywords) as recorder:
        for index in range(3):
            picture[..., index % 3] = 200
            recorder.add(picture)
    assert stream_of(output) == expected + (3,)


@pytest.mark.parametrize("codec, name", [("h264", "mkv"), ("hevc", "mkv"), ("av1", "mkv"),
                                         ("vp9", "webm"), ("ffv1", "mkv")])
def test_lossless_rgb_frames_come_back_byte_for_byte(tmp_path, codec, name):
    output = tmp_path / ("lossless." + name)
    frames = noise(3)
    assert framewriter.write(output, frames, fps=10, codec=codec, lossless=True, speed=1) == 3
    decoded = decoded_frames(output, "rgb24", TINY * TINY * 3)
    assert len(decoded) == 3
    for index, frame in enumerate(frames):
        assert decoded[index] == frame.tobytes(), "frame %d differs" % index


def test_lossless_yuv_frames_come_back_byte_for_byte(tmp_path):
    output = tmp_path / "lossless.mkv"
    frames = noise(2, "yuv420p")
    with framewriter.open(output, fps=10, pixel_layout="yuv420p", codec="hevc", lossless=True,
                          speed=1) as video:
        for frame in frames:
            video.add(frame)
    assert stream_of(output) == ("hevc", "yuv420p", 2)
    assert decoded_frames(output, "yuv420p", TINY * TINY * 3 // 2) == [
        frame.tobytes() for frame in frames]


def test_without_lossless_the_noise_does_not_come_back_exactly(tmp_path):
    # What the lossless tests tell apart: an ordinary recording of the same frames.
    output = tmp_path / "lossy.mkv"
    frames = noise(3)
    framewriter.write(output, frames, fps=10, codec="hevc", speed=1)
    assert decoded_frames(output, "rgb24", TINY * TINY * 3)[0] != frames[0].tobytes()


@pytest.mark.parametrize("name, keywords", [
    ("ffv1.mp4", dict(codec="ffv1")), ("hevc.flv", dict(codec="hevc")),
    ("vp9.avi", dict(codec="vp9")), ("h264.webm", dict(codec="h264")),
])
def test_a_codec_the_container_cannot_hold_is_refused_and_no_file_made(tmp_path, name, keywords):
    with pytest.raises(ValueError) as raised:
        framewriter.Recorder(tmp_path / name, TINY, TINY, 10, **keywords)
    assert raised.value.name == "MF_E_INVALIDMEDIATYPE"
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name, keywords", [
    ("out.mkv", dict(pixel_layout="rgb24", row_stride=TINY)),  # a stride below a row
    ("", {}),                                                   # an empty name
    (b"\xff.mkv", {}),                                          # a name that is not UTF-8
], ids=["stride", "empty_name", "not_utf8"])
def test_the_librarys_own_refusal_with_stream_settings_is_not_taken_for_an_older_record(
        tmp_path, name, keywords):
    # The library knows the fields: its E_INVALIDARG comes back as it is, not as E_NOTIMPL.
    path = (os.path.join(bytes(tmp_path), name) if isinstance(name, bytes)
            else str(tmp_path / name) if name else "")
    with pytest.raises(ValueError) as raised:
        framewriter.Recorder(path, TINY, TINY, 10, codec="hevc", speed=3, **keywords)
    assert (raised.value.name, raised.value.function) == ("E_INVALIDARG", "framewriter_open")
    assert os.listdir(tmp_path) == []
