#!/bin/sh
# Records demo.mp4, an animated test pattern of a few seconds, through the library, and says in
# one line what was recorded, where, and how to play it.
set -eu
build_dir=${1:-build}
size=640x360
# -y: each run replaces the demo.mp4 of the run before. --progress: the recorder's summary
# ("120 frames, 4.000 s at 30 fps, 401.2 kB, 802.4 kbit/s: demo.mp4") also when standard error
# is not a terminal; it is the last line the recorder shows.
if ! shown=$("$build_dir/framewriter-record" -y --progress --pattern 4 -s "$size" -r 30 demo.mp4 2>&1 >/dev/null)
then
    printf '%s\n' "$shown" >&2
    exit 1
fi
newline='
'
summary=${shown##*$newline}
recorded=${summary%: demo.mp4}

# The file read back, where FFmpeg's ffprobe is there: its size and the frames it decodes.
if command -v ffprobe >/dev/null 2>&1; then
    probed=$(ffprobe -v error -select_streams v:0 -count_frames \
        -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 demo.mp4)
    IFS=, read -r codec width height frames <<EOF
$probed
EOF
    case "$recorded" in
    "$frames frame"*) ;;
    *)
        echo "demo: ffprobe reads $frames frames in demo.mp4, the recorder says: $recorded" >&2
        exit 1
        ;;
    esac
    [ "$codec" = h264 ] && codec=H.264
    size="${width}x$height $codec"
else
    size="$size H.264"
fi

if command -v ffplay >/dev/null 2>&1; then
    play="ffplay demo.mp4"
elif command -v xdg-open >/dev/null 2>&1; then
    play="xdg-open demo.mp4 (or any video player)"
else
    play="any video player (ffplay demo.mp4 with Debian's ffmpeg)"
fi
echo "demo: recorded $PWD/demo.mp4: $size, $recorded; play it with $play"
