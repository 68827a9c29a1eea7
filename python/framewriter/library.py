"""Finding and loading libframewriter.so, and declaring its three functions for ctypes.

Looked for, first found wins:
  1. the path in the environment variable FRAMEWRITER_LIBRARY (then nowhere else);
  2. beside this package: a libframewriter.so.0 or libframewriter.so copied into its folder;
  3. where the installation put it (the path written into _installed_library.py on install);
  4. build/ of the source checkout that holds this package (python/framewriter/ -> build/);
  5. the system's loader: LD_LIBRARY_PATH and the system's library folders.
"""

import ctypes
import os
import threading
from typing import List, Optional

from .errors import LibraryNotFoundError

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_LIBRARY_NAMES = ("libframewriter.so.0", "libframewriter.so")

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


def _installed_location() -> Optional[str]:
    try:
        from . import _installed_library  # written by the install step only
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed_library.LIBRARY_RELATIVE_PATH))


def candidate_paths() -> List[str]:
    """The files tried, in order, when FRAMEWRITER_LIBRARY is not set (existing or not)."""
    candidates = [os.path.join(_PACKAGE_DIR, name) for name in _LIBRARY_NAMES]
    installed = _installed_location()
    if installed is not None:
        candidates.append(installed)
    checkout_build = os.path.normpath(os.path.join(_PACKAGE_DIR, os.pardir, os.pardir, "build"))
    candidates += [os.path.join(checkout_build, name) for name in _LIBRARY_NAMES]
    return candidates


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    library.InitMFSink.argtypes = (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p)
    library.InitMFSink.restype = ctypes.c_int32
    library.AddFrame.argtypes = (ctypes.c_void_p,)
    library.AddFrame.restype = ctypes.c_int32
    library.CloseStream.argtypes = ()
    library.CloseStream.restype = ctypes.c_int32
    return library


def _open(path: str) -> ctypes.CDLL:
    return _declare(ctypes.CDLL(path))


def load_library() -> ctypes.CDLL:
    """The loaded library, loading it on the first call. Raises LibraryNotFoundError."""
    global _library, _library_path
    with _lock:
        if _library is not None:
            return _library
        override = os.environ.get("FRAMEWRITER_LIBRARY")
        if override:
            if not os.path.isfile(override):
                raise LibraryNotFoundError("FRAMEWRITER_LIBRARY names %r, which is not a file" % override)
            try:
                _library = _open(override)
            except OSError as failure:
                raise LibraryNotFoundError("FRAMEWRITER_LIBRARY=%r cannot be loaded: %s" % (override, failure))
            _library_path = os.path.abspath(override)
            return _library
        tried = candidate_paths()
        for path in tried:
            if os.path.isfile(path):
                _library = _open(path)
                _library_path = path
                return _library
        try:
            _library = _open(_LIBRARY_NAMES[0])
        except OSError:
            raise LibraryNotFoundError(
                "libframewriter.so not found; tried %s and the system's loader. Set FRAMEWRITER_LIBRARY "
                "to the library's path" % ", ".join(tried)) from None
        _library_path = _LIBRARY_NAMES[0]
        return _library


def library_path() -> Optional[str]:
    """The path the library was loaded from (a bare name if the system's loader found it), or
    None before it is loaded."""
    return _library_path
