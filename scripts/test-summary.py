#!/usr/bin/env python3
"""The end of `make test`: a line per stage, every failed and skipped test with its reason, and
the totals. Exit status 1 when a stage failed.

    test-summary.py RESULTS_DIR

RESULTS_DIR holds `stages` (a line per stage: NAME passed|FAILED|skipped SECONDS [NOTE...]),
written by scripts/test-all.sh, and STAGE.xml, the JUnit file that ctest wrote for that stage.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# Stages that write no JUnit file (the style check, the fuzzer's run): each counts as one test.
WHOLE_STAGES = ("format", "fuzz")

GTEST_SKIP = re.compile(r"^.*:\d+: Skipped$")
SKIP_LINE = re.compile(r"^\s*skipped:\s*(.*)$", re.IGNORECASE)


def skip_reason(case):
    """Why a test was skipped, from its own output: GoogleTest's text after 'file:line: Skipped',
    or a line 'skipped: ...' printed by a script; else what ctest says."""
    output = case.findtext("system-out") or ""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if GTEST_SKIP.match(line):
            reason = []
            for following in lines[index + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                reason.append(following.strip())
            text = " ".join(part for part in reason if part)
            return text or "(no reason given)"
    for line in lines:
        found = SKIP_LINE.match(line)
        if found:
            return found.group(1).strip()
    if case.get("status") == "disabled":
        return "disabled"
    skipped = case.find("skipped")
    message = skipped.get("message") if skipped is not None else None
    return message or "(no reason given)"


GTEST_FAILURE = re.compile(r"^(.*:\d+): Failure$")
SCRIPT_FAILURE = re.compile(r"^(FAILED |FAIL:|error:|CMake Error)")


def failure_note(case):
    """Where and why a test failed, in a line: GoogleTest's first failure (its place and first
    line), pytest's first FAILED line, a script's error line, else its last line of output."""
    lines = [line.rstrip() for line in (case.findtext("system-out") or "").splitlines()]
    for index, line in enumerate(lines):
        found = GTEST_FAILURE.match(line)
        if found:
            following = next((text.strip() for text in lines[index + 1:] if text.strip()), "")
            return ("%s: %s" % (found.group(1), following))[:200]
    for line in lines:
        if SCRIPT_FAILURE.match(line.strip()):
            return line.strip()[:200]
    for line in reversed(lines):
        if line.strip() and not line.startswith("["):
            return line.strip()[:200]
    return ""


def read_stage(path):
    """(tests, failed, skipped, [(name, reason)], [(name, note)]) of a JUnit file, or None."""
    if not os.path.isfile(path):
        return None
    try:
        suite = ElementTree.parse(path).getroot()
    except ElementTree.ParseError:
        return None
    skipped, failed = [], []
    for case in suite.iter("testcase"):
        name = case.get("name", "?")
        if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped.append((name, skip_reason(case)))
        elif case.find("failure") is not None or case.get("status") == "fail":
            failed.append((name, failure_note(case)))
    tests = len(list(suite.iter("testcase")))
    return tests, len(failed), len(skipped), skipped, failed


def minutes(seconds):
    seconds = int(seconds)
    return "%dm%02ds" % (seconds // 60, seconds % 60)


def main():
    results = sys.argv[1]
    stage_lines = []
    with open(os.path.join(results, "stages")) as stages:
        for line in stages:
            fields = line.split()
            if len(fields) >= 3:
                stage_lines.append((fields[0], fields[1], fields[2], " ".join(fields[3:])))

    all_skipped, all_failed = [], []
    totals = [0, 0, 0]
    failed_stages = []
    rows = []
    for stage, outcome, seconds, note in stage_lines:
        counts = read_stage(os.path.join(results, stage + ".xml"))
        if outcome == "skipped":
            detail = note
        elif counts is None:
            detail = "no test results" if stage not in WHOLE_STAGES else ""
        else:
            tests, failed, skipped, skipped_cases, failed_cases = counts
            detail = "%d tests, %d failed, %d skipped" % (tests, failed, skipped)
            totals[0] += tests - failed - skipped
            totals[1] += failed
            totals[2] += skipped
            all_skipped += [(stage, name, reason) for name, reason in skipped_cases]
            all_failed += [(stage, name, reason) for name, reason in failed_cases]
        if outcome == "FAILED":
            failed_stages.append(stage)
            if note:
                detail = (detail + "; " if detail else "") + note
        if stage in WHOLE_STAGES and outcome != "skipped":
            totals[1 if outcome == "FAILED" else 0] += 1
        rows.append((stage, outcome, detail, minutes(seconds)))

    print()
    print("==== make test: summary")
    for stage, outcome, detail, took in rows:
        print("  %-9s %-7s %-44s %s" % (stage, outcome, detail, took))
    if all_failed:
        print()
        print("Failed tests (%d):" % len(all_failed))
        for stage, name, note in all_failed:
            print("  %s: %s%s" % (stage, name, (" -- " + note) if note else ""))
    print()
    if all_skipped:
        print("Skipped tests (%d), with their reasons:" % len(all_skipped))
        for stage, name, reason in all_skipped:
            print("  %s: %s -- %s" % (stage, name, reason))
    else:
        print("Skipped tests: none")
    print()
    if failed_stages:
        print("make test: FAILED in %s" % ", ".join(failed_stages))
    else:
        print("make test: every stage passed")
    print("total: %d passed, %d failed, %d skipped" % tuple(totals))
    return 1 if failed_stages else 0


if __name__ == "__main__":
    sys.exit(main())
