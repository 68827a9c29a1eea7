"""The end of `make test` (scripts/test-summary.py): a line per stage, every failed test with
where it failed, every skipped test with its reason, the totals, and a failing exit status when
a stage failed. Fed the stage list and the JUnit files that ctest writes."""

import subprocess
import sys

from pytest_support import source_path

SUMMARY = source_path("scripts", "test-summary.py")

# JUnit files as ctest writes them. A line that ends in a backslash and the line after it are one
# line of the file.
LINUX = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="1" disabled="0" skipped="2">
  <testcase name="Table/FullDisk.IsReported/Mp4" status="notrun">\
<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] Table/FullDisk.IsReported/Mp4
/src/tests/robustness/FullDiskTest.cpp:55: Skipped
no small file system for a full disk: mounting a small tmpfs needs root
[  SKIPPED ] Table/FullDisk.IsReported/Mp4 (0 ms)
</system-out></testcase>
  <testcase name="plays_in_a_browser_mp4" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>skipped: no Chromium (scripts/deps.sh --browser installs it)
</system-out></testcase>
  <testcase name="Recording.KeepsEveryFrame" status="fail"><failure message="Failed"/>
    <system-out>[ RUN      ] Recording.KeepsEveryFrame
/src/tests/compat/RecordingTest.cpp:120: Failure
Expected equality of these values:
  frames
[  FAILED  ] Recording.KeepsEveryFrame (3 ms)
</system-out></testcase>
  <testcase name="Writer.Opens" status="run">\
<system-out>[       OK ] Writer.Opens</system-out></testcase>
</testsuite>
"""
TSAN = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1" failures="0" disabled="0" skipped="0">
  <testcase name="Threads.OneAfterTheOther" status="run"><system-out/></testcase>
</testsuite>
"""


def summarise(tmp_path, stages, files):
    (tmp_path / "stages").write_text(stages)
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    result = subprocess.run([sys.executable, SUMMARY, str(tmp_path)], capture_output=True,
                            text=True)
    return result.returncode, result.stdout


def test_a_failed_stage_fails_the_run_and_every_stage_is_listed(tmp_path):
    status, output = summarise(tmp_path,
                               "linux FAILED 75 exit status 2\n"
                               "win32 skipped 0 no mingw-w64 cross compiler\n"
                               "sanitize FAILED 12 exit status 2\ntsan passed 4\nfuzz passed 61\n",
                               {"linux.xml": LINUX, "tsan.xml": TSAN})
    assert status == 1
    lines = output.splitlines()
    stage_lines = {line.split()[0]: line for line in lines
                   if line.startswith("  ") and len(line.split()) > 1
                   and line.split()[0] in ("linux", "win32", "sanitize", "tsan", "fuzz")}
    assert set(stage_lines) == {"linux", "win32", "sanitize", "tsan", "fuzz"}
    assert "FAILED  4 tests, 1 failed, 2 skipped; exit status 2" in stage_lines["linux"]
    assert "1m15s" in stage_lines["linux"]
    assert "skipped no mingw-w64 cross compiler" in stage_lines["win32"]
    assert "FAILED  no test results; exit status 2" in stage_lines["sanitize"]
    assert ("  linux: Recording.KeepsEveryFrame -- /src/tests/compat/RecordingTest.cpp:120: "
            "Expected equality of these values:" in lines)
    assert ("  linux: Table/FullDisk.IsReported/Mp4 -- no small file system for a full disk: "
            "mounting a small tmpfs needs root" in lines)
    assert ("  linux: plays_in_a_browser_mp4 -- no Chromium (scripts/deps.sh --browser installs it)"
            in lines)
    assert "make test: FAILED in linux, sanitize" in lines
    assert lines[-1] == "total: 3 passed, 1 failed, 2 skipped", "the fuzz run counts as one"


def test_every_stage_passed(tmp_path):
    status, output = summarise(tmp_path, "tsan passed 4\nfuzz passed 61\n", {"tsan.xml": TSAN})
    assert status == 0
    assert "Skipped tests: none" in output
    assert output.splitlines()[-2:] == ["make test: every stage passed",
                                        "total: 2 passed, 0 failed, 0 skipped"]
