#!/usr/bin/env python3
"""What each package group of scripts/deps.sh installs on a freshly installed Debian: how many
packages, how much to download and how much disk space they take.

    scripts/package-sizes.py

Measured with apt alone, on this machine's package lists (run `apt-get update` first), without
installing anything: apt-get simulates each install (`apt-get install -s`) against a package
status of a fresh minimal system, the one that `debootstrap --variant=minbase` makes (Debian's
required packages and apt) with git, make, ca-certificates and sudo added, installing as deps.sh
does (the build's and the tests' packages without their recommended packages, Wine and Chromium
with theirs). The sizes are the packages' own Size (the download) and Installed-Size fields.
Wine's 32-bit packages need the i386 architecture in apt's lists (dpkg --add-architecture i386).
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE_EXTRA = ["apt", "git", "make", "ca-certificates", "sudo"]
INSTALL = re.compile(r"^Inst (\S+) (?:\[\S+\] )?\((\S+) .*\[(\S+)\]\)")


def stanzas(text):
    for block in text.split("\n\n"):
        fields, last = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and last:
                fields[last] += "\n" + line
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
        if "Package" in fields:
            yield block, fields


def available():
    """(package, architecture, version) -> (stanza text, fields), for every package apt knows."""
    text = subprocess.run(["apt-cache", "dumpavail"], capture_output=True, text=True,
                          check=True).stdout
    packages = {}
    for block, fields in stanzas(text):
        key = (fields["Package"], fields.get("Architecture", ""), fields.get("Version", ""))
        packages[key] = (block, fields)
    return packages


def simulate(status_file, packages, recommends):
    command = ["apt-get", "-s", "-o", "Dir::State::status=" + status_file,
               "-o", "Debug::NoLocking=1", "install"]
    command += ([] if recommends else ["--no-install-recommends"]) + packages
    result = subprocess.run(command, capture_output=True, text=True,
                            env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0:
        sys.exit("apt-get -s failed:\n" + result.stdout[-2000:] + result.stderr[-2000:])
    return [found.groups() for found in map(INSTALL.match, result.stdout.splitlines()) if found]


def deps_list(*options):
    result = subprocess.run([os.path.join(ROOT, "scripts", "deps.sh"), "--list"] + list(options),
                            capture_output=True, text=True, check=True)
    return result.stdout.split()


def measure(installs, known):
    download = installed = 0
    for name, version, architecture in installs:
        name = name.split(":", 1)[0]  # gcc-12-base:i386
        entry = known.get((name, architecture, version)) or known.get((name, "all", version))
        if entry is None:
            sys.exit("no package data for %s %s %s" % (name, architecture, version))
        fields = entry[1]
        download += int(fields.get("Size", 0))
        installed += int(fields.get("Installed-Size", 0)) * 1024
    return len(installs), download, installed


def main():
    known = available()
    required = sorted({fields["Package"] for _, fields in known.values()
                       if fields.get("Priority") == "required"
                       and fields.get("Architecture") in ("amd64", "all")})
    with tempfile.TemporaryDirectory() as folder:
        empty = os.path.join(folder, "empty")
        open(empty, "w").close()
        base = simulate(empty, required + BASE_EXTRA, recommends=False)
        fresh = write_status(os.path.join(folder, "fresh"), base, known)
        print("fresh system: %d packages (minbase, git, make, ca-certificates, sudo)" % len(base))

        # As deps.sh installs them: the build's and the tests' packages without their recommended
        # packages, then Wine's and Chromium's with theirs.
        demo = simulate(fresh, deps_list("--demo"), recommends=False)
        tests = simulate(fresh, deps_list(), recommends=False)
        with_tests = write_status(os.path.join(folder, "tests"), base + tests, known)
        test_names = set(deps_list())

        def added(*options):
            return [package for package in deps_list(*options) if package not in test_names]

        wine = simulate(with_tests, added("--wine"), recommends=True)
        browser = simulate(with_tests, added("--browser"), recommends=True)
        both = simulate(with_tests, added("--wine", "--browser"), recommends=True)
        print("%-38s %9s %12s %12s" % ("group", "packages", "download", "on disk"))
        for label, installs in [("make demo (deps.sh --demo)", demo),
                                ("make test (deps.sh)", tests),
                                ("  --wine adds", wine), ("  --browser adds", browser),
                                (".ci/run (deps.sh --wine --browser)", tests + both)]:
            count, download, installed = measure(installs, known)
            print("%-38s %9d %9.0f MB %9.0f MB" % (label, count, download / 1e6, installed / 1e6))


def write_status(path, installs, known):
    """A dpkg status file in which `installs` are installed."""
    with open(path, "w") as written:
        for name, version, architecture in installs:
            name = name.split(":", 1)[0]
            block, _ = known.get((name, architecture, version)) or known[(name, "all", version)]
            lines = [line for line in block.splitlines() if not line.startswith("Status:")]
            lines.insert(1, "Status: install ok installed")
            written.write("\n".join(lines) + "\n\n")
    return path


if __name__ == "__main__":
    main()
