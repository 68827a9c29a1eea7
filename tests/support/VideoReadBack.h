// A recorded file read back with libavformat and decoded with libavcodec, as a player would and
// independently of the code that wrote it: the stream's metadata, every packet, and the decoded
// pictures.
#ifndef FRAMEWRITER_TESTS_SUPPORT_VIDEOREADBACK_H
#define FRAMEWRITER_TESTS_SUPPORT_VIDEOREADBACK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ReadPacket {
    std::int64_t pts = 0;       // stream time base
    std::int64_t dts = 0;       // stream time base
    std::int64_t duration = 0;  // stream time base
    bool keyframe = false;
    int bytes = 0;                  // size of the packet's data
    std::uint64_t contentHash = 0;  // of the packet's bytes
    std::int64_t endOffset = -1;    // byte just after the packet's data in the file; -1 unknown
};

// One decoded picture. The 4:2:0 planes are copied without padding, and only when the read
// keeps planes; the time is always there.
struct DecodedPicture {
    std::int64_t pts = 0;  // stream time base
    std::vector<std::uint8_t> y, u, v;
};

struct Rgb {
    double red, green, blue;
};

// A description of the colours, in libavutil's numbers (AVColorPrimaries, ...); 2, 2, 2 and 0
// are "unspecified", as FFmpeg gives a field a file does not state.
struct ColourDescription {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    int range = 0;
};

struct VideoReadBack {
    bool opened = false;        // libavformat recognised the file and found a video stream
    std::string codecName;      // "h264"
    int width = 0;              // pixels
    int height = 0;             // pixels
    int timeBaseNumerator = 0;  // seconds per tick = numerator / denominator
    int timeBaseDenominator = 1;
    int averageFrameRateNumerator = 0;  // frames per second = numerator / denominator
    int averageFrameRateDenominator = 1;
    // The rate libavformat guesses from the packets' times (r_frame_rate), which readers that
    // count frames by the duration go by; 0/1 when it makes no guess.
    int guessedFrameRateNumerator = 0;
    int guessedFrameRateDenominator = 1;
    std::int64_t streamDuration = -1;     // stream time base; -1 when the file gives none
                                          // (and, probed, none can be worked out)
    std::int64_t declaredFrameCount = 0;  // the container's own count, 0 when it gives none
    bool defaultTrack = false;            // flagged as the track to play by default
    double startTimeSeconds = -1;         // of the stream's first frame; -1 when not known

    // Unless the read probes the stream (ReadOptions::probe), only what the container's header
    // says: for the recordings here MP4, MOV and Matroska give no pixel format and no aspect
    // (0:1), MP4 and MOV no field order, MOV no range.
    std::string pixelFormat;                                     // "yuv420p"; "" when not known
    std::int64_t containerDurationMicroseconds = -1;             // -1 when the file gives none
    int sampleAspectNumerator = 0, sampleAspectDenominator = 0;  // 0:0 when not declared
    bool progressive = false;   // the stream declares progressive frames
    bool signalsBt601 = false;  // matrix BT.601 (SMPTE 170M or BT.470 BG)
    bool signalsLimitedRange = false;
    // The colours as the container states them (MP4's colr, Matroska's Colour), unless probed.
    ColourDescription containerColours;
    // The colours as the stream itself states them (H.264's and HEVC's VUI, AV1's sequence
    // header, VP9's frame header), from the first decoded picture: the decoder is told nothing
    // of the container's, so a field the stream has not (VP9's primaries) stays unspecified.
    ColourDescription streamColours;

    std::vector<ReadPacket> packets;       // video packets in file order
    std::vector<DecodedPicture> pictures;  // in presentation order, as the decoder gave them

    // Pictures the decoder produced from the packets.
    int DecodedFrames() const { return static_cast<int>(pictures.size()); }
    // Bytes of all packets of the stream.
    std::int64_t PacketBytes() const;
    // Packets marked as key frames, and their presentation times (stream time base) ascending.
    int KeyPackets() const;
    std::vector<std::int64_t> KeyPacketPts() const;

    // Presentation times of all packets in ascending order, as frame numbers at `fps`, counted
    // from `origin` (stream time base). Frame n must be at n / fps rounded to the nearest tick
    // of the time base (exactly n / fps where a frame is a whole number of ticks, as in MP4;
    // to the millisecond in Matroska); any other time is returned as -1.
    std::vector<std::int64_t> FrameNumbers(int fps, std::int64_t origin = 0) const;
    // Whether picture `index` is exactly at frame `frameNumber` of `fps`:
    // pts x num x fps == n x den.
    bool PictureIsAtFrame(std::size_t index, std::int64_t frameNumber, int fps) const;

    // The two below need the planes (ReadOptions::keepPlanes).
    // The average colour of the square of `size` pixels centred on (x, y) of picture `index`
    // (top row 0), converted back to RGB with the BT.601 limited-range equations.
    Rgb ColourAt(std::size_t index, int x, int y, int size) const;
    // The mean luma of a rectangle of picture `index`.
    double LumaOf(std::size_t index, int left, int top, int right, int bottom) const;
};

struct ReadOptions {
    // Decode every packet; false reads packets and metadata only.
    bool decode = true;
    // Keep each decoded picture's planes, not only its time.
    bool keepPlanes = false;
    // Read fragment by fragment as they come, the way a player follows a file that is still
    // growing, rather than first walking the whole file for its index (libavformat's ignidx).
    bool streamed = false;
    // Probe the stream before reading it (libavformat's find_stream_info), which reads ahead
    // and decodes a few pictures: the pixel format, aspect, field order and colour signalling
    // then come from the stream itself, and durations and decode times libavformat can work
    // out are filled in (Matroska's packets get a dts). Some containers (FLV) show no stream at
    // all without it. For finished recordings: a cut-off or growing file is read as it is
    // found, with only what it declares.
    bool probe = false;

    // A finished recording, probed and decoded; with the pictures' times only, or their planes
    // too.
    static ReadOptions Probed();
    static ReadOptions ProbedWithPlanes();
};

// Reads the first video stream of `path`; a file that cannot be opened (or, when probing, not
// probed) gives opened == false. A read error ends the packets (a cut-off file ends in one).
// libavformat's log is silenced while reading, since cut-off files make the demuxer complain.
VideoReadBack ReadVideo(const std::string& path, ReadOptions options = {});

// The frames the ffprobe command decodes from the file's first video stream (a reader of its
// own, beside libavformat's), or -1 when it reads none.
int FramesFfprobeReads(const std::string& path);

}  // namespace testsupport

#endif  // FRAMEWRITER_TESTS_SUPPORT_VIDEOREADBACK_H
