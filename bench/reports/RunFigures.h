// What the report's tables take from the runs beside their medians: each recorder's label, a
// run's memory, the library's run of a row.
#ifndef FRAMEWRITER_BENCH_REPORTS_RUNFIGURES_H
#define FRAMEWRITER_BENCH_REPORTS_RUNFIGURES_H

#include "bench/runs/SuiteResults.h"

#include <string>

namespace bench {

// The recorder as the tables number and name it: "(1) library" to "(6) encoder floor, converting".
std::string RecorderLabel(RecorderKind kind);

double Megabytes(long kilobytes);

// The whole peak of a run: its own process plus its helper process (ffmpeg), kilobytes.
long TotalPeakKb(const RunMeasurement& run);
// What the recording added on top of the host's state (frame pool and loaded code), kilobytes.
long AboveBaselineKb(const RunMeasurement& run);

// The library's first run in `row`, or null when the row has none.
const RunMeasurement* LibraryRun(const RowResults& row);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_RUNFIGURES_H
