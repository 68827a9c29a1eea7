// Two recordings at once, as a host with two cameras makes them: each fed from a thread of its
// own, both in one child process, on the same frames. The library makes two recordings with
// settings (framewriter_open), the ffmpeg command line runs twice, each fed through its own pipe.
#ifndef FRAMEWRITER_BENCH_RUNS_PAIRRUN_H
#define FRAMEWRITER_BENCH_RUNS_PAIRRUN_H

#include "bench/measurements/OutputQuality.h"
#include "bench/runs/RecorderRun.h"

#include <string>

namespace bench {

// What one recording of a pair did, as its thread saw it.
struct PairedRecording {
    bool succeeded = false;
    std::string error;
    long framesAdded = 0;
    double finishMs = 0;            // its Finish call alone
    double helperCpuSeconds = 0;    // its ffmpeg's user and system time, seconds (0 if none)
    long helperPeakResidentKb = 0;  // its ffmpeg's peak, kilobytes (0 if none)
};

// The pair as one run: the frames of both over the wall time until the later one finished,
// the process's CPU time (every thread of both recordings) with both helpers', and the helpers'
// peaks added up, since they run at the same time. It succeeded when both did; the error is the
// first recording's failure, else the second's, saying which.
RunMeasurement CombinePair(const PairedRecording& first, const PairedRecording& second,
                           double wallSeconds, double processCpuSeconds);

// True when each of the two files decoded back to every frame it was given.
bool PairWhole(const QualityMeasurement& first, const QualityMeasurement& second, long framesEach);

// Forks, makes the two recordings of `plan` in the child at once (plan.settings.outputPath and
// `secondOutputPath`, plan.frameCount frames each) and returns what the pair measured, with the
// child's peak resident memory. plan.kind is RecorderKind::Library or RecorderKind::FfmpegCli;
// plan.paced is not used.
RunMeasurement MeasurePair(const RunPlan& plan, const std::string& secondOutputPath);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_PAIRRUN_H
