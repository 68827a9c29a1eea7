"""scripts/deps.sh as a newcomer meets it: what each group installs, and what happens for root,
for a user with sudo, for one whom sudo refuses and for one without sudo. dpkg, apt-get, sudo
and id are stand-ins on PATH that record what they are asked to do; nothing is installed."""

import subprocess

import pytest

from pytest_support import source_path

DEPS = source_path("scripts", "deps.sh")
DEMO = "cmake make g++ pkg-config libavformat-dev libavcodec-dev libavutil-dev libyuv-dev".split()

FAKES = {
    # Installed exactly when listed in FAKE_INSTALLED, as `dpkg-query -W -f=... PACKAGE` says.
    "dpkg-query": 'for last; do :; done\n'
                  'case " $FAKE_INSTALLED " in '
                  '*" $last "*) printf installed ;; *) exit 1 ;; esac\n',
    "dpkg": 'if [ "$1" = --print-foreign-architectures ]; then '
            'printf "%s\\n" $FAKE_FOREIGN; exit 0; fi\n'
            'echo "dpkg $*" >>"$FAKE_LOG"\n',
    "apt-get": 'echo "apt-get $*" >>"$FAKE_LOG"\n',
    "id": 'case "$1" in -u) echo "$FAKE_UID" ;; -un) echo tester ;; esac\n',
}
SUDO = {
    "allows": 'case "$1" in -v) exit 0 ;; -n) exit 0 ;; esac\n'
              'echo "sudo $1" >>"$FAKE_LOG"\nexec "$@"\n',
    "refuses": 'echo "tester is not in the sudoers file." >&2\nexit 1\n',
}


def run_deps(tmp_path, options, uid, installed=(), sudo=None, foreign="i386"):
    """Runs deps.sh with the stand-ins; returns (exit status, output, the commands they got)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    scripts = dict(FAKES)
    if sudo:
        scripts["sudo"] = SUDO[sudo]
    for name, body in scripts.items():
        (bin_dir / name).write_text("#!/bin/sh\n" + body)
        (bin_dir / name).chmod(0o755)
    for tool in ("env", "grep", "cat"):  # only these of the system: no real sudo, dpkg or apt-get
        (bin_dir / tool).symlink_to(subprocess.run(["sh", "-c", "command -v " + tool],
                                                   capture_output=True, text=True,
                                                   check=True).stdout.strip())
    log = tmp_path / "commands"
    log.write_text("")
    environment = {"PATH": str(bin_dir), "FAKE_LOG": str(log), "FAKE_UID": str(uid),
                   "FAKE_INSTALLED": " ".join(installed), "FAKE_FOREIGN": foreign}
    result = subprocess.run(["/bin/sh", DEPS] + options, capture_output=True, text=True,
                            env=environment, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout + result.stderr, log.read_text().splitlines()


def listed(*options):
    return subprocess.run(["/bin/sh", DEPS, "--list"] + list(options), capture_output=True,
                          text=True, check=True).stdout.split()


def test_groups():
    demo, tests, wine, browser = listed("--demo"), listed(), listed("--wine"), listed("--browser")
    assert demo == DEMO, "make demo needs the build's packages alone"
    assert set(demo) < set(tests)
    for package in ("googletest", "strace", "python3-venv", "python3-pip", "valgrind", "clang"):
        assert package in tests and package not in demo, package
    assert "libbenchmark-dev" not in tests, "nothing uses Google Benchmark"
    assert set(wine) - set(tests) == {"wine", "wine32:i386"}
    assert set(browser) - set(tests) == {"chromium", "chromium-sandbox"}


# (label, options, uid, sudo, installed, expected status, text in the output, commands run)
ALL_TESTS = listed()
CASES = [
    ("nothing_missing", ["--demo"], 1000, None, DEMO, 0, None, []),
    ("root_installs_what_is_missing", ["--demo"], 0, None, ["make", "g++"], 0, "deps: installing",
     ["apt-get update -qq",
      "apt-get install -y -qq --no-install-recommends cmake pkg-config libavformat-dev "
      "libavcodec-dev libavutil-dev libyuv-dev"]),
    ("a_user_with_sudo_installs_through_it", ["--demo"], 1000, "allows",
     [p for p in DEMO if p != "cmake"], 0,
     "deps: installing cmake", ["sudo apt-get", "apt-get update -qq", "sudo env",
                                "apt-get install -y -qq --no-install-recommends cmake"]),
    ("without_sudo", ["--demo"], 1000, None, ["make"], 1,
     "you are not root and sudo is not installed. As root, run:\n\n"
     "    apt-get update && apt-get install -y --no-install-recommends cmake g++ pkg-config "
     "libavformat-dev libavcodec-dev libavutil-dev libyuv-dev\n", []),
    ("sudo_refuses", ["--demo"], 1000, "refuses", DEMO[1:], 1,
     "sudo wants a password (or refuses tester), and there is no terminal to ask for it. "
     "As root, run:\n\n"
     "    apt-get update && apt-get install -y --no-install-recommends cmake\n", []),
    ("check_installs_nothing_even_for_root", ["--demo", "--check"], 0, None, DEMO[:-1], 1,
     "make demo installs them (through sudo when you are not root), or install them yourself. "
     "As root, run:\n\n"
     "    apt-get update && apt-get install -y --no-install-recommends libyuv-dev\n", []),
    ("wine_and_chromium_come_with_their_recommended_packages", ["--wine", "--browser"], 1000, None,
     [p for p in ALL_TESTS if p != "strace"], 1,
     "    apt-get update && apt-get install -y --no-install-recommends strace && "
     "apt-get install -y wine wine32:i386 chromium chromium-sandbox\n", []),
]


@pytest.mark.parametrize("label, options, uid, sudo, installed, status, text, commands", CASES,
                         ids=[case[0] for case in CASES])
def test_install_or_the_line_for_root(tmp_path, label, options, uid, sudo, installed, status, text,
                                      commands):
    got_status, output, got_commands = run_deps(tmp_path, options, uid, installed, sudo)
    assert got_status == status, output
    if text is None:
        assert output == ""
    else:
        assert text in output
    assert got_commands == commands


def test_wine_adds_the_i386_architecture_first(tmp_path):
    missing_wine = [p for p in listed("--wine") if not p.startswith("wine")]
    status, output, commands = run_deps(tmp_path, ["--wine"], 0, missing_wine, foreign="")
    assert status == 0, output
    assert commands[0] == "dpkg --add-architecture i386"
    assert commands[-1] == "apt-get install -y -qq wine wine32:i386"


def test_without_sudo_the_line_adds_the_i386_architecture(tmp_path):
    installed = [p for p in listed("--wine") if p != "wine32:i386"]
    status, output, _ = run_deps(tmp_path, ["--wine"], 1000, installed, foreign="")
    assert status == 1
    assert ("    dpkg --add-architecture i386 && apt-get update && apt-get install -y wine32:i386\n"
            in output)


def test_wine_and_browser_need_the_tests_group(tmp_path):
    status, output, _ = run_deps(tmp_path, ["--demo", "--wine"], 0)
    assert status == 2 and "leave out --demo" in output
