// The check that the library's settings keep veryfast's quality, on made-up measurements.
#include "bench/reports/SweepReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bench::RecorderResults Measured(const bench::EncoderChoice& choice, double ssim,
                                double settledKbps) {
    bench::RecorderResults results;
    results.kind = bench::RecorderKind::EncoderFloor;
    results.choice = choice;
    bench::RunMeasurement run;
    run.succeeded = true;
    run.framesAdded = 150;
    run.seconds = 1;
    run.framesPerSecond = 150;
    results.rounds.push_back(run);
    results.qualityMeasured = true;
    results.quality.succeeded = true;
    results.quality.ssim = ssim;
    results.quality.settledBitRateKbps = settledKbps;
    results.quality.bitRateKbps = settledKbps;
    return results;
}

bench::EncoderChoice Fast() { return bench::EncoderChoice{"superfast", "b-adapt=0", true}; }

struct CheckCase {
    const char* name;
    bench::Content content;
    double ssim;         // of the fast setting; veryfast has 0.9000
    double settledKbps;  // of the fast setting
    bool held;
    bool rateChecked;
};

class QualityCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(QualityCheckTest, HoldsSsimToVeryfastAndTheRateToTheTargetOnHardContent) {
    const CheckCase& c = GetParam();
    bench::RowResults row;
    row.content = c.content;
    row.recorders = {Measured(bench::VeryfastChoice(), 0.9, 800),
                     Measured(Fast(), c.ssim, c.settledKbps)};
    const bench::QualityCheck check = bench::CheckAgainstVeryfast(row, Fast());
    ASSERT_TRUE(check.known);
    EXPECT_NEAR(c.ssim - 0.9, check.ssimDifference, 1e-12);
    EXPECT_EQ(c.rateChecked, check.rateChecked);
    EXPECT_EQ(c.held, check.Held());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QualityCheckTest,
    testing::Values(
        CheckCase{"SameQuality", bench::Content::Noise, 0.9, 800, true, true},
        CheckCase{"SsimJustWithin", bench::Content::Mandelbrot, 0.891, 800, true, true},
        CheckCase{"SsimTooLow", bench::Content::Mandelbrot, 0.889, 800, false, true},
        CheckCase{"BetterSsimIsNoLoss", bench::Content::Scene, 0.95, 800, true, false},
        CheckCase{"RateTooHighOnHardContent", bench::Content::Noise, 0.9, 850, false, true},
        CheckCase{"RateTooLowOnHardContent", bench::Content::Noise, 0.9, 755, false, true},
        CheckCase{"RateWithinOnHardContent", bench::Content::Noise, 0.9, 835, true, true},
        CheckCase{"RateOfEasyContentIsItsOwn", bench::Content::Scene, 0.9, 500, true, false},
        CheckCase{"TooShortToSettle", bench::Content::Noise, 0.9, 0, true, false}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The same clip recorded longer, for the bit rate: its rate decides when it has the setting.
struct LongerCase {
    const char* name;
    double clipKbps;
    bool longerHasTheSetting;
    double longerKbps;
    bool held;
    bool rateOfLonger;
};

class LongerRecordingTest : public testing::TestWithParam<LongerCase> {};

TEST_P(LongerRecordingTest, TheLongerRecordingsRateDecidesWhereThereIsOne) {
    const LongerCase& c = GetParam();
    bench::RowResults row;
    row.content = bench::Content::Noise;
    row.recorders = {Measured(bench::VeryfastChoice(), 0.9, 800),
                     Measured(Fast(), 0.9, c.clipKbps)};
    bench::RowResults longer;
    longer.content = bench::Content::Noise;
    longer.recorders = {Measured(c.longerHasTheSetting ? Fast() : bench::WithoutBFrames(Fast()),
                                 0.5, c.longerKbps)};
    const bench::QualityCheck check = bench::CheckAgainstVeryfast(row, Fast(), &longer);
    ASSERT_TRUE(check.known);
    EXPECT_NEAR(0.0, check.ssimDifference, 1e-12) << "SSIM stays the clip's";
    EXPECT_TRUE(check.rateChecked);
    EXPECT_EQ(c.rateOfLonger, check.rateOfLongerRecording);
    EXPECT_EQ(c.held, check.Held());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongerRecordingTest,
    testing::Values(LongerCase{"SettlesOverTheLongerRecording", 848, true, 802, true, true},
                    LongerCase{"StaysOverTheTarget", 848, true, 848, false, true},
                    LongerCase{"LongerGoesOverWhereTheClipDidNot", 802, true, 848, false, true},
                    LongerCase{"NoLongerRecordingOfTheSetting", 848, false, 802, false, false},
                    LongerCase{"LongerRecordingNotMeasured", 802, true, 0, true, false}),
    [](const testing::TestParamInfo<LongerCase>& info) { return std::string(info.param.name); });

TEST(QualityCheck, ComparesASettingWithoutBFramesWithVeryfastWithoutThem) {
    bench::RowResults row;
    row.content = bench::Content::Scene;
    row.recorders = {Measured(bench::VeryfastChoice(), 0.95, 800),
                     Measured(bench::WithoutBFrames(bench::VeryfastChoice()), 0.90, 800),
                     Measured(bench::WithoutBFrames(Fast()), 0.895, 800)};
    const bench::QualityCheck check =
        bench::CheckAgainstVeryfast(row, bench::WithoutBFrames(Fast()));
    ASSERT_TRUE(check.known);
    EXPECT_NEAR(-0.005, check.ssimDifference, 1e-12) << "against veryfast/no-b, not veryfast";
    EXPECT_TRUE(check.Held());
}

TEST(QualityCheck, IsUnknownWithoutBothMeasurements) {
    bench::RowResults row;
    row.content = bench::Content::Noise;
    row.recorders = {Measured(Fast(), 0.9, 800)};
    EXPECT_FALSE(bench::CheckAgainstVeryfast(row, Fast()).known) << "no veryfast in the row";
    row.recorders.push_back(Measured(bench::VeryfastChoice(), 0.9, 800));
    row.recorders[0].quality.succeeded = false;
    EXPECT_FALSE(bench::CheckAgainstVeryfast(row, Fast()).known) << "its quality check failed";
    EXPECT_FALSE(bench::CheckAgainstVeryfast(row, Fast()).Held());
}

}  // namespace
