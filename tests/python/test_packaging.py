"""The binding as a Python package: which loader it uses on each system, what its wheel holds,
and an offline `pip install` from a checkout into a fresh virtual environment that records."""

import base64
import ctypes
import csv
import hashlib
import io
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import types
import zipfile

import pytest

import framewriter
from framewriter import library

from pytest_support import ffprobe_stream, required_path

PROJECT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(framewriter.__file__)))


# ---- the loader's choice --------------------------------------------------------------------

class FakeLoaders:
    """Stands in for ctypes.CDLL and ctypes.WinDLL: records which one opened what."""

    def __init__(self, missing=()):
        self.opened = []
        self.missing = set(missing)

    def _open(self, kind, path):
        self.opened.append((kind, path))
        if path in self.missing:
            raise OSError("%s: cannot open shared object file" % path)
        function = lambda: types.SimpleNamespace(argtypes=None, restype=None)  # noqa: E731
        return types.SimpleNamespace(InitMFSink=function(), AddFrame=function(),
                                     CloseStream=function())

    def cdll(self, path):
        return self._open("CDLL", path)

    def windll(self, path):
        return self._open("WinDLL", path)


@pytest.fixture
def system(monkeypatch, tmp_path):
    """Returns a function that makes the loader see SYSTEM with a BITS-bit Python, a package in
    tmp_path/src/python/framewriter, and FakeLoaders in place of ctypes' loaders."""
    package_dir = tmp_path / "src" / "python" / "framewriter"
    package_dir.mkdir(parents=True)
    monkeypatch.setattr(library, "_PACKAGE_DIR", str(package_dir))
    monkeypatch.setattr(library, "_library", None)
    monkeypatch.setattr(library, "_library_path", None)
    monkeypatch.delenv("FRAMEWRITER_LIBRARY", raising=False)

    def pretend(name, bits, missing=()):
        loaders = FakeLoaders(missing)
        monkeypatch.setattr(platform, "system", lambda: name)
        monkeypatch.setattr(sys, "maxsize", 2**31 - 1 if bits == 32 else 2**63 - 1)
        monkeypatch.setattr(ctypes, "CDLL", loaders.cdll)
        monkeypatch.setattr(ctypes, "WinDLL", loaders.windll, raising=False)
        return loaders

    pretend.root = tmp_path / "src"
    return pretend


def place(root, relative):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"stands in for the library")
    return str(path)


# (label, system, Python's bits, library files under src/, FRAMEWRITER_LIBRARY under src/,
#  expected loader, expected path under src/ or a bare name)
CHOICES = [
    ("windows_dll_beside_the_package", "Windows", 32, ["python/framewriter/framewriter.dll"], None,
     "WinDLL", "python/framewriter/framewriter.dll"),
    ("windows_cross_built_dll_of_the_checkout", "Windows", 32, ["build/win32/framewriter.dll"],
     None, "WinDLL", "build/win32/framewriter.dll"),
    ("windows_visual_studio_dll_of_the_checkout", "Windows", 32,
     ["build/Release/framewriter.dll"], None, "WinDLL", "build/Release/framewriter.dll"),
    ("windows_environment_wins", "Windows", 32,
     ["python/framewriter/framewriter.dll", "chosen/framewriter.dll"], "chosen/framewriter.dll",
     "WinDLL", "chosen/framewriter.dll"),
    ("windows_system_loader_last", "Windows", 32, [], None, "WinDLL", "framewriter.dll"),
    ("windows_ignores_linux_libraries", "Windows", 32,
     ["python/framewriter/libframewriter.so.0", "build/libframewriter.so"], None,
     "WinDLL", "framewriter.dll"),
    ("linux_library_beside_the_package", "Linux", 64, ["python/framewriter/libframewriter.so.0"],
     None, "CDLL", "python/framewriter/libframewriter.so.0"),
    ("linux_ignores_the_dll", "Linux", 64,
     ["python/framewriter/framewriter.dll", "build/libframewriter.so"], None,
     "CDLL", "build/libframewriter.so"),
]


@pytest.mark.parametrize("label, name, bits, files, environment, loader, expected", CHOICES,
                         ids=[choice[0] for choice in CHOICES])
def test_the_loader_fits_the_system(system, monkeypatch, label, name, bits, files, environment,
                                    loader, expected):
    loaders = system(name, bits)
    for relative in files:
        place(system.root, relative)
    if environment:
        monkeypatch.setenv("FRAMEWRITER_LIBRARY", str(system.root / environment))
    loaded = library.load_library()
    expected_path = str(system.root / expected) if "/" in expected else expected
    assert loaders.opened == [(loader, expected_path)]
    assert library.library_path() in (expected_path, os.path.abspath(expected_path))
    # The three functions are declared whichever loader opened the library.
    assert loaded.InitMFSink.argtypes == (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                          ctypes.c_void_p)
    assert loaded.CloseStream.restype is ctypes.c_int32


def test_windows_without_the_dll_names_it(system):
    system("Windows", 32, missing={"framewriter.dll"})
    with pytest.raises(framewriter.LibraryNotFoundError,
                       match=r"^framewriter\.dll not found; tried .*framewriter\.dll"):
        library.load_library()


@pytest.mark.parametrize("environment", [None, "chosen/framewriter.dll"],
                         ids=["searched", "from_the_environment"])
def test_a_64_bit_python_on_windows_is_told_the_dll_is_32_bit(system, monkeypatch, environment):
    loaders = system("Windows", 64)
    place(system.root, "python/framewriter/framewriter.dll")
    if environment:
        monkeypatch.setenv("FRAMEWRITER_LIBRARY", place(system.root, environment))
    with pytest.raises(framewriter.LibraryNotFoundError, match="32-bit DLL.*64-bit"):
        library.load_library()
    assert loaders.opened == [], "nothing is loaded"
    assert library.library_path() is None


# ---- the wheel ------------------------------------------------------------------------------

def load_backend(project_dir):
    """The build backend of the project in `project_dir`, as pip loads it from there."""
    path = os.path.join(str(project_dir), "build_support", "framewriter_build_backend.py")
    module = types.ModuleType("framewriter_build_backend_%d" % id(path))
    module.__file__ = path
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


def copy_checkout(root, library_file=None):
    """A checkout at root: python/ copied (with a stray cache and install file that must stay out
    of the wheel), and the library at build/libframewriter.so.0 when given."""
    python_dir = root / "python"
    shutil.copytree(PROJECT_DIR, str(python_dir),
                    ignore=shutil.ignore_patterns("__pycache__", "_installed_library.py"))
    (python_dir / "framewriter" / "__pycache__").mkdir()
    (python_dir / "framewriter" / "__pycache__" / "recorder.cpython-311.pyc").write_bytes(b"stale")
    (python_dir / "framewriter" / "_installed_library.py").write_text(
        "LIBRARY_RELATIVE_PATH = 'x'\n")
    if library_file is not None:
        (root / "build").mkdir()
        shutil.copyfile(library_file, str(root / "build" / "libframewriter.so.0"))
    return python_dir


def read_wheel(path):
    with zipfile.ZipFile(str(path)) as wheel:
        return {name: wheel.read(name) for name in wheel.namelist()}


def dist_info(members, file_name):
    (name,) = [name for name in members if name.endswith(".dist-info/" + file_name)]
    return members[name].decode()


def check_record(members):
    """RECORD lists every other member with its size and SHA-256."""
    rows = list(csv.reader(io.StringIO(dist_info(members, "RECORD"))))
    listed = {row[0]: row for row in rows}
    assert set(listed) == set(members)
    for name, data in members.items():
        if name.endswith("/RECORD"):
            continue
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert listed[name][1:] == ["sha256=" + digest, str(len(data))], name


PACKAGE_FILES = sorted("framewriter/" + name
                       for name in os.listdir(os.path.join(PROJECT_DIR, "framewriter"))
                       if name.endswith(".py") and name != "_installed_library.py")
PLATFORM_TAG = sysconfig.get_platform().replace("-", "_").replace(".", "_")


# (label, library in the checkout's build/, config settings, expected tag, library carried)
WHEELS = [
    ("from_a_built_checkout", True, None, "py3-none-" + PLATFORM_TAG, True),
    ("from_a_checkout_not_built", False, None, "py3-none-any", False),
    ("library_left_out", True, {"library": "none"}, "py3-none-any", False),
    ("library_chosen", False, {"library": "FAKE"}, "py3-none-" + PLATFORM_TAG, True),
]


@pytest.mark.parametrize("label, built, settings, tag, carried", WHEELS,
                         ids=[wheel[0] for wheel in WHEELS])
def test_wheel_contents(tmp_path, fake_library_path, label, built, settings, tag, carried):
    python_dir = copy_checkout(tmp_path / "checkout", fake_library_path if built else None)
    if settings and settings.get("library") == "FAKE":
        settings = {"library": fake_library_path}
    backend = load_backend(python_dir)
    assert backend.get_requires_for_build_wheel(settings) == [], "nothing to download"
    file_name = backend.build_wheel(str(tmp_path / "wheels"), settings)
    version = os.environ.get("FRAMEWRITER_VERSION", framewriter_version(python_dir))
    assert file_name == "framewriter-%s-%s.whl" % (version, tag)

    members = read_wheel(tmp_path / "wheels" / file_name)
    package = sorted(name for name in members if name.startswith("framewriter/"))
    library_name = "framewriter/libframewriter.so.0"
    assert package == sorted(PACKAGE_FILES + ([library_name] if carried else []))
    if carried:
        with open(fake_library_path, "rb") as original:
            assert members[library_name] == original.read()
    wheel_text = dist_info(members, "WHEEL")
    assert "Tag: %s\n" % tag in wheel_text
    assert ("Root-Is-Purelib: false" if carried else "Root-Is-Purelib: true") in wheel_text
    metadata = dist_info(members, "METADATA")
    assert "Name: framewriter\n" in metadata and "Version: %s\n" % version in metadata
    check_record(members)

    # The same sources give the same wheel, byte for byte.
    again = backend.build_wheel(str(tmp_path / "again"), settings)
    assert ((tmp_path / "again" / again).read_bytes()
            == (tmp_path / "wheels" / file_name).read_bytes())


def framewriter_version(python_dir):
    return re.search(r'^version = "([^"]+)"', (python_dir / "pyproject.toml").read_text(),
                     re.M).group(1)


def test_package_version_is_the_librarys():
    """pyproject.toml and CMake give the same version."""
    expected = os.environ.get("FRAMEWRITER_VERSION")
    if not expected:
        pytest.fail("FRAMEWRITER_VERSION must be set (ctest sets it to the project's version)")
    assert framewriter_version(pathlib.Path(PROJECT_DIR)) == expected


def test_a_chosen_library_that_is_missing_fails_the_build(tmp_path):
    backend = load_backend(copy_checkout(tmp_path / "checkout"))
    with pytest.raises(FileNotFoundError, match="no such file"):
        backend.build_wheel(str(tmp_path / "wheels"), {"library": str(tmp_path / "missing.so")})


# ---- pip install into a fresh virtual environment, offline ----------------------------------

RECORD_IN_VENV = """
import framewriter, sys
frame = bytes(64 * 48 * 4)
with framewriter.Recorder(sys.argv[1], 64, 48, 10) as recorder:
    for _ in range(5):
        recorder.add(frame)
print(framewriter.library_path())
"""

SHOW_LIBRARY = "import framewriter; framewriter.load_library(); print(framewriter.library_path())"


def isolated_environment(tmp_path):
    """No network index, no cache, no home or temporary folder outside tmp_path, and nothing of
    the checkout on the path."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "FRAMEWRITER_LIBRARY", "LD_LIBRARY_PATH",
                                  "PIP_INDEX_URL")}
    for folder in ("home", "tmp"):
        (tmp_path / folder).mkdir()
    environment.update(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       HOME=str(tmp_path / "home"), TMPDIR=str(tmp_path / "tmp"))
    return environment


def run(command, environment, cwd):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            env=environment, cwd=str(cwd))
    assert result.returncode == 0, "%s failed:\n%s\n%s" % (" ".join(map(str, command)),
                                                           result.stdout, result.stderr)
    return result.stdout.strip()


def test_pip_install_offline_into_a_fresh_venv_records(tmp_path, fake_library_path):
    real_library = os.path.realpath(required_path("FRAMEWRITER_REAL_LIBRARY"))
    environment = isolated_environment(tmp_path)
    venv = tmp_path / "venv"
    created = subprocess.run([sys.executable, "-m", "venv", str(venv)], capture_output=True,
                             text=True)
    if created.returncode != 0:
        pytest.fail("python3 -m venv failed (Debian: python3-venv, which scripts/deps.sh "
                    "installs):\n" + created.stderr)
    python = venv / "bin" / "python"

    checkout = tmp_path / "checkout"
    copy_checkout(checkout, real_library)
    run([python, "-m", "pip", "install", "./python"], environment, cwd=checkout)
    shutil.rmtree(str(checkout))  # the installed package needs nothing of the checkout

    output = tmp_path / "through-pip.mp4"
    loaded_from = run([python, "-c", RECORD_IN_VENV, output], environment, cwd=tmp_path)
    site_packages = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                        environment, cwd=tmp_path)
    assert loaded_from == os.path.join(site_packages, "framewriter", "libframewriter.so.0")
    stream = ffprobe_stream(output)
    assert (stream["codec_name"], stream["width"], stream["height"], stream["nb_read_frames"]) == \
        ("h264", "64", "48", "5")

    # FRAMEWRITER_LIBRARY still wins over the library the wheel carries.
    environment["FRAMEWRITER_LIBRARY"] = fake_library_path
    assert run([python, "-c", SHOW_LIBRARY], environment, cwd=tmp_path) == os.path.abspath(
        fake_library_path)


# ---- pip install from a checkout that has not been built ------------------------------------

def copy_whole_checkout(root):
    """The source checkout this package belongs to, at root, without its build folders: build/
    and any other folder of it that CMake configured (this test's own files are in one)."""
    source = os.path.dirname(PROJECT_DIR)
    if not os.path.isfile(os.path.join(source, "CMakeLists.txt")):
        pytest.fail("the package under test is not in a source checkout: %s" % PROJECT_DIR)

    def left_out(folder, names):
        top = os.path.samefile(folder, source)
        return [name for name in names if name in (".git", "__pycache__", "_installed_library.py")
                or (top and (name == "build" or name.startswith("demo.")
                             or os.path.isfile(os.path.join(folder, name, "CMakeCache.txt"))))]

    shutil.copytree(source, str(root), ignore=left_out)
    return root


def fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    created = subprocess.run([sys.executable, "-m", "venv", str(venv)], capture_output=True,
                             text=True)
    if created.returncode != 0:
        pytest.fail("python3 -m venv failed (Debian: python3-venv, which scripts/deps.sh "
                    "installs):\n" + created.stderr)
    return venv / "bin" / "python"


def test_pip_install_builds_the_library_of_a_checkout_not_built(tmp_path):
    environment = isolated_environment(tmp_path)
    environment["CMAKE_BUILD_PARALLEL_LEVEL"] = "2"
    python = fresh_venv(tmp_path)
    checkout = copy_whole_checkout(tmp_path / "checkout")
    assert not (checkout / "build").exists()
    run([python, "-m", "pip", "install", "./python"], environment, cwd=checkout)
    assert (checkout / "build" / "libframewriter.so.0").is_file(), "built where make builds it"
    shutil.rmtree(str(checkout))

    output = tmp_path / "built-by-pip.mp4"
    loaded_from = run([python, "-c", RECORD_IN_VENV, output], environment, cwd=tmp_path)
    site_packages = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                        environment, cwd=tmp_path)
    assert loaded_from == os.path.join(site_packages, "framewriter", "libframewriter.so.0")
    assert ffprobe_stream(output)["nb_read_frames"] == "5"


def test_pip_install_without_cmake_stops_with_the_command_to_run(tmp_path):
    environment = isolated_environment(tmp_path)
    (tmp_path / "no-tools").mkdir()
    environment["PATH"] = str(tmp_path / "no-tools")  # no cmake, no compiler
    environment.pop("CMAKE", None)
    python = fresh_venv(tmp_path)
    checkout = copy_whole_checkout(tmp_path / "checkout")
    result = subprocess.run([str(python), "-m", "pip", "install", "./python"], capture_output=True,
                            text=True, env=environment, cwd=str(checkout))
    assert result.returncode != 0, "installed a package without its library:\n" + result.stdout
    said = result.stdout + result.stderr
    assert "cmake is not installed" in said and "`make` in %s" % checkout in said, said
    assert "library=none" in said
    missing = subprocess.run([str(python), "-c", "import framewriter"], capture_output=True,
                             env=environment, cwd=str(tmp_path))
    assert missing.returncode != 0, "nothing is installed"
