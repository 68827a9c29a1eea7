// The rows of the benchmark: which runs make them, in which order, and what they measured.
#ifndef FRAMEWRITER_BENCH_BENCHSUITE_H
#define FRAMEWRITER_BENCH_BENCHSUITE_H

#include "BenchOptions.h"
#include "OutputQuality.h"
#include "RecorderRun.h"

#include <string>
#include <vector>

namespace bench {

// Every run of one recorder in one row, and the quality of its first recording.
struct RecorderResults {
    RecorderKind kind = RecorderKind::Library;
    std::vector<RunMeasurement> rounds;
    bool qualityMeasured = false;
    QualityMeasurement quality;
};

struct RowResults {
    FrameSize size;
    long frames = 0;
    int cycleLength = 1;
    std::vector<RecorderResults> recorders;

    // Null when the recorder was not in the row.
    const RecorderResults* Find(RecorderKind kind) const;
};

struct BenchResults {
    std::string machine;    // CPU model and the CPUs the benchmark may run on
    std::string libraries;  // versions of FFmpeg's libraries
    int fps = 0;
    int rounds = 0;
    std::vector<RowResults> throughput;  // one per size
    bool pacedRan = false;
    RowResults paced;
    bool memoryRan = false;
    RowResults memoryShort;  // library only
    RowResults memoryLong;
    bool uhdRan = false;
    RowResults uhd;  // library, and the encoder floor when it was selected

    // False when any run or quality check failed.
    bool AllSucceeded() const;
};

// Runs every row the options ask for, printing progress to stderr. Recordings go to
// `workDirectory`, which must exist.
BenchResults RunBenchSuite(const BenchOptions& options, const std::string& workDirectory);

}  // namespace bench

#endif
