"""Recorder: one video recording through the library, as a context manager."""

import ctypes
import operator
import os
import threading
import weakref
from typing import Any, Optional, Tuple

from . import constants
from . import results
from . import settings as fields
from .errors import FrameSizeError, FramewriterError, FramewriterTypeError, FramewriterValueError
from .library import (SETTINGS_FUNCTIONS, has_functions, last_failure_words, library_path,
                      load_library)

try:
    import numpy
except ImportError:  # NumPy is optional: bytes-like frames work without it
    numpy = None

ROW_ORDERS = tuple(fields.ROW_ORDERS)

# The function of the recordings with settings that makes each step of the three functions: a
# Recorder with settings names its steps so.
_SETTINGS_FUNCTION_OF_STEP = {"InitMFSink": "framewriter_open", "AddFrame": "framewriter_add",
                              "CloseStream": "framewriter_close"}

# A library from before the recordings with settings holds one recording at a time, and a second
# InitMFSink would silently complete the first: the binding refuses that instead. A weak
# reference, so that a Recorder dropped while open can still be collected (and its file
# completed). Recordings with settings need no such guard: each is an object of its own.
_open_lock = threading.Lock()
_open_recorder: Optional["weakref.ref[Recorder]"] = None

_OLDER_LIBRARY_ADVICE = ("This library records with the three functions' fixed settings only: use "
                         "a libframewriter that has framewriter_open, or leave the setting out.")
_OLDER_RECORD_ADVICE = ("This library records H.264 in 4:2:0 only: use a libframewriter whose "
                        "settings have codec, chroma, lossless and speed, or leave them out.")


def _open_recorder_now() -> Optional["Recorder"]:
    return _open_recorder() if _open_recorder is not None else None


def _checked_text(path: Any) -> str:
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError("embedded null byte")  # open()'s words, for str and bytes alike
    return text


def utf16_file_name(path: Any) -> ctypes.Array:
    """The path as InitMFSink takes it: NUL-terminated UTF-16, little-endian code units.

    A str, bytes or os.PathLike; bytes are decoded as the file system does (os.fsdecode). As
    open() does, raises TypeError for anything else and ValueError for a name with a NUL in it
    (the library would end the name there and record under its first part). The returned buffer
    is the caller's; keep it alive for the call that uses it.
    """
    text = _checked_text(path)
    # surrogatepass: a name that is not valid UTF-16 reaches the library, which refuses it.
    encoded = text.encode("utf-16-le", errors="surrogatepass") + b"\0\0"
    return ctypes.create_string_buffer(encoded, len(encoded))


def utf8_file_name(path: Any) -> bytes:
    """The path as framewriter_open takes it: UTF-8 bytes (ctypes adds the NUL).

    Takes what utf16_file_name takes and raises as it does. A bytes name that is not UTF-8 keeps
    its bytes, so that the library, not the binding, refuses it.
    """
    text = _checked_text(path)
    try:
        return text.encode("utf-8", errors="surrogateescape")
    except UnicodeEncodeError:  # a lone surrogate of a str: not valid UTF-8 either
        return text.encode("utf-8", errors="surrogatepass")


def _fits(value: int, lowest: int, highest: int, name: str, call: str,
          called: Optional[str] = None) -> int:
    if not lowest <= value <= highest:
        raise FramewriterError(constants.E_INVALIDARG, call, "%s %d does not fit in %s" % (
            name, value, "32 bits" if highest < 2**32 else "64 bits"), called=called)
    return value


def refuse_rate_out_of_range(fps: Any, rate: Any, called: Optional[str]) -> None:
    """Raises MF_E_INVALIDMEDIATYPE for a rate (`fps` as given, `rate` its fraction) that no
    stream can have and the record cannot carry (it holds no sign, and terms of 32 bits), in
    words with the rate as given; the library refuses the others in words of its own."""
    carried = rate >= 0 and max(rate.numerator, rate.denominator) <= fields.UINT32_MAX
    if not carried and not fields.SLOWEST_RATE <= rate <= fields.FASTEST_RATE:
        raise FramewriterValueError(constants.E_INVALIDMEDIATYPE, "InitMFSink",
                                    "a frame rate is %s, not %s" % (fields.RATE_RANGE, fps),
                                    called=called)


class Recorder:
    """Records one video: ``Recorder(path, width, height, fps)``, then ``add(frame)`` for each
    frame, then ``close()`` (or use it in a ``with`` block, which closes it). Several Recorders
    may be open at once, each with its own settings.

    ``fps`` is the frame rate: an int, a fractions.Fraction (``Fraction(30000, 1001)``) or a
    float. A float that is a whole number is taken as it is; one within 0.0006 of n x 1000/1001
    (29.97, 23.976, 59.94, ...) as that NTSC fraction (30000/1001, 24000/1001, 60000/1001);
    any other float as the nearest fraction with a denominator of at most 1001 (12.5 is 25/2),
    below one frame a second the nearest whose reciprocal has one (1 / 3600 is 1/3600); from
    1/21600 (a frame in six hours) to 1000 frames per second.

    Keyword arguments (the library's defaults when left out):

    ``bit_rate``            bits per second on average (default 800000), or
    ``quality``             0 (smallest) to 100 (best): a constant quality, the bit rate
                            following the content (not with bit_rate);
    ``key_frame_interval``  frames from one key frame to the next, exactly (default: a key
                            frame at least every two seconds);
    ``pixel_layout``        FFmpeg's name of the frames' layout: 'bgr0' (the default: B, G, R
                            and an ignored byte), 'rgb0', 'bgra', 'rgba' (alpha is not recorded),
                            'bgr24', 'rgb24', 'yuv420p' (I420) or 'nv12' (BT.601 limited range);
    ``row_order``           which row of the picture a frame's first row is: 'bottom-up' (the
                            library's order, the default) or 'top-down' (NumPy images, most image
                            libraries); ``rows`` is its older name;
    ``row_stride``          bytes from one row of the frames to the next, as NumPy's
                            ``strides[0]`` says it: more than a row's bytes for a crop of a
                            larger array, negative for a view with its rows reversed (such as
                            ``image[::-1]``). Default: rows back to back;
    ``codec``               FFmpeg's name of the codec: 'h264' (the default), 'hevc', 'av1',
                            'vp9' (the default in a .webm file, which holds VP9 and AV1 only) or
                            'ffv1' (lossless, in .mkv only);
    ``chroma``              '420' (the default: one colour for each 2 x 2 pixels) or '444'
                            (every pixel's colour; the RGB layouts only);
    ``lossless``            True: every decoded pixel equals the frame's (RGB layouts recorded as
                            RGB, yuv420p and nv12 in their own YUV); default False;
    ``speed``               1 (fastest) to 9 (smallest file), one scale for every codec; 0, the
                            default, is the codec's own default for the picture's size.

    Frames hold height x width pixels. For the 32-bit layouts: a NumPy array of shape
    (height, width, 4) and dtype uint8, or (height, width) and uint32 (the lowest byte first in
    memory); for the 24-bit ones (height, width, 3) uint8; for yuv420p and nv12 (height * 3 / 2,
    width) uint8, the luma plane above the colour. Or any bytes-like object of the frame's
    bytes, rows ``row_stride`` apart. An array whose rows are ``row_stride`` apart goes to the
    library as it is, without a copy; any other (a crop when no stride was given, a Fortran-
    order array, big-endian words) is copied once into the recording's layout.

    Any failure raises FramewriterError with the library's result code, its name and advice;
    each is also the built-in exception of its kind (framewriter.errors): FileNotFoundError for
    a missing folder, PermissionError, OSError (errno ENOSPC for a full disk, EBUSY for a file
    another recording has open), ValueError for a setting or frame that is refused, TypeError
    for an object that is no frame. Its message names the function of the interface recorded
    through: framewriter_open, framewriter_add and framewriter_close where the library has
    them, else InitMFSink, AddFrame and CloseStream (``call`` is always one of these three).
    """

    def __init__(self, path: Any, width: int, height: int, fps: Any, rows: Optional[str] = None, *,
                 row_order: Optional[str] = None, pixel_layout: str = "bgr0",
                 row_stride: Optional[int] = None, bit_rate: Optional[int] = None,
                 quality: Optional[int] = None, key_frame_interval: Optional[int] = None,
                 codec: Optional[str] = None, chroma: Optional[Any] = None,
                 lossless: Optional[bool] = None, speed: Optional[int] = None):
        global _open_recorder
        self._open = False
        self._handle = None  # the library's recording, with settings
        if rows is not None and row_order is not None and rows != row_order:
            raise TypeError("rows is the older name of row_order: give one of them")
        self.rows = (row_order if row_order is not None
                     else rows if rows is not None else "bottom-up")
        self._user_order = fields.row_order(self.rows)
        self.layout = fields.pixel_layout(pixel_layout)
        self.pixel_layout = self.layout.name
        self.path = path
        self.width = operator.index(width)
        self.height = operator.index(height)
        self.frame_rate = fields.frame_rate_fraction(fps)
        self.fps = (self.frame_rate.numerator if self.frame_rate.denominator == 1
                    else self.frame_rate)
        if bit_rate is not None and quality is not None:
            raise ValueError("give bit_rate (an average) or quality (constant), not both")
        self.bit_rate = None if bit_rate is None else fields.whole_setting(bit_rate, "bit_rate")
        self.quality = None if quality is None else fields.whole_setting(quality, "quality")
        self.key_frame_interval = (None if key_frame_interval is None
                                   else fields.whole_setting(key_frame_interval,
                                                             "key_frame_interval"))
        self.row_stride = None if row_stride is None else operator.index(row_stride)
        # As given (None: the library's default), checked before the library is loaded.
        self.codec = None if codec is None else fields.codec(codec)
        self.chroma = None if chroma is None else fields.chroma(chroma)
        self.lossless = None if lossless is None else fields.lossless(lossless)
        self.speed = None if speed is None else fields.speed(speed)
        self.frames = 0  # frames the library accepted
        self._lock = threading.Lock()  # a close never frees the recording under a frame in work
        self._library = load_library()
        self._with_settings = has_functions(self._library, SETTINGS_FUNCTIONS)

        call = "InitMFSink"
        refuse_rate_out_of_range(fps, self.frame_rate, self._called(call))
        for name, value in (("width", self.width), ("height", self.height)):
            _fits(value, -2**31, 2**31 - 1, name, call, self._called(call))
        self._row_bytes = fields.plane_row_bytes(self.layout, self.width)
        if self.row_stride is not None:
            _fits(abs(self.row_stride), 0, 2**31 - 1, "row_stride", call, self._called(call))
            if self.row_stride < 0 and self.layout.planar:
                raise ValueError("the planes of %s follow each other in memory: row_stride is "
                                 "above 0 (give row_order for the order of the rows)"
                                 % self.pixel_layout)
        # The library's view of the frames: rows `stride` bytes apart, in `order` from the lowest
        # address. A negative stride runs the other way through memory.
        self._stride = abs(self.row_stride) if self.row_stride else self._row_bytes
        reversed_in_memory = self.row_stride is not None and self.row_stride < 0
        self._order = self._user_order ^ 1 if reversed_in_memory else self._user_order
        self._staging = None  # the one copy of a frame that its array's strides cannot describe
        if self.chroma == "444" and self.layout.planar:
            raise FramewriterValueError(constants.E_INVALIDARG, call,
                                        "chroma='444' is for the RGB layouts: %s frames carry "
                                        "4:2:0 colour already" % self.pixel_layout,
                                        called=self._called(call))

        if self._with_settings:
            self._open_with_settings(path)
            return
        self._refuse_what_older_libraries_lack()
        self.fps = _fits(operator.index(self.fps), -2**31, 2**31 - 1, "fps", call)
        self._frame_bytes = 4 * self.width * self.height
        name = utf16_file_name(path)
        with _open_lock:
            other = _open_recorder_now()
            if other is not None:
                raise FramewriterError(constants.E_INVALIDREQUEST, "InitMFSink",
                                       "another Recorder (%r) is still open: close it first"
                                       % (other.path,))
            result = self._library.InitMFSink(self.width, self.height, self.fps, name)
            if result != 0:
                words = last_failure_words(self._library)  # before the next call replaces them
                self._library.CloseStream()  # releases what the failed start-up acquired
                raise FramewriterError(result, "InitMFSink",
                                       "recording %r" % (os.fsdecode(os.fspath(path)),),
                                       function="InitMFSink", filename=os.fspath(path), words=words)
            self._open = True
            _open_recorder = weakref.ref(self)

    def _open_with_settings(self, path: Any) -> None:
        call, called = "InitMFSink", "framewriter_open"
        record = fields.Settings()
        record.size = ctypes.sizeof(record)
        self._library.framewriter_settings_default(ctypes.byref(record))
        record.width = self.width
        record.height = self.height
        record.frame_rate_numerator = _fits(self.frame_rate.numerator, 0, fields.UINT32_MAX,
                                            "frame rate numerator", call, called)
        record.frame_rate_denominator = _fits(self.frame_rate.denominator, 0, fields.UINT32_MAX,
                                              "frame rate denominator", call, called)
        if self.quality is not None:
            record.rate_control = constants.RATE_CONTROL_QUALITY
            record.quality = _fits(self.quality, 0, fields.UINT32_MAX, "quality", call, called)
        if self.bit_rate is not None:
            record.rate_control = constants.RATE_CONTROL_BIT_RATE
            record.bit_rate = _fits(self.bit_rate, 0, fields.UINT32_MAX, "bit_rate", call, called)
        if self.key_frame_interval is not None:
            record.key_frame_interval = _fits(self.key_frame_interval, 0, fields.UINT32_MAX,
                                              "key_frame_interval", call, called)
        record.pixel_layout = self.layout.value
        record.row_stride = abs(self.row_stride) if self.row_stride is not None else 0
        record.row_order = self._order
        self._fill_stream_fields(record, path)
        name = utf8_file_name(path)
        handle = ctypes.c_void_p()
        result = self._library.framewriter_open(name, ctypes.byref(record), ctypes.byref(handle))
        if result != 0:
            if (results.signed_code(result) == results.signed_code(constants.E_INVALIDARG)
                    and any(getattr(record, field) for field in fields.STREAM_FIELDS)
                    and not self._knows_stream_fields(record)):
                raise FramewriterError(constants.E_NOTIMPL, call,
                                       "%s: %s has a settings record that ends before them"
                                       % (", ".join(self._stream_settings_given()), library_path()),
                                       called=called, advice=_OLDER_RECORD_ADVICE)
            raise FramewriterError(result, call, "recording %r" % (os.fsdecode(os.fspath(path)),),
                                   function="framewriter_open", filename=os.fspath(path),
                                   words=last_failure_words(self._library))
        self._handle = handle
        self._open = True

    def _fill_stream_fields(self, record: fields.Settings, path: Any) -> None:
        """The codec, chroma, lossless and speed fields: each left at the library's default (0)
        unless another value was asked for, so that a library whose record ends before them
        records as before when none is."""
        call, called = "InitMFSink", "framewriter_open"
        if self.codec == "h264" and fields.names_webm_file(_checked_text(path)):
            # The library's default codec in a .webm file is VP9: the record cannot say H.264.
            raise FramewriterValueError(
                constants.E_INVALIDMEDIATYPE, call,
                "a .webm file holds VP9 or AV1, not H.264: give codec='vp9' (the default there) or "
                "'av1', or another container", called=called)
        if self.codec is not None:
            record.codec = fields.CODECS[self.codec]
        if self.chroma is not None:
            record.chroma = fields.CHROMAS[self.chroma]
        record.lossless = int(bool(self.lossless))
        if self.speed is not None:
            record.speed = self.speed

    def _stream_settings_given(self) -> list:
        """The codec, chroma, lossless and speed asked for that are not the defaults."""
        return [name for name, given in (
            ("codec=%r" % self.codec, self.codec not in (None, "h264")),
            ("chroma=%r" % self.chroma, self.chroma not in (None, "420")),
            ("lossless=True", bool(self.lossless)),
            ("speed=%r" % self.speed, self.speed not in (None, constants.SPEED_DEFAULT))) if given]

    def _knows_stream_fields(self, record: fields.Settings) -> bool:
        """Whether the library reads the codec, chroma, lossless and speed fields: framewriter_open
        of a record of the defaults with these fields as `record` has them, and a size no stream
        can have (0 x 0). A library that knows the fields refuses the size (MF_E_INVALIDMEDIATYPE),
        before anything starts and before it looks at the fields' values; one whose record ends
        before them refuses the fields it does not know (E_INVALIDARG), first. The file is not
        touched either way."""
        probe = fields.Settings()
        probe.size = ctypes.sizeof(probe)
        self._library.framewriter_settings_default(ctypes.byref(probe))
        probe.width = probe.height = 0
        for field in fields.STREAM_FIELDS:
            setattr(probe, field, getattr(record, field))
        # The caller's name, made valid UTF-8 and not empty, so that the name is not what is
        # refused.
        name = _checked_text(self.path).encode("utf-8", errors="replace") or b"recording.mkv"
        handle = ctypes.c_void_p()
        result = self._library.framewriter_open(name, ctypes.byref(probe), ctypes.byref(handle))
        if result == 0:  # no library opens a recording of no size; a wrong one is closed at once
            self._library.framewriter_close(handle)
        return results.signed_code(result) != results.signed_code(constants.E_INVALIDARG)

    def _refuse_what_older_libraries_lack(self) -> None:
        wanted = [name for name, given in (
            ("a frame rate of %s" % self.frame_rate, self.frame_rate.denominator != 1),
            ("bit_rate", self.bit_rate is not None), ("quality", self.quality is not None),
            ("key_frame_interval", self.key_frame_interval is not None),
            ("pixel_layout %r" % self.pixel_layout, self.pixel_layout != "bgr0"),
            ("row_stride", self.row_stride is not None)) if given] + self._stream_settings_given()
        if wanted:
            raise FramewriterError(constants.E_NOTIMPL, "InitMFSink",
                                   "%s: %s has no recordings with settings" % (
                                       ", ".join(wanted), library_path()),
                                   advice=_OLDER_LIBRARY_ADVICE)

    def _called(self, call: str) -> str:
        """The name of the library function of step `call` in the interface recorded through."""
        return _SETTINGS_FUNCTION_OF_STEP[call] if self._with_settings else call

    @property
    def closed(self) -> bool:
        return not self._open

    def add(self, frame: Any, time: Any = None) -> None:
        """Adds one frame. ``time`` is when it is shown, in seconds from the start of the video
        (an int, float or fractions.Fraction, to the nearest 100 ns), later than the frame
        before; without it the frame is shown 1/fps seconds after the frame before. The frame
        stays the caller's and may be reused as soon as this returns. Raises FrameSizeError (a
        FramewriterError and a ValueError) for a frame of the wrong size or shape,
        FramewriterError for a failure (a time that is not later than the one before, ...)."""
        if not self._open:
            raise FramewriterError(constants.E_NOT_INITIALIZED, "AddFrame",
                                   "the recording is closed", called=self._called("AddFrame"))
        if not self._with_settings:
            if time is not None:
                raise FramewriterError(constants.E_NOTIMPL, "AddFrame",
                                       "a frame at its own time: %s has no framewriter_add"
                                       % library_path(), advice=_OLDER_LIBRARY_ADVICE)
            pointer, keep_alive = self._frame_pointer(frame)
            result = self._library.AddFrame(pointer)
            words = last_failure_words(self._library) if result != 0 else None
            del keep_alive
            function = "AddFrame"
        else:
            time_100ns = constants.NO_TIME if time is None else _fits(
                fields.time_in_100ns(time), -2**63 + 1, 2**63 - 1, "time in 100-ns units",
                "AddFrame", "framewriter_add")
            with self._lock:  # the copy too: it may reuse the recording's one buffer
                if self._handle is None:
                    raise FramewriterError(constants.E_NOT_INITIALIZED, "AddFrame",
                                           "the recording is closed", called="framewriter_add")
                pointer, keep_alive = self._library_frame(frame)
                result = self._library.framewriter_add(self._handle, pointer, time_100ns)
                words = last_failure_words(self._library) if result != 0 else None
            del keep_alive
            function = "framewriter_add"
        if result != 0:
            raise FramewriterError(result, "AddFrame", "frame %d" % self.frames, function=function,
                                   filename=os.fspath(self.path), words=words)
        self.frames += 1

    def close(self) -> None:
        """Completes the file. Calling it again does nothing. Any thread may close a Recorder,
        also one that another thread created (on Windows the media platform's start-up, COM, then
        stays on the creating thread until that thread ends, as the library's header says).
        Raises FramewriterError when the file could not be completed (for example
        MF_E_SINK_NO_SAMPLES_PROCESSED when no frame was added); it is closed anyway."""
        global _open_recorder
        if not self._open:
            return
        if self._with_settings:
            with self._lock:
                self._open = False
                handle, self._handle = self._handle, None
                result = self._library.framewriter_close(handle)
            function = "framewriter_close"
        else:
            with _open_lock:
                self._open = False
                _open_recorder = None
                result = self._library.CloseStream()
            function = "CloseStream"
        words = last_failure_words(self._library) if result != 0 else None
        if result != 0:
            raise FramewriterError(result, "CloseStream",
                                   "recording %r" % (os.fsdecode(os.fspath(self.path)),),
                                   function=function, words=words)

    def __enter__(self) -> "Recorder":
        return self

    def __exit__(self, exc_type, exc, traceback) -> None:
        if exc_type is None:
            self.close()
            return
        # The block failed: complete what was recorded, but let the block's exception through.
        try:
            self.close()
        except FramewriterError:
            pass

    def __del__(self) -> None:
        # A Recorder dropped while open still completes its file, on whichever thread drops it
        # (the cycle collector's included). At interpreter exit the modules it needs may be gone
        # already: then nothing is done.
        try:
            if getattr(self, "_open", False):
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return "Recorder(%r, %d, %d, %s, rows=%r) %s, %d frames" % (
            self.path, self.width, self.height, self.fps, self.rows,
            "open" if self._open else "closed", self.frames)

    # ---- frames for the recordings with settings ---------------------------------------------

    def _frame_limits(self) -> Tuple[int, int]:
        return fields.frame_bytes(self.layout, self.width, self.height, self._stride)

    def _shape_text(self) -> str:
        if self.layout.planar:
            return "(%d, %d) and dtype uint8" % (self.height * 3 // 2, self.width)
        if self.layout.pixel_bytes == 4:
            return "(%d, %d, 4) and dtype uint8, or (%d, %d) and uint32" % (
                self.height, self.width, self.height, self.width)
        return "(%d, %d, 3) and dtype uint8" % (self.height, self.width)

    def _library_frame(self, frame: Any) -> Tuple[Any, Any]:
        """What to hand framewriter_add for `frame`, and the object that must stay alive until
        the call returns."""
        if numpy is not None and isinstance(frame, numpy.ndarray):
            return self._library_array(frame)
        try:
            view = memoryview(frame)
        except TypeError:
            raise FramewriterTypeError(constants.E_INVALIDARG, "AddFrame",
                                       "a frame is a NumPy array or a bytes-like object, not %s"
                                       % type(frame).__name__,
                                       called=self._called("AddFrame")) from None
        fewest, most = self._frame_limits()
        if self.row_stride is None and view.nbytes != most:
            raise FrameSizeError("a frame of %dx%d pixels in %s is %d bytes, not %d"
                                 % (self.width, self.height, self.pixel_layout, most, view.nbytes),
                                 "framewriter_add")
        if not fewest <= view.nbytes <= most:
            raise FrameSizeError(
                "a frame of %dx%d pixels in %s with rows %d bytes apart is %d to %d bytes, not %d"
                % (self.width, self.height, self.pixel_layout, self._stride, fewest, most,
                   view.nbytes), "framewriter_add")
        if self._order != self._user_order:
            # Rows of a bytes-like frame follow each other in memory: it is reversed once.
            data = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
            reversed_rows = bytearray(most)
            for row in range(self.height):
                source = row * self._stride
                target = (self.height - 1 - row) * self._stride
                reversed_rows[target:target + self._row_bytes] = (
                    data[source:source + self._row_bytes])
            array = (ctypes.c_char * most).from_buffer(reversed_rows)
            return ctypes.addressof(array), array
        if isinstance(frame, bytes):
            return frame, frame
        if not view.c_contiguous or view.readonly:
            copy = view.tobytes()
            return copy, copy
        array = (ctypes.c_char * view.nbytes).from_buffer(view.cast("B"))
        return ctypes.addressof(array), array

    def _library_array(self, frame: Any) -> Tuple[int, Any]:
        layout = self.layout
        if layout.planar:
            expected = (frame.dtype == numpy.uint8
                        and frame.shape == (self.height * 3 // 2, self.width))
            pixel_strides: Tuple[int, ...] = (1,)
        elif layout.pixel_bytes == 4 and frame.ndim == 2:
            expected = (frame.dtype.kind == "u" and frame.dtype.itemsize == 4
                        and frame.shape == (self.height, self.width))
            pixel_strides = (4,)
        else:
            expected = (frame.dtype == numpy.uint8
                        and frame.shape == (self.height, self.width, layout.pixel_bytes))
            pixel_strides = (layout.pixel_bytes, 1)
        if not expected:
            raise FrameSizeError("a NumPy frame of %dx%d pixels in %s has shape %s; not %s %s "
                                 "(pixel_layout names the frames' layout; framewriter.open and "
                                 "framewriter.write take RGB, RGBA and gray arrays as they are)"
                                 % (self.width, self.height, self.pixel_layout, self._shape_text(),
                                    frame.shape, frame.dtype), "framewriter_add")
        little_endian = frame.dtype.itemsize == 1 or frame.dtype == frame.dtype.newbyteorder("<")
        row_step = frame.strides[0]
        rows_in_memory = frame.shape[0]
        if little_endian and frame.strides[1:] == pixel_strides and self._describes(row_step):
            lowest = frame.ctypes.data + (row_step * (rows_in_memory - 1) if row_step < 0 else 0)
            return lowest, frame
        return self._copied(frame)

    def _describes(self, row_step: int) -> bool:
        """Whether rows `row_step` bytes apart (NumPy's strides[0]) are the recording's rows."""
        if self.layout.name == "yuv420p":  # its colour planes have half the luma plane's stride
            return row_step == self._stride == self.width
        if abs(row_step) != self._stride:
            return False
        reversed_in_memory = row_step < 0
        if reversed_in_memory and self.layout.planar:
            return False
        return (self._user_order ^ 1 if reversed_in_memory else self._user_order) == self._order

    def _copied(self, frame: Any) -> Tuple[int, Any]:
        """The one copy of a frame that its strides cannot describe, into the recording's layout."""
        if self._staging is None:
            self._staging = numpy.empty(self._frame_limits()[1], numpy.uint8)
        staging = self._staging
        stride, height, width = self._stride, self.height, self.width
        # Memory row 0 holds the frame's first row, or its last when the orders differ.
        source = frame if self._order == self._user_order else frame[::-1]
        if self.layout.name == "yuv420p":
            chroma = numpy.ascontiguousarray(frame[height:]).reshape(-1)
            quarter = (height // 2) * (width // 2)
            planes = ((frame[:height], 0, stride),
                      (chroma[:quarter].reshape(height // 2, width // 2), height * stride,
                       stride // 2),
                      (chroma[quarter:].reshape(height // 2, width // 2),
                       height * stride + height // 2 * (stride // 2), stride // 2))
            for plane, offset, plane_stride in planes:
                target = numpy.ndarray(plane.shape, numpy.uint8, staging, offset, (plane_stride, 1))
                target[...] = plane
        else:
            if self.layout.planar:  # NV12: its colour plane has the luma plane's stride
                dtype, inner = numpy.dtype(numpy.uint8), (1,)
            elif source.ndim == 2:  # 32-bit words, stored with their lowest byte first
                dtype, inner = numpy.dtype("<u4"), (4,)
            else:
                dtype, inner = numpy.dtype(numpy.uint8), (self.layout.pixel_bytes, 1)
            target = numpy.ndarray(source.shape, dtype, staging, 0, (stride,) + inner)
            target[...] = source
        return staging.ctypes.data, staging

    # ---- frames for the three functions ------------------------------------------------------

    def _frame_pointer(self, frame: Any) -> Tuple[Any, Any]:
        """What to hand AddFrame for `frame` (an address, or bytes), and the object that must
        stay alive until the call returns."""
        if numpy is not None and isinstance(frame, numpy.ndarray):
            return self._array_pointer(frame)
        try:
            view = memoryview(frame)
        except TypeError:
            raise FramewriterTypeError(constants.E_INVALIDARG, "AddFrame",
                                       "a frame is a NumPy array or a bytes-like object, not %s"
                                       % type(frame).__name__,
                                       called=self._called("AddFrame")) from None
        if view.nbytes != self._frame_bytes:
            raise FrameSizeError("a frame of %dx%d pixels is %d bytes (4 a pixel), not %d"
                                 % (self.width, self.height, self._frame_bytes, view.nbytes))
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        if self.rows == "top-down":
            data = view.cast("B")
            row_bytes = self._row_bytes
            flipped = b"".join(data[row * row_bytes:(row + 1) * row_bytes]
                               for row in range(self.height - 1, -1, -1))
            return flipped, flipped
        if isinstance(frame, bytes):
            return frame, frame
        if view.readonly:
            copy = view.tobytes()
            return copy, copy
        array = (ctypes.c_char * self._frame_bytes).from_buffer(view.cast("B"))
        return ctypes.addressof(array), array

    def _array_pointer(self, frame: Any) -> Tuple[int, Any]:
        if frame.dtype == numpy.uint8 and frame.shape == (self.height, self.width, 4):
            pass
        elif (frame.dtype.kind == "u" and frame.dtype.itemsize == 4
              and frame.shape == (self.height, self.width)):
            frame = frame.astype("<u4", copy=False)  # the library reads little-endian words
        else:
            raise FrameSizeError("a NumPy frame of %dx%d pixels has shape (%d, %d, 4) and dtype "
                                 "uint8, or (%d, %d) and uint32; not %s %s" % (
                                     self.width, self.height, self.height, self.width, self.height,
                                     self.width, frame.shape, frame.dtype))
        if self.rows == "top-down":
            frame = frame[::-1]
        frame = numpy.ascontiguousarray(frame)
        return frame.ctypes.data, frame
