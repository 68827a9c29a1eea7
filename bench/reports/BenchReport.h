// The benchmark's results as one markdown document: the tables and the targets they are held to.
#ifndef FRAMEWRITER_BENCH_REPORTS_BENCHREPORT_H
#define FRAMEWRITER_BENCH_REPORTS_BENCHREPORT_H

#include "bench/runs/SuiteResults.h"

#include <string>

namespace bench {

std::string RenderBenchReport(const BenchResults& results);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_REPORTS_BENCHREPORT_H
