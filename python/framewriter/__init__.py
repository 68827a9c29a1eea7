"""framewriter: record an H.264 video from raw 32-bit RGB frames.

    import numpy as np
    import framewriter

    with framewriter.Recorder("out.mp4", 640, 360, 30, rows="top-down") as recorder:
        for _ in range(90):
            recorder.add(np.zeros((360, 640, 4), np.uint8))   # B, G, R, X

The library is found beside the package, where the installation put it, in build/ of a source
checkout, or at the path in the environment variable FRAMEWRITER_LIBRARY.
"""

from .errors import FrameSizeError, FramewriterError, LibraryNotFoundError
from .library import library_path, load_library
from .recorder import Recorder, utf16_file_name
from .results import RESULT_NAMES, ResultName, describe_result, find_result, result_name

__all__ = [
    "FrameSizeError",
    "FramewriterError",
    "LibraryNotFoundError",
    "RESULT_NAMES",
    "Recorder",
    "ResultName",
    "describe_result",
    "find_result",
    "library_path",
    "load_library",
    "result_name",
    "utf16_file_name",
]
