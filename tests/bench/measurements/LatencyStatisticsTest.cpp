// Median and percentiles.
#include "bench/measurements/LatencyStatistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PercentileCase {
    std::vector<double> values;
    double percent;
    double expected;
};

class PercentileTest : public testing::TestWithParam<PercentileCase> {};

TEST_P(PercentileTest, NearestRank) {
    const PercentileCase& c = GetParam();
    EXPECT_DOUBLE_EQ(c.expected, bench::Percentile(c.values, c.percent));
}

std::vector<double> OneToHundred() {
    std::vector<double> values;
    for (int i = 100; i >= 1; --i) values.push_back(i);  // unsorted on purpose
    return values;
}

INSTANTIATE_TEST_SUITE_P(Cases, PercentileTest,
                         testing::Values(PercentileCase{{}, 99, 0}, PercentileCase{{7}, 99, 7},
                                         PercentileCase{OneToHundred(), 99, 99},
                                         PercentileCase{OneToHundred(), 100, 100},
                                         PercentileCase{OneToHundred(), 50, 50},
                                         PercentileCase{OneToHundred(), 0, 1},
                                         // One slow call in ten: p99 must see it.
                                         PercentileCase{{1, 1, 1, 1, 1, 1, 1, 1, 1, 30}, 99, 30}),
                         [](const testing::TestParamInfo<PercentileCase>& info) {
                             return "P" + std::to_string(int(info.param.percent)) + "Of" +
                                    std::to_string(info.param.values.size()) + "Values";
                         });

TEST(Median, OddEvenAndEmpty) {
    EXPECT_DOUBLE_EQ(3, bench::Median({5, 1, 3}));
    EXPECT_DOUBLE_EQ(2.5, bench::Median({4, 1, 3, 2}));
    EXPECT_DOUBLE_EQ(0, bench::Median({}));
}

}  // namespace
