"""The library's result codes: name, value and what to do about each.

The names and advice are the library's own (framewriter_result_name, the same table the
recorder prints with ``framewriter-record --result-codes``). RESULT_NAMES below is a copy of it
for a library from before those functions; the tests compare the copy with the recorder's list.
Values are the codes' unsigned 32-bit patterns, as the media platform documents them.
"""

import ctypes
import platform as _platform
from typing import Any, NamedTuple, Optional, Tuple

from . import constants
from .constants import (MAX_FRAME_MACROBLOCKS, MAX_FRAME_SIDE, MAX_FRAMES_PER_SECOND,
                        MAX_SECONDS_PER_FRAME)
from .library import RESULT_NAME_FUNCTIONS, LibraryNotFoundError, has_functions, load_library


class ResultName(NamedTuple):
    code: int  # unsigned 32-bit bit pattern, e.g. 0xC00D36C4
    name: str
    advice: str


# The header's limits, in the advice's words.
_LARGEST_FRAMES = ("each at most %d, with at most %d blocks of 16 x 16 pixels (8192 x 4352; a part "
                   "block counts whole)" % (MAX_FRAME_SIDE, MAX_FRAME_MACROBLOCKS))
_FRAME_RATES = "a frame rate from 1/%d (a frame in six hours) to %d" % (MAX_SECONDS_PER_FRAME,
                                                                        MAX_FRAMES_PER_SECOND)

RESULT_NAMES = (
    ResultName(constants.S_OK, "S_OK", "Success."),
    ResultName(constants.E_INVALIDARG, "E_INVALIDARG",
               "An argument was refused: 4 x width x height must fit in 32 bits, the file name "
               "must be valid UTF-16, a frame rate's numerator and denominator in lowest terms at "
               "most 2147483647, a bit rate from 1000 to 4294967295 bits per second, a row stride "
               "the colour converter can take, a frame must hold width x height pixels, and a "
               "frame's time must be one its container holds after the frame before (see the "
               "README's limits)."),
    ResultName(constants.E_POINTER, "E_POINTER",
               "A null pointer was passed: give AddFrame a frame."),
    ResultName(constants.E_HANDLE, "E_HANDLE",
               "The recording's handle is not one of the open recordings: it was closed already, "
               "never opened, or is not a handle. Use a handle from framewriter_open until its "
               "framewriter_close."),
    ResultName(constants.E_OUTOFMEMORY, "E_OUTOFMEMORY",
               "Not enough memory (or address space, ulimit -v) for the recording or its encoder: "
               "free memory or record smaller frames. Met part of the way through, it ends the "
               "recording, whose file keeps what was encoded before."),
    ResultName(constants.E_FAIL, "E_FAIL",
               "The media platform failed without saying why: try again, then report it."),
    ResultName(constants.E_UNEXPECTED, "E_UNEXPECTED",
               "An internal error of the library: please report it."),
    ResultName(constants.E_NOTIMPL, "E_NOTIMPL",
               "The library was built without a media platform for this system: rebuild it with "
               "its platform (FFmpeg with libx264, and libyuv on Linux)."),
    ResultName(constants.E_FILE_NOT_FOUND, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
               "A file that is needed was not found."),
    ResultName(constants.E_PATH_NOT_FOUND, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
               "A folder of the output path does not exist: create it first."),
    ResultName(constants.E_ACCESSDENIED, "E_ACCESSDENIED",
               "Writing the output file was refused: choose a folder you may write to."),
    ResultName(constants.E_DISK_FULL, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)",
               "The disk is full: free space, or record to another disk."),
    ResultName(constants.E_TOO_MANY_OPEN_FILES, "HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)",
               "Too many files are open: close some, or raise the limit (ulimit -n)."),
    ResultName(constants.E_WRITE_FAULT, "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)",
               "The disk failed to write the file: check the disk, or record to another."),
    ResultName(constants.E_FILENAME_EXCED_RANGE, "HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)",
               "The file name or its path is too long: choose a shorter one."),
    ResultName(constants.E_CANT_RESOLVE_FILENAME,
               "HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)",
               "The name, or a folder on its way, leads through too many symbolic links (a loop "
               "of them): give the name of the file itself, or mend the links."),
    ResultName(constants.E_FILE_TOO_LARGE, "HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)",
               "The file grew beyond what its file system or the process's file size limit "
               "(ulimit -f) allows: record shorter pieces, raise the limit, or record to another "
               "file system; the file keeps what was written."),
    ResultName(constants.E_SHARING_VIOLATION, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)",
               "Another recording has this file open: record to another name, or close that "
               "recording first."),
    ResultName(constants.E_BAD_FILE_TYPE, "HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)",
               "The name is a pipe, a device or a socket: record to a regular file or a new name."),
    ResultName(constants.E_FILE_INVALID, "HRESULT_FROM_WIN32(ERROR_FILE_INVALID)",
               "Another program moved, replaced or deleted the file, or renamed a folder on the "
               "way to it, while it was recorded: the name no longer leads to the recording, and "
               "what is at the name was left alone; keep other programs away from a recording's "
               "name and folders."),
    ResultName(constants.E_MAX_THRDS_REACHED, "HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)",
               "No thread could be started for the encoding: the limit of processes and threads of "
               "the user (ulimit -u) or of the container (its pids limit) is reached. End other "
               "programs or raise the limit."),
    ResultName(constants.E_CHANGED_MODE, "RPC_E_CHANGED_MODE",
               "This thread already runs COM in the other mode: record from a thread of your own."),
    ResultName(constants.E_WRONG_THREAD, "RPC_E_WRONG_THREAD",
               "The recording belongs to another process: this one was made by fork() while it was "
               "open. Record in the process that opened it, or fork before InitMFSink or after "
               "CloseStream."),
    ResultName(constants.E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED",
               "The media platform is not started: call InitMFSink first."),
    ResultName(constants.E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL",
               "A buffer was too small for the data: please report it."),
    ResultName(constants.E_INVALIDREQUEST, "MF_E_INVALIDREQUEST",
               "A call came out of order: open a recording, add its frames, then close it "
               "(InitMFSink, AddFrame, CloseStream; or framewriter_open, _add, _close)."),
    ResultName(constants.E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER",
               "An unknown stream was addressed: please report it."),
    ResultName(constants.E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE",
               # What only Windows refuses is said on Windows only, as the library says it.
               "The encoder does not take this size, rate or pixel layout, or the container this "
               "codec: use an even width and height, %s, %s, and on Windows a layout with blue "
               "first (BGRX, BGRA, BGR24), I420 or NV12, and H.264 or HEVC in 4:2:0 colour, not "
               "lossless, in a container that holds it."
               % (_LARGEST_FRAMES, _FRAME_RATES) if _platform.system() == "Windows" else
               "The encoder does not take this size or rate, or the container this codec: use an "
               "even width and height, %s, and %s; HEVC in the MP4 family but .3gp and .3g2, .mkv "
               "or .ts; AV1 and VP9 in .mp4, .m4v, .mkv or .webm; FFV1 in .mkv; H.264 in any "
               "container but .webm."
               % (_LARGEST_FRAMES, _FRAME_RATES)),
    ResultName(constants.E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED",
               "No recording is open: call InitMFSink first and check its result."),
    ResultName(constants.E_INVALIDTYPE, "MF_E_INVALIDTYPE",
               "A setting had the wrong type: please report it."),
    ResultName(constants.E_UNSUPPORTED_BYTESTREAM_TYPE, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
               "No container for this file name: a recording's name ends in .mp4, .mkv, .webm, "
               ".mov, .m4v, .avi, .ts, .3gp, .3g2 or .flv; framewriter_finish completes .mp4, "
               ".m4v, .mov, .3gp, .3g2, .mkv and .webm (a .ts needs nothing)."),
    ResultName(constants.E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT",
               "The file is not a recording of this library that can be completed (not a "
               "fragmented MP4 of one video track, not Matroska with room for its duration, or an "
               "ordinary MP4 cut short): it was left as it is."),
    ResultName(constants.E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND",
               "A required setting was missing: please report it."),
    ResultName(constants.E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP",
               "A frame reached the encoder without a time: please report it."),
    ResultName(constants.E_SINK_NO_SAMPLES_PROCESSED, "MF_E_SINK_NO_SAMPLES_PROCESSED",
               "The recording was closed without any frame: add at least one frame "
               "(framewriter_finish: the file holds no whole fragment or cluster, so no frame to "
               "keep)."),
    ResultName(constants.E_TOPO_CODEC_NOT_FOUND, "MF_E_TOPO_CODEC_NOT_FOUND",
               "No encoder for the codec is available: install FFmpeg's libavcodec with libx264 "
               "(and libx265, libaom, libvpx for HEVC, AV1 and VP9)."),
)

# RESULT_NAMES is the fallback for a library without framewriter_result_name.
_BY_CODE = {entry.code: entry for entry in RESULT_NAMES}


def unsigned_code(code: int) -> int:
    """The 32-bit bit pattern of a code, whether given signed (as the library returns it) or not."""
    return code & 0xFFFFFFFF


def signed_code(code: int) -> int:
    """The code as the library returns it: a signed 32-bit value, negative for a failure."""
    code = unsigned_code(code)
    return code - 0x100000000 if code & 0x80000000 else code


def _library_with_names() -> Optional[ctypes.CDLL]:
    """The library, loaded if need be, when it names its codes itself; else None."""
    try:
        library = load_library()
    except LibraryNotFoundError:
        return None
    return library if has_functions(library, RESULT_NAME_FUNCTIONS) else None


def _text(pointer: ctypes.c_char_p) -> str:
    return pointer.value.decode("utf-8", errors="replace")


def _library_entry(library: ctypes.CDLL, code: int) -> Optional[ResultName]:
    name, advice = ctypes.c_char_p(), ctypes.c_char_p()
    if library.framewriter_result_name(signed_code(code), ctypes.byref(name),
                                       ctypes.byref(advice)) != 0:
        return None
    if name.value is None:
        return None
    return ResultName(unsigned_code(code), _text(name),
                      _text(advice) if advice.value is not None else "")


def find_result(code: int) -> Optional[ResultName]:
    """The entry for a code (signed or unsigned) from the library's table (RESULT_NAMES for a
    library too old to have one), or None when the table does not know it."""
    library = _library_with_names()
    if library is not None:
        return _library_entry(library, code)
    return _BY_CODE.get(unsigned_code(code))


def result_names() -> Tuple[ResultName, ...]:
    """Every code the library names, in its order (RESULT_NAMES for a library too old to list
    them), as `framewriter-record --result-codes` lists them."""
    library = _library_with_names()
    if library is None:
        return RESULT_NAMES
    entries = []
    code = ctypes.c_int32()
    index = 0
    while library.framewriter_result_code_at(index, ctypes.byref(code)) == 0:
        entry = _library_entry(library, code.value)
        if entry is not None:
            entries.append(entry)
        index += 1
    return tuple(entries)


def result_hex(code: int) -> str:
    """'0xC00D36C4': eight upper-case hex digits."""
    return "0x%08X" % unsigned_code(code)


_LOOK_UP = object()  # the entry is to be looked up


def result_name(code: int, entry: Any = _LOOK_UP) -> Optional[str]:
    """The code's name, 'HRESULT_FROM_WIN32(n)' for an unnamed Win32 error, else None. `entry`
    is find_result(code) when the caller has it already."""
    if entry is _LOOK_UP:
        entry = find_result(code)
    if entry is not None:
        return entry.name
    bits = unsigned_code(code)
    if bits & 0xFFFF0000 == 0x80070000:
        return "HRESULT_FROM_WIN32(%d)" % (bits & 0xFFFF)
    return None


def describe_result(code: int, entry: Any = _LOOK_UP) -> str:
    """'0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE', or the number alone for an unknown code."""
    name = result_name(code, entry)
    return result_hex(code) if name is None else "%s %s" % (result_hex(code), name)
