// What a recording came out as: decoded back with libavformat/libavcodec, its frames counted,
// its bit rate worked out and its luma compared with the source's by SSIM.
#ifndef FRAMEWRITER_BENCH_OUTPUTQUALITY_H
#define FRAMEWRITER_BENCH_OUTPUTQUALITY_H

#include <string>

namespace bench {

struct QualityPlan {
    std::string path;
    int width = 0;
    int height = 0;
    int fps = 0;
    int cycleLength = 1;      // of the scene the recording was fed (see SceneFrames)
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
    double ssim = 0;         // mean luma SSIM of the compared frames
    int ssimFrames = 0;
};

// Decodes the file at plan.path and compares decoded frame n with scene frame n.
QualityMeasurement MeasureQuality(const QualityPlan& plan);

// The same in a child process of its own (decoding takes memory the caller should not keep).
QualityMeasurement MeasureQualityInChild(const QualityPlan& plan);

}  // namespace bench

#endif
