#!/usr/bin/env python3
"""A Python host: records a NumPy animation, R, G, B images with row 0 at the top, as NumPy holds
them, through a recording with settings (framewriter_open).

    record_numpy.py OUTPUT [FRAMES]      e.g. record_numpy.py circles.mp4 60

A failure is printed in the library's own words (its code's name and advice) and the program
exits with 1.

Finds the binding on PYTHONPATH (installed: <prefix>/lib/python3/dist-packages; in a source
checkout: python/), and the library beside it, in build/, or through FRAMEWRITER_LIBRARY.
"""

import sys

import numpy as np

import framewriter


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: record_numpy.py OUTPUT [FRAMES]")
    width, height, fps = 320, 180, 30
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 2 * fps
    rows, columns = np.mgrid[0:height, 0:width]
    try:
        with framewriter.Recorder(sys.argv[1], width, height, fps,
                                  pixel_layout="rgb24", row_order="top-down") as recorder:
            for frame in range(frames):
                image = np.zeros((height, width, 3), np.uint8)  # R, G, B; row 0 is the top
                inside = (columns - 5 * frame % width) ** 2 + (rows - height // 2) ** 2 < 40 ** 2
                image[..., 0] = 255 * inside          # a red disc moving right
                image[..., 2] = rows * 255 // height  # over blue growing downwards
                recorder.add(image)
    except framewriter.FramewriterError as error:
        # error.code, .name and .advice come from the library's table; str(error) has them all.
        print("%s: %s (%s): %s"
              % (error.function or error.call, error.name, error.hex, error.advice),
              file=sys.stderr)
        sys.exit(1)
    print("recorded %d frames with %s" % (recorder.frames, framewriter.library_path()))


if __name__ == "__main__":
    main()
