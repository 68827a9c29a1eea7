// What the benchmark's rows measured: each recorder's runs and quality in each row, and the
// medians the reports quote from them.
#ifndef FRAMEWRITER_BENCH_RUNS_SUITERESULTS_H
#define FRAMEWRITER_BENCH_RUNS_SUITERESULTS_H

#include "bench/BenchOptions.h"
#include "bench/measurements/OutputQuality.h"
#include "bench/runs/LongRecording.h"
#include "bench/runs/RecorderRun.h"

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Every run of one recorder in one row, and the quality of its first recording.
struct RecorderResults {
    RecorderKind kind = RecorderKind::Library;
    EncoderChoice choice;  // the encoder's settings (for the library: its own)
    // In the codecs row: the codec (at its default speed) and the bit rate of the recording.
    bool withCodec = false;
    BenchCodec codec = BenchCodec::H264;
    int speed = 0;  // 0: the codec's default for the size
    int bitRate = 0;
    std::vector<RunMeasurement> rounds;
    bool qualityMeasured = false;
    QualityMeasurement quality;
    // A row of two recordings at once: each round's run is the pair, quality is the first
    // recording's and secondQuality the second's.
    bool paired = false;
    QualityMeasurement secondQuality;
};

struct RowResults {
    FrameSize size;
    Content content = Content::Scene;
    int fps = 0;
    long frames = 0;
    int cycleLength = 1;
    std::vector<RecorderResults> recorders;

    // Null when the recorder was not in the row.
    const RecorderResults* Find(RecorderKind kind) const;
    // The first recorder at `choice` (in a row of the sweep: the floor at that setting), or null.
    const RecorderResults* FindChoice(const EncoderChoice& choice) const;
    // In a row of the codecs: the recording of `kind` with `codec` at `speed` and `bitRate`, or
    // null.
    const RecorderResults* FindCodec(RecorderKind kind, BenchCodec codec, int bitRate,
                                     int speed = 0) const;
};

// The row of `rows` with `row`'s size and content, or null.
const RowResults* RowLike(const std::vector<RowResults>& rows, const RowResults& row);

struct BenchResults {
    std::string machine;    // CPU model and the CPUs the benchmark may run on
    std::string libraries;  // versions of FFmpeg's libraries
    int fps = 0;
    int rounds = 0;
    std::vector<RowResults> throughput;  // one per content and size
    std::vector<RowResults> paced;       // one per paced host
    std::vector<RowResults> pairs;       // two recordings at once: library and ffmpeg
    int sweepRounds = 0;
    std::vector<RowResults> sweep;  // one per size and content: the floor at every candidate
    // One per size and hard content of the sweep: the floor at the library's settings, with and
    // without B-frames, over a longer recording for the bit rate.
    std::vector<RowResults> rate;
    // The codecs row: one per size and content, each codec by the library and by the ffmpeg
    // command line at the row's bit rate, codecRounds rounds; and for the same clips the
    // recordings at the further bit rates, once each (empty without them).
    int codecRounds = 0;
    int codecBitRate = 0;
    std::vector<RowResults> codecs;
    std::vector<RowResults> codecCurves;
    double codecSeconds = 0;  // wall time of the codecs row, drawing and quality checks included
    bool memoryRan = false;
    RowResults memoryShort;  // library only
    RowResults memoryLong;
    bool uhdRan = false;
    RowResults uhd;  // library, and the encoder floor when it was selected
    std::vector<LongRecordingResult> longRecordings;  // one per length of --long-minutes

    // False when any run or quality check failed.
    bool AllSucceeded() const;
};

// What one run spent per frame added: CPU of every thread and helper, milliseconds.
double CpuMsPerFrame(const RunMeasurement& run);
// How many cores the run kept busy: its CPU time over its wall time.
double CoresBusy(const RunMeasurement& run);

// The median of `value` over the runs of `results` that succeeded; false when none did.
bool MedianOfRounds(const RecorderResults& results,
                    const std::function<double(const RunMeasurement&)>& value, double& median);

// The median over rounds of value(numerator) / value(denominator), both from the same round, so
// the ratio compares runs made side by side on the same machine state; false when no round has
// both.
bool MedianRatio(const RecorderResults& numerator, const RecorderResults& denominator,
                 const std::function<double(const RunMeasurement&)>& value, double& ratio);
bool MedianFpsRatio(const RecorderResults& numerator, const RecorderResults& denominator,
                    double& ratio);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_SUITERESULTS_H
