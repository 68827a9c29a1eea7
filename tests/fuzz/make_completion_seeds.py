#!/usr/bin/env python3
"""Makes the seeds of the completion's fuzzer (tests/fuzz/completion-corpus/).

Three kinds of file, all tiny (64 x 48 pixels, a few frames):
  killed-*      recordings of this library whose recorder was killed mid-recording (SIGKILL
                while its frames still come), in the containers the completion takes, and the
                same recordings let finish (finished-*);
  ffmpeg-*      files that ffmpeg writes: fragmented with its own options and ours, ordinary MP4
                and QuickTime files, Matroska and WebM files, and the same cut short;
  damaged-*     the damages of the completion's tests, done to a killed recording and to
                ffmpeg's fragmented file: times that go back or stand still, samples in their own
                fragment header or past the end, a track run claiming 2^32 - 1 samples, times and
                offsets near the largest 64-bit number, cuts inside each kind of box and element.

    tests/fuzz/make_completion_seeds.py --recorder build/framewriter-record [--out FOLDER]

The seeds are committed: run this again only to make them anew (the killed recordings differ
from run to run by where the kill came). Beside them, found-* are inputs that the fuzzer found
breaking the completion (each fault has its unit test); they are kept as they are.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT, FPS = 64, 48, 30
BIT_RATE = "40k"  # a few hundred bytes a frame


# ---- recordings of this library ------------------------------------------------------------

def frame(number):
    """One bottom-up B,G,R,X frame of a pattern that moves with the frame number."""
    row = bytearray()
    for x in range(WIDTH):
        row += bytes(((x * 4 + number * 3) & 0xFF, (number * 7) & 0xFF, (x * 2) & 0xFF, 0))
    rows = []
    for y in range(HEIGHT):
        shift = (y + number) % WIDTH * 4
        rows.append(bytes(row[shift:] + row[:shift]))
    return b"".join(rows)


def wait_until_still(path, seconds_still, deadline):
    """Waits until the file at `path` has stopped growing for `seconds_still`."""
    size, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = os.path.getsize(path) if os.path.exists(path) else -1
        if now != size:
            size, since = now, time.monotonic()
        elif size > 0 and time.monotonic() - since >= seconds_still:
            return True
        time.sleep(0.05)
    return False


def record(recorder, path, codec, frames, kill):
    """Records `frames` frames into `path`; with `kill`, the recorder is killed (SIGKILL) once the
    file has stopped growing, its input still open, else the input ends and it finishes."""
    command = [recorder, "-q", "-y", "-s", f"{WIDTH}x{HEIGHT}", "-r", str(FPS), "-c:v", codec,
               "-b", BIT_RATE, path]
    child = subprocess.Popen(command, stdin=subprocess.PIPE)
    try:
        for n in range(frames):
            child.stdin.write(frame(n))
        child.stdin.flush()
        if kill:
            if not wait_until_still(path, 1.0, time.monotonic() + 60):
                raise RuntimeError(f"{path}: the recording did not settle")
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
            child.stdin.close()
        else:
            child.stdin.close()
            if child.wait() != 0:
                raise RuntimeError(f"{path}: the recorder failed ({child.returncode})")
    finally:
        if child.poll() is None:
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
    with open(path, "rb") as f:
        return f.read()


# ---- files that ffmpeg writes ----------------------------------------------------------------

def ffmpeg(path, codec, *options):
    command = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               f"testsrc=size={WIDTH}x{HEIGHT}:rate={FPS}", "-frames:v", "30", "-g", "10",
               "-c:v", codec, "-pix_fmt", "yuv420p", *options, path]
    subprocess.run(command, check=True)
    with open(path, "rb") as f:
        return f.read()


# ---- the boxes of the MP4 family -------------------------------------------------------------

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"mvex", b"moof", b"traf"}


def boxes(data, at=0, end=None):
    """(offset, type, size, header bytes) of each box from `at` to `end`, descending into the
    boxes that hold boxes."""
    end = len(data) if end is None else end
    found = []
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            break
        found.append((at, kind, size, header))
        if kind in CONTAINERS:
            found += boxes(data, at + header, at + size)
        at += size
    return found


def of_type(data, kind):
    return [b for b in boxes(data) if b[1] == kind]


def top_level(data):
    found, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        if size < 8:
            break
        found.append((at, kind, size))
        at += size
    return found


def put32(data, at, value):
    data[at:at + 4] = struct.pack(">I", value & 0xFFFFFFFF)


def put64(data, at, value):
    data[at:at + 8] = struct.pack(">Q", value & 0xFFFFFFFFFFFFFFFF)


def get32(data, at):
    return struct.unpack(">I", data[at:at + 4])[0]


def tfhd_field(data, tfhd, field):
    """Where the tfhd field of flag `field` is (0x1 base offset, 0x8 default duration, 0x10
    default size), or None."""
    flags = get32(data, tfhd[0] + 8) & 0xFFFFFF
    if not flags & field:
        return None
    at = tfhd[0] + 16
    for flag, width in ((0x1, 8), (0x2, 4), (0x8, 4), (0x10, 4), (0x20, 4)):
        if flag == field:
            return at
        if flags & flag:
            at += width
    return None


def damaged_mp4(name, recording):
    """The damages of the completion's tests to a fragmented recording, by name."""
    tfdts, truns, tfhds = (of_type(recording, k) for k in (b"tfdt", b"trun", b"tfhd"))
    damages = {}

    def with_time(index, ticks):
        data = bytearray(recording)
        tfdt = tfdts[index]
        if data[tfdt[0] + 8] == 1:
            put64(data, tfdt[0] + 12, ticks)
        else:
            put32(data, tfdt[0] + 12, ticks)
        return data

    def time_of(index):
        tfdt = tfdts[index]
        if recording[tfdt[0] + 8] == 1:
            return struct.unpack(">Q", recording[tfdt[0] + 12:tfdt[0] + 20])[0]
        return get32(recording, tfdt[0] + 12)

    def with_data_offset_moved(index, by):
        data = bytearray(recording)
        at = truns[index][0] + 16
        put32(data, at, get32(data, at) + by)
        return data

    if len(tfdts) >= 3:
        damages["time-back-in-last-fragment"] = with_time(-1, time_of(1))
        damages["decoding-time-near-the-latest"] = with_time(-1, (1 << 63) - 101)
        damages["decoding-time-of-two-to-the-63"] = with_time(-1, 1 << 63)
    if len(truns) >= 3:
        damages["samples-in-their-own-fragment-header"] = with_data_offset_moved(2, -100)
        damages["run-past-the-end"] = with_data_offset_moved(-1, 0x7FFF0000)
        data = bytearray(recording)
        put32(data, truns[-1][0] + 12, 0xFFFFFFFF)
        damages["run-of-more-samples-than-its-box-holds"] = data
        # 2^32 - 1 samples of no bytes: no size of their own, a default size of 0.
        size_at = tfhd_field(recording, tfhds[-1], 0x10)
        if size_at is not None:
            data = bytearray(recording)
            put32(data, size_at, 0)
            put32(data, truns[-1][0] + 8, 0x000001)
            put32(data, truns[-1][0] + 12, 0xFFFFFFFF)
            damages["run-claiming-two-to-the-32-samples"] = data
        duration_at = tfhd_field(recording, tfhds[2], 0x8)
        if duration_at is not None:
            data = bytearray(recording)
            put32(data, duration_at, 0)
            damages["time-stands-still-in-a-fragment"] = data
    base_at = tfhd_field(recording, tfhds[-1], 0x1) if tfhds else None
    if base_at is not None:
        data = bytearray(recording)
        put64(data, base_at, (1 << 63) - 11)
        damages["base-offset-near-the-largest"] = data
    # Cuts: inside the last moof, 8 bytes into it, inside the last mdat, inside the mfra.
    top = top_level(recording)
    moofs = [b for b in top if b[1] == b"moof"]
    mdats = [b for b in top if b[1] == b"mdat"]
    if moofs:
        damages["cut-inside-a-moof"] = recording[:moofs[-1][0] + moofs[-1][2] // 2]
        damages["cut-eight-bytes-into-a-moof"] = recording[:moofs[-1][0] + 8]
    if mdats:
        damages["cut-inside-an-mdat"] = recording[:mdats[-1][0] + mdats[-1][2] // 2]
    for offset, kind, size in top:
        if kind == b"mfra":
            damages["cut-inside-the-mfra"] = recording[:offset + size // 2]
    return {f"damaged-{name}-{k}": bytes(v) for k, v in damages.items()}


# ---- the elements of Matroska ----------------------------------------------------------------

def vint(data, at, keep_marker):
    first = data[at]
    width = 1
    while width <= 8 and not first & (0x80 >> (width - 1)):
        width += 1
    value = first if keep_marker else first & (0xFF >> width)
    for i in range(1, width):
        value = value << 8 | data[at + i]
    return value, width


def elements(data, at, end):
    """(id, offset, data offset, size) of the elements from `at` to `end`."""
    found = []
    while at + 2 <= end:
        element_id, id_bytes = vint(data, at, True)
        size, size_bytes = vint(data, at + id_bytes, False)
        data_at = at + id_bytes + size_bytes
        if size == (1 << (7 * size_bytes)) - 1:  # unknown: to the end
            size = end - data_at
        found.append((element_id, at, data_at, size))
        at = data_at + size
    return found


def damaged_matroska(name, recording):
    header = elements(recording, 0, len(recording))[0]
    segment = elements(recording, header[2] + header[3], len(recording))[0]
    top = elements(recording, segment[2], min(len(recording), segment[2] + segment[3]))
    clusters = [e for e in top if e[0] == 0x1F43B675]
    info = [e for e in top if e[0] == 0x1549A966][0]
    tracks = [e for e in top if e[0] == 0x1654AE6B][0]
    damages = {
        "cut-inside-the-info": recording[:info[1] + 20],
        "cut-before-the-first-cluster": recording[:clusters[0][1]],
        "cut-inside-a-cluster":
            recording[:(clusters[-1][1] + clusters[-1][2] + clusters[-1][3]) // 2],
        "cut-eight-bytes-into-a-cluster": recording[:clusters[-1][1] + 8],
    }
    # A cluster time near the largest 64-bit number, in a timestamp of eight bytes: the cluster's
    # timestamp element is rewritten in place when it has eight bytes, else the cut keeps it.
    for element_id, at, data_at, size in elements(recording, clusters[-1][2],
                                                  clusters[-1][2] + clusters[-1][3]):
        if element_id == 0xE7:
            data = bytearray(recording)
            data[data_at:data_at + size] = b"\xFF" * size
            damages["cluster-time-of-all-ones"] = data
            break
    entry = elements(recording, tracks[2], tracks[2] + tracks[3])[0]
    for element_id, at, data_at, size in elements(recording, entry[2], entry[2] + entry[3]):
        if element_id == 0x23E383:  # DefaultDuration
            data = bytearray(recording)
            data[data_at:data_at + size] = b"\xFF" * size
            damages["default-duration-of-all-ones"] = data
    return {f"damaged-{name}-{k}": bytes(v) for k, v in damages.items()}


# ---- all of them ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--recorder", required=True, help="framewriter-record")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__),
                                                      "completion-corpus"))
    arguments = parser.parse_args()
    recorder = os.path.abspath(arguments.recorder)
    seeds = {}
    work = tempfile.mkdtemp(dir=os.path.dirname(recorder))
    try:
        killed = {}
        for codec, extension in (("h264", "mp4"), ("h264", "mov"), ("hevc", "mp4"),
                                 ("vp9", "mp4"), ("av1", "mp4"), ("h264", "mkv"),
                                 ("vp9", "webm"), ("av1", "webm")):
            name = f"{codec}-{extension}"
            path = os.path.join(work, f"killed.{extension}")
            killed[name] = record(recorder, path, codec, 60, kill=True)
            seeds[f"killed-{name}"] = killed[name]
        for codec, extension in (("h264", "mp4"), ("h264", "mkv")):
            path = os.path.join(work, f"finished.{extension}")
            finished = record(recorder, path, codec, 20, kill=False)
            seeds[f"finished-{codec}-{extension}"] = finished
            # Finished, then cut inside its index (mp4) or its last cluster (mkv).
            seeds[f"finished-{codec}-{extension}-cut"] = finished[:len(finished) - 100]

        def ff(name, *options):
            path = os.path.join(work, name)
            seeds[f"ffmpeg-{name.replace('.', '-')}"] = ffmpeg(path, *options)
            return seeds[f"ffmpeg-{name.replace('.', '-')}"]

        others = ff("fragmented.mp4", "libx264", "-movflags", "+frag_keyframe+empty_moov")
        ff("fragmented-like-ours.mp4", "libx264", "-movflags",
           "+frag_keyframe+empty_moov+default_base_moof+delay_moov", "-frag_duration", "500000")
        ff("fragmented.mov", "libx264", "-movflags", "+frag_keyframe+empty_moov+default_base_moof")
        ff("fragmented-vp9.mp4", "libvpx-vp9", "-movflags",
           "+frag_keyframe+empty_moov+default_base_moof")
        plain = ff("plain.mp4", "libx264")
        seeds["ffmpeg-plain-mp4-cut-before-its-index"] = plain[:of_type(plain, b"moov")[0][0]]
        ff("faststart.mp4", "libx264", "-movflags", "+faststart")
        ff("plain.mov", "libx264")
        mkv = ff("plain.mkv", "libx264")
        seeds["ffmpeg-plain-mkv-cut"] = mkv[:len(mkv) * 2 // 3]
        ff("plain.webm", "libvpx-vp9")

        seeds.update(damaged_mp4("h264-mp4", killed["h264-mp4"]))
        seeds.update(damaged_mp4("ffmpeg-fragmented", others))
        seeds.update(damaged_matroska("h264-mkv", killed["h264-mkv"]))
    finally:
        shutil.rmtree(work)

    # The seeds made here are made anew; the inputs the fuzzer found (found-*) stay.
    os.makedirs(arguments.out, exist_ok=True)
    for name in os.listdir(arguments.out):
        if name.split("-")[0] in ("killed", "finished", "ffmpeg", "damaged"):
            os.remove(os.path.join(arguments.out, name))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(arguments.out, name), "wb") as f:
            f.write(data)
    total = sum(len(d) for d in seeds.values())
    print(f"{len(seeds)} seeds, {total} bytes, in {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
