// The sweep of encoder settings: its table, side by side with veryfast, and the check that the
// library's settings keep the quality of veryfast on every clip.
#ifndef FRAMEWRITER_BENCH_REPORTS_SWEEPREPORT_H
#define FRAMEWRITER_BENCH_REPORTS_SWEEPREPORT_H

#include "bench/runs/SuiteResults.h"

#include <string>

namespace bench {

// What the settings may not cost against veryfast, on any clip of the sweep.
struct QualityLimits {
    static constexpr double kMaxSsimLoss = 0.01;          // luma SSIM, absolute, below veryfast's
    static constexpr double kMaxBitRateDeviation = 0.05;  // of the target, on hard content
};

// One clip's comparison of a setting with veryfast (without B-frames: with veryfast without
// B-frames, where the clip has it).
struct QualityCheck {
    bool known = false;         // both recordings were measured
    double ssimDifference = 0;  // the setting's SSIM minus veryfast's
    bool ssimHeld = false;      // no more than kMaxSsimLoss below
    bool rateChecked = false;   // hard content, longer than kSettlingSeconds: the settled bit
                                // rate is held to the target
    bool rateOfLongerRecording = false;  // that rate is the longer recording's
    double rateDeviation = 0;            // (kbit/s - target) / target
    bool rateHeld = true;                // within kMaxBitRateDeviation where checked
    bool Held() const { return known && ssimHeld && rateHeld; }
};

// The reference a setting is compared with in `row`: veryfast, without B-frames when the setting
// has none and the row has that too. Null when the row has no veryfast.
const RecorderResults* VeryfastReference(const RowResults& row, const EncoderChoice& choice);

// The bit rate is that of `rateRow`'s recording at `choice` when there is one (the same clip
// recorded longer), else the clip's own.
QualityCheck CheckAgainstVeryfast(const RowResults& row, const EncoderChoice& choice,
                                  const RowResults* rateRow = nullptr);

// The longer recording of the rate check of `row`'s size and content, or null.
const RowResults* RateRowOf(const BenchResults& results, const RowResults& row);

// The sweep's tables and checks for the library's settings (with and without B-frames).
std::string RenderSweepReport(const BenchResults& results);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_SWEEPREPORT_H
