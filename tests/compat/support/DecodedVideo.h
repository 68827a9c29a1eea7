// A recorded file read back with libavformat and decoded with libavcodec, independently of the
// code that wrote it.
#ifndef FRAMEWRITER_TESTS_COMPAT_SUPPORT_DECODEDVIDEO_H
#define FRAMEWRITER_TESTS_COMPAT_SUPPORT_DECODEDVIDEO_H

#include <cstdint>
#include <string>
#include <vector>

namespace compattest {

// One decoded 4:2:0 picture, planes copied without padding.
struct DecodedPicture {
    std::int64_t pts = 0;  // in the stream's time base
    std::vector<std::uint8_t> y, u, v;
};

struct Rgb {
    double red, green, blue;
};

struct DecodedVideo {
    bool opened = false;
    std::string codec;                // "h264"
    std::string pixelFormat;          // "yuv420p"
    int width = 0, height = 0;
    int timeBaseNumerator = 0, timeBaseDenominator = 1;
    int frameRateNumerator = 0, frameRateDenominator = 1;  // the stream's average rate
    std::int64_t streamDuration = -1;    // in the time base; -1 when the container has none
    std::int64_t containerDurationMicroseconds = -1;
    int sampleAspectNumerator = 0, sampleAspectDenominator = 0;  // 0:0 when not declared
    bool progressive = false;            // the stream declares progressive frames
    bool signalsBt601 = false;           // matrix BT.601 (SMPTE 170M or BT.470 BG)
    bool signalsLimitedRange = false;
    std::int64_t packetBytes = 0;        // all packets of the stream
    int keyPackets = 0;
    std::vector<std::int64_t> keyPacketPts;
    std::vector<DecodedPicture> pictures;  // in presentation order

    // The time of picture `index` in seconds, as an exact test: pts x num x fps == n x den.
    bool PictureIsAtFrame(std::size_t index, std::int64_t frameNumber, int fps) const;
    // The average colour of the square of `size` pixels centred on (x, y) of picture `index`
    // (top row 0), converted back to RGB with the BT.601 limited-range equations.
    Rgb ColourAt(std::size_t index, int x, int y, int size) const;
    // The mean luma of a rectangle of picture `index`.
    double LumaOf(std::size_t index, int left, int top, int right, int bottom) const;
};

// Reads the first video stream of `path`; with `keepPictures` false only packets and times.
DecodedVideo DecodeVideo(const std::string& path, bool keepPictures = true);

}  // namespace compattest

#endif  // FRAMEWRITER_TESTS_COMPAT_SUPPORT_DECODEDVIDEO_H
