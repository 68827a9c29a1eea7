// The recorder's --help text.
#include "tools/HelpText.h"

#include "include/framewriter.h"

#include <string>

// Builds the --help text at run time by joining raw string literals with the frame size and frame
// rate limits from framewriter.h, so those four numbers follow the library's constants. The rest
// is fixed text that restates rules kept elsewhere: the exit statuses of ExitStatus.h, the names
// in MediaNames.cpp, and the bit rate range and rate factor formula of OptionValues.cpp. A change
// to one of those needs the same change here. The function keeps no state and returns a new string
// on each call, leaving the printing to its caller.
std::string UsageText() {
    // The literals are printed as they stand, so line breaks and leading spaces here are the
    // layout the user sees; re-indenting them shifts the columns. A closing parenthesis followed
    // directly by a double quote ends a literal, so the text must not contain that pair. Some
    // worked figures do not follow the constants: 8192 x 4352 is 512 x 272 = 139264 blocks, and
    // six hours is 21600 seconds, so check both when a limit changes. The 0.26 for --crf comes
    // from whole quality steps: one step is 51 / 100 = 0.51 of rate factor, and rounding misses by
    // at most half of that, 0.255.
    return R"(Usage: framewriter-record [options] OUTPUT
       framewriter-record --finish FILE...

Records a video (H.264 unless told) into OUTPUT through the framewriter library. The container
follows OUTPUT's extension (.mp4, .mkv, .mov, .m4v, .avi, .ts, .3gp, .3g2, .flv, .webm). The
frames are either raw frames read from a file or standard input, or a moving test pattern. An
OUTPUT that exists is refused unless -y is given: frames may come on standard input, so nothing
is asked.

Output:
  -y, --overwrite          replace OUTPUT if it exists (its old content stays until the first
                           frame is recorded)
  -n, --no-overwrite       never replace OUTPUT: exit with status 2 if it exists

Frames:
  -s, --size WIDTHxHEIGHT  frame size in pixels, e.g. 1280x720 (required for raw input;
                           the test pattern defaults to 640x360): width and height even,
                           each at most )" +
           std::to_string(FRAMEWRITER_MAX_FRAME_SIDE) + ", and at most " +
           std::to_string(FRAMEWRITER_MAX_FRAME_MACROBLOCKS) + R"( blocks of 16 x 16 pixels
                           together (8192 x 4352, for example)
  -r, --rate FPS           frames per second from 1/)" +
           std::to_string(FRAMEWRITER_MAX_SECONDS_PER_FRAME) + " (a frame in six hours) to " +
           std::to_string(FRAMEWRITER_MAX_FRAMES_PER_SECOND) + R"(
                           (default 30): a whole number, a fraction (30000/1001, 1/60) or a
                           decimal (29.97, 23.976 and 59.94 are 30000/1001, 24000/1001 and
                           60000/1001; 0.5 is 1/2)
  -b, --bit-rate BITS      bits per second on average, e.g. 800000, 800k or 2M (k is 1000,
                           M 1000000), from 1k to 4294967295 (default 800k)
      --quality Q          a constant quality instead of a bit rate, the bit rate following
                           the content: 0 (smallest file) to 100 (best picture; lossless, in
                           a profile not every player decodes), e.g. 55
  -crf, --crf CRF          the same by libx264's rate factor, as `ffmpeg -crf`: 0 (best) to
                           51 (smallest), e.g. 23 or 18.5; it is --quality
                           round(100 x (51 - CRF) / 51), and the library encodes with the
                           rate factor 51 x (100 - Q) / 100 of that quality, within 0.26 of
                           CRF (-crf 23 is --quality 55, rate factor 22.95)
  -g, --key-frames FRAMES  frames from one key frame to the next, exactly (default: a key
                           frame at least every two seconds)
  -c:v, --codec NAME       the codec: h264 (the default), hevc, av1, vp9 (the default in
                           .webm, which holds VP9 and AV1 only) or ffv1 (lossless, .mkv only);
                           also FFmpeg's encoder names libx264, libx265, libsvtav1, libaom-av1,
                           libvpx-vp9, and its spellings -codec:v and -vcodec. A codec the
                           container cannot hold fails with MF_E_INVALIDMEDIATYPE
      --chroma 420|444     the colour's resolution: 420 (the default, one colour for each 2x2
                           pixels) or 444 (every pixel's colour: text, plots; RGB input only)
      --lossless           every decoded pixel equals the input's (RGB input recorded as RGB,
                           yuv420p and nv12 in their own YUV): large files
      --speed N            1 (fastest) to 9 (smallest file), one scale for every codec; 0 (the
                           default) is the codec's own default for the size
      --pix-fmt NAME       the input's pixel format, by FFmpeg's name: bgr0, rgb0, bgra,
                           rgba (alpha is not recorded), bgr24, rgb24, yuv420p or nv12
                           (rows top-down unless --bottom-up: see Row order below)
  -i, --input FILE         read raw frames from FILE; - reads standard input (the default)
      --top-down           the input's first row is the top of the picture, for any layout
      --bottom-up          the input's first row is the bottom of the picture (as Windows
                           bitmaps and the library's AddFrame), for any layout
      --pattern SECONDS    record a moving test pattern of SECONDS seconds instead of input,
                           e.g. 4 or 0.5 (round(SECONDS x FPS) frames)

Display:
      --progress           show progress and the summary even when standard error is not a
                           terminal (on a terminal they are shown anyway)
  -q, --quiet              show neither, only errors
      --result-codes       list the library's result codes, what each means and what to do
  -h, --help               show this text

Completing:
      --finish FILE...     complete recordings whose recorder was killed or whose close
                           failed, in place (framewriter_finish): .mp4, .m4v, .mov, .3gp and
                           .3g2 cut back to their last whole fragment and given their index,
                           .mkv and .webm their duration; a .ts needs nothing, an .avi or .flv
                           is refused; status 0 when each is complete, 1 when one is refused

Raw input: frames of WIDTH x HEIGHT pixels, rows back to back with no padding. Without
--pix-fmt, 4 bytes a pixel: blue, green, red and one ignored byte (the library's own frames,
FFmpeg's bgr0 layout); with --pix-fmt NAME, FFmpeg's layout of that name:
`ffmpeg ... -f rawvideo -pix_fmt NAME -` pipes straight in. The input must end on a frame
boundary: a partial frame at the end is an error (the whole frames before it are recorded and
the file is completed).

Row order, one rule for every layout: --top-down or --bottom-up says which row comes first.
Without either, a layout named by --pix-fmt (bgr0 too) is FFmpeg's rawvideo, top row first,
and the input without --pix-fmt is the library's own frames, bottom row first. So
`--pix-fmt bgr0` and `--top-down` read the same bytes the same way; give --top-down or
--bottom-up to say it whatever the layout.

While it records on a terminal it shows the frames so far, frames per second and the elapsed
time; at the end a summary: frames, duration, file size and bit rate.

Exit status:
  0  the video was recorded and completed
  1  the library failed; the message names the call and its result code, e.g.
     "error: framewriter_open failed: 0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE"
  2  the command line was wrong, OUTPUT exists without -y (or with -n), or one file was
     named as both input and output (nothing was recorded, OUTPUT was left as it was)
  3  the input could not be read (standard input closed, for example) or ended inside a
     frame
  130  stopped by Ctrl-C (SIGINT): the frames so far are in a completed file
  129, 138, 142, 143  the same, stopped by SIGHUP (its terminal or SSH session closed),
       SIGUSR1, SIGALRM or SIGTERM: each 128 + the signal's number, as a shell shows a
       program that signal ended (the recorder exits itself, the file completed)
       A second Ctrl-C or SIGTERM while it records ends the program at once (a second
       SIGHUP, SIGUSR1 or SIGALRM does not); once it shows "finishing…" it completes the
       file and ignores all five. SIGHUP, SIGUSR1 or SIGALRM ignored when it starts (as
       nohup ignores SIGHUP) stay ignored. SIGQUIT and SIGKILL end it at once: --finish
       completes what they leave.
  When the file could not be completed (framewriter_close failed), the status is 1.

Examples:
  framewriter-record --pattern 4 -s 640x360 -r 30 demo.mp4
  framewriter-record -s 320x240 -r 25 -i frames.raw video.mkv
  framewriter-record --pattern 4 -c:v av1 --speed 1 demo.webm
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt bgr0 - | framewriter-record -s 1280x720 -r 30 --top-down -i - copy.mp4
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt rgb24 - | framewriter-record -y -s 1280x720 --pix-fmt rgb24 -crf 20 copy.mp4
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt yuv420p - |
      framewriter-record -s 1920x1080 -r 30000/1001 -b 6M -g 60 --pix-fmt yuv420p copy.mp4
)";
}
