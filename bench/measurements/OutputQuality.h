// What a recording came out as: decoded back with libavformat/libavcodec, its frames counted,
// its bit rate worked out and its luma compared with the source's by SSIM.
#ifndef FRAMEWRITER_BENCH_MEASUREMENTS_OUTPUTQUALITY_H
#define FRAMEWRITER_BENCH_MEASUREMENTS_OUTPUTQUALITY_H

#include "bench/measurements/SceneFrames.h"

#include <string>

namespace bench {

struct QualityPlan {
    std::string path;
    int width = 0;
    int height = 0;
    int fps = 0;
    int cycleLength = 1;  // of the scene the recording was fed (see SceneFrames)
    Content content = Content::Scene;
    // The frames the recording was fed, when the caller has them (the luma is then taken from
    // them rather than drawn again), or null.
    const FramePool* pool = nullptr;
    long expectedFrames = 0;  // frames recorded; the samples are spread over them
    int ssimSamples = 30;     // frames compared, spread evenly over the recording
};

// A plain struct: it crosses a pipe from the child that measures it.
struct QualityMeasurement {
    bool succeeded = false;
    char error[256] = {0};
    char codec[32] = {0};
    long decodedFrames = 0;
    int width = 0;
    int height = 0;
    long fileBytes = 0;
    double bitRateKbps = 0;  // file bytes * 8 / (decoded frames / fps), kilobits per second
    // The stream's rate once the rate buffer's first span (kSettlingSeconds) is over: the bytes
    // of the frames shown from then on, over their time, kilobits per second; 0 when the
    // recording is not longer than that. The buffer lets the first seconds take more than the
    // average (x264 starts it nearly full), so a short recording's whole rate says little of
    // how well the rate control holds the average.
    double settledBitRateKbps = 0;
    double ssim = 0;  // mean luma SSIM of the compared frames
    int ssimFrames = 0;
    // The settings libx264 wrote into the stream (its "options: ..." text), empty when the
    // stream has none: recordings made at the same settings carry the same text.
    char encoderOptions[1536] = {0};
};

// The span of the rate buffer: 1.6 Mbit at 800 kbit/s.
constexpr double kSettlingSeconds = 2.0;

// The options text libx264 wrote into the file at `path` (see encoderOptions), or "".
std::string X264OptionsOf(const std::string& path);

// Decodes the file at plan.path and compares decoded frame n with scene frame n.
QualityMeasurement MeasureQuality(const QualityPlan& plan);

// The same in a child process of its own (decoding takes memory the caller should not keep).
QualityMeasurement MeasureQualityInChild(const QualityPlan& plan);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_MEASUREMENTS_OUTPUTQUALITY_H
