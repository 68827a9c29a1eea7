"""framewriter-record as a user runs it: recordings decoded back with FFmpeg, the right way up;
partial input, library failures with their codes and names, usage errors, terminal display."""

import fcntl
import json
import os
import pty
import random
import re
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time

import pytest

from conftest import decode_first_frame, probe_video
from pytest_support import tool

BLUE, RED = bytes((255, 0, 0, 0)), bytes((0, 0, 255, 0))  # B, G, R, X


def run(program, *arguments, stdin=subprocess.DEVNULL, input_bytes=None):
    return subprocess.run([program, *map(str, arguments)],
                          stdin=None if input_bytes is not None else stdin,
                          input=input_bytes, capture_output=True, timeout=120)


def two_colour_frames(width, height, count, first_row_is_top):
    """Frames whose picture is red above, blue below, in the row order asked for."""
    top_half = RED * (width * (height // 2))
    bottom_half = BLUE * (width * (height - height // 2))
    frame = top_half + bottom_half if first_row_is_top else bottom_half + top_half
    return frame * count


def pixel(frame, width, x, y):
    offset = 4 * (y * width + x)
    return frame[offset:offset + 3]


def assert_colour(actual, expected, where):
    assert all(abs(a - e) <= 40 for a, e in zip(actual, expected[:3])), "%s is %s, not %s" % (
        where, tuple(actual), tuple(expected[:3]))


@pytest.mark.parametrize("arguments, name, expected", [
    (["--pattern", "1", "-s", "64x48", "-r", "30"], "pattern.mp4", (64, 48, 30)),
    (["--pattern", "0.5", "-s", "96x64", "-r", "24"], "pattern.mkv", (96, 64, 12)),
    (["--pattern", "0.2", "-r", "10"], "default_size.mov", (640, 360, 2)),
])
def test_pattern_recordings(recorder_program, tmp_path, arguments, name, expected):
    output = tmp_path / name
    result = run(recorder_program, *arguments, output)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b"", "quiet off a terminal"
    assert probe_video(output) == ("h264",) + expected


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize("top_down", [False, True], ids=["bottom_up", "top_down"])
def test_raw_frames_come_out_the_right_way_up(recorder_program, tmp_path, source, top_down):
    width, height, count = 32, 24, 5
    frames = two_colour_frames(width, height, count, first_row_is_top=top_down)
    output = tmp_path / "raw.mp4"
    arguments = ["-s", "%dx%d" % (width, height), "-r", "25"] + (["--top-down"] if top_down else [])
    if source == "file":
        (tmp_path / "frames.raw").write_bytes(frames)
        result = run(recorder_program, *arguments, "-i", tmp_path / "frames.raw", output)
    else:
        result = run(recorder_program, *arguments, "-i", "-", output, input_bytes=frames)
    assert result.returncode == 0, result.stderr.decode()
    assert probe_video(output) == ("h264", width, height, count)
    decoded = decode_first_frame(output)
    assert_colour(pixel(decoded, width, width // 2, height // 4), RED, "the top")
    assert_colour(pixel(decoded, width, width // 2, 3 * height // 4), BLUE, "the bottom")


def test_partial_frame_at_the_end_is_an_error_and_whole_frames_are_kept(recorder_program, tmp_path):
    width, height = 16, 8
    frames = two_colour_frames(width, height, 3, True) + bytes(100)
    output = tmp_path / "cut.mp4"
    result = run(recorder_program, "-s", "16x8", output, input_bytes=frames)
    assert result.returncode == 3
    message = result.stderr.decode()
    assert "error: the input ends inside a frame: 100 of the 512 bytes of a 16x8 frame" in message
    assert "3 whole frames" in message
    assert probe_video(output) == ("h264", width, height, 3)


def test_empty_input_fails_with_the_closing_code(recorder_program, tmp_path):
    result = run(recorder_program, "-s", "16x8", tmp_path / "empty.mp4", input_bytes=b"")
    assert result.returncode == 1
    assert ("error: framewriter_close failed: 0xC00D4A44 MF_E_SINK_NO_SAMPLES_PROCESSED"
            in result.stderr.decode())


# (size, output name, the first line's start, the library's words of the failure after the code)
LIBRARY_FAILURES = [
    ("64x48", "video.xyz",
     "error: framewriter_open failed: 0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
     "no container for the name {folder}/video.xyz"),
    ("64x48", "missing/folder/video.mp4",
     "error: framewriter_open failed: 0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
     "cannot create {folder}/missing/folder/video.mp4: "
     "the folder {folder}/missing/folder does not exist"),
]


@pytest.mark.parametrize("size, name, message, words", LIBRARY_FAILURES)
def test_library_failures_exit_1_with_code_name_words_and_advice(recorder_program, tmp_path, size,
                                                                 name, message, words):
    result = run(recorder_program, "--pattern", "1", "-s", size, tmp_path / name)
    assert result.returncode == 1
    lines = result.stderr.decode().splitlines()
    assert lines[0].startswith(message + ": ")
    assert words.format(folder=tmp_path) in lines[0], lines[0]
    assert len(lines) == 2 and lines[1].startswith("  "), "the second line says what to do"


SIZE_RULE = ("it takes width and height even, each at most 16384, and at most 139264 blocks of "
             "16 x 16 pixels together (8192 x 4352, for example)")


@pytest.mark.parametrize("size, fault", [
    ("641x360", "641 is odd"),
    ("63x48", "63 is odd"),
    ("40000x40000", "the width 40000 is above 16384"),
    ("8194x4352", "it is 139536 blocks of 16 x 16 pixels"),
])
@pytest.mark.parametrize("source", ["pattern", "stdin"])
def test_a_size_the_library_refuses_is_refused_up_front_with_the_rule(recorder_program, tmp_path,
                                                                      size, fault, source):
    # Before, the library's start-up refused it, with the general words for a media type.
    arguments = ["--pattern", "1"] if source == "pattern" else []
    result = run(recorder_program, *arguments, "-s", size, tmp_path / "refused.mp4",
                 input_bytes=b"")
    assert result.returncode == 2
    assert result.stderr.decode() == "error: -s %s is not a size the library records: %s; %s\n" % (
        size, fault, SIZE_RULE)
    assert os.listdir(tmp_path) == []


def test_the_largest_sizes_the_rule_allows_are_recorded(recorder_program, tmp_path):
    # 4:2:0 at the edge of the rule: 16384 wide and one row of 16-pixel blocks.
    output = tmp_path / "wide.mkv"
    result = run(recorder_program, "--pattern", "0.1", "-r", "10", "-s", "16384x16", output)
    assert result.returncode == 0, result.stderr.decode()
    assert probe_video(output) == ("h264", 16384, 16, 1)


@pytest.mark.parametrize("arguments, message", [
    ([], "error: no OUTPUT file given"),
    (["-s", "64", "OUT"], "error: -s wants WIDTHxHEIGHT"),
    (["--frobnicate", "OUT"], "error: unknown option --frobnicate"),
    (["-i", "IN", "OUT"], "error: raw input needs the frame size"),
    (["--pattern", "1", "-r", "5000", "OUT"],
     "error: -r wants frames per second from 1/21600 to 1000"),
])
def test_usage_errors_exit_2_and_create_nothing(recorder_program, tmp_path, arguments, message):
    arguments = [str(tmp_path / a) if a in ("OUT", "IN") else a for a in arguments]
    result = run(recorder_program, *arguments)
    assert result.returncode == 2
    assert result.stderr.decode().startswith(message)
    assert os.listdir(tmp_path) == []


def test_missing_input_file_exits_3_before_creating_the_output(recorder_program, tmp_path):
    result = run(recorder_program, "-s", "16x8", "-i", tmp_path / "absent.raw",
                 tmp_path / "out.mp4")
    assert result.returncode == 3
    assert ("error: cannot open" in result.stderr.decode()
            and "No such file" in result.stderr.decode())
    assert not (tmp_path / "out.mp4").exists()


def close_descriptors(*descriptors):
    """For preexec_fn: the program starts with these descriptors closed."""
    def close():
        for descriptor in descriptors:
            os.close(descriptor)
    return close


@pytest.mark.parametrize("arguments", [["-i", "-"], []], ids=["dash", "default"])
def test_closed_standard_input_is_unreadable_input(recorder_program, tmp_path, arguments):
    output = tmp_path / "none.mp4"
    result = subprocess.run([recorder_program, "-s", "64x64", "-r", "30", *arguments, str(output)],
                            stdin=subprocess.DEVNULL, preexec_fn=close_descriptors(0),
                            capture_output=True, timeout=60)
    assert result.returncode == 3
    assert b"error: standard input is closed" in result.stderr
    assert not output.exists()


def test_closed_standard_descriptors_are_not_taken_by_what_the_recorder_opens(recorder_program,
                                                                              tmp_path):
    # With 0, 1 and 2 closed, the stop pipe and the output file would take them: progress lines
    # written into the video, or the stop pipe read as frames.
    output = tmp_path / "quiet.mp4"
    frames = tmp_path / "frames.raw"
    frames.write_bytes(two_colour_frames(32, 24, 4, True))
    status = subprocess.run(
        [recorder_program, "--progress", "-s", "32x24", "-i", str(frames), str(output)],
        preexec_fn=close_descriptors(0, 1, 2), timeout=60).returncode
    assert status == 0
    assert probe_video(output) == ("h264", 32, 24, 4)


def test_output_names_in_utf8(recorder_program, tmp_path):
    name = "vidéo 映像 🎥.mp4"
    result = run(recorder_program, "--pattern", "0.1", "-s", "32x32", "-r", "20", tmp_path / name)
    assert result.returncode == 0, result.stderr.decode()
    assert os.listdir(tmp_path) == [name]
    assert probe_video(tmp_path / name)[3] == 2

    refused = subprocess.run([recorder_program, "--pattern", "0.1", "-s", "32x32",
                              bytes(tmp_path) + b"/\xff.mp4"], capture_output=True)
    assert refused.returncode == 2
    assert b"not valid UTF-8" in refused.stderr


def run_on_terminal(program, *arguments, stdin=subprocess.DEVNULL):
    """Runs with standard error on a pseudo-terminal; returns the exit status and all it showed."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([program, *map(str, arguments)], stdin=stdin,
                               stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # EIO: the program has exited and closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return process.wait(timeout=120), shown.decode()


def test_progress_and_summary_on_a_terminal(recorder_program, tmp_path):
    output = tmp_path / "shown.mp4"
    status, shown = run_on_terminal(recorder_program, "--pattern", "0.5", "-s", "64x48", "-r", "30",
                                    output)
    assert status == 0, shown
    assert "\r" in shown, "progress rewrites its line"
    assert re.search(r"frames 15  [0-9.]+ fps  elapsed 0:[0-9]{2}\.[0-9]", shown), shown
    summary = re.search(r"15 frames, 0\.500 s at 30 fps, ([0-9.]+) (B|kB|MB), "
                        r"([0-9.]+) (bit/s|kbit/s|Mbit/s): " + re.escape(str(output)), shown)
    assert summary, shown
    scale = {"bit/s": 1, "kbit/s": 1e3, "Mbit/s": 1e6}
    shown_rate = float(summary.group(3)) * scale[summary.group(4)]
    actual_rate = os.path.getsize(output) * 8 / 0.5
    assert shown_rate == pytest.approx(actual_rate, rel=0.01)


def test_quiet_on_a_terminal_shows_nothing(recorder_program, tmp_path):
    status, shown = run_on_terminal(recorder_program, "-q", "--pattern", "0.2", "-s", "32x32",
                                    tmp_path / "q.mp4")
    assert (status, shown) == (0, "")


def test_progress_forced_off_a_terminal_has_no_carriage_returns(recorder_program, tmp_path):
    result = run(recorder_program, "--progress", "--pattern", "0.2", "-s", "32x32", "-r", "10",
                 tmp_path / "p.mp4")
    assert result.returncode == 0
    shown = result.stderr.decode()
    assert "\r" not in shown
    assert shown.splitlines()[-1].startswith("2 frames, 0.200 s at 10 fps, ")


def test_refuses_to_read_frames_from_a_terminal(recorder_program, tmp_path):
    controller, terminal = pty.openpty()
    try:
        result = subprocess.run([recorder_program, "-s", "16x8", tmp_path / "t.mp4"],
                                stdin=terminal, capture_output=True, timeout=60)
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 3
    assert b"standard input is a terminal" in result.stderr


def test_help_lists_the_options(recorder_program):
    result = run(recorder_program, "--help")
    assert result.returncode == 0
    assert result.stdout.decode().startswith("Usage: framewriter-record [options] OUTPUT")


def bytes_waiting_in_pipe(write_end):
    return struct.unpack("i", fcntl.ioctl(write_end, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_until_the_recorder_has_read_its_input(process):
    """Waits (a minute at most) until the pipe to the recorder's standard input is empty."""
    deadline = time.monotonic() + 60
    while bytes_waiting_in_pipe(process.stdin.fileno()) > 0:
        assert time.monotonic() < deadline, "the recorder does not read its input"
        time.sleep(0.01)


@pytest.mark.parametrize("how", ["same_name", "other_spelling", "hard_link", "symbolic_link",
                                 "standard_input"])
def test_input_that_is_the_output_is_refused_before_anything_is_opened(recorder_program, tmp_path,
                                                                       how):
    frames = two_colour_frames(16, 8, 3, True)
    source = tmp_path / "frames.mkv"  # raw frames, but a name the library records to
    source.write_bytes(frames)
    output = {"same_name": source, "other_spelling": tmp_path / "." / "frames.mkv",
              "hard_link": tmp_path / "linked.mkv", "symbolic_link": tmp_path / "pointing.mkv",
              "standard_input": source}[how]
    if how == "hard_link":
        os.link(source, output)
    elif how == "symbolic_link":
        os.symlink("frames.mkv", output)
    before = sorted(os.listdir(tmp_path))
    if how == "standard_input":
        with open(source, "rb") as standard_input:
            result = run(recorder_program, "-s", "16x8", "-i", "-", output, stdin=standard_input)
    else:
        result = run(recorder_program, "-s", "16x8", "-i", source, output)
    assert result.returncode == 2, result.stderr.decode()
    assert result.stderr.decode().startswith("error: the output "), result.stderr.decode()
    assert "is the input" in result.stderr.decode()
    assert source.read_bytes() == frames, "the input was changed"
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("replaced", [False, True], ids=["renamed", "renamed_and_replaced"])
@pytest.mark.parametrize("extension", ["mp4", "mkv", "ts"])
def test_folder_renamed_while_recording_exits_1_saying_where_the_file_went(
        recorder_program, tmp_path, extension, replaced):
    folder, moved = tmp_path / "box", tmp_path / "moved"
    folder.mkdir()
    name = "rec." + extension
    process = subprocess.Popen([recorder_program, "-s", "16x8", "-r", "10", str(folder / name)],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    process.stdin.write(two_colour_frames(16, 8, 2, True))
    process.stdin.flush()
    # The recording is open once the recorder reads frames.
    wait_until_the_recorder_has_read_its_input(process)
    os.rename(folder, moved)
    if replaced:
        folder.mkdir()
        (folder / name).write_bytes(b"another program's file")
    process.stdin.write(two_colour_frames(16, 8, 2, True))
    process.stdin.close()
    errors = process.stderr.read().decode()
    assert process.wait(timeout=60) == 1, errors
    assert ("error: framewriter_close failed: 0x800703EE HRESULT_FROM_WIN32(ERROR_FILE_INVALID)"
            in errors)
    assert "the recording is now at %s\n" % os.path.realpath(moved / name) in errors
    assert probe_video(moved / name) == ("h264", 16, 8, 4)
    if replaced:
        assert (folder / name).read_bytes() == b"another program's file"
    else:
        assert not folder.exists()


@pytest.mark.parametrize("extension", ["mp4", "mkv", "ts"])
def test_a_file_renamed_over_the_output_is_not_taken_for_the_recording(
        recorder_program, tmp_path, extension):
    output, other = tmp_path / ("rec." + extension), tmp_path / "other.bin"
    process = subprocess.Popen([recorder_program, "-s", "16x8", "-r", "10", str(output)],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    process.stdin.write(two_colour_frames(16, 8, 2, True))
    process.stdin.flush()
    wait_until_the_recorder_has_read_its_input(process)
    other.write_bytes(b"another program's file")
    os.rename(other, output)
    process.stdin.write(two_colour_frames(16, 8, 2, True))
    process.stdin.close()
    errors = process.stderr.read().decode()
    assert process.wait(timeout=60) == 1, errors
    assert "0x800703EE HRESULT_FROM_WIN32(ERROR_FILE_INVALID)" in errors
    assert "the recording is now at" not in errors
    assert "the recording has no name left" in errors
    assert output.read_bytes() == b"another program's file"
    assert os.listdir(tmp_path) == [output.name]


def test_progress_into_a_closed_pipe_stops_the_progress_not_the_recording(recorder_program,
                                                                          tmp_path):
    output = tmp_path / "unwatched.mp4"
    process = subprocess.Popen(
        [recorder_program, "--progress", "-s", "16x8", "-r", "10", str(output)],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    frame = two_colour_frames(16, 8, 1, True)
    process.stdin.write(frame)
    process.stdin.flush()
    assert process.stderr.readline().startswith(b"frames 1 ")
    process.stderr.close()  # as `| head -1` does: nobody reads the progress any more
    # More than a progress interval of frames, so that the recorder writes to the closed pipe.
    written = 1
    try:
        for _ in range(40):
            process.stdin.write(frame)
            process.stdin.flush()
            written += 1
            time.sleep(0.02)
    except BrokenPipeError:
        pass  # the recorder has gone: the status below says how
    try:
        process.stdin.close()
    except BrokenPipeError:
        pass
    assert process.wait(timeout=60) == 0, (
        "ended by SIGPIPE" if process.returncode == -signal.SIGPIPE else "")
    assert probe_video(output) == ("h264", 16, 8, written)


def top_level_boxes(path):
    """The types of an MP4 file's top-level boxes, in order."""
    data = path.read_bytes()
    types, offset = [], 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[offset:offset + 8])
        if size == 1:
            size = struct.unpack(">Q", data[offset + 8:offset + 16])[0]
        elif size == 0:
            size = len(data) - offset
        types.append(kind.decode("latin-1"))
        offset += max(size, 8)
    return types


def test_ctrl_c_while_finishing_is_ignored_until_the_file_is_completed(recorder_program, tmp_path):
    output = tmp_path / "finished.mp4"
    process = subprocess.Popen(
        [recorder_program, "--progress", "--pattern", "100000", "-s", "640x360", str(output)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        text=True, encoding="utf-8")
    assert process.stderr.readline().startswith("frames ")
    # some thousand frames of a few seconds each, so that completing them takes a while
    time.sleep(1)
    process.send_signal(signal.SIGINT)
    shown = ""
    while not shown.endswith("finishing\u2026\n"):
        line = process.stderr.readline()
        assert line, "no 'finishing\u2026' was shown: " + shown
        shown += line
    # Ctrl-C again and again, and SIGTERM, until the recorder has exited.
    sent = 0
    while process.poll() is None:
        process.send_signal(signal.SIGINT if sent % 2 == 0 else signal.SIGTERM)
        sent += 1
        time.sleep(0.001)
    rest = process.stderr.read()
    assert process.returncode == 130, rest
    assert sent > 0
    stopped = re.search(r"stopped on request: (\d+) frames recorded\n", rest)
    assert stopped, rest
    # Completed: one index at the end, no fragments of the crash-safe recording left.
    boxes = top_level_boxes(output)
    assert "moov" in boxes and "moof" not in boxes, boxes
    assert probe_video(output)[3] == int(stopped.group(1))


def test_stopped_before_any_frame_the_status_says_the_file_was_not_completed(recorder_program,
                                                                             tmp_path):
    output = tmp_path / "empty.mkv"
    process = subprocess.Popen([recorder_program, "-s", "16x8", str(output)], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The recording has started (and the stop is handled) once the file is there.
    deadline = time.monotonic() + 60
    while not output.exists():
        assert time.monotonic() < deadline, "the recording did not start"
        time.sleep(0.01)
    process.send_signal(signal.SIGINT)
    errors = process.stderr.read().decode()
    assert process.wait(timeout=60) == 1, errors
    process.stdin.close()
    assert "error: framewriter_close failed: 0xC00D4A44 MF_E_SINK_NO_SAMPLES_PROCESSED" in errors


# Each signal that asks the recorder to stop, and its status then: 128 + the signal's number, as a
# shell shows a program that signal ended.
STOP_SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129),
                (signal.SIGUSR1, 138), (signal.SIGALRM, 142)]
STOP_SIGNAL_NAMES = [stop_signal.name for stop_signal, _ in STOP_SIGNALS]


def with_default_stop_signals():
    """For preexec_fn: the stop signals as a program started from a terminal finds them,
    whatever started the tests (nohup ignores SIGHUP)."""
    for stop_signal, _ in STOP_SIGNALS:
        signal.signal(stop_signal, signal.SIG_DFL)


def assert_one_index_and_no_fragments(path):
    """An MP4 completed at the close: every sample in its one moov, none left in fragments."""
    boxes = top_level_boxes(path)
    assert boxes.count("moov") == 1 and "moof" not in boxes, boxes


@pytest.mark.parametrize("stop_signal, status", STOP_SIGNALS, ids=STOP_SIGNAL_NAMES)
def test_each_stop_signal_while_waiting_for_input_completes_the_file(
        recorder_program, tmp_path, stop_signal, status):
    output = tmp_path / "stopped.mkv"
    process = subprocess.Popen([recorder_program, "-s", "16x8", "-r", "10", str(output)],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=with_default_stop_signals)
    process.stdin.write(two_colour_frames(16, 8, 2, True))
    process.stdin.flush()
    wait_until_the_recorder_has_read_its_input(process)
    process.send_signal(stop_signal)
    errors = process.stderr.read().decode()  # until the recorder exits, its input still open
    assert process.wait(timeout=60) == status, errors
    process.stdin.close()
    assert "stopped on request: 2 frames recorded" in errors
    assert probe_video(output) == ("h264", 16, 8, 2)


@pytest.mark.parametrize("stop_signal, status", STOP_SIGNALS, ids=STOP_SIGNAL_NAMES)
def test_each_stop_signal_during_a_pattern_completes_the_mp4(
        recorder_program, tmp_path, stop_signal, status):
    output = tmp_path / "stopped.mp4"
    process = subprocess.Popen(
        [recorder_program, "--progress", "--pattern", "100000", "-s", "16x16", str(output)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        encoding="utf-8", preexec_fn=with_default_stop_signals)
    assert process.stderr.readline().startswith("frames ")
    process.send_signal(stop_signal)
    rest = process.stderr.read()
    assert process.wait(timeout=60) == status, rest
    stopped = re.search(r"finishing\u2026\nstopped on request: (\d+) frames? recorded\n"
                        r"(\d+) frames?, ", rest)
    assert stopped and stopped.group(1) == stopped.group(2), rest
    assert_one_index_and_no_fragments(output)
    assert probe_video(output)[3] == int(stopped.group(1))


def test_a_closed_terminal_completes_the_recording(recorder_program, tmp_path):
    """A terminal window or SSH session closed while the recorder runs in an interactive shell:
    the shell passes its SIGHUP on to the recorder, and the system sends another as the shell
    exits, 0.1 ms later; the progress meanwhile goes to a terminal that is gone."""
    output, status_file = tmp_path / "hung_up.mp4", tmp_path / "status"
    # Python keeps the recorder's status through the hang-up, -1 for a kill by SIGHUP: a handler,
    # which the recorder does not inherit (an ignored SIGHUP it would).
    keeper = ("import signal, subprocess, sys; signal.signal(signal.SIGHUP, lambda *_: None); "
              "status = subprocess.run(sys.argv[2:]).returncode; "
              "open(sys.argv[1], 'w').write(str(status))")
    command = " ".join(shlex.quote(str(word)) for word in [
        sys.executable, "-c", keeper, status_file,
        recorder_program, "-s", "1280x720", "--pattern", "1000", output]) + "\n"
    controller, terminal = pty.openpty()

    def on_the_terminal():
        with_default_stop_signals()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    shell = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=terminal,
                             stdout=terminal, stderr=terminal, start_new_session=True,
                             preexec_fn=on_the_terminal, env=dict(os.environ, HISTFILE=""))
    os.close(terminal)
    os.write(controller, command.encode())
    shown = b""
    while b"frames " not in shown:
        chunk = os.read(controller, 4096)
        assert chunk, shown.decode(errors="replace")
        shown += chunk
    os.close(controller)  # the terminal closes
    shell.wait(timeout=60)
    deadline = time.monotonic() + 60
    while not status_file.exists() or not status_file.read_text():
        assert time.monotonic() < deadline, "the recorder did not exit"
        time.sleep(0.01)
    assert status_file.read_text() == "129"
    assert_one_index_and_no_fragments(output)
    assert probe_video(output)[3] > 0


def test_a_hang_up_ignored_from_the_start_stays_ignored(recorder_program, tmp_path):
    """nohup's promise: the recording goes on when its terminal closes."""
    output = tmp_path / "nohup.mp4"

    def as_nohup_starts_it():
        with_default_stop_signals()
        signal.signal(signal.SIGHUP, signal.SIG_IGN)

    process = subprocess.Popen(
        [recorder_program, "--progress", "--pattern", "100000", "-s", "16x16", str(output)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        encoding="utf-8", preexec_fn=as_nohup_starts_it)
    assert process.stderr.readline().startswith("frames ")
    process.send_signal(signal.SIGHUP)
    process.send_signal(signal.SIGINT)  # handled after the SIGHUP, the lower number
    rest = process.stderr.read()
    assert process.wait(timeout=60) == 130, rest  # the status of the SIGINT: the SIGHUP was not one
    assert_one_index_and_no_fragments(output)


# ---- settings, with frames piped from FFmpeg ------------------------------------------------

PIPE_SIZE = (64, 48)


def ffmpeg_frames(pixel_format, frames, source="testsrc2", rate=30):
    width, height = PIPE_SIZE
    return subprocess.run(
        [tool("ffmpeg"), "-v", "error", "-f", "lavfi",
         "-i", "%s=size=%dx%d:rate=%s" % (source, width, height, rate),
         "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", pixel_format, "-"],
        capture_output=True, check=True).stdout


def record_piped(recorder_program, output, pixel_format, frames, *options):
    width, height = PIPE_SIZE
    result = run(recorder_program, "-s", "%dx%d" % (width, height), "--pix-fmt", pixel_format,
                 *options, output, input_bytes=ffmpeg_frames(pixel_format, frames))
    assert result.returncode == 0, result.stderr.decode()
    return result


def packets_of(path):
    shown = subprocess.run([tool("ffprobe"), "-v", "error", "-select_streams", "v:0",
                            "-show_entries", "packet=pts_time,size,flags:stream=r_frame_rate",
                            "-of", "json", str(path)],
                           capture_output=True, text=True, check=True).stdout
    return json.loads(shown)


@pytest.mark.parametrize("pixel_format", ["bgr0", "rgb0", "bgra", "rgba", "bgr24", "rgb24",
                                          "yuv420p", "nv12"])
def test_each_pixel_format_from_ffmpeg_comes_out_as_ffmpeg_shows_it(recorder_program, tmp_path,
                                                                    pixel_format):
    output = tmp_path / "piped.mp4"
    record_piped(recorder_program, output, pixel_format, 3)
    width, height = PIPE_SIZE
    assert probe_video(output) == ("h264", width, height, 3)
    recorded = decode_first_frame(output)
    source = ffmpeg_frames("bgr0", 1)
    difference = sum(abs(a - b) for a, b in zip(recorded, source)) / len(source)
    flipped = b"".join(source[row * 4 * width:(row + 1) * 4 * width]
                       for row in range(height - 1, -1, -1))
    assert difference < 12, "the picture differs from FFmpeg's by %.1f a byte" % difference
    assert difference < sum(abs(a - b) for a, b in zip(recorded, flipped)) / len(source) / 2, (
        "upside down")


@pytest.mark.parametrize("rate, expected", [("30000/1001", "30000/1001"), ("29.97", "30000/1001"),
                                            ("23.976", "24000/1001"), ("25", "25/1"),
                                            ("12.5", "25/2")])
def test_rate_is_in_the_file(recorder_program, tmp_path, rate, expected):
    output = tmp_path / "rate.mp4"
    record_piped(recorder_program, output, "yuv420p", 10, "-r", rate)
    assert packets_of(output)["streams"][0]["r_frame_rate"] == expected


@pytest.mark.parametrize("spelling, bits_per_second", [("300k", 300_000), ("1.2M", 1_200_000)])
def test_bit_rate_on_noise_is_within_ten_per_cent(recorder_program, tmp_path, spelling,
                                                  bits_per_second):
    # Noise is the hardest content; the rate buffer of two seconds starts full, so the rate is
    # measured once it has settled, from 2 s to the end.
    width, height = PIPE_SIZE
    seconds, settled_from = 7, 2
    noise = subprocess.run(
        [tool("ffmpeg"), "-v", "error", "-f", "lavfi",
         "-i", "nullsrc=size=320x240:rate=30,geq=random(1)*255:128:128",
         "-frames:v", str(30 * seconds), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
        capture_output=True, check=True).stdout
    output = tmp_path / "noise.mkv"
    result = run(recorder_program, "-s", "320x240", "--pix-fmt", "yuv420p", "-b", spelling, output,
                 input_bytes=noise)
    assert result.returncode == 0, result.stderr.decode()
    settled = [packet for packet in packets_of(output)["packets"]
               if float(packet["pts_time"]) >= settled_from]
    measured = sum(int(packet["size"]) for packet in settled) * 8 / (seconds - settled_from)
    assert measured == pytest.approx(bits_per_second, rel=0.10)


def test_key_frames_every_g_frames(recorder_program, tmp_path):
    output = tmp_path / "keys.mp4"
    record_piped(recorder_program, output, "nv12", 50, "-g", "10")
    listed = sorted(packets_of(output)["packets"], key=lambda packet: float(packet["pts_time"]))
    assert [index for index, packet in enumerate(listed) if "K" in packet["flags"]] == [
        0, 10, 20, 30, 40]


@pytest.mark.parametrize("arguments, message", [
    (["-r", "0/1"], "error: -r wants frames per second from 1/21600 to 1000, not '0/1'"),
    (["-r", "1001"], "error: -r wants frames per second from 1/21600 to 1000, not '1001'"),
    (["-r", "1/21601"], "error: -r wants frames per second from 1/21600 to 1000, not '1/21601'"),
    (["-r", "30000/"], "error: -r wants"),
    (["-r", "abc"], "error: -r wants"),
    (["-b", "0"], "error: -b wants bits per second"),
    (["-b", "1"], "error: -b wants bits per second"),
    (["-b", "999"], "error: -b wants bits per second, e.g. 800000, 800k or 2M (k is 1000, "
                    "M 1000000), from 1000 (1k) to 4294967295, not '999'"),
    (["-b", "0.9k"], "error: -b wants bits per second"),
    (["-b", "5G"], "error: -b wants bits per second"),
    (["-b", "-2M"], "error: -b wants bits per second"),
    (["-b", "4295M"], "error: -b wants bits per second"),
    (["-g", "0"], "error: -g wants the frames from one key frame to the next"),
    (["-g", "ten"], "error: -g wants the frames from one key frame to the next"),
    (["--pix-fmt", "yuv444p"], "error: --pix-fmt wants one of FFmpeg's pixel formats bgr0, rgb0"),
    (["--pix-fmt", "bgr0", "--pattern", "1"], "error: --pix-fmt is for input frames"),
])
def test_refused_setting_values_exit_2_and_create_nothing(recorder_program, tmp_path, arguments,
                                                          message):
    result = run(recorder_program, "-s", "64x48", *arguments, tmp_path / "out.mp4", input_bytes=b"")
    assert result.returncode == 2
    assert result.stderr.decode().startswith(message)
    assert os.listdir(tmp_path) == []


def test_help_lists_the_settings(recorder_program):
    shown = run(recorder_program, "--help").stdout.decode()
    for option in ("-b, --bit-rate", "-g, --key-frames", "--pix-fmt NAME", "30000/1001", "yuv420p",
                   "nv12"):
        assert option in shown
    for option in ("-c:v, --codec NAME", "--chroma 420|444", "--lossless", "--speed N", "libsvtav1",
                   "libvpx-vp9"):
        assert option in shown


# ---- an existing output: -y replaces it, -n never does, neither refuses ---------------------

SOMEONES_FILE = b"someone's video, to be kept"


@pytest.mark.parametrize("flag, kept", [(None, True), ("-n", True), ("-y", False)])
@pytest.mark.parametrize("source", ["pattern", "stdin"])
def test_an_existing_output_is_replaced_only_with_y(recorder_program, tmp_path, flag, kept, source):
    output = tmp_path / "there.mp4"
    output.write_bytes(SOMEONES_FILE)
    arguments = ([flag] if flag else []) + (["--pattern", "0.2"] if source == "pattern" else [])
    frames = two_colour_frames(16, 8, 3, True)
    result = run(recorder_program, *arguments, "-s", "16x8", "-r", "15", output, input_bytes=frames)
    if kept:
        assert result.returncode == 2, result.stderr.decode()
        expected = {
            None: "error: the output %s exists: add -y to replace it" % output,
            "-n": "error: the output %s exists, and -n keeps it: nothing was recorded" % output,
        }[flag]
        assert result.stderr.decode().startswith(expected), result.stderr.decode()
        assert output.read_bytes() == SOMEONES_FILE
    else:
        assert result.returncode == 0, result.stderr.decode()
        assert probe_video(output) == ("h264", 16, 8, 3)
    assert os.listdir(tmp_path) == ["there.mp4"]


@pytest.mark.parametrize("flag", [None, "-n"])
def test_a_name_taken_by_a_link_to_nowhere_is_refused_and_nothing_is_made(recorder_program,
                                                                          tmp_path, flag):
    link = tmp_path / "link.mp4"
    os.symlink("elsewhere.mp4", link)
    result = run(recorder_program, *([flag] if flag else []), "--pattern", "0.2", "-s", "16x8",
                 link)
    assert result.returncode == 2
    assert "error: the output %s exists" % link in result.stderr.decode()
    assert sorted(os.listdir(tmp_path)) == ["link.mp4"]
    replaced = run(recorder_program, "-y", "--pattern", "0.2", "-s", "16x8", "-r", "10", link)
    assert replaced.returncode == 0, replaced.stderr.decode()
    assert probe_video(tmp_path / "elsewhere.mp4") == ("h264", 16, 8, 2)


def test_a_folder_as_output_is_refused_even_with_y(recorder_program, tmp_path):
    result = run(recorder_program, "-y", "--pattern", "0.2", "-s", "16x8", tmp_path)
    assert result.returncode == 2
    assert result.stderr.decode().startswith("error: the output %s is a folder" % tmp_path)


def wait_until_blocked_opening_a_pipe(process):
    """Until `process` waits in the open of a named pipe for its writer (or half a second where
    the system does not say what a process waits in)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/wchan" % process.pid) as waiting:
                where = waiting.read()
        except OSError:
            where = ""
        if where == "wait_for_partner":
            return
        if where in ("", "0"):
            time.sleep(0.5)
            return
        assert process.poll() is None, process.stderr.read()
        time.sleep(0.01)
    pytest.fail("the recorder does not open its input")


def test_an_output_made_while_the_input_opens_is_kept(recorder_program, tmp_path):
    # The input, a named pipe, opens only once its writer comes: a program that makes a file at
    # the output's name meanwhile keeps it.
    pipe, output = tmp_path / "frames.pipe", tmp_path / "late.mkv"
    os.mkfifo(pipe)
    process = subprocess.Popen([recorder_program, "-s", "16x8", "-i", str(pipe), str(output)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    wait_until_blocked_opening_a_pipe(process)
    output.write_bytes(SOMEONES_FILE)
    # Unbuffered, so that a recorder that has refused and gone already breaks the write itself,
    # not the flush at the close.
    with open(pipe, "wb", buffering=0) as writer:
        try:
            writer.write(two_colour_frames(16, 8, 2, True))
        except BrokenPipeError:
            pass  # the recorder has refused already
    errors = process.stderr.read().decode()
    assert process.wait(timeout=60) == 2, errors
    assert errors.startswith("error: the output %s exists: add -y" % output), errors
    assert output.read_bytes() == SOMEONES_FILE


# ---- the row order: one rule for every layout -----------------------------------------------

def frames_in(pixel_format, frames_bgr0, width, height, flip):
    """Top-down bgr0 frames in `pixel_format`, turned upside down when `flip`, by FFmpeg."""
    return subprocess.run(
        [tool("ffmpeg"), "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0",
         "-s", "%dx%d" % (width, height), "-i", "-"]
        + (["-vf", "vflip"] if flip else [])
        + ["-f", "rawvideo", "-pix_fmt", pixel_format, "-"],
        input=frames_bgr0, capture_output=True, check=True).stdout


@pytest.mark.parametrize("order", [None, "--top-down", "--bottom-up"])
@pytest.mark.parametrize("pixel_format", [None, "bgr0", "rgb24", "yuv420p"])
def test_the_row_order_rule_holds_for_every_layout(recorder_program, tmp_path, pixel_format, order):
    # --top-down or --bottom-up says it; without either, a layout named by --pix-fmt is top row
    # first, the input without --pix-fmt bottom row first.
    width, height = 32, 24
    top_down = order == "--top-down" or (order is None and pixel_format is not None)
    frames = frames_in(pixel_format or "bgr0", two_colour_frames(width, height, 2, True), width,
                       height, flip=not top_down)
    output = tmp_path / "rows.mp4"
    arguments = (["--pix-fmt", pixel_format] if pixel_format else []) + ([order] if order else [])
    result = run(recorder_program, "-s", "%dx%d" % (width, height), *arguments, output,
                 input_bytes=frames)
    assert result.returncode == 0, result.stderr.decode()
    decoded = decode_first_frame(output)
    assert_colour(pixel(decoded, width, width // 2, height // 4), RED, "the top")
    assert_colour(pixel(decoded, width, width // 2, 3 * height // 4), BLUE, "the bottom")


# ---- a constant quality ---------------------------------------------------------------------

def encoder_rate_factor(path):
    """libx264's rate control and rate factor, as it writes them into the stream it encodes."""
    found = re.search(rb"rc=(\w+) mbtree=\d (?:crf=([0-9.]+))?", path.read_bytes())
    assert found, "no libx264 options in %s" % path
    return found.group(1).decode(), float(found.group(2)) if found.group(2) else None


@pytest.mark.parametrize("arguments, rate_factor", [
    (["--quality", "55"], 22.95),
    (["--quality", "0"], 51.0),
    (["--quality", "90"], 5.1),
    (["-crf", "23"], 22.95),
    (["-crf", "18.5"], 18.36),
    (["--crf=30"], 30.09),
])
def test_quality_and_crf_set_libx264s_rate_factor(recorder_program, tmp_path, arguments,
                                                  rate_factor):
    output = tmp_path / "quality.mp4"
    result = run(recorder_program, *arguments, "--pattern", "0.2", "-s", "64x48", "-r", "10",
                 output)
    assert result.returncode == 0, result.stderr.decode()
    control, encoded = encoder_rate_factor(output)
    assert control == "crf"
    assert encoded == pytest.approx(rate_factor, abs=0.06)  # libx264 writes one decimal
    if arguments[0].endswith("crf") or arguments[0].startswith("--crf"):
        asked = float(arguments[-1].split("=")[-1])
        assert abs(encoded - asked) <= 0.26 + 0.05


def test_a_lower_quality_makes_a_smaller_file(recorder_program, tmp_path):
    frames = ffmpeg_frames("yuv420p", 10)
    sizes = {}
    for quality in ("20", "80"):
        output = tmp_path / ("q%s.mkv" % quality)
        result = run(recorder_program, "-s", "%dx%d" % PIPE_SIZE, "--pix-fmt", "yuv420p",
                     "--quality", quality, output, input_bytes=frames)
        assert result.returncode == 0, result.stderr.decode()
        sizes[quality] = os.path.getsize(output)
    assert sizes["20"] * 1.3 < sizes["80"], sizes


# ---- make demo ------------------------------------------------------------------------------

DEMO_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                           "demo.sh")


def test_demo_says_in_one_line_what_it_recorded_and_how_to_play_it(recorder_program, tmp_path):
    build_folder = os.path.dirname(os.path.abspath(recorder_program))
    for attempt in ("first", "again"):  # the second run replaces the first run's file
        result = subprocess.run(["sh", DEMO_SCRIPT, build_folder], cwd=tmp_path,
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, (attempt, result.stderr)
        assert result.stderr == ""
        shown = re.fullmatch(r"demo: recorded (.+)/demo\.mp4: 640x360 H\.264, 120 frames, "
                             r"4\.000 s at 30 fps, [0-9.]+ (kB|MB), ([0-9.]+) (kbit/s|Mbit/s); "
                             r"play it with (.+)\n", result.stdout)
        assert shown, (attempt, result.stdout)
        assert os.path.realpath(shown.group(1)) == os.path.realpath(tmp_path)
        assert "demo.mp4" in shown.group(5)
    assert probe_video(tmp_path / "demo.mp4") == ("h264", 640, 360, 120)


def test_finish_completes_a_killed_recording_and_refuses_others(recorder_program, tmp_path):
    output = tmp_path / "killed.mp4"
    host = subprocess.Popen([recorder_program, "--pattern", "600", "-s", "64x48", "-r", "30",
                             "--progress", str(output)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Killed once it has written a few fragments (the progress line counts its frames).
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not output.exists() or output.stat().st_size < 20000):
        time.sleep(0.05)
    host.kill()
    host.wait()
    host.stderr.close()
    assert output.stat().st_size >= 20000

    result = run(recorder_program, "--finish", output)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == "%s: completed\n" % output
    assert probe_video(output)[0] == "h264"
    again = run(recorder_program, "--finish", output)
    assert again.returncode == 0 and again.stdout.decode() == "%s: complete already\n" % output

    garbage = tmp_path / "garbage.mkv"
    garbage.write_bytes(b"\x5a" * 100)
    refused = run(recorder_program, "--finish", garbage, output)
    assert refused.returncode == 1
    assert "0xC00D36BE MF_E_INVALID_FILE_FORMAT" in refused.stderr.decode()
    assert refused.stdout.decode() == "%s: complete already\n" % output, (
        "the other files are still done")
    assert garbage.read_bytes() == b"\x5a" * 100
    assert run(recorder_program, "--finish").returncode == 2
    assert run(recorder_program, "--finish", "-q", output).returncode == 2


def killed_recording(recorder_program, output, *options):
    """Records a long pattern into `output` and kills the recorder once a few fragments or
    clusters are in the file."""
    host = subprocess.Popen([recorder_program, "--pattern", "600", "-s", "64x48", "-r", "30",
                             *options, str(output)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not output.exists() or output.stat().st_size < 20000):
        time.sleep(0.05)
    host.kill()
    host.wait()
    assert output.stat().st_size >= 20000


@pytest.mark.parametrize("name, options", [
    ("killed.webm", []),
    ("killed-vp9.mp4", ["-c:v", "vp9"]),
    ("killed-lossless.mp4", ["-c:v", "vp9", "--lossless"]),
])
def test_finish_completes_a_killed_vp9_recording(recorder_program, tmp_path, name, options):
    output = tmp_path / name
    killed_recording(recorder_program, output, *options)
    result = run(recorder_program, "--finish", output)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == "%s: completed\n" % output
    assert stream_format(output)[0] == "vp9"
    decoded = subprocess.run([tool("ffmpeg"), "-v", "error", "-i", str(output), "-f", "null", "-"],
                             capture_output=True, text=True)
    assert decoded.returncode == 0 and decoded.stderr == "", decoded.stderr


@pytest.mark.parametrize("name", ["killed.avi", "killed.flv", "killed.mp4.part"])
def test_finish_refuses_a_name_it_does_not_complete_and_names_those_it_does(
        recorder_program, tmp_path, name):
    path = tmp_path / name
    path.write_bytes(b"\x5a" * 100)
    refused = run(recorder_program, "--finish", path)
    assert refused.returncode == 1
    error = refused.stderr.decode()
    assert "0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE" in error
    assert "completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm" in error, error
    assert "end it in" not in error, "advice to end the name in a container finish refuses"
    assert path.read_bytes() == b"\x5a" * 100


def test_finish_of_a_loop_of_links_says_the_name_cannot_be_followed(recorder_program, tmp_path):
    os.symlink("b.mp4", tmp_path / "a.mp4")
    os.symlink("a.mp4", tmp_path / "b.mp4")
    refused = run(recorder_program, "--finish", tmp_path / "a.mp4")
    assert refused.returncode == 1
    error = refused.stderr.decode()
    assert "0x80070781 HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)" in error, error
    assert "too many symbolic links" in error and "try again" not in error, error


# ---- the codec, chroma, lossless and speed ----------------------------------------------------

def stream_format(path):
    """Codec, pixel format and decoded frame count of the first video stream."""
    shown = subprocess.run([tool("ffprobe"), "-v", "error", "-select_streams", "v:0",
                            "-count_frames", "-show_entries",
                            "stream=codec_name,pix_fmt,nb_read_frames", "-of", "json", str(path)],
                           capture_output=True, text=True, check=True).stdout
    stream = json.loads(shown)["streams"][0]
    return stream["codec_name"], stream["pix_fmt"], int(stream["nb_read_frames"])


# Tiny pictures, three frames, the fastest speed: AV1 takes its time otherwise.
CODEC_RUNS = [
    (["-c:v", "h264"], "h264.mp4", ("h264", "yuv420p")),
    (["-vcodec", "libx265"], "hevc.mkv", ("hevc", "yuv420p")),
    (["-c:v", "libsvtav1"], "av1.webm", ("av1", "yuv420p")),
    (["-c:v", "av1"], "av1.mp4", ("av1", "yuv420p")),
    (["-codec:v", "libvpx-vp9"], "vp9.webm", ("vp9", "yuv420p")),
    ([], "default.webm", ("vp9", "yuv420p")),
    (["-c:v", "ffv1"], "ffv1.mkv", ("ffv1", "bgr0")),
    (["--chroma", "444"], "h264_444.mkv", ("h264", "yuv444p")),
    (["-c:v", "hevc", "--chroma", "444"], "hevc_444.mp4", ("hevc", "yuv444p")),
    (["-c:v", "libaom-av1", "--chroma", "444"], "av1_444.mkv", ("av1", "yuv444p")),
    (["-c:v", "vp9", "--chroma", "444"], "vp9_444.webm", ("vp9", "yuv444p")),
]


@pytest.mark.parametrize("arguments, name, expected", CODEC_RUNS,
                         ids=[case[1] for case in CODEC_RUNS])
def test_each_codec_and_chroma_is_in_the_file(recorder_program, tmp_path, arguments, name,
                                              expected):
    output = tmp_path / name
    result = run(recorder_program, "--pattern", "0.3", "-s", "32x32", "-r", "10", "--speed", "1",
                 *arguments, output)
    assert result.returncode == 0, result.stderr.decode()
    assert stream_format(output) == expected + (3,)


@pytest.mark.parametrize("codec, name", [("libx264", "mkv"), ("hevc", "mkv"), ("av1", "mkv"),
                                         ("vp9", "webm"), ("ffv1", "mkv")])
def test_lossless_rgb_input_comes_back_byte_for_byte(recorder_program, tmp_path, codec, name):
    frame_bytes = 16 * 16 * 3
    frames = bytes(random.Random(5).getrandbits(8) for _ in range(3 * frame_bytes))
    output = tmp_path / ("lossless." + name)
    result = run(recorder_program, "-s", "16x16", "-r", "10", "--pix-fmt", "rgb24", "-c:v", codec,
                 "--lossless", "--speed", "1", output, input_bytes=frames)
    assert result.returncode == 0, result.stderr.decode()
    decoded = subprocess.run([tool("ffmpeg"), "-v", "error", "-i", str(output), "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    assert len(decoded) == len(frames)
    for index in range(3):
        at = index * frame_bytes
        assert decoded[at:at + frame_bytes] == frames[at:at + frame_bytes], (
            "frame %d differs" % index)


@pytest.mark.parametrize("arguments, name, status, message", [
    (["-c:v", "h264"], "h264.webm", 2,
     "error: the codec h264 is H.264, and a .webm file holds VP9 or AV1 only"),
    (["-s", "16x16", "--pix-fmt", "nv12", "--chroma", "444"], "nv12.mp4", 2,
     "error: --chroma 444 is for RGB input"),
    (["-c:v", "ffv1"], "ffv1.mp4", 1,
     "error: framewriter_open failed: 0xC00D36B4 MF_E_INVALIDMEDIATYPE"),
    (["-c:v", "hevc"], "hevc.flv", 1,
     "error: framewriter_open failed: 0xC00D36B4 MF_E_INVALIDMEDIATYPE"),
    (["-c:v", "vp9"], "vp9.avi", 1,
     "error: framewriter_open failed: 0xC00D36B4 MF_E_INVALIDMEDIATYPE"),
])
def test_a_codec_or_chroma_that_cannot_be_is_refused_and_creates_nothing(
        recorder_program, tmp_path, arguments, name, status, message):
    source = [] if "--pix-fmt" in arguments else ["--pattern", "0.3", "-s", "32x32"]
    result = run(recorder_program, *source, *arguments, tmp_path / name, input_bytes=b"")
    assert result.returncode == status
    assert result.stderr.decode().startswith(message)
    assert os.listdir(tmp_path) == []
