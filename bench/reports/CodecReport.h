// The codecs row's tables: each codec at its default speed, the library against the ffmpeg
// command line with the same encoder and settings (throughput, CPU per frame, SSIM at equal bit
// rate, file size at equal SSIM), and which codec keeps up live at which size.
#ifndef FRAMEWRITER_BENCH_REPORTS_CODECREPORT_H
#define FRAMEWRITER_BENCH_REPORTS_CODECREPORT_H

#include "bench/runs/SuiteResults.h"

#include <string>
#include <vector>

namespace bench {

// A codec at a speed of the scale (0: its default for the size).
struct CodecAtSpeed {
    BenchCodec codec = BenchCodec::H264;
    int speed = 0;
    bool operator==(const CodecAtSpeed& other) const {
        return codec == other.codec && speed == other.speed;
    }
};

// One recording of a clip: its file's size and its luma SSIM against the source.
struct SizePoint {
    double bytes = 0;
    double ssim = 0;
};

// The file size at which a recorder's recordings of one clip reach a target SSIM.
struct SizeAtSsim {
    enum class Kind {
        Unknown,   // fewer than two recordings
        Known,     // within the recorded range: `bytes` interpolated
        AtMost,    // even the smallest file reached the target: `bytes` is the smallest's
        MoreThan,  // even the largest file fell short: `bytes` is the largest's
        Flat,      // SSIM moves by less than kFlatSsim over the whole range (noise): no size
                   // of the range says more than another
    };
    Kind kind = Kind::Unknown;
    double bytes = 0;
};

// An SSIM curve that moves less than this over its range is flat.
constexpr double kFlatSsim = 0.002;

// The file size at `target` SSIM, from recordings of one clip at several bit rates: along the
// points in order of size, the first segment whose SSIM reaches the target, interpolated
// linearly in SSIM against the logarithm of the size (between two bit rates a factor of two
// apart, SSIM grows about evenly with the logarithm of the rate).
SizeAtSsim SizeAtTargetSsim(std::vector<SizePoint> points, double target);

// The SSIM each clip's sizes are compared at: the library's H.264 at the row's bit rate (or,
// without H.264 in the row, the library's first codec); false when it was not measured.
bool TargetSsimOf(const RowResults& row, int bitRate, double& target);

// The frames per second of the slowest content of `size` for `kind` and `codec` (medians of
// the rounds at the row's bit rate); false when no clip of that size has it.
bool SlowestFps(const BenchResults& results, FrameSize size, RecorderKind kind,
                const CodecAtSpeed& codec, double& fps);

// The codecs row's tables, "" when it did not run.
std::string RenderCodecReport(const BenchResults& results);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_CODECREPORT_H
