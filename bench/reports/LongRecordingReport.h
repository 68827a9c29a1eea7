// The long recordings' table: the close of the MP4 family in place against a close that copies
// the file, for each length (runs/LongRecording.h).
#ifndef FRAMEWRITER_BENCH_REPORTS_LONGRECORDINGREPORT_H
#define FRAMEWRITER_BENCH_REPORTS_LONGRECORDINGREPORT_H

#include "bench/runs/LongRecording.h"

#include <string>
#include <vector>

namespace bench {

// The section of the report, for one or more recordings (the first one's plan describes them).
std::string RenderLongRecordings(const std::vector<LongRecordingResult>& recordings);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_LONGRECORDINGREPORT_H
