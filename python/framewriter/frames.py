"""NumPy frames as they come: framewriter.write(path, frames, fps=...) and
framewriter.open(path, fps=...), which take the size and layout of the video from the first
frame.

NumPy's conventions: the first row of an array is the top of the picture; (H, W, 3) is R, G, B,
(H, W, 4) R, G, B, A (alpha is not recorded), (H, W) or (H, W, 1) gray. uint8 values are taken
as they are; uint16 (0 to 65535) and float (0.0 to 1.0) are scaled to 8 bits, values outside
clipped (a warning says so once per recording). ``channels="bgr"`` takes OpenCV's frames (B, G,
R and B, G, R, A); ``pixel_layout`` takes frames already in one of the library's layouts.

Gray is recorded as gray: as I420 (yuv420p) with its luma from the gray values on the video's
limited range (0 is 16, 255 is 235) and its colour at 128, so that a decoder shows the values
given and no tint. That range has 220 levels for 256: a lossless recording (and FFV1, lossless
always) takes gray frames as RGB with R = G = B, which every lossless codec keeps byte for byte,
so that each of the 256 levels comes back as it was given.
"""

import threading
import warnings
from typing import Any, Iterable, Optional

from . import constants
from .errors import FrameSizeError, FramewriterError, FramewriterTypeError, FramewriterValueError
from .recorder import Recorder, refuse_rate_out_of_range
from . import settings as fields
from .settings import PIXEL_LAYOUTS, frame_rate_fraction

try:
    import numpy
except ImportError:  # the rest of the binding works without NumPy; this module needs it
    numpy = None

# channels= for 3 and 4 channels: the library's layout of each.
_CHANNEL_LAYOUTS = {
    "rgb": ("rgb24", "rgba"), "bgr": ("bgr24", "bgra"),
    "rgba": (None, "rgba"), "bgra": (None, "bgra"), "rgbx": (None, "rgb0"), "bgrx": (None, "bgr0"),
}
_GRAY_NAMES = (None, "gray", "grey")
_FRAME_FORMS = ("A frame is (H, W, 3) RGB, (H, W, 4) RGBA or (H, W) gray, row 0 the top; "
                "channels='bgr' for OpenCV's order, pixel_layout for one of the library's layouts.")
_SAME_FRAMES = ("Every frame of a recording has the first frame's shape and dtype: convert it, or "
                "record it apart.")


_luma_table = None


def _limited_range_table() -> Any:
    """Luma of each 8-bit gray value on the video's limited range: 0 -> 16, 255 -> 235."""
    global _luma_table
    if _luma_table is None:
        _luma_table = numpy.rint(16 + numpy.arange(256) * (219 / 255)).astype(numpy.uint8)
    return _luma_table


class _Format:
    """What the first frame said: its shape and dtype, the recording's size and layout, and how
    a frame becomes the library's."""

    def __init__(self, array: Any, channels: Optional[str], pixel_layout: Optional[str],
                 exact: bool):
        # exact: the recording is lossless, so that gray goes as RGB (see the module's words)
        self.shape, self.dtype = array.shape, array.dtype
        kind = array.dtype.kind
        words = (pixel_layout is not None and kind == "u" and array.dtype.itemsize == 4
                 and array.ndim == 2)
        if not ((kind == "u" and array.dtype.itemsize in (1, 2)) or kind == "f" or words):
            raise FramewriterTypeError(
                constants.E_INVALIDARG, "AddFrame",
                "a frame's dtype is uint8, uint16 (scaled to 8 bits) or float (0.0 to 1.0), not %s"
                % array.dtype, called="framewriter_add",
                advice="Convert the frames, for example with frame.astype(numpy.uint8).")
        self.gray = False
        if pixel_layout is not None:
            layout = PIXEL_LAYOUTS.get(pixel_layout)
            if layout is None:
                raise FramewriterValueError(
                    constants.E_INVALIDARG, "InitMFSink",
                    "pixel_layout is one of %s, not %r" % (", ".join(PIXEL_LAYOUTS), pixel_layout),
                    called="framewriter_open", advice=_FRAME_FORMS)
            self.layout = layout.name
            if layout.planar:
                if array.ndim != 2 or array.shape[0] % 3:
                    self._refuse_shape("a frame in %s is (height * 3 / 2, width)" % layout.name)
                self.height, self.width = array.shape[0] * 2 // 3, array.shape[1]
            elif words and layout.pixel_bytes == 4:
                self.height, self.width = array.shape
            else:
                if array.ndim != 3 or array.shape[2] != layout.pixel_bytes:
                    self._refuse_shape("a frame in %s is (height, width, %d)%s" % (
                        layout.name, layout.pixel_bytes,
                        ", or (height, width) uint32" if layout.pixel_bytes == 4 else ""))
                self.height, self.width = array.shape[:2]
        elif array.ndim == 2 or (array.ndim == 3 and array.shape[2] == 1):
            if channels not in _GRAY_NAMES:
                self._refuse_shape("channels=%r is for frames of 3 or 4 channels" % (channels,))
            self.gray = True
            self.layout = "rgb24" if exact else "yuv420p"
            self.height, self.width = array.shape[:2]
        elif array.ndim == 3 and array.shape[2] in (3, 4):
            name = "rgb" if channels is None else channels
            if name not in _CHANNEL_LAYOUTS or _CHANNEL_LAYOUTS[name][array.shape[2] - 3] is None:
                raise FramewriterValueError(
                    constants.E_INVALIDARG, "InitMFSink",
                    "channels is %s for %d channels, not %r" % (
                        " or ".join(repr(key) for key, value in _CHANNEL_LAYOUTS.items()
                                    if value[array.shape[2] - 3]),
                        array.shape[2], channels), called="framewriter_open", advice=_FRAME_FORMS)
            self.layout = _CHANNEL_LAYOUTS[name][array.shape[2] - 3]
            self.height, self.width = array.shape[:2]
        else:
            self._refuse_shape("a frame is (height, width) gray, (height, width, 3) RGB or "
                               "(height, width, 4) RGBA")
        # the recording's one buffer of a gray frame: I420 with its colour planes at 128, or RGB
        self.frame = None

    def _refuse_shape(self, rule: str) -> None:
        raise FrameSizeError("the first frame is %s %s: %s" % (self.shape, self.dtype, rule),
                             "framewriter_add", advice=_FRAME_FORMS)

    def describe(self) -> str:
        return "%s %s" % (self.shape, self.dtype)


class FrameRecorder:
    """A recording that takes its size and layout from its first frame: made by
    ``framewriter.open(path, fps=...)``. ``add(frame)`` for each frame, then ``close()``, or use
    it in a ``with`` block. Every frame has the first frame's shape and dtype; another is
    refused (FrameSizeError, a ValueError) and the recording goes on.

    ``recorder`` is the underlying Recorder once the first frame has opened it (else None);
    ``width``, ``height`` and ``pixel_layout`` are the recording's once known.
    """

    def __init__(self, path: Any, fps: Any, *, channels: Optional[str] = None,
                 pixel_layout: Optional[str] = None, row_order: str = "top-down",
                 bit_rate: Optional[int] = None, quality: Optional[int] = None,
                 key_frame_interval: Optional[int] = None, codec: Optional[str] = None,
                 chroma: Optional[Any] = None, lossless: Optional[bool] = None,
                 speed: Optional[int] = None):
        if numpy is None:
            raise ImportError(
                "framewriter.open and framewriter.write need NumPy (pip install numpy)")
        if channels is not None and pixel_layout is not None:
            raise TypeError("give channels (the order of a frame's channels) or pixel_layout (the "
                            "library's layout of the frames), not both")
        if (channels is not None and channels not in _CHANNEL_LAYOUTS
                and channels not in _GRAY_NAMES):
            raise ValueError("channels is one of %s or 'gray', not %r"
                             % (", ".join(map(repr, _CHANNEL_LAYOUTS)), channels))
        if bit_rate is not None and quality is not None:
            raise ValueError("give bit_rate (an average) or quality (constant), not both")
        # a rate that cannot be is refused now, not at the first frame
        refuse_rate_out_of_range(fps, frame_rate_fraction(fps), "framewriter_open")
        for name, value in (("bit_rate", bit_rate), ("quality", quality),
                            ("key_frame_interval", key_frame_interval)):
            if value is not None:
                fields.whole_setting(value, name)
        for check, value in ((fields.codec, codec), (fields.chroma, chroma),
                             (fields.lossless, lossless), (fields.speed, speed)):
            if value is not None:
                check(value)  # so are the stream's settings
        self.path = path
        self.fps = fps
        self.channels = channels
        self._pixel_layout = pixel_layout
        self._keywords = dict(row_order=row_order, bit_rate=bit_rate, quality=quality,
                              key_frame_interval=key_frame_interval, codec=codec, chroma=chroma,
                              lossless=lossless, speed=speed)
        self.recorder: Optional[Recorder] = None
        self._format: Optional[_Format] = None
        self._closed = False
        self._warned = False
        # frames from several threads: one at a time through the buffer
        self._lock = threading.Lock()

    # ---- what the recording is ------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def frames(self) -> int:
        return self.recorder.frames if self.recorder is not None else 0

    @property
    def width(self) -> Optional[int]:
        return self.recorder.width if self.recorder is not None else None

    @property
    def height(self) -> Optional[int]:
        return self.recorder.height if self.recorder is not None else None

    @property
    def pixel_layout(self) -> Optional[str]:
        return self.recorder.pixel_layout if self.recorder is not None else None

    # ---- frames ---------------------------------------------------------------------------

    def add(self, frame: Any, time: Any = None) -> None:
        """Adds one frame (see framewriter.open for what a frame is). ``time`` is when it is
        shown, in seconds, as Recorder.add takes it."""
        self._add(frame, time, 2)

    def _add(self, frame: Any, time: Any, stacklevel: int) -> None:
        # stacklevel: how many calls up from here the caller's code is, for the warning
        if self._closed:
            raise FramewriterError(constants.E_NOT_INITIALIZED, "AddFrame",
                                   "the recording is closed", called="framewriter_add")
        array = frame if isinstance(frame, numpy.ndarray) else self._as_array(frame)
        with self._lock:
            if self.recorder is None:
                self._start(array)
            elif array.shape != self._format.shape or array.dtype != self._format.dtype:
                raise FrameSizeError(
                    "frame %d is %s %s; this recording takes %s, as its first frame was" % (
                        self.recorder.frames, array.shape, array.dtype, self._format.describe()),
                    "framewriter_add", advice=_SAME_FRAMES)
            self.recorder.add(self._converted(array, stacklevel + 1), time)

    @staticmethod
    def _as_array(frame: Any) -> Any:
        try:
            array = numpy.asarray(frame)
        except Exception as failure:
            raise FramewriterTypeError(
                constants.E_INVALIDARG, "AddFrame", "a frame is an array, not %s (%s)" % (
                    type(frame).__name__, failure), called="framewriter_add",
                advice=_FRAME_FORMS) from None
        if array.dtype.kind not in "uif" or array.ndim == 0:
            raise FramewriterTypeError(
                constants.E_INVALIDARG, "AddFrame", "a frame is an array of numbers, not %s" % (
                    type(frame).__name__,), called="framewriter_add", advice=_FRAME_FORMS)
        return array

    def _start(self, array: Any) -> None:
        exact = bool(self._keywords["lossless"]) or self._keywords["codec"] == "ffv1"
        described = _Format(array, self.channels, self._pixel_layout, exact)
        self.recorder = Recorder(self.path, described.width, described.height, self.fps,
                                 pixel_layout=described.layout, **self._keywords)
        self._format = described

    def _converted(self, array: Any, stacklevel: int) -> Any:
        """The frame in 8 bits, in the recording's layout: the array itself when it is so."""
        described = self._format
        if described.gray:
            gray = array.reshape(array.shape[:2])
            if described.layout == "rgb24":
                if described.frame is None:
                    described.frame = numpy.empty((described.height, described.width, 3),
                                                  numpy.uint8)
                described.frame[...] = self._in_8_bits(gray, stacklevel + 1)[..., None]
                return described.frame
            if described.frame is None:
                described.frame = numpy.full((described.height * 3 // 2, described.width), 128,
                                             numpy.uint8)
            luma = described.frame[:described.height]
            if array.dtype.itemsize == 1:
                numpy.take(_limited_range_table(), gray, out=luma)
            elif array.dtype.kind == "u":
                # round(v * 219 / 65535) + 16, in integers
                luma[...] = (gray.astype(numpy.uint32) * 219 + 32767) // 65535 + 16
            else:
                luma[...] = self._unit_interval(gray, stacklevel + 1) * 219 + 16.5
            return described.frame
        # 8 bits, or the 32-bit words of a layout
        if array.dtype.kind == "u" and array.dtype.itemsize != 2:
            return array
        return self._in_8_bits(array, stacklevel + 1)

    def _in_8_bits(self, array: Any, stacklevel: int) -> Any:
        """A frame of uint8, uint16 or float values in uint8 (uint8 as it is)."""
        if array.dtype.itemsize == 1:
            return array
        if array.dtype.kind == "u":
            # round(v * 255 / 65535)
            return ((array.astype(numpy.uint32) + 128) // 257).astype(numpy.uint8)
        return (self._unit_interval(array, stacklevel + 1) * 255 + 0.5).astype(numpy.uint8)

    def _unit_interval(self, array: Any, stacklevel: int) -> Any:
        """A float frame clipped to [0, 1] (NaN as 0), in float32 or wider."""
        if array.dtype.itemsize < 4:
            array = array.astype(numpy.float32)
        if not self._warned:
            lowest, highest = float(array.min()), float(array.max())
            if not (lowest >= 0 and highest <= 1):  # NaN fails both
                self._warned = True
                warnings.warn("framewriter: frame %d of %s holds values from %g to %g, outside "
                              "[0, 1]: they are clipped (NaN as 0), in this and any later frame, "
                              "without another warning" % (
                                  self.recorder.frames, self.path, lowest, highest), RuntimeWarning,
                              stacklevel=stacklevel + 1)
        return numpy.fmin(numpy.fmax(array, 0), 1)  # fmax takes 0 over NaN

    # ---- the end --------------------------------------------------------------------------

    def close(self) -> None:
        """Completes the file. Calling it again does nothing. A recording that was given no frame
        made no file: closing it raises FramewriterError MF_E_SINK_NO_SAMPLES_PROCESSED."""
        if self._closed:
            return
        self._closed = True
        if self.recorder is None:
            raise FramewriterError(constants.E_SINK_NO_SAMPLES_PROCESSED, "CloseStream",
                                   "no frame was added to %r, so no file was made" % (self.path,),
                                   called="framewriter_close")
        self.recorder.close()

    def __enter__(self) -> "FrameRecorder":
        return self

    def __exit__(self, exc_type, exc, traceback) -> None:
        if exc_type is None:
            self.close()
            return
        try:  # the block failed: complete what was recorded, and let the block's exception through
            self.close()
        except FramewriterError:
            pass

    def __repr__(self) -> str:
        if self._format is None:
            return "framewriter.open(%r, fps=%s) %s, no frame yet" % (
                self.path, self.fps, "closed" if self._closed else "open")
        return "framewriter.open(%r, fps=%s) of %s frames, %s, %d frames" % (
            self.path, self.fps, self._format.describe(), "closed" if self._closed else "open",
            self.frames)


def open(path: Any, fps: Any, **settings: Any) -> FrameRecorder:
    """A recording that takes its size and layout from the first frame it is given::

        with framewriter.open("out.mp4", fps=30) as video:
            for image in images:        # (H, W, 3) uint8, row 0 the top
                video.add(image)

    Frames: (H, W, 3) RGB, (H, W, 4) RGBA (alpha is not recorded), (H, W) or (H, W, 1) gray,
    row 0 the top; uint8, uint16 (scaled to 8 bits) or float in [0, 1] (values outside clipped,
    said once in a RuntimeWarning); or anything numpy.asarray makes such an array of (a PIL
    image). Every frame has the first's shape and dtype.

    Keywords: ``channels`` 'rgb' (the default) or 'bgr' (OpenCV's order; also 'rgba', 'bgra',
    'rgbx', 'bgrx' for 4 channels); or ``pixel_layout``, a layout of Recorder (frames already
    in it: (H, W, 4) for bgr0, (H * 3 / 2, W) for yuv420p, ...); ``row_order`` 'top-down' (the
    default) or 'bottom-up'; ``bit_rate``, ``quality``, ``key_frame_interval``, ``codec``,
    ``chroma``, ``lossless`` and ``speed`` as Recorder takes them (chroma='444' is for RGB and
    RGBA frames: gray frames are recorded in 4:2:0, or lossless as RGB). The file is made at the
    first frame.
    """
    return FrameRecorder(path, fps, **settings)


def write(path: Any, frames: Iterable[Any], fps: Any, **settings: Any) -> int:
    """Records `frames` into the file `path` and returns how many were recorded::

        framewriter.write("out.mp4", video, fps=30)    # video: (T, H, W, 3) uint8

    `frames` is a (T, H, W) array of gray frames, a (T, H, W, C) array, or any iterable of
    frames (a list, a generator); each frame as framewriter.open takes it, with its keywords.
    A frame that fails raises, and the file is completed with the frames before it.
    """
    recording = FrameRecorder(path, fps, **settings)
    if isinstance(frames, numpy.ndarray):
        if frames.ndim not in (3, 4) or (frames.ndim == 3 and frames.shape[2] in (3, 4)):
            recording._closed = True
            raise FrameSizeError("frames of shape %s: write takes (frames, height, width) gray or "
                                 "(frames, height, width, channels); for one picture give [picture]"
                                 % (frames.shape,), "framewriter_add", advice=_FRAME_FORMS)
    with recording:
        for frame in frames:
            recording._add(frame, None, 2)
        if recording.recorder is None:
            recording._closed = True
            raise FramewriterValueError(constants.E_INVALIDARG, "AddFrame",
                                        "no frames to record into %r" % (path,),
                                        called="framewriter_add",
                                        advice="Give write at least one frame.")
    return recording.frames
