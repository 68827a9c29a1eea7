"""Completing a recording that was cut short: framewriter_finish."""

import ctypes
import os
from typing import Any

from . import constants
from .errors import FramewriterError
from .library import FINISH_FUNCTION, last_failure_words, library_path, load_library
from .recorder import utf8_file_name


def finish(path: Any) -> bool:
    """Completes in place the recording at `path` whose host was killed or whose close failed.

    .mp4, .m4v, .mov, .3gp and .3g2 are cut back to their last whole fragment and completed as
    the close completes them; an .mkv or .webm gets its duration; a .ts has the zeros a power
    cut can leave at its end cut off, and otherwise needs nothing; an .avi or .flv is refused
    (FramewriterValueError, MF_E_UNSUPPORTED_BYTESTREAM_TYPE). Returns True when
    the file was completed, False when it was complete already (left as it is). Raises
    FramewriterError (of the code's family: FramewriterFileNotFoundError for no file,
    FramewriterOSError with errno EBUSY for a file being recorded, FramewriterError with
    MF_E_INVALID_FILE_FORMAT for a file this library did not record, ...), and
    FramewriterNotImplementedError for a library without framewriter_finish (the Windows DLL).
    """
    name = utf8_file_name(path)
    library = load_library()
    function = getattr(library, FINISH_FUNCTION, None)
    if function is None:
        raise FramewriterError(
            constants.E_NOTIMPL, "framewriter_finish",
            "%s has no framewriter_finish" % (library_path(),),
            advice="Completing a recording cut short needs the library of Linux.")
    completed = ctypes.c_int32(0)
    result = function(name, ctypes.byref(completed))
    if result != 0:
        words = last_failure_words(library)  # before another call replaces them
        raise FramewriterError(result, "framewriter_finish",
                               "completing %r" % (os.fsdecode(os.fspath(path)),),
                               function="framewriter_finish", filename=os.fspath(path),
                               words=words)
    return completed.value != 0
