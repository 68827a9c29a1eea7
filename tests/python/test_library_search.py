"""Where the binding finds the library: the environment variable, beside the package, the
install location, build/ of a checkout, the system's loader, in that order. Each case lays out
a folder tree with copies of the package and of the recording fake, and imports the package in
a fresh interpreter."""

import os
import shutil
import subprocess
import sys

import pytest

import framewriter

PACKAGE_SOURCE = os.path.dirname(framewriter.__file__)

PROBE = """
import framewriter
try:
    framewriter.load_library()
except framewriter.LibraryNotFoundError as error:
    print("not found:", error)
else:
    print("loaded:", framewriter.library_path())
"""


def lay_out(root, fake, package_dir, libraries=(), installed_relative_path=None):
    """Copies the package to root/package_dir and the fake to each root-relative library path."""
    package = os.path.join(root, package_dir, "framewriter")
    shutil.copytree(PACKAGE_SOURCE, package,
                    ignore=shutil.ignore_patterns("__pycache__", "_installed_library.py"))
    if installed_relative_path is not None:
        with open(os.path.join(package, "_installed_library.py"), "w") as written:
            written.write("LIBRARY_RELATIVE_PATH = %r\n" % installed_relative_path)
    for library in libraries:
        target = os.path.join(root, library)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(fake, target)
    return os.path.join(root, package_dir)


def probe(python_path, **environment):
    env = {key: value for key, value in os.environ.items()
           if key not in ("FRAMEWRITER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(environment)
    env["PYTHONPATH"] = python_path
    result = subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, env=env,
                            cwd="/")
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


# (label, package folder, library copies, installed relative path, environment, expected)
# `expected` is "loaded: <root-relative path>", "loaded: <bare name>" or "not found: <text>".
LAYOUTS = [
    ("checkout_build", "src/python", ["src/build/libframewriter.so"], None, {},
     "loaded: src/build/libframewriter.so"),
    ("beside_the_package_wins_over_checkout", "src/python",
     ["src/python/framewriter/libframewriter.so.0", "src/build/libframewriter.so"], None, {},
     "loaded: src/python/framewriter/libframewriter.so.0"),
    ("install_location", "prefix/lib/python3/dist-packages", ["prefix/lib/libframewriter.so.0"],
     "../../../libframewriter.so.0", {}, "loaded: prefix/lib/libframewriter.so.0"),
    ("install_location_wins_over_checkout", "src/python",
     ["elsewhere/libframewriter.so.0", "src/build/libframewriter.so"],
     "../../../elsewhere/libframewriter.so.0", {}, "loaded: elsewhere/libframewriter.so.0"),
    ("environment_wins_over_all", "src/python",
     ["src/python/framewriter/libframewriter.so.0", "chosen/libframewriter.so"], None,
     {"FRAMEWRITER_LIBRARY": "chosen/libframewriter.so"}, "loaded: chosen/libframewriter.so"),
    ("system_loader_last", "alone", ["ld/libframewriter.so.0"], None, {"LD_LIBRARY_PATH": "ld"},
     "loaded: libframewriter.so.0"),
    ("nowhere", "alone", [], None, {}, "not found: libframewriter.so not found; tried"),
    ("environment_names_a_missing_file", "src/python", ["src/build/libframewriter.so"], None,
     {"FRAMEWRITER_LIBRARY": "missing/libframewriter.so"}, "not found: FRAMEWRITER_LIBRARY names"),
    ("environment_names_a_file_that_is_no_library", "src/python", [], None,
     {"FRAMEWRITER_LIBRARY": "src/python/framewriter/__init__.py"},
     "not found: FRAMEWRITER_LIBRARY="),
]


@pytest.mark.parametrize("label, package_dir, libraries, installed, environment, expected", LAYOUTS,
                         ids=[layout[0] for layout in LAYOUTS])
def test_library_search_order(tmp_path, fake_library_path, label, package_dir, libraries, installed,
                              environment, expected):
    root = str(tmp_path)
    python_path = lay_out(root, fake_library_path, package_dir, libraries, installed)
    # Paths in the environment are given relative to the tree's root.
    environment = {key: os.path.join(root, value) for key, value in environment.items()}
    shown = probe(python_path, **environment)
    kind, _, rest = expected.partition(": ")
    if kind == "loaded" and "/" in rest:
        assert shown.startswith("loaded: "), shown
        assert os.path.samefile(shown[len("loaded: "):], os.path.join(root, rest)), shown
    else:
        assert shown.startswith(expected), shown
