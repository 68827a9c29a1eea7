"""The exceptions of the binding."""

from typing import Optional

from . import results


class FramewriterError(Exception):
    """A call of the library failed, or the binding refused a call that would have failed.

    ``code`` is the result code as the library returns it (signed, negative), ``hex`` its bit
    pattern as text ('0xC00D36C4'), ``name`` its name ('MF_E_UNSUPPORTED_BYTESTREAM_TYPE', or None
    for a code without one) and ``advice`` what to do about it, both from the library's own table
    (framewriter_result_name); ``detail`` is what the binding adds.

    ``call`` names the step that failed as the three functions name it, whichever interface the
    Recorder records through: 'InitMFSink' (starting the recording), 'AddFrame' (a frame) or
    'CloseStream' (completing the file). ``function`` is the library function that gave the
    code ('framewriter_open', 'framewriter_add', 'framewriter_close', or one of the three), or
    None when the binding refused the call before the library saw it.
    """

    def __init__(self, code: int, call: str, detail: Optional[str] = None, function: Optional[str] = None,
                 advice: Optional[str] = None):
        self.code = results.signed_code(code)
        self.hex = results.result_hex(code)
        entry = results.find_result(code)
        self.name = results.result_name(code, entry)
        self.call = call
        self.function = function
        self.detail = detail
        self.advice = advice if advice is not None else (entry.advice if entry is not None else None)
        message = "%s failed: %s" % (function or call, results.describe_result(code, entry))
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
