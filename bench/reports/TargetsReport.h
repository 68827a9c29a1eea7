// The report's last table: each goal the library's figures are held to, the figure and whether
// it is met, with the ratios beside them that have no goal.
#ifndef FRAMEWRITER_BENCH_REPORTS_TARGETSREPORT_H
#define FRAMEWRITER_BENCH_REPORTS_TARGETSREPORT_H

#include "bench/runs/SuiteResults.h"

#include <string>

namespace bench {

// The goals the library's figures are compared with.
struct BenchTargets {
    static constexpr double kMinFpsOverConvertingFloor =
        0.95;  // library fps / converting floor fps
    // At 1920x1080: library fps / the encoder floor's at veryfast, the common choice.
    static constexpr double kMinFpsOverVeryfastFloor1080 = 2.5;
    static constexpr double kMinFpsOverFfmpegCli = 1.10;  // library fps / ffmpeg CLI fps
    static constexpr double kMaxSsimDifference = 0.005;   // |library SSIM - swscale SSIM|
    static constexpr double kMaxPacedMedianMs = 1.0;      // library AddFrame at the frame rate,
    static constexpr int kPacedMedianGoalPixels = 1280 * 720;  // up to this size
    static constexpr double kMaxPacedP99Ms = 3.0;              // at every size
    static constexpr double kMaxMemoryGrowth = 1.10;           // peak RSS, long / short recording
};

// The "Targets" section, for whatever rows ran.
std::string RenderTargets(const BenchResults& results);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_TARGETSREPORT_H
