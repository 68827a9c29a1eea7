"""`make install` into a temporary prefix (and staged with DESTDIR), and hosts built against what
it installed: the CMake package, the pkg-config file, the recorder and the Python package, each
recording a video under a UTF-8 name that ffprobe counts, and each telling a failure in the
library's own words. Also: how an installed program finds the library at run time, nothing of
the build tree leaks into the package, and a moved prefix still works.

ctest sets FRAMEWRITER_BUILD_DIR, FRAMEWRITER_SOURCE_DIR, FRAMEWRITER_CMAKE, FRAMEWRITER_CC and
FRAMEWRITER_CXX.
"""

import ctypes
import os
import re
import shutil
import subprocess
import sys

import pytest

from pytest_support import ffprobe_stream

ENVIRONMENT = ("FRAMEWRITER_BUILD_DIR", "FRAMEWRITER_SOURCE_DIR", "FRAMEWRITER_CMAKE",
               "FRAMEWRITER_CC", "FRAMEWRITER_CXX")


@pytest.fixture(scope="module")
def settings():
    missing = [name for name in ENVIRONMENT if not os.environ.get(name)]
    if missing:
        pytest.fail("ctest sets %s" % ", ".join(missing))
    return {name: os.environ[name] for name in ENVIRONMENT}


def run(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            timeout=300, **options)
    assert result.returncode == 0, "%s failed:\n%s%s" % (" ".join(map(str, command)), result.stdout,
                                                         result.stderr)
    return result.stdout


def frame_count(path):
    fields = ffprobe_stream(path)
    assert fields["codec_name"] == "h264"
    return int(fields["nb_read_frames"])


def clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("FRAMEWRITER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH",
                                  "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "DESTDIR", "MAKEFLAGS",
                                  "MFLAGS", "MAKELEVEL")}
    environment.update(extra)
    return environment


def make_install(settings, prefix, destdir=None):
    """`make install PREFIX=prefix [DESTDIR=destdir]` from the source folder, of this build folder.
    The build folder is the one these tests run from, built already: `-o build` keeps make from
    configuring and building it again while other tests use it."""
    make = shutil.which("make")
    if make is None:
        pytest.fail("no make on PATH")
    command = [make, "-s", "-o", "build", "-C", settings["FRAMEWRITER_SOURCE_DIR"], "install",
               "BUILD_DIR=" + settings["FRAMEWRITER_BUILD_DIR"],
               "CMAKE=" + settings["FRAMEWRITER_CMAKE"], "PREFIX=%s" % prefix]
    if destdir is not None:
        command.append("DESTDIR=%s" % destdir)
    run(command, env=clean_environment())


@pytest.fixture(scope="module")
def prefix(settings, tmp_path_factory):
    installed = tmp_path_factory.mktemp("prefix")
    make_install(settings, installed)
    return installed


def installed_files(root):
    return sorted(str(path.relative_to(root)) for path in root.rglob("*") if not path.is_dir())


def library_words(prefix, code):
    """The name and advice the installed library gives for `code`."""
    library = ctypes.CDLL(str(prefix / "lib" / "libframewriter.so.0"))
    name, advice = ctypes.c_char_p(), ctypes.c_char_p()
    assert library.framewriter_result_name(ctypes.c_int32(code), ctypes.byref(name),
                                           ctypes.byref(advice)) == 0
    return name.value.decode(), advice.value.decode()


def pkg_config_build(settings, prefix, source, program, rpath=True):
    """Builds examples/`source` as the README says, with the flags of pkg-config for `prefix`; with
    `rpath`, also the rpath of pkg-config's libdir. Returns that libdir."""
    environment = clean_environment(PKG_CONFIG_PATH=str(prefix / "lib" / "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "framewriter"], env=environment).split()
    libdir = run(["pkg-config", "--variable=libdir", "framewriter"], env=environment).strip()
    compiler, standard = ((settings["FRAMEWRITER_CC"], "-std=c11") if source.endswith(".c")
                          else (settings["FRAMEWRITER_CXX"], "-std=c++17"))
    run([compiler, standard, os.path.join(settings["FRAMEWRITER_SOURCE_DIR"], "examples", source),
         "-o", program] + flags + (["-Wl,-rpath," + libdir] if rpath else []), env=environment)
    return libdir


def test_layout(prefix, settings):
    library = prefix / "lib" / "libframewriter.so"
    assert os.readlink(library) == "libframewriter.so.0"
    real = os.readlink(prefix / "lib" / "libframewriter.so.0")
    assert re.fullmatch(r"libframewriter\.so\.0\.\d+\.\d+", real)
    dynamic = run(["readelf", "-d", prefix / "lib" / real])
    assert "Library soname: [libframewriter.so.0]" in dynamic
    for header in ["framewriter.h", "framewriter.hpp"]:
        with open(os.path.join(settings["FRAMEWRITER_SOURCE_DIR"], "include", header)) as source:
            assert (prefix / "include" / header).read_text() == source.read(), header
    for path in ["lib/cmake/framewriter/framewriterConfig.cmake",
                 "lib/cmake/framewriter/framewriterConfigVersion.cmake",
                 "lib/cmake/framewriter/framewriterTargets.cmake",
                 "lib/pkgconfig/framewriter.pc",
                 "lib/python3/dist-packages/framewriter/__init__.py",
                 "lib/python3/dist-packages/framewriter/_installed_library.py"]:
        assert (prefix / path).is_file(), path
    assert os.access(prefix / "bin" / "framewriter-record", os.X_OK)


def test_nothing_of_the_build_tree_reaches_consumers(prefix, settings):
    # The library's platform is a static library with FFmpeg and libyuv behind it, linked into
    # the shared library: a consumer must see neither it nor any path of the build.
    forbidden = [settings["FRAMEWRITER_BUILD_DIR"], settings["FRAMEWRITER_SOURCE_DIR"],
                 "framewriter_compat", "framewriter_core", "avcodec", "avformat", "yuv",
                 "PkgConfig::", "LINK_ONLY"]
    package_files = (list((prefix / "lib" / "cmake" / "framewriter").iterdir())
                     + [prefix / "lib/pkgconfig/framewriter.pc"])
    for path in package_files:
        text = path.read_text()
        for word in forbidden:
            assert word not in text, "%s mentions %s" % (path.name, word)
    runpath = run(["readelf", "-d", prefix / "bin" / "framewriter-record"])
    assert settings["FRAMEWRITER_BUILD_DIR"] not in runpath
    assert "[$ORIGIN/../lib]" in runpath


@pytest.fixture(scope="module")
def cmake_hosts(prefix, settings, tmp_path_factory):
    build = tmp_path_factory.mktemp("cmake-hosts")
    examples = os.path.join(settings["FRAMEWRITER_SOURCE_DIR"], "examples")
    cmake = settings["FRAMEWRITER_CMAKE"]
    environment = clean_environment()
    run([cmake, "-S", examples, "-B", build, "-DCMAKE_PREFIX_PATH=%s" % prefix,
         "-DCMAKE_C_COMPILER=%s" % settings["FRAMEWRITER_CC"],
         "-DCMAKE_CXX_COMPILER=%s" % settings["FRAMEWRITER_CXX"]], env=environment)
    run([cmake, "--build", build, "-j", "2"], env=environment)
    return build


HOSTS = [("record_gradient", "c/record_gradient.c", 9),
         ("record_pattern", "cpp/record_pattern.cpp", 7),
         ("record_three_functions", "c/record_three_functions.c", 6)]
# Names as people give them: the hosts take UTF-8 from the command line.
UTF8_NAME = "clé-日本-%s"


@pytest.mark.parametrize("host, source, frames", HOSTS, ids=[host[0] for host in HOSTS])
def test_cmake_host_records(cmake_hosts, tmp_path, host, source, frames):
    output = tmp_path / ((UTF8_NAME % host) + ".mp4")
    run([cmake_hosts / host, output, frames], env=clean_environment())
    assert frame_count(output) == frames


@pytest.mark.parametrize("host, source, frames", HOSTS, ids=[host[0] for host in HOSTS])
def test_pkg_config_host_records(prefix, settings, tmp_path, host, source, frames):
    program = tmp_path / host
    libdir = pkg_config_build(settings, prefix, source, program)
    assert os.path.samefile(libdir, prefix / "lib")
    output = tmp_path / ((UTF8_NAME % host) + ".mkv")
    run([program, output, frames], env=clean_environment())
    assert frame_count(output) == frames


@pytest.mark.parametrize("host, source, frames", HOSTS, ids=[host[0] for host in HOSTS])
def test_host_tells_a_failure_in_the_librarys_words(prefix, cmake_hosts, tmp_path, host, source,
                                                    frames):
    output = tmp_path / "no such folder" / "out.mp4"
    result = subprocess.run([str(cmake_hosts / host), str(output), "3"], capture_output=True,
                            text=True, timeout=60, env=clean_environment())
    assert result.returncode == 1, result.stderr
    name, advice = library_words(prefix, 0x80070003 - (1 << 32))
    assert name in result.stderr and "0x80070003" in result.stderr, result.stderr
    # The library's words of this failure, from every host; the C hosts add the code's advice
    # (framewriter::Error says the words in place of it).
    assert "the folder %s does not exist" % output.parent in result.stderr, result.stderr
    if not source.endswith(".cpp"):
        assert advice in result.stderr, result.stderr
    assert not output.parent.exists()


def test_python_example_tells_a_failure_in_the_librarys_words(prefix, settings, tmp_path):
    example = os.path.join(settings["FRAMEWRITER_SOURCE_DIR"], "examples", "python",
                           "record_numpy.py")
    packages = str(prefix / "lib" / "python3" / "dist-packages")
    result = subprocess.run([sys.executable, example, str(tmp_path / "out.xyz"), "3"],
                            capture_output=True, text=True, timeout=60, cwd="/",
                            env=clean_environment(PYTHONPATH=packages))
    assert result.returncode == 1, result.stderr
    name, advice = library_words(prefix, 0xC00D36C4 - (1 << 32))
    assert "framewriter_open: %s (0xC00D36C4): %s" % (name, advice) in result.stderr, result.stderr


def test_a_program_finds_the_library_by_rpath_or_ld_library_path(prefix, settings, tmp_path):
    # Built without the rpath, the program does not start: the prefix is outside the loader's path.
    program = tmp_path / "record_gradient"
    libdir = pkg_config_build(settings, prefix, "c/record_gradient.c", program, rpath=False)
    output = tmp_path / "found.mp4"
    refused = subprocess.run([str(program), str(output), "2"], capture_output=True, text=True,
                             timeout=60, env=clean_environment())
    assert refused.returncode != 0, refused.stderr
    assert "libframewriter.so.0: cannot open shared object file" in refused.stderr, refused.stderr
    run([program, output, 2], env=clean_environment(LD_LIBRARY_PATH=libdir))
    assert frame_count(output) == 2


def test_destdir_stages_the_prefix(prefix, settings, tmp_path):
    # A prefix that must not be written: only DESTDIR is.
    target = "/nonexistent-framewriter-prefix/opt"
    stage = tmp_path / "stage"
    make_install(settings, target, destdir=stage)
    assert not os.path.exists("/nonexistent-framewriter-prefix")
    staged = stage / target.lstrip("/")
    assert installed_files(staged) == installed_files(prefix)
    # The staged tree is whole: a host builds and records against it where it lies.
    program = tmp_path / "record_pattern"
    pkg_config_build(settings, staged, "cpp/record_pattern.cpp", program)
    output = tmp_path / "staged.mp4"
    run([program, output, 4], env=clean_environment())
    assert frame_count(output) == 4


def test_installed_recorder_records(prefix, tmp_path):
    output = tmp_path / "pattern.mp4"
    run([prefix / "bin" / "framewriter-record", "--pattern", "0.4", "-s", "64x48", "-r", "20",
         output], env=clean_environment())
    assert frame_count(output) == 8


def test_installed_python_package_finds_its_library(prefix, settings, tmp_path):
    output = tmp_path / "numpy.mp4"
    example = os.path.join(settings["FRAMEWRITER_SOURCE_DIR"], "examples", "python",
                           "record_numpy.py")
    packages = str(prefix / "lib" / "python3" / "dist-packages")
    shown = run([sys.executable, example, output, "5"], env=clean_environment(PYTHONPATH=packages),
                cwd="/")
    loaded = shown.strip().rsplit(" ", 1)[-1]
    assert os.path.samefile(loaded, prefix / "lib" / "libframewriter.so.0"), shown
    assert frame_count(output) == 5


def test_moved_prefix_still_works(prefix, tmp_path):
    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    environment = clean_environment(PKG_CONFIG_PATH=str(moved / "lib" / "pkgconfig"))
    includedir = run(["pkg-config", "--variable=includedir", "framewriter"],
                     env=environment).strip()
    assert os.path.samefile(includedir, moved / "include")

    loaded = run(["ldd", moved / "bin" / "framewriter-record"])
    line = next(line for line in loaded.splitlines() if "libframewriter.so.0" in line)
    assert os.path.samefile(line.split("=>")[1].split("(")[0].strip(),
                            moved / "lib" / "libframewriter.so.0"), line

    probe = "import framewriter; framewriter.load_library(); print(framewriter.library_path())"
    packages = str(moved / "lib" / "python3" / "dist-packages")
    shown = run([sys.executable, "-c", probe], env=clean_environment(PYTHONPATH=packages), cwd="/")
    assert os.path.samefile(shown.strip(), moved / "lib" / "libframewriter.so.0")


@pytest.mark.parametrize("requested, found",
                         [("0.1", True), ("0.0", True), ("0.2", False), ("1.0", False)])
def test_package_version_compatibility(prefix, settings, tmp_path, requested, found):
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(version_probe NONE)\n"
        "find_package(framewriter %s QUIET)\n"
        "message(STATUS \"found=${framewriter_FOUND}\")\n" % requested)
    shown = run([settings["FRAMEWRITER_CMAKE"], "-S", tmp_path, "-B", tmp_path / "build",
                 "-DCMAKE_PREFIX_PATH=%s" % prefix], env=clean_environment())
    assert ("found=1" in shown) == found, shown
