"""The exceptions of the binding."""

from typing import Optional

from . import results


class FramewriterError(Exception):
    """A call of the library failed, or the binding refused a call that would have failed.

    ``code`` is the result code as the library returns it (signed, negative), ``hex`` its bit
    pattern as text ('0xC00D36C4'), ``name`` its name ('MF_E_UNSUPPORTED_BYTESTREAM_TYPE', or None
    for a code without one), ``call`` the library function ('InitMFSink', 'AddFrame',
    'CloseStream'), ``advice`` what to do about it, and ``detail`` what the binding adds.
    """

    def __init__(self, code: int, call: str, detail: Optional[str] = None):
        self.code = results.signed_code(code)
        self.hex = results.result_hex(code)
        self.name = results.result_name(code)
        self.call = call
        self.detail = detail
        entry = results.find_result(code)
        self.advice = entry.advice if entry is not None else None
        message = "%s failed: %s" % (call, results.describe_result(code))
        if detail:
            message += ": " + detail
        if self.advice:
            message += " (" + self.advice + ")"
        super().__init__(message)


class FrameSizeError(FramewriterError, ValueError):
    """A frame that does not hold width x height pixels in an accepted form; nothing was written."""

    def __init__(self, detail: str):
        super().__init__(results.E_INVALIDARG, "AddFrame", detail)


class LibraryNotFoundError(OSError):
    """libframewriter.so was found nowhere the binding looks; the message lists the places."""
