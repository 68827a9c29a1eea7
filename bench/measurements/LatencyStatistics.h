// Median and percentiles of a set of measured times.
#ifndef FRAMEWRITER_BENCH_MEASUREMENTS_LATENCYSTATISTICS_H
#define FRAMEWRITER_BENCH_MEASUREMENTS_LATENCYSTATISTICS_H

#include <vector>

namespace bench {

// The `percent` percentile (0..100) by the nearest-rank method: the smallest value that at least
// `percent` % of the values do not exceed. Returns 0 for no values. Takes a copy to sort.
double Percentile(std::vector<double> values, double percent);

// The middle value (the mean of the two middle ones for an even count); 0 for no values.
double Median(std::vector<double> values);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_MEASUREMENTS_LATENCYSTATISTICS_H
