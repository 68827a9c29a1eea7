// The rows of the benchmark: which runs make them, and in which order.
#ifndef FRAMEWRITER_BENCH_RUNS_BENCHSUITE_H
#define FRAMEWRITER_BENCH_RUNS_BENCHSUITE_H

#include "bench/BenchOptions.h"
#include "bench/runs/SuiteResults.h"

#include <string>

namespace bench {

// Runs every row the options ask for, printing progress to stderr. Recordings go to
// `workDirectory`, which must exist.
BenchResults RunBenchSuite(const BenchOptions& options, const std::string& workDirectory);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_BENCHSUITE_H
