// Finding a row's recordings, and the medians over rounds.
#include "bench/runs/SuiteResults.h"

#include "bench/measurements/LatencyStatistics.h"
#include "bench/runs/PairRun.h"

namespace bench {

// For example, 12 CPU seconds over 3000 frames are 4 ms per frame; 0 when no frame was added.
double CpuMsPerFrame(const RunMeasurement& run) {
    return run.framesAdded > 0 ? run.cpuSeconds * 1e3 / double(run.framesAdded) : 0;
}

// 30 CPU seconds in a run of 10 seconds are 3 cores; 0 for a run without a duration.
double CoresBusy(const RunMeasurement& run) {
    return run.seconds > 0 ? run.cpuSeconds / run.seconds : 0;
}

// Takes only the rounds that succeeded. When there are none it returns false and leaves `median`
// untouched, so the caller must check the result first.
bool MedianOfRounds(const RecorderResults& results,
                    const std::function<double(const RunMeasurement&)>& value, double& median) {
    std::vector<double> values;
    for (const RunMeasurement& run : results.rounds) {
        if (run.succeeded) values.push_back(value(run));
    }
    if (values.empty()) return false;
    median = Median(values);
    return true;
}

// Divides round by round and takes the median of the ratios, not the ratio of the medians, so each
// run is compared with its partner of the same round. With 100, 50, 90 over 50, 25, 30 the ratios
// are 2, 2, 3 and the result is 2, where the medians 90 and 30 would give 3.
bool MedianRatio(const RecorderResults& numerator, const RecorderResults& denominator,
                 const std::function<double(const RunMeasurement&)>& value, double& ratio) {
    std::vector<double> ratios;
    // Rounds without a partner on the other side are left out.
    for (std::size_t round = 0;
         round < numerator.rounds.size() && round < denominator.rounds.size(); ++round) {
        const RunMeasurement& top = numerator.rounds[round];
        const RunMeasurement& bottom = denominator.rounds[round];
        // A value of 0 below would divide by zero, so such a round is skipped like a failed one.
        if (top.succeeded && bottom.succeeded && value(bottom) > 0) {
            ratios.push_back(value(top) / value(bottom));
        }
    }
    if (ratios.empty()) return false;
    ratio = Median(ratios);
    return true;
}

bool MedianFpsRatio(const RecorderResults& numerator, const RecorderResults& denominator,
                    double& ratio) {
    return MedianRatio(
        numerator, denominator, [](const RunMeasurement& run) { return run.framesPerSecond; },
        ratio);
}

// Returns the first match, so where a row holds several results of one kind, the other finders are
// needed to tell them apart. The pointer goes into `recorders` and is valid only while that vector
// is unchanged.
const RecorderResults* RowResults::Find(RecorderKind kind) const {
    for (const RecorderResults& results : recorders) {
        if (results.kind == kind) return &results;
    }
    return nullptr;
}

// Only the size and the content are compared; rows that differ in their frame count still match.
// The result points into `rows`, or is null.
const RowResults* RowLike(const std::vector<RowResults>& rows, const RowResults& row) {
    for (const RowResults& candidate : rows) {
        if (candidate.size.width == row.size.width && candidate.size.height == row.size.height &&
            candidate.content == row.content) {
            return &candidate;
        }
    }
    return nullptr;
}

const RecorderResults* RowResults::FindChoice(const EncoderChoice& choice) const {
    for (const RecorderResults& results : recorders) {
        if (results.choice == choice) return &results;
    }
    return nullptr;
}

const RecorderResults* RowResults::FindCodec(RecorderKind kind, BenchCodec codec, int bitRate,
                                             int speed) const {
    for (const RecorderResults& results : recorders) {
        // `withCodec` is tested first, so a result recorded without a codec cannot match through
        // the values its codec fields happen to hold.
        if (results.withCodec && results.kind == kind && results.codec == codec &&
            results.bitRate == bitRate && results.speed == speed) {
            return &results;
        }
    }
    return nullptr;
}

// Fails on the first unsuccessful run, quality check, pair or long recording. Parts with no rows
// or rounds count as successful, so true does not mean that anything ran.
bool BenchResults::AllSucceeded() const {
    auto rowSucceeded = [](const RowResults& row) {
        for (const RecorderResults& results : row.recorders) {
            for (const RunMeasurement& run : results.rounds) {
                if (!run.succeeded) return false;
            }
            if (results.qualityMeasured && !results.quality.succeeded) return false;
            // A pair needs both files to decode to `row.frames` frames each, so a pair whose
            // rounds succeeded can still fail here.
            if (results.paired && !PairWhole(results.quality, results.secondQuality, row.frames)) {
                return false;
            }
        }
        return true;
    };
    // Pointers, so that the list does not copy the vectors.
    for (const std::vector<RowResults>* rows :
         {&throughput, &paced, &pairs, &sweep, &rate, &codecs, &codecCurves}) {
        for (const RowResults& row : *rows) {
            if (!rowSucceeded(row)) return false;
        }
    }
    for (const LongRecordingResult& recording : longRecordings) {
        if (!recording.succeeded) return false;
    }
    // These rows are single members and exist even when their part did not run, so their flags
    // decide whether they count.
    return (!memoryRan || (rowSucceeded(memoryShort) && rowSucceeded(memoryLong))) &&
           (!uhdRan || rowSucceeded(uhd));
}

}  // namespace bench
