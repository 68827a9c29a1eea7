"""framewriter: record an H.264 video from raw RGB or YUV frames.

    import numpy as np
    import framewriter

    framewriter.write("out.mp4", video, fps=30)   # (T, H, W, 3) uint8 RGB, (T, H, W) gray, ...

    with framewriter.open("out.mkv", fps=30, quality=70) as recording:   # size from the first frame
        for image in images:                      # (H, W, 3) RGB, row 0 the top; float in [0, 1]
            recording.add(image)

    with framewriter.Recorder("out.mp4", 640, 360, 30, rows="top-down") as recorder:
        for _ in range(90):
            recorder.add(np.zeros((360, 640, 4), np.uint8))   # B, G, R, X

    with framewriter.Recorder("out.mkv", 1280, 720, 29.97, pixel_layout="rgb24",
                              row_order="top-down", bit_rate=4_000_000,
                              key_frame_interval=60) as recorder:
        recorder.add(np.zeros((720, 1280, 3), np.uint8), time=0.5)   # R, G, B; shown at 0.5 s

    framewriter.finish("killed.mp4")   # a recording whose host was killed: completed in place

The library is found beside the package, where the installation put it, in build/ of a source
checkout, or at the path in the environment variable FRAMEWRITER_LIBRARY.
"""

from .errors import (FrameSizeError, FramewriterError, FramewriterFileNotFoundError,
                     FramewriterMemoryError, FramewriterNotImplementedError, FramewriterOSError,
                     FramewriterPermissionError, FramewriterTypeError, FramewriterValueError,
                     LibraryNotFoundError)
from .finish import finish
from .frames import FrameRecorder, open, write  # noqa: F401 (framewriter.open, not in __all__)
from .library import library_path, load_library
from .recorder import Recorder, utf16_file_name, utf8_file_name
from .results import (RESULT_NAMES, ResultName, describe_result, find_result, result_name,
                      result_names)
from .settings import PIXEL_LAYOUTS, PixelLayout, frame_rate_fraction, time_in_100ns

# open is left out of __all__: `from framewriter import *` would hide the built-in open.
__all__ = [
    "FrameRecorder",
    "FrameSizeError",
    "FramewriterError",
    "FramewriterFileNotFoundError",
    "FramewriterMemoryError",
    "FramewriterNotImplementedError",
    "FramewriterOSError",
    "FramewriterPermissionError",
    "FramewriterTypeError",
    "FramewriterValueError",
    "LibraryNotFoundError",
    "PIXEL_LAYOUTS",
    "PixelLayout",
    "RESULT_NAMES",
    "Recorder",
    "ResultName",
    "describe_result",
    "find_result",
    "finish",
    "frame_rate_fraction",
    "library_path",
    "load_library",
    "result_name",
    "result_names",
    "time_in_100ns",
    "utf16_file_name",
    "utf8_file_name",
    "write",
]
