"""Finding and loading the library, and declaring its functions for ctypes: the three functions
and, where the library has them, the recordings with settings, the names of result codes, the
words of the last failure and the completion of a recording cut short. Every argtypes and
restype of the binding is set here, once, as the library is loaded.

On Linux the library is libframewriter.so; on Windows it is framewriter.dll, a 32-bit DLL whose
functions are stdcall: it is loaded with ctypes.WinDLL, from a 32-bit Python only (a 64-bit
Python cannot load a 32-bit DLL, and is told so).

Looked for, first found wins:
  1. the path in the environment variable FRAMEWRITER_LIBRARY (then nowhere else);
  2. beside this package: the library copied into its folder (a wheel built from a checkout
     carries it there);
  3. where the installation put it (the path written into _installed_library.py on install);
  4. the build folder of the source checkout that holds this package (python/framewriter/ ->
     build/; on Windows build/win32/, or build/Release/ of a Visual Studio build);
  5. the system's loader: on Linux LD_LIBRARY_PATH and the system's library folders; on Windows
     the program's folder, the system folder and those added with os.add_dll_directory.
"""

import ctypes
import os
import platform
import sys
import threading
from typing import List, Optional, Tuple

from .settings import Settings


class LibraryNotFoundError(OSError):
    """libframewriter.so was found nowhere the binding looks; the message lists the places."""


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_LINUX_NAMES = ("libframewriter.so.0", "libframewriter.so")
_WINDOWS_NAMES = ("framewriter.dll",)

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


# Asked at each load rather than at import, so that the choice can be tested on any system.
def _on_windows() -> bool:
    return platform.system() == "Windows"


def _library_names() -> Tuple[str, ...]:
    return _WINDOWS_NAMES if _on_windows() else _LINUX_NAMES


def _checkout_build_folders() -> List[str]:
    build = os.path.normpath(os.path.join(_PACKAGE_DIR, os.pardir, os.pardir, "build"))
    if _on_windows():
        return [os.path.join(build, "win32"), os.path.join(build, "Release"), build]
    return [build]


def _refuse_a_64_bit_windows_python() -> None:
    if _on_windows() and sys.maxsize > 2**32:
        raise LibraryNotFoundError(
            "framewriter.dll is a 32-bit DLL, and this Python is 64-bit, which cannot load it: "
            "run the program with a 32-bit Python (the x86 installer from python.org)")


def _installed_location() -> Optional[str]:
    try:
        from . import _installed_library  # written by the install step only
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed_library.LIBRARY_RELATIVE_PATH))


def candidate_paths() -> List[str]:
    """The files tried, in order, when FRAMEWRITER_LIBRARY is not set (existing or not)."""
    names = _library_names()
    candidates = [os.path.join(_PACKAGE_DIR, name) for name in names]
    installed = _installed_location()
    if installed is not None:
        candidates.append(installed)
    for folder in _checkout_build_folders():
        candidates += [os.path.join(folder, name) for name in names]
    return candidates


# The recordings with settings and the result names came after the three functions: a library
# from before them lacks these names (the binding then records through the three functions).
SETTINGS_FUNCTIONS = ("framewriter_settings_default", "framewriter_open", "framewriter_add",
                      "framewriter_close")
RESULT_NAME_FUNCTIONS = ("framewriter_result_name", "framewriter_result_code_at")
# The words of the last failure came later still.
LAST_FAILURE_FUNCTION = "framewriter_last_failure"
# Linux only: the Windows DLL does not export it.
FINISH_FUNCTION = "framewriter_finish"


def has_functions(library: ctypes.CDLL, names: Tuple[str, ...]) -> bool:
    """Whether the loaded library exports every function in `names`."""
    return all(hasattr(library, name) for name in names)


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    if has_functions(library, SETTINGS_FUNCTIONS):
        settings = ctypes.POINTER(Settings)
        library.framewriter_settings_default.argtypes = (settings,)
        library.framewriter_settings_default.restype = ctypes.c_int32
        library.framewriter_open.argtypes = (ctypes.c_char_p, settings,
                                             ctypes.POINTER(ctypes.c_void_p))
        library.framewriter_open.restype = ctypes.c_int32
        library.framewriter_add.argtypes = (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
        library.framewriter_add.restype = ctypes.c_int32
        library.framewriter_close.argtypes = (ctypes.c_void_p,)
        library.framewriter_close.restype = ctypes.c_int32
    if has_functions(library, RESULT_NAME_FUNCTIONS):
        text = ctypes.POINTER(ctypes.c_char_p)
        library.framewriter_result_name.argtypes = (ctypes.c_int32, text, text)
        library.framewriter_result_name.restype = ctypes.c_int32
        library.framewriter_result_code_at.argtypes = (ctypes.c_int32,
                                                       ctypes.POINTER(ctypes.c_int32))
        library.framewriter_result_code_at.restype = ctypes.c_int32
    if hasattr(library, LAST_FAILURE_FUNCTION):
        library.framewriter_last_failure.argtypes = ()
        library.framewriter_last_failure.restype = ctypes.c_char_p
    if hasattr(library, FINISH_FUNCTION):
        library.framewriter_finish.argtypes = (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32))
        library.framewriter_finish.restype = ctypes.c_int32
    library.InitMFSink.argtypes = (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p)
    library.InitMFSink.restype = ctypes.c_int32
    library.AddFrame.argtypes = (ctypes.c_void_p,)
    library.AddFrame.restype = ctypes.c_int32
    library.CloseStream.argtypes = ()
    library.CloseStream.restype = ctypes.c_int32
    return library


def last_failure_words(library: ctypes.CDLL) -> Optional[str]:
    """The library's words of the last failure it returned on this thread (read them right after
    the failing call, before any other call of the library on the thread), or None for a library
    without framewriter_last_failure or with nothing to say."""
    if not hasattr(library, LAST_FAILURE_FUNCTION):
        return None
    words = library.framewriter_last_failure()
    return words.decode("utf-8", errors="replace") if words else None


def _open(path: str) -> ctypes.CDLL:
    if _on_windows():
        return _declare(ctypes.WinDLL(path))  # the DLL's functions are stdcall
    return _declare(ctypes.CDLL(path))


def load_library() -> ctypes.CDLL:
    """The loaded library, loading it on the first call. Raises LibraryNotFoundError."""
    global _library, _library_path
    with _lock:
        if _library is not None:
            return _library
        _refuse_a_64_bit_windows_python()
        override = os.environ.get("FRAMEWRITER_LIBRARY")
        if override:
            if not os.path.isfile(override):
                raise LibraryNotFoundError("FRAMEWRITER_LIBRARY names %r, which is not a file"
                                           % override)
            try:
                _library = _open(override)
            except OSError as failure:
                raise LibraryNotFoundError("FRAMEWRITER_LIBRARY=%r cannot be loaded: %s"
                                           % (override, failure))
            _library_path = os.path.abspath(override)
            return _library
        tried = candidate_paths()
        for path in tried:
            if os.path.isfile(path):
                _library = _open(path)
                _library_path = path
                return _library
        name = _library_names()[0]
        try:
            _library = _open(name)
        except OSError:
            raise LibraryNotFoundError(
                "%s not found; tried %s and the system's loader. Set FRAMEWRITER_LIBRARY "
                "to the library's path"
                % ("framewriter.dll" if _on_windows() else "libframewriter.so", ", ".join(tried))
            ) from None
        _library_path = name
        return _library


def library_path() -> Optional[str]:
    """The path the library was loaded from (a bare name if the system's loader found it), or
    None before it is loaded."""
    return _library_path
