#!/usr/bin/env python3
"""A finished recording plays in a web browser, the right way up and in its colours.

Records a test pattern with framewriter-record, serves it on the loopback interface, and has
headless Chromium play it: the page seeks into the video, draws the frame on a canvas and
reports its duration, size and two pixels (the pattern's top-left bar is white, the grey ramp
below it starts black).

    play_in_browser.py RECORDER EXTENSION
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
      v.videoHeight + ' top=' + px(40, 40) + ' bottom=' + px(8, 340);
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


def main():
    recorder, extension = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if chromium is None:
        if os.environ.get("CI") == "true":
            print("error: no Chromium on CI (scripts/deps.sh --browser installs it)")
            return 1
        print("skipped: no Chromium (scripts/deps.sh --browser installs it)")
        return 77

    with tempfile.TemporaryDirectory(prefix="framewriter-browser-") as folder:
        clip = os.path.join(folder, "clip." + extension)
        subprocess.run([recorder, "--pattern", "3", "-s", "640x360", "-r", "30", "-q", clip],
                       check=True)
        with open(os.path.join(folder, "page.html"), "w") as page:
            page.write(PAGE % {"extension": extension})

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/page.html" % server.server_address[1]

        command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + os.path.join(folder, "profile"),
                   "--timeout=10000", "--dump-dom", url]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to start as root without it
        try:
            dom = subprocess.run(command, capture_output=True, text=True, timeout=90).stdout
        finally:
            server.shutdown()

    found = re.search(r'<pre id="out">([^<]*)', dom)
    report = found.group(1) if found else "(no page)"
    print("browser: " + report)
    played = re.match(r"played duration=([\d.]+) size=(\d+)x(\d+) top=(\d+),(\d+),(\d+) "
                      r"bottom=(\d+),(\d+),(\d+)", report)
    if not played:
        return 1
    duration = float(played.group(1))
    size = (int(played.group(2)), int(played.group(3)))
    top = [int(played.group(i)) for i in range(4, 7)]
    bottom = [int(played.group(i)) for i in range(7, 10)]
    problems = []
    if abs(duration - 3.0) > 0.05:
        problems.append("duration %.3f s, not 3 s" % duration)
    if size != (640, 360):
        problems.append("size %dx%d" % size)
    if min(top) < 200:
        problems.append("top-left bar %s is not white: upside down or wrong colours" % top)
    if max(bottom) > 60:
        problems.append("start of the grey ramp %s is not dark" % bottom)
    for problem in problems:
        print("error: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
