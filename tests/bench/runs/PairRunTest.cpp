// How two recordings made at once add up to one run, and when both files count as whole.
#include "bench/runs/PairRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bench::PairedRecording Recorded(long frames, double helperCpuSeconds, long helperPeakKb) {
    bench::PairedRecording recording;
    recording.succeeded = true;
    recording.framesAdded = frames;
    recording.helperCpuSeconds = helperCpuSeconds;
    recording.helperPeakResidentKb = helperPeakKb;
    return recording;
}

TEST(CombinePair, CountsTheFramesOfBothOverTheWallTime) {
    bench::PairedRecording first = Recorded(150, 0.5, 100000);
    bench::PairedRecording second = Recorded(120, 0.25, 120000);
    first.finishMs = 300;
    second.finishMs = 200;
    const bench::RunMeasurement pair = bench::CombinePair(first, second, 3.0, 5.0);
    EXPECT_TRUE(pair.succeeded);
    EXPECT_STREQ("", pair.error);
    EXPECT_EQ(270, pair.framesAdded);
    EXPECT_DOUBLE_EQ(3.0, pair.seconds);
    EXPECT_DOUBLE_EQ(90.0, pair.framesPerSecond) << "270 frames in 3 s, not a mean of the two";
    EXPECT_DOUBLE_EQ(5.75, pair.cpuSeconds) << "the process and both ffmpeg processes";
    EXPECT_EQ(220000, pair.helperPeakResidentKb) << "both ffmpeg processes run at once";
    EXPECT_DOUBLE_EQ(300, pair.finishMs) << "the later close";
}

struct FailureCase {
    const char* name;
    bool firstSucceeds;
    bool secondSucceeds;
    const char* error;  // what the pair says
};

class PairFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PairFailureTest, FailsWhenEitherFailsAndSaysWhich) {
    const FailureCase& c = GetParam();
    bench::PairedRecording first = Recorded(150, 0, 0);
    bench::PairedRecording second = Recorded(40, 0, 0);
    first.succeeded = c.firstSucceeds;
    second.succeeded = c.secondSucceeds;
    if (!c.firstSucceeds) first.error = "framewriter_add returned 0x80070070";
    if (!c.secondSucceeds) second.error = "writing to ffmpeg: Broken pipe";
    const bench::RunMeasurement pair = bench::CombinePair(first, second, 2.0, 3.0);
    EXPECT_FALSE(pair.succeeded);
    EXPECT_EQ(std::string(c.error), pair.error);
    EXPECT_EQ(190, pair.framesAdded) << "the frames that did go in";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairFailureTest,
    testing::Values(FailureCase{"FirstFails", false, true,
                                "first recording: framewriter_add returned 0x80070070"},
                    FailureCase{"SecondFails", true, false,
                                "second recording: writing to ffmpeg: Broken pipe"},
                    FailureCase{"BothFailTheFirstIsNamed", false, false,
                                "first recording: framewriter_add returned 0x80070070"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct WholeCase {
    const char* name;
    long firstDecoded;
    long secondDecoded;
    bool secondDecodes;
    bool whole;
};

class PairWholeTest : public testing::TestWithParam<WholeCase> {};

TEST_P(PairWholeTest, EachFileHoldsEveryFrameItWasGiven) {
    const WholeCase& c = GetParam();
    bench::QualityMeasurement first;
    first.succeeded = true;
    first.decodedFrames = c.firstDecoded;
    bench::QualityMeasurement second;
    second.succeeded = c.secondDecodes;
    second.decodedFrames = c.secondDecoded;
    EXPECT_EQ(c.whole, bench::PairWhole(first, second, 150));
}

INSTANTIATE_TEST_SUITE_P(Cases, PairWholeTest,
                         testing::Values(WholeCase{"BothWhole", 150, 150, true, true},
                                         WholeCase{"FirstShortByOne", 149, 150, true, false},
                                         WholeCase{"SecondShortByOne", 150, 149, true, false},
                                         WholeCase{"OneFrameTooMany", 151, 150, true, false},
                                         WholeCase{"TheTotalIsNotEach", 300, 0, true, false},
                                         WholeCase{"SecondDoesNotDecode", 150, 150, false, false}),
                         [](const testing::TestParamInfo<WholeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
