"""The settings of a recording: the library's settings record, and how the Recorder's keyword
arguments become its fields (frame rates as fractions, frame times in 100-ns units)."""

import ctypes
import math
import numbers
import operator
from fractions import Fraction
from typing import Any, NamedTuple, Optional, Tuple

from .constants import (CHROMA_420, CHROMA_444, CODEC_AV1, CODEC_FFV1, CODEC_H264, CODEC_HEVC,
                        CODEC_VP9, MAX_FRAMES_PER_SECOND, MAX_SECONDS_PER_FRAME, PIXELS_BGR24,
                        PIXELS_BGRA, PIXELS_BGRX, PIXELS_I420, PIXELS_NV12,
                        PIXELS_RGB24, PIXELS_RGBA, PIXELS_RGBX, ROWS_BOTTOM_UP, ROWS_TOP_DOWN,
                        SPEED_DEFAULT, SPEED_FASTEST, SPEED_SMALLEST)


# The record of include/framewriter.h, field for field. `size` goes first: the library reads
# only as much of the record as it says, so this binding keeps working with a newer library.
class Settings(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("frame_rate_numerator", ctypes.c_uint32),
        ("frame_rate_denominator", ctypes.c_uint32),
        ("rate_control", ctypes.c_int32),
        ("bit_rate", ctypes.c_uint32),
        ("quality", ctypes.c_uint32),
        ("key_frame_interval", ctypes.c_uint32),
        ("pixel_layout", ctypes.c_int32),
        ("row_stride", ctypes.c_int32),
        ("row_order", ctypes.c_int32),
        # Added later, at the end: a library from before them has a record that ends here.
        ("codec", ctypes.c_int32),
        ("chroma", ctypes.c_int32),
        ("lossless", ctypes.c_int32),
        ("speed", ctypes.c_int32),
    ]


# The fields a library from before them does not know, all 0 by default: the binding sets one
# only when it is asked for something other than its default.
STREAM_FIELDS = ("codec", "chroma", "lossless", "speed")


ROW_ORDERS = {"bottom-up": ROWS_BOTTOM_UP, "top-down": ROWS_TOP_DOWN}

# FRAMEWRITER_CODEC_... by FFmpeg's names of the codecs (ffprobe's codec_name, ffmpeg's -c:v).
CODECS = {"h264": CODEC_H264, "hevc": CODEC_HEVC, "av1": CODEC_AV1, "vp9": CODEC_VP9,
          "ffv1": CODEC_FFV1}
# FRAMEWRITER_CHROMA_...: one colour for each 2 x 2 pixels, or one for each pixel.
CHROMAS = {"420": CHROMA_420, "444": CHROMA_444}

UINT32_MAX = 2**32 - 1
INT32_MAX = 2**31 - 1


class PixelLayout(NamedTuple):
    name: str           # FFmpeg's name of the layout (its -pix_fmt), as the recorder takes it
    value: int          # FRAMEWRITER_PIXELS_...
    pixel_bytes: int    # bytes a pixel in a row of the (luma) plane
    planar: bool        # 4:2:0: a luma plane, then the colour planes


# FFmpeg's names, so that the same word works here, in the recorder and in `ffmpeg -pix_fmt`.
PIXEL_LAYOUTS = {
    layout.name: layout for layout in (
        PixelLayout("bgr0", PIXELS_BGRX, 4, False),      # B, G, R, X: the three functions' layout
        PixelLayout("rgb0", PIXELS_RGBX, 4, False),
        PixelLayout("bgra", PIXELS_BGRA, 4, False),      # alpha is not recorded
        PixelLayout("rgba", PIXELS_RGBA, 4, False),
        PixelLayout("bgr24", PIXELS_BGR24, 3, False),
        PixelLayout("rgb24", PIXELS_RGB24, 3, False),
        PixelLayout("yuv420p", PIXELS_I420, 1, True),    # I420: Y, then U, then V
        PixelLayout("nv12", PIXELS_NV12, 1, True),       # Y, then U and V interleaved
    )
}

# Rates that are written as decimals but mean n x 1000/1001 frames per second (NTSC's 29.97,
# 23.976, 59.94, ...): a float within this much of such a rate is taken as that fraction.
NTSC_TOLERANCE = 0.0006  # frames per second; 23.976 is 0.000024 off 24000/1001
LARGEST_RATE_DENOMINATOR = 1001  # other floats: the nearest fraction with a denominator up to this


def frame_rate_fraction(rate: Any) -> Fraction:
    """Frames per second as an exact fraction.

    An int or a fractions.Fraction (any numbers.Rational) is taken exactly. A float that is a
    whole number is that number; one within 0.0006 of n x 1000/1001 for a whole n (29.97,
    23.976, 59.94, 119.88, 14.985, ...) is n x 1000 / 1001 (30000/1001, 24000/1001, ...); any
    other float is the nearest fraction with a denominator of at most 1001 (12.5 is 25/2), or
    below one frame a second the nearest whose reciprocal has one (1 / 3600 is 1/3600).
    Raises TypeError for anything else, ValueError for a float that is not finite.
    """
    if isinstance(rate, bool):
        raise TypeError("a frame rate is a number, not %r" % (rate,))
    if isinstance(rate, numbers.Rational):
        return Fraction(rate.numerator, rate.denominator)
    if isinstance(rate, numbers.Integral):
        return Fraction(operator.index(rate))
    if not isinstance(rate, numbers.Real):
        raise TypeError("a frame rate is an int, a fractions.Fraction or a float, not %s"
                        % type(rate).__name__)
    value = float(rate)
    if not math.isfinite(value):
        raise ValueError("a frame rate is a finite number, not %r" % (value,))
    if value.is_integer():
        return Fraction(int(value))
    ntsc = Fraction(round(value * 1001 / 1000) * 1000, 1001)
    if ntsc > 0 and abs(float(ntsc) - value) <= NTSC_TOLERANCE:
        return ntsc
    if 0 < value < 1:
        # A frame every so many seconds: the nearest fraction whose reciprocal has a denominator
        # of at most 1001 (a denominator of 1001 cannot say one frame an hour).
        return 1 / (1 / Fraction(value)).limit_denominator(LARGEST_RATE_DENOMINATOR)
    return Fraction(value).limit_denominator(LARGEST_RATE_DENOMINATOR)


# The frame rates a stream can have (framewriter.h's FRAMEWRITER_MAX_...).
SLOWEST_RATE = Fraction(1, MAX_SECONDS_PER_FRAME)
FASTEST_RATE = Fraction(MAX_FRAMES_PER_SECOND)
RATE_RANGE = "from 1/%d (a frame in six hours) to %d frames per second" % (
    MAX_SECONDS_PER_FRAME, MAX_FRAMES_PER_SECOND)


def time_in_100ns(seconds: Any) -> int:
    """A frame's time in seconds (an int, float or fractions.Fraction) in the library's units
    of 100 nanoseconds, to the nearest unit. Raises TypeError for anything else, ValueError for
    a float that is not finite."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError("a frame time is a number of seconds, not %s" % type(seconds).__name__)
    if isinstance(seconds, numbers.Rational):
        exact = Fraction(seconds.numerator, seconds.denominator)
    else:
        value = float(seconds)
        if not math.isfinite(value):
            raise ValueError("a frame time is a finite number of seconds, not %r" % (value,))
        exact = Fraction(value)
    return round(exact * 10_000_000)


def pixel_layout(name: Any) -> PixelLayout:
    """The layout of an FFmpeg name ('bgr0', 'rgba', 'yuv420p', ...). Raises ValueError."""
    layout = PIXEL_LAYOUTS.get(name) if isinstance(name, str) else None
    if layout is None:
        raise ValueError("pixel_layout is one of %s, not %r" % (", ".join(PIXEL_LAYOUTS), name))
    return layout


def row_order(name: Any) -> int:
    """FRAMEWRITER_ROWS_... of 'bottom-up' or 'top-down'. Raises ValueError."""
    if name not in ROW_ORDERS:
        raise ValueError("rows must be 'bottom-up' or 'top-down', not %r" % (name,))
    return ROW_ORDERS[name]


def plane_row_bytes(layout: PixelLayout, width: int) -> int:
    """Bytes of one row's pixels in the first plane."""
    return layout.pixel_bytes * width


def frame_bytes(layout: PixelLayout, width: int, height: int, stride: int) -> Tuple[int, int]:
    """(fewest, most) bytes of a frame with rows `stride` bytes apart: the library never reads
    the padding after the last row of the last plane, so a buffer may end before it."""
    if not layout.planar:
        return stride * (height - 1) + plane_row_bytes(layout, width), stride * height
    whole = stride * height * 3 // 2
    if layout.name == "yuv420p":  # U and V planes of half the stride
        return whole - (stride // 2 - width // 2), whole
    return whole - (stride - width), whole  # NV12: one colour plane of the luma stride


def whole_number(value: Any, name: str, lowest: int, highest: int) -> int:
    """An int setting in [lowest, highest]. Raises TypeError (not an int) or ValueError."""
    number = operator.index(value)
    if not lowest <= number <= highest:
        raise ValueError("%s is from %d to %d, not %d" % (name, lowest, highest, number))
    return number


# The whole-number settings of the rate control and their ranges.
WHOLE_SETTINGS = {"bit_rate": (1000, UINT32_MAX), "quality": (0, 100),
                  "key_frame_interval": (0, UINT32_MAX)}


def whole_setting(value: Any, name: str) -> int:
    """A setting of WHOLE_SETTINGS as an int. Raises ValueError naming the setting's range for a
    number that is no whole number (NaN, infinity, 50.5), TypeError for anything else that is
    not an int (a whole float such as 2e6 too); the range itself the library checks, in its own
    words."""
    if isinstance(value, numbers.Real) and not isinstance(value, numbers.Integral):
        whole = math.isfinite(value) and float(value).is_integer()
        if not whole:
            lowest, highest = WHOLE_SETTINGS[name]
            raise ValueError("%s is a whole number from %d to %d, not %r" % (
                name, lowest, highest, value))
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s is a whole number, not %r" % (name, value)) from None


def optional(value: Optional[Any], name: str, lowest: int, highest: int) -> Optional[int]:
    return None if value is None else whole_number(value, name, lowest, highest)


def codec(name: Any) -> str:
    """One of FFmpeg's codec names that the library records ('h264', 'hevc', 'av1', 'vp9',
    'ffv1'). Raises ValueError."""
    if not isinstance(name, str) or name not in CODECS:
        raise ValueError("codec is one of %s, not %r" % (", ".join(map(repr, CODECS)), name))
    return name


def chroma(value: Any) -> str:
    """'420' or '444' (also the ints 420 and 444). Raises ValueError."""
    text = str(value) if isinstance(value, (str, int)) and not isinstance(value, bool) else None
    if text not in CHROMAS:
        raise ValueError("chroma is '420' or '444', not %r" % (value,))
    return text


def lossless(value: Any) -> bool:
    """True or False (also 1 or 0). Raises ValueError."""
    if not isinstance(value, numbers.Integral) or value not in (0, 1):
        raise ValueError("lossless is True or False, not %r" % (value,))
    return bool(value)


def speed(value: Any) -> int:
    """0 (the codec's default for the size), or 1 (fastest) to 9 (smallest file). Raises
    TypeError (not an int) or ValueError."""
    if isinstance(value, bool):
        raise TypeError("speed is a whole number, not %r" % (value,))
    number = operator.index(value)
    if not SPEED_DEFAULT <= number <= SPEED_SMALLEST:
        raise ValueError("speed is %d (the codec's default) or %d (fastest) to %d (smallest file), "
                         "not %d" % (SPEED_DEFAULT, SPEED_FASTEST, SPEED_SMALLEST, number))
    return number


def names_webm_file(path_text: str) -> bool:
    """Whether the library records the file as WebM: its name ends in .webm, in any case."""
    return path_text.lower().endswith(".webm")
