// A video file read back with libavformat and decoded with libavcodec, as a player would.
#ifndef FRAMEWRITER_TESTS_ROBUSTNESS_VIDEOREADBACK_H
#define FRAMEWRITER_TESTS_ROBUSTNESS_VIDEOREADBACK_H

#include <cstdint>
#include <string>
#include <vector>

namespace robustness {

struct ReadPacket {
    std::int64_t pts = 0;       // stream time base
    std::int64_t dts = 0;       // stream time base
    std::int64_t duration = 0;  // stream time base
    bool keyframe = false;
    std::uint64_t contentHash = 0;  // of the packet's bytes
    std::int64_t endOffset = -1;    // byte just after the packet's data in the file; -1 unknown
};

struct VideoReadBack {
    bool opened = false;          // libavformat recognised the file and found a video stream
    std::string codecName;        // "h264"
    int width = 0;                // pixels
    int height = 0;               // pixels
    int timeBaseNumerator = 0;    // seconds per tick = numerator / denominator
    int timeBaseDenominator = 1;
    int averageFrameRateNumerator = 0;  // frames per second = numerator / denominator
    int averageFrameRateDenominator = 1;
    std::int64_t streamDuration = -1;  // stream time base; -1 when the file gives none
    std::int64_t declaredFrameCount = 0;  // the container's own count, 0 when it gives none
    std::vector<ReadPacket> packets;   // video packets in file order
    int decodedFrames = 0;             // pictures the decoder produced from those packets

    // Presentation times of all packets in ascending order, as frame numbers at `fps`, counted
    // from `origin` (stream time base). Frame n must be at n / fps rounded to the nearest tick
    // of the time base (exactly n / fps where a frame is a whole number of ticks, as in MP4;
    // to the millisecond in Matroska); any other time is returned as -1.
    std::vector<std::int64_t> FrameNumbers(int fps, std::int64_t origin = 0) const;
};

struct ReadOptions {
    bool decode = true;
    // Read fragment by fragment as they come, the way a player follows a file that is still
    // growing, rather than first walking the whole file for its index (libavformat's ignidx).
    bool streamed = false;
};

// Reads the first video stream of `path`; a file that cannot be opened gives opened == false.
// A read error ends the packets (a cut-off file ends in one).
VideoReadBack ReadVideo(const std::string& path, ReadOptions options = {});

}  // namespace robustness

#endif  // FRAMEWRITER_TESTS_ROBUSTNESS_VIDEOREADBACK_H
