#!/usr/bin/env python3
"""A finished recording plays in a web browser, the right way up and in its colours.

Records a test pattern with framewriter-record, serves it on the loopback interface, and has
headless Chromium play it: the page seeks into the video, draws the frame on a canvas and
reports its duration, size and two pixels (the pattern's top-left bar is white, the grey ramp
below it starts black).

    play_in_browser.py RECORDER EXTENSION WORK_FOLDER [CODEC]
With a CODEC (h264, hevc, av1, vp9), RECORDER is the browser_clip host, which records the same
pattern with that codec through the recordings with settings.
Everything of the run stays in WORK_FOLDER (made anew, removed after a run that played): the
recording, Chromium's profile and crash reports, and the home and cache folders that Chromium
and the libraries it loads write to. Only Chromium's temporary folder is elsewhere: its singleton
socket is made there, and a Unix socket's path holds at most 107 bytes, which a work folder in a
deep checkout passes; it is a fresh folder with a short path in $TMPDIR (or /tmp), removed at the
end of every run. When no page comes, Chromium's own output is shown.
Exit status: 0 played, 1 failed, 77 skipped (no Chromium, outside CI).
"""
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html><html><body>
<video id="v" src="clip.%(extension)s" muted preload="auto"></video><pre id="out">waiting</pre>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
v.addEventListener('loadedmetadata', () => { v.currentTime = 2.5; });
v.addEventListener('seeked', () => {
  const c = document.createElement('canvas');
  c.width = v.videoWidth; c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)).join(',');
  out.textContent = 'played duration=' + v.duration + ' size=' + v.videoWidth + 'x' +
      v.videoHeight + ' top=' + px(40, 40) + ' bottom=' + px(8, 340) + ' green=' + px(320, 40);
});
v.addEventListener('error', () => { out.textContent = 'error ' + (v.error && v.error.code); });
</script></body></html>
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


# The longest path of a Unix socket (sun_path less its closing NUL), and what Chromium adds to its
# temporary folder for its singleton socket: "/org.chromium.Chromium.XXXXXX/SingletonSocket".
SOCKET_PATH_LIMIT = 107
SINGLETON_SOCKET_SUFFIX = len("/org.chromium.Chromium.XXXXXX/SingletonSocket")
TEMPORARY_PREFIX = "framewriter-play-"


def short_temporary_folder():
    """A fresh folder for Chromium's TMPDIR, in $TMPDIR when its path leaves room for the
    singleton socket, else in /tmp."""
    room = SOCKET_PATH_LIMIT - SINGLETON_SOCKET_SUFFIX - len("/" + TEMPORARY_PREFIX + "XXXXXXXX")
    for base in (os.environ.get("TMPDIR"), "/tmp"):
        if base and os.path.isdir(base) and len(os.path.realpath(base).encode()) <= room:
            return tempfile.mkdtemp(prefix=TEMPORARY_PREFIX, dir=os.path.realpath(base))
    raise SystemExit("error: no temporary folder with a path short enough for Chromium's socket")


def chromium_environment(folder, temporary):
    """The environment for Chromium: its home and every folder it writes to inside FOLDER, its
    temporary files in TEMPORARY."""
    home = os.path.join(folder, "home")
    environment = dict(os.environ)
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),  # the default profile, Crash Reports
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),    # dconf, fontconfig
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "TMPDIR": temporary,
    })
    for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                     "TMPDIR"):
        os.makedirs(environment[variable], mode=0o700, exist_ok=True)
    return environment


def as_text(output):
    return output.decode(errors="replace") if isinstance(output, bytes) else (output or "")


def chromium_output(status, errors):
    """What Chromium said about a run that gave no page: its exit status and its error output."""
    lines = (errors or "").strip().splitlines()[-40:] or ["(nothing)"]
    return "\n".join(["Chromium gave no page (exit status %s); its error output:" % status] +
                     ["  | " + line for line in lines])


def main():
    recorder, extension, folder = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    codec = sys.argv[4] if len(sys.argv) > 4 else None
    chromium = find_chromium()
    if chromium is None:
        if os.environ.get("CI") == "true":
            print("error: no Chromium on CI (scripts/deps.sh --browser installs it)")
            return 1
        print("skipped: no Chromium (scripts/deps.sh --browser installs it)")
        return 77

    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    clip = os.path.join(folder, "clip." + extension)
    if codec is None:
        subprocess.run([recorder, "--pattern", "3", "-s", "640x360", "-r", "30", "-q", clip],
                       check=True)
    else:
        subprocess.run([recorder, clip, codec], check=True)
    with open(os.path.join(folder, "page.html"), "w") as page:
        page.write(PAGE % {"extension": extension})

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/page.html" % server.server_address[1]

    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + os.path.join(folder, "profile"),
               "--crash-dumps-dir=" + os.path.join(folder, "crash-reports"),
               "--timeout=10000", "--dump-dom", url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start as root without it
    temporary = short_temporary_folder()
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=90,
                                env=chromium_environment(folder, temporary), cwd=folder)
        status, dom, errors = result.returncode, result.stdout, result.stderr
    except subprocess.TimeoutExpired as expired:
        status, dom, errors = ("none, stopped after 90 s", as_text(expired.stdout),
                               as_text(expired.stderr))
    finally:
        server.shutdown()
        shutil.rmtree(temporary, ignore_errors=True)

    found = re.search(r'<pre id="out">([^<]*)', dom)
    report = found.group(1) if found else "(no page)"
    print("browser: " + report)
    if not found:
        print(chromium_output(status, errors))
    played = re.match(r"played duration=([\d.]+) size=(\d+)x(\d+) top=(\d+),(\d+),(\d+) "
                      r"bottom=(\d+),(\d+),(\d+) green=(\d+),(\d+),(\d+)", report)
    if not played:
        return 1
    duration = float(played.group(1))
    size = (int(played.group(2)), int(played.group(3)))
    top = [int(played.group(i)) for i in range(4, 7)]
    bottom = [int(played.group(i)) for i in range(7, 10)]
    green = [int(played.group(i)) for i in range(10, 13)]
    problems = []
    if abs(duration - 3.0) > 0.05:
        problems.append("duration %.3f s, not 3 s" % duration)
    if size != (640, 360):
        problems.append("size %dx%d" % size)
    if min(top) < 200:
        problems.append("top-left bar %s is not white: upside down or wrong colours" % top)
    if max(bottom) > 60:
        problems.append("start of the grey ramp %s is not dark" % bottom)
    # The green bar (the fourth of seven): decoded with another matrix than the stream's, or
    # another range, its green falls below 230 or its red and blue rise.
    if green[1] < 235 or green[0] > 40 or green[2] > 40:
        problems.append("green bar %s is not green: the colours are signalled wrong" % green)
    for problem in problems:
        print("error: " + problem)
    if not problems:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
