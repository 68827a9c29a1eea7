"""Builds the framewriter package (its wheel, an editable wheel and a source archive) with the
standard library alone, through the hooks that pip calls (PEP 517, PEP 660): pip installs the
package offline, with no build tool to download into its isolated build environment.

The wheel carries the library when one is chosen (pip's --config-settings, or -C from pip 23.1
on), and is then tagged for this platform:
  library=PATH      that file (libframewriter.so.0, or framewriter.dll on Windows);
  library=none      no library: a pure-Python wheel, which finds the library at run time;
  neither           the library of the source checkout: on Linux ../build/libframewriter.so.0,
                    built first when the checkout has not been built (`cmake` into ../build, as
                    `make` does, offline: the build needs nothing but what is installed; when it
                    cannot be built, the install stops with what to run); on Windows
                    ../build/win32/framewriter.dll or ../build/Release/framewriter.dll when
                    built. Outside a checkout (a source archive) no library.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

PROJECT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "framewriter"
# A fixed time stamp for every member: the same sources give the same wheel, byte for byte.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


# ---- the project's description (pyproject.toml) --------------------------------------------

def _read_pyproject():
    with open(os.path.join(PROJECT_DIR, "pyproject.toml"), encoding="utf-8") as source:
        text = source.read()
    try:
        import tomllib
    except ImportError:  # before Python 3.11: the few plain forms this file uses
        return _parse_simple_toml(text)
    return tomllib.loads(text)


def _parse_simple_toml(text):
    """Tables of `key = "text"` and `key = ["text", ...]` lines, comments left out."""
    data, table = {}, None
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        header = re.fullmatch(r"\[([\w.-]+)\]", line)
        if header:
            table = data
            for part in header.group(1).split("."):
                table = table.setdefault(part, {})
            continue
        entry = re.fullmatch(r'([\w-]+)\s*=\s*(.+)', line)
        if entry and table is not None:
            value = entry.group(2).strip()
            if value.startswith("["):
                table[entry.group(1)] = re.findall(r'"([^"]*)"', value)
            else:
                table[entry.group(1)] = value.strip('"')
    return data


def _project():
    return _read_pyproject()["project"]


def _dist_name(project):
    return re.sub(r"[-_.]+", "_", project["name"]).lower()


def _metadata(project, license_text=None):
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project.get("description", ""),
    ]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    if license_text:
        lines.append("License: " + license_text)
    for extra, requirements in sorted(project.get("optional-dependencies", {}).items()):
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s; extra == "%s"' % (requirement, extra)
                  for requirement in requirements]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(PROJECT_DIR, readme), encoding="utf-8") as source:
            body = source.read()
    return "\n".join(lines) + "\n\n" + body


# ---- which library the wheel carries --------------------------------------------------------

def _on_windows():
    return sys.platform == "win32"


def _library_file_name():
    return "framewriter.dll" if _on_windows() else "libframewriter.so.0"


def _checkout_libraries():
    build = os.path.join(os.path.dirname(PROJECT_DIR), "build")
    if _on_windows():
        return [os.path.join(build, "win32", "framewriter.dll"),
                os.path.join(build, "Release", "framewriter.dll")]
    return [os.path.join(build, "libframewriter.so.0")]


class LibraryBuildError(RuntimeError):
    """The checkout's library is not built and could not be built here: says what to run."""


def _checkout_root():
    """The source checkout that holds this python/ folder, or None (a source archive)."""
    root = os.path.dirname(PROJECT_DIR)
    return root if os.path.isfile(os.path.join(root, "CMakeLists.txt")) else None


def _build_checkout_library(root):
    """Builds the library of the checkout at `root` into root/build, as `make` does, and
    returns its path. Raises LibraryBuildError with the command to run when it cannot."""
    build = os.path.join(root, "build")
    advice = ("build it with `make` in %s (it first installs what the build needs, or says how), "
              "then run pip install again; or install a package without the library, which finds "
              "one at run time, with --config-settings library=none" % root)
    cmake = shutil.which(os.environ.get("CMAKE") or "cmake")
    if cmake is None:
        raise LibraryBuildError("framewriter: the checkout's library is not built, and cmake is "
                                "not installed to build it: " + advice)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    steps = ([cmake, "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
             [cmake, "--build", build, "--target", "framewriter", "--parallel", jobs])
    sys.stderr.write("framewriter: the checkout's library is not built: building it (%s)\n"
                     % " && ".join(" ".join(step) for step in steps))
    for step in steps:
        try:
            done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=root)
        except OSError as failure:
            raise LibraryBuildError("framewriter: %s could not be run (%s): %s"
                                    % (step[0], failure, advice)) from None
        output = done.stdout.decode("utf-8", errors="replace")
        sys.stderr.write(output)
        if done.returncode != 0:
            tail = "\n".join(output.strip().splitlines()[-15:])
            raise LibraryBuildError("framewriter: building the library failed (%s exited with "
                                    "%d):\n%s\n\n%s"
                                    % (" ".join(step), done.returncode, tail, advice))
    for candidate in _checkout_libraries():
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    raise LibraryBuildError("framewriter: the build made no %s: %s"
                            % (_checkout_libraries()[0], advice))


def _chosen_library(config_settings):
    setting = (config_settings or {}).get("library")
    if isinstance(setting, list):  # given more than once: the last one counts
        setting = setting[-1]
    if setting is None:
        for candidate in _checkout_libraries():
            if os.path.isfile(candidate):
                return os.path.realpath(candidate)
        root = _checkout_root()
        if root is not None and not _on_windows():  # the DLL is cross-built: `make win32`
            return _build_checkout_library(root)
        return None
    if setting.strip().lower() in ("", "none"):
        return None
    if not os.path.isfile(setting):
        raise FileNotFoundError("library=%r: no such file" % setting)
    return os.path.realpath(setting)


def _platform_tag():
    if _on_windows():
        return "win32"  # framewriter.dll is a 32-bit DLL, whatever Python builds the wheel
    return re.sub(r"[^A-Za-z0-9]+", "_", sysconfig.get_platform())


# ---- wheels ---------------------------------------------------------------------------------

def _package_files():
    """(path in the wheel, path on disk) of the package's Python files."""
    files = []
    root = os.path.join(PROJECT_DIR, PACKAGE)
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = sorted(name for name in subfolders if name != "__pycache__")
        for name in sorted(names):
            # _installed_library.py is written by `cmake --install` alone, for its own layout.
            if name.endswith(".py") and name != "_installed_library.py":
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, PROJECT_DIR).replace(os.sep, "/"), path))
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _write_wheel(wheel_directory, tag, members, license_text=None):
    """Writes the wheel of `members` ((name, bytes, executable) tuples) and returns its file
    name."""
    project = _project()
    dist = _dist_name(project)
    version = project["version"]
    info = "%s-%s.dist-info" % (dist, version)
    pure = tag.endswith("-any")
    wheel_text = ("Wheel-Version: 1.0\nGenerator: framewriter_build_backend\n"
                  "Root-Is-Purelib: %s\nTag: %s\n" % ("true" if pure else "false", tag))
    members = list(members) + [
        (info + "/METADATA", _metadata(project, license_text).encode("utf-8"), False),
        (info + "/WHEEL", wheel_text.encode("utf-8"), False),
        (info + "/top_level.txt", (PACKAGE + "\n").encode("utf-8"), False),
    ]
    record = [_record_line(name, data) for name, data, _ in members] + [info + "/RECORD,,"]
    members.append((info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8"), False))

    file_name = "%s-%s-%s.whl" % (dist, version, tag)
    os.makedirs(wheel_directory, exist_ok=True)
    wheel_path = os.path.join(wheel_directory, file_name)
    with zipfile.ZipFile(wheel_path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in members:
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return file_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    members = []
    for name, path in _package_files():
        with open(path, "rb") as source:
            members.append((name, source.read(), False))
    library = _chosen_library(config_settings)
    if library is None:
        sys.stderr.write("framewriter: the wheel carries no library (it finds one at run time)\n")
        return _write_wheel(wheel_directory, "py3-none-any", members)
    sys.stderr.write("framewriter: the wheel carries %s\n" % library)
    with open(library, "rb") as source:
        members.append((PACKAGE + "/" + _library_file_name(), source.read(), True))
    # On Linux the library links libx264 through FFmpeg's libavcodec.
    return _write_wheel(wheel_directory, "py3-none-" + _platform_tag(), members,
                        license_text=None if _on_windows() else "GPL-2.0-or-later")


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that puts this source folder on the path: the package is used where it is, and
    finds the checkout's build folder as it does there."""
    line = PROJECT_DIR + "\n"
    return _write_wheel(wheel_directory, "py3-none-any",
                        [(PACKAGE + "_editable.pth", line.encode("utf-8"), False)])


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = "%s-%s" % (_dist_name(project), project["version"])
    files = [("pyproject.toml", os.path.join(PROJECT_DIR, "pyproject.toml")),
             ("build_support/framewriter_build_backend.py", os.path.abspath(__file__))]
    if project.get("readme"):
        files.append((project["readme"], os.path.join(PROJECT_DIR, project["readme"])))
    files += _package_files()
    file_name = base + ".tar.gz"
    os.makedirs(sdist_directory, exist_ok=True)
    sdist_path = os.path.join(sdist_directory, file_name)
    with tarfile.open(sdist_path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        def add(name, data):
            entry = tarfile.TarInfo(base + "/" + name)
            entry.size = len(data)
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(data))
        for name, path in files:
            with open(path, "rb") as source:
                add(name, source.read())
        add("PKG-INFO", _metadata(project).encode("utf-8"))
    return file_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []
