"""The exceptions of the binding.

Every failure of a recording raises a FramewriterError. Each is also the built-in exception a
Python program expects for what went wrong, chosen by the result code: a missing folder is a
FileNotFoundError (errno ENOENT), a refused permission a PermissionError, a full disk an
OSError with errno ENOSPC, a file that another recording has open an OSError with errno EBUSY,
a setting or frame that is refused a ValueError, a setting of the wrong type a TypeError, a
lack of memory a MemoryError, a library without what is asked a NotImplementedError. So both
``except framewriter.FramewriterError`` and ``except FileNotFoundError`` catch a missing folder.
"""

import errno as _errno
import os
from typing import Optional

from . import constants
from . import results
# The loader's exception, raised before any recording: listed here with the others.
from .library import LibraryNotFoundError  # noqa: F401


class FramewriterError(Exception):
    """A call of the library failed, or the binding refused a call that would have failed.

    ``code`` is the result code as the library returns it (signed, negative), ``hex`` its bit
    pattern as text ('0xC00D36C4'), ``name`` its name ('MF_E_UNSUPPORTED_BYTESTREAM_TYPE', or None
    for a code without one) and ``advice`` what to do about it, both from the library's own table
    (framewriter_result_name); ``detail`` is what the binding adds. ``words`` are the library's
    own words of this failure (framewriter_last_failure, read right after the failing call on its
    thread): which setting or argument, its value and what is allowed ("quality 101: 0 to 100"),
    or what the system said of the file; the code's advice where the library knows no more; None
    when the binding refused the call itself, or for a library too old to have them. The message
    carries them before the advice.

    ``call`` names the step that failed as the three functions name it, whichever interface the
    Recorder records through: 'InitMFSink' (starting the recording), 'AddFrame' (a frame) or
    'CloseStream' (completing the file). ``function`` is the library function that gave the
    code ('framewriter_open', 'framewriter_add', 'framewriter_close', or one of the three), or
    None when the binding refused the call before the library saw it. The message begins with
    the function of the interface the recording uses ('framewriter_add failed: ...' for a
    Recorder with settings, 'AddFrame failed: ...' for one on the three functions).

    FramewriterError(code, ...) makes the subclass of the code's family (FramewriterOSError,
    FramewriterValueError, ...); those of the operating system's errors have ``errno``,
    ``strerror`` and, where a file is concerned, ``filename``.
    """

    def __new__(cls, code: int, *args, filename: Optional[str] = None, **keywords):
        if cls is FramewriterError:
            cls = family(code)
        if issubclass(cls, OSError):
            # OSError takes its errno, strerror and filename when it is made, not in __init__.
            number = _OS_ERRORS.get(results.unsigned_code(code))
            return super().__new__(cls, number, os.strerror(number) if number is not None else None,
                                   filename)
        # Exception's own: MemoryError's __new__ refuses to make an instance of a class that
        # also derives from this one.
        return Exception.__new__(cls)

    def __init__(self, code: int, call: str, detail: Optional[str] = None,
                 function: Optional[str] = None, advice: Optional[str] = None, *,
                 called: Optional[str] = None, filename: Optional[str] = None,
                 words: Optional[str] = None):
        self.code = results.signed_code(code)
        self.hex = results.result_hex(code)
        entry = results.find_result(code)
        self.name = results.result_name(code, entry)
        self.call = call
        self.function = function
        self.detail = detail
        self.advice = advice if advice is not None else (
            entry.advice if entry is not None else None)
        self.words = words or None
        message = "%s failed: %s" % (called or function or call,
                                     results.describe_result(code, entry))
        if detail:
            message += ": " + detail
        if self.words and self.words != self.advice:
            message += ": " + self.words
        if self.advice:
            message += " (" + self.advice + ")"
        self._message = message
        if not isinstance(self, OSError):
            Exception.__init__(self, message)

    def __str__(self) -> str:
        return self._message


class FramewriterValueError(FramewriterError, ValueError):
    """A setting, a frame or a file name that the library refuses, or a recording that is closed."""


class FramewriterTypeError(FramewriterError, TypeError):
    """A setting or frame of the wrong type."""


class FramewriterMemoryError(FramewriterError, MemoryError):
    """Not enough memory for the recording."""


class FramewriterNotImplementedError(FramewriterError, NotImplementedError):
    """The library lacks what was asked: a platform, or a setting of a later version."""


class FramewriterOSError(FramewriterError, OSError):
    """The operating system refused or failed: ``errno`` says how, where it has a number for it."""


class FramewriterFileNotFoundError(FramewriterOSError, FileNotFoundError):
    """A folder of the output path (or a file that is needed) does not exist: errno ENOENT."""


class FramewriterPermissionError(FramewriterOSError, PermissionError):
    """Writing the output was refused: errno EACCES."""


class FrameSizeError(FramewriterValueError):
    """A frame that does not hold width x height pixels in an accepted form; nothing was written."""

    def __init__(self, detail: str, called: Optional[str] = None, advice: Optional[str] = None):
        super().__init__(constants.E_INVALIDARG, "AddFrame", detail, advice=advice, called=called)


# Result codes of the operating system's errors: the errno Python gives the same error.
# HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL): no code of the library, but the system's other
# word for a full disk.
_HANDLE_DISK_FULL = 0x80070027

_OS_ERRORS = {
    constants.E_FILE_NOT_FOUND: _errno.ENOENT,
    constants.E_PATH_NOT_FOUND: _errno.ENOENT,
    constants.E_TOO_MANY_OPEN_FILES: _errno.EMFILE,
    constants.E_ACCESSDENIED: _errno.EACCES,
    constants.E_WRITE_FAULT: _errno.EIO,
    constants.E_SHARING_VIOLATION: _errno.EBUSY,
    _HANDLE_DISK_FULL: _errno.ENOSPC,
    constants.E_DISK_FULL: _errno.ENOSPC,
    constants.E_MAX_THRDS_REACHED: _errno.EAGAIN,
    constants.E_FILENAME_EXCED_RANGE: _errno.ENAMETOOLONG,
    constants.E_CANT_RESOLVE_FILENAME: _errno.ELOOP,
    constants.E_BAD_FILE_TYPE: None,  # a pipe, device or socket
    constants.E_FILE_TOO_LARGE: _errno.EFBIG,
    constants.E_FILE_INVALID: None,  # replaced while recorded
}

_FAMILIES = {
    constants.E_INVALIDARG: FramewriterValueError,
    constants.E_POINTER: FramewriterValueError,
    constants.E_INVALIDMEDIATYPE: FramewriterValueError,  # a size, rate or layout
    constants.E_UNSUPPORTED_BYTESTREAM_TYPE: FramewriterValueError,  # the name's extension
    constants.E_NOT_INITIALIZED: FramewriterValueError,  # the recording is closed
    constants.E_INVALIDTYPE: FramewriterTypeError,
    constants.E_OUTOFMEMORY: FramewriterMemoryError,
    constants.E_NOTIMPL: FramewriterNotImplementedError,
}


def family(code: int) -> type:
    """The class of FramewriterError that a result code raises."""
    bits = results.unsigned_code(code)
    number = _OS_ERRORS.get(bits, -1)
    if number == _errno.ENOENT:
        return FramewriterFileNotFoundError
    if number == _errno.EACCES:
        return FramewriterPermissionError
    if bits in _OS_ERRORS:
        return FramewriterOSError
    return _FAMILIES.get(bits, FramewriterError)
