// What the tables take from a run: labels and memory.
#include "bench/reports/RunFigures.h"

namespace bench {

std::string RecorderLabel(RecorderKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a kind
    // without a label. A value outside the cases ends at "?".
    switch (kind) {
    case RecorderKind::Library: return "(1) library";
    case RecorderKind::FfmpegCli: return "(2) ffmpeg CLI";
    case RecorderKind::Swscale: return "(3) swscale in process";
    case RecorderKind::EncoderFloor: return "(4) encoder floor";
    case RecorderKind::VeryfastFloor: return "(5) encoder floor, veryfast";
    case RecorderKind::ConvertingFloor: return "(6) encoder floor, converting";
    }
    return "?";
}

double Megabytes(long kilobytes) { return double(kilobytes) / 1024.0; }

long TotalPeakKb(const RunMeasurement& run) {
    return run.peakResidentKb + run.helperPeakResidentKb;
}
// Only the baseline is taken off, so the helper's whole peak stays in: 90000 + 20000 - 60000 gives
// 50000. The result can be zero or negative; test it before dividing by it.
long AboveBaselineKb(const RunMeasurement& run) {
    return TotalPeakKb(run) - run.baselineResidentKb;
}

// The pointer leads into `row` and lasts no longer than its rounds. The run may have failed, so
// callers check `succeeded` too.
const RunMeasurement* LibraryRun(const RowResults& row) {
    const RecorderResults* library = row.Find(RecorderKind::Library);
    if (!library || library->rounds.empty()) return nullptr;
    return &library->rounds[0];
}

}  // namespace bench
