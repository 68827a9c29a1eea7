// The arithmetic of frame and packet times on its own: the MP4 family's clock, the conversions
// between 100-ns units, frames of the rate and the container's time base (rounding, the
// writer's own frame times at odd rates, times near the end of the clock), the steps each
// container can hold, and the stamps of the encoder's packets (reordered frames, runs after a
// long pause, decoding times that never go back).
#include "platform/compat/encoding/PacketTimes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace compattest {
namespace {

using compat::PacketStamp;
using compat::PacketTimes;

constexpr AVRational kMp4Ticks = {1, 90000};     // the MP4 family's clock at 30 fps, and MPEG-TS's
constexpr AVRational kMilliseconds = {1, 1000};  // Matroska's and FLV's clock
constexpr AVRational kFrameAt30 = {1, 30};
constexpr UINT64 kFrameDuration30 = 333333;  // 100-ns units, as the writer stamps 30 fps
constexpr AVRational kFrameAtNtsc = {1001, 30000};
constexpr UINT64 kFrameDurationNtsc = 333667;  // 100-ns units, 30000/1001 fps

// ---- the MP4 family's clock ----------------------------------------------------------------

struct ClockCase {
    const char* label;
    AVRational frameTime;  // seconds, in lowest terms as the encoder's time base is
    AVRational expected;
};

// clang-format off
const ClockCase kClockCases[] = {
    {"ThirtyFrames", {1, 30}, {1, 90000}},
    {"NtscRate", {1001, 30000}, {1, 90000}},
    {"FilmNtscRate", {1001, 24000}, {1, 360000}},    // 90000 and 24000 share 6000
    {"SevenFramesInThreeSeconds", {3, 7}, {1, 630000}},
    {"HighestRate", {1, 1000}, {1, 90000}},
    // No multiple of 90000 and of a large prime numerator fits in 31 bits: the frame's unit.
    {"LargePrimeNumerator", {1000000, 999999937}, {1000000, 999999937}},
    // A frame of over 21,000 s would take more than half of 31 bits of 630 kHz: 90 kHz.
    {"SlowRateCountsIn90kHz", {150000, 7}, {1, 90000}},
};
// clang-format on

class Mp4ClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Mp4ClockTest, CountsFramesOfTheRateAndTicksOf90kHzInWholeUnits) {
    const ClockCase& c = GetParam();
    const AVRational clock = compat::Mp4Clock(c.frameTime);
    EXPECT_EQ(clock.num, c.expected.num);
    EXPECT_EQ(clock.den, c.expected.den);
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp4ClockTest, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- a tick of at most a second --------------------------------------------------------------

struct TickCase {
    const char* label;
    AVRational frameTime;  // seconds, in lowest terms
    AVRational tick;
    int ticksPerFrame;
};

// clang-format off
const TickCase kTickCases[] = {
    {"ThirtyFramesAreTheirOwnTick", {1, 30}, {1, 30}, 1},
    {"OneFrameASecondIsItsOwnTick", {1, 1}, {1, 1}, 1},
    {"JustBelowOneFrameASecondIsTwoTicks", {1000, 999}, {500, 999}, 2},
    {"AFrameInTwoSecondsIsTwoSeconds", {2, 1}, {1, 1}, 2},
    {"AFrameInSixHoursIsSecondsOfIt", {21600, 1}, {1, 1}, 21600},
    {"ThreeFramesInSevenSecondsAreThirdsOfIt", {7, 3}, {7, 9}, 3},
    // Two ticks of 2147483647 / 4294967292 s: no such tick in 31 bits.
    {"NoTickIn31BitsLeavesTheFrame", {2147483647, 2147483646}, {2147483647, 2147483646}, 1},
};
// clang-format on

class TickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickTest, IsTheLongestWholePartOfTheFrameUpToASecond) {
    const TickCase& c = GetParam();
    int ticksPerFrame = 0;
    const AVRational tick = compat::TickOfAtMostASecond(c.frameTime, &ticksPerFrame);
    EXPECT_EQ(tick.num, c.tick.num);
    EXPECT_EQ(tick.den, c.tick.den);
    EXPECT_EQ(ticksPerFrame, c.ticksPerFrame);
}

INSTANTIATE_TEST_SUITE_P(Frames, TickTest, ::testing::ValuesIn(kTickCases),
                         [](const ::testing::TestParamInfo<TickCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- times into the stream's time base -----------------------------------------------------

enum class Conversion { Frame, Time, Sample };

struct ConversionCase {
    const char* label;
    AVRational frameTime;
    UINT64 frameDuration;
    AVRational streamTimeBase;
    Conversion conversion;
    std::int64_t value;  // a frame number, or 100-ns units
    std::int64_t expected;
};

// clang-format off
const ConversionCase kConversionCases[] = {
    {"FrameOneAt30fpsIn90kHz", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Frame, 1, 3000},
    {"FrameOneAt30fpsInMilliseconds", kFrameAt30, kFrameDuration30, kMilliseconds, Conversion::Frame, 1, 33},
    {"FrameTwoRoundsUp", kFrameAt30, kFrameDuration30, kMilliseconds, Conversion::Frame, 2, 67},
    {"HalfAUnitRoundsAwayFromZero", {1, 2000}, 5000, kMilliseconds, Conversion::Frame, 1, 1},
    {"MinusHalfAUnitRoundsAwayFromZero", {1, 2000}, 5000, kMilliseconds, Conversion::Frame, -1, -1},
    {"NegativeFrameBeforeTheStart", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Frame, -3, -9000},
    {"NtscFrameIsExactIn90kHz", kFrameAtNtsc, kFrameDurationNtsc, kMp4Ticks, Conversion::Frame, 999999, 3002996997},
    {"TimeInMilliseconds", kFrameAt30, kFrameDuration30, kMilliseconds, Conversion::Time, 111111, 11},
    {"TimeZero", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, 0, 0},
    {"NegativeTimeRoundsToNearest", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, -5556, -50},
    {"TinyNegativeTimeIsZero", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, -1, 0},
    {"LatestSampleTimeIn90kHz", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, std::int64_t{1} << 62,
     41505174165846491},
    {"LargestTimeStaysLargest", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, INT64_MAX, INT64_MAX},
    {"SmallestTimeStaysSmallest", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Time, INT64_MIN, INT64_MIN},
    // The writer's own times: n x the frame rounded to 100 ns is frame n, however late.
    {"WritersNtscTimeIsItsFrame", kFrameAtNtsc, kFrameDurationNtsc, kMp4Ticks, Conversion::Sample,
     999999 * std::int64_t{kFrameDurationNtsc}, 3002996997},
    {"WritersTimeIsItsFrameInItsOwnUnit", kFrameAt30, kFrameDuration30, kFrameAt30, Conversion::Sample,
     999999 * std::int64_t{kFrameDuration30}, 999999},
    {"WritersTimeInMilliseconds", kFrameAt30, kFrameDuration30, kMilliseconds, Conversion::Sample,
     std::int64_t{kFrameDuration30}, 33},
    // Any other time is itself, to the nearest unit.
    {"OtherTimeIsItself", kFrameAtNtsc, kFrameDurationNtsc, kMp4Ticks, Conversion::Sample,
     999999 * std::int64_t{kFrameDurationNtsc} + 1, 3002999997},
    {"TimeBetweenFramesRoundsInFrames", kFrameAt30, kFrameDuration30, kFrameAt30, Conversion::Sample, 500000, 2},
    {"LatestSampleTime", kFrameAt30, kFrameDuration30, kMp4Ticks, Conversion::Sample, std::int64_t{1} << 62,
     41505174165846491},
};
// clang-format on

class StreamTimeTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StreamTimeTest, IsTheNearestUnitOfTheStreamsClock) {
    const ConversionCase& c = GetParam();
    const PacketTimes times(c.frameTime, c.frameDuration, c.streamTimeBase);
    switch (c.conversion) {
    case Conversion::Frame: EXPECT_EQ(times.StreamTimeOfFrame(c.value), c.expected); break;
    case Conversion::Time: EXPECT_EQ(times.StreamTimeOf(c.value), c.expected); break;
    case Conversion::Sample: EXPECT_EQ(times.StreamTimeOfSample(c.value), c.expected); break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, StreamTimeTest, ::testing::ValuesIn(kConversionCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             return std::string(info.param.label);
                         });
// clang-format on

// The writer's times of a million frames at odd rates all land on their own frames; converting
// the time itself would move some of them a tick.
TEST(StreamTimeOfSample, PutsEveryWritersTimeOnItsFrameAtOddRates) {
    struct Rate {
        AVRational frameTime;
        UINT64 frameDuration;
    };
    for (const Rate rate : {Rate{kFrameAtNtsc, kFrameDurationNtsc}, Rate{{1001, 60000}, 166833},
                            Rate{{1001, 24000}, 417083}}) {
        const PacketTimes times(rate.frameTime, rate.frameDuration,
                                compat::Mp4Clock(rate.frameTime));
        int moved = 0;
        for (std::int64_t n = 0; n <= 1000000; n += 7) {
            const LONGLONG time = n * static_cast<LONGLONG>(rate.frameDuration);
            ASSERT_EQ(times.StreamTimeOfSample(time), times.StreamTimeOfFrame(n)) << "frame " << n;
            if (times.StreamTimeOf(time) != times.StreamTimeOfFrame(n)) ++moved;
        }
        EXPECT_GT(moved, 0) << rate.frameTime.den << " / " << rate.frameTime.num
                            << ": the rate does not test it";
    }
}

TEST(PacketTimes, OneFrameOfTheRateAndALongPauseInTheStreamsUnit) {
    const PacketTimes ntsc(kFrameAtNtsc, kFrameDurationNtsc, kMp4Ticks);
    EXPECT_EQ(ntsc.FrameDuration(), 3003);
    const PacketTimes milliseconds(kFrameAt30, kFrameDuration30, kMilliseconds);
    EXPECT_EQ(milliseconds.FrameDuration(), 33);
    EXPECT_FALSE(milliseconds.IsLongPause(500, 1500)) << "one second is no long pause";
    EXPECT_TRUE(milliseconds.IsLongPause(500, 1501));
}

// ---- the steps each container holds ---------------------------------------------------------

struct StepCase {
    const char* label;
    const char* muxer;
    AVRational streamTimeBase;
    std::int64_t previous;
    std::int64_t time;
    bool held;
};

constexpr std::int64_t kAllowance90kHz = 8 * 90000;  // kReorderAllowance in 90 kHz

// clang-format off
const StepCase kStepCases[] = {
    {"Mp4LongestStep", "mp4", kMp4Ticks, 0, INT32_MAX - kAllowance90kHz, true},
    {"Mp4StepTooLong", "mp4", kMp4Ticks, 0, INT32_MAX - kAllowance90kHz + 1, false},
    {"Mp4StepFromALaterFrame", "mp4", kMp4Ticks, 1000, 1000 + std::int64_t{INT32_MAX} - kAllowance90kHz + 1, false},
    {"Mp4FirstFrameAtAnyTime", "mp4", kMp4Ticks, -1, std::int64_t{1} << 60, true},
    {"MovIsOfTheFamily", "mov", kMp4Ticks, 0, INT32_MAX - kAllowance90kHz + 1, false},
    {"TransportStreamLongestStep", "mpegts", kMp4Ticks, 0, (std::int64_t{1} << 32) - kAllowance90kHz, true},
    {"TransportStreamStepTooLong", "mpegts", kMp4Ticks, 0, (std::int64_t{1} << 32) - kAllowance90kHz + 1, false},
    {"AviLongestStep", "avi", kFrameAt30, 5, 5 + 60000, true},
    {"AviStepTooLong", "avi", kFrameAt30, 5, 5 + 60001, false},
    {"AviFirstFrameCountsFromZero", "avi", kFrameAt30, -1, 60001, false},
    {"FlvLatestTime", "flv", kMilliseconds, 0, INT32_MAX, true},
    {"FlvTimeBeyond31Bits", "flv", kMilliseconds, INT32_MAX - 1, std::int64_t{INT32_MAX} + 1, false},
    {"MatroskaAnyStep", "matroska", kMilliseconds, 0, std::int64_t{1} << 61, true},
    {"MatroskaNotAnOverflowedTime", "matroska", kMilliseconds, 0, INT64_MAX, false},
    {"Mp4NotAnOverflowedFirstTime", "mp4", kMp4Ticks, -1, INT64_MAX, false},
    {"NotATimeBeforeTheClock", "matroska", kMilliseconds, -1, INT64_MIN, false},
};
// clang-format on

class ContainerStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ContainerStepTest, IsHeldOnlyWithinTheContainersClock) {
    const StepCase& c = GetParam();
    EXPECT_EQ(compat::ContainerHoldsStep(c.muxer, c.streamTimeBase, c.previous, c.time), c.held);
}

INSTANTIATE_TEST_SUITE_P(Table, ContainerStepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- the stamps of the encoder's packets ----------------------------------------------------

struct Frame {
    std::int64_t time;  // the stream's time base
    std::int64_t duration;
};

struct Packet {
    std::int64_t shown;  // the encoder's numbers
    std::int64_t decoded;
};

struct StampCase {
    const char* label;
    AVRational frameTime;
    UINT64 frameDuration;
    AVRational streamTimeBase;
    std::vector<Frame> frames;    // numbered 0, 1, ... in order
    std::vector<Packet> packets;  // in decoding order
    std::vector<PacketStamp> expected;
    LONGLONG clockLead = 0;  // 100-ns units the container's clock runs behind; 0: none
};

constexpr LONGLONG kTransportStreamClockLead = 7000000;  // 0.7 s

// clang-format off
const StampCase kStampCases[] = {
    {"FramesInOrderKeepTheirTimesAndDurations", kFrameAt30, kFrameDuration30, kMp4Ticks,
     {{0, 2000}, {2000, 4000}, {6000, 3000}},
     {{0, 0}, {1, 1}, {2, 2}},
     {{0, 0, 2000}, {2000, 2000, 4000}, {6000, 6000, 3000}}},
    // A B-frame: the first packet is decoded a frame of the rate before the first is shown;
    // each later one at the time of an earlier frame.
    {"AReorderedFrameIsDecodedAtAnEarlierFramesTime", kFrameAt30, kFrameDuration30, kMp4Ticks,
     {{5000, 1000}, {6000, 1000}, {9000, 1000}, {12000, 1000}},
     {{0, -1}, {2, 0}, {1, 1}, {3, 2}},
     {{5000, 2000, 1000}, {9000, 5000, 1000}, {6000, 6000, 1000}, {12000, 9000, 1000}}},
    // At one frame a second the decoding times before the first frame are a frame apart too,
    // so that in the MP4 family the first samples last a frame as every other one does.
    {"DecodingStepsBeforeTheFirstFrameAreAFrameAtSlowRates", {1, 1}, 10000000, kMp4Ticks,
     {{0, 90000}, {90000, 90000}, {180000, 90000}},
     {{0, -2}, {2, -1}, {1, 0}},
     {{0, -180000, 90000}, {180000, -90000, 90000}, {90000, 0, 90000}}},
    // After a long pause they are 0.1 s apart at most: inside the pause, after the frame before.
    {"DecodingStepsAfterALongPauseStayInsideIt", {1, 1}, 10000000, kMp4Ticks,
     {{0, 90000}, {90000, 90000}, {360000, 90000}, {450000, 90000}},
     {{0, -2}, {1, -1}, {2, 0}, {3, 1}},
     {{0, -180000, 90000}, {90000, -90000, 90000}, {360000, 342000, 90000}, {450000, 351000, 90000}}},
    // Below a frame a second every frame at the rate is a run of its own: the first is decoded
    // as far before it is shown as every later one, and each step between decoding times is a
    // frame of the rate.
    {"BelowAFrameASecondEveryFrameIsDecodedJustBeforeIt", {2, 1}, 20000000, kMp4Ticks,
     {{0, 180000}, {180000, 180000}, {360000, 180000}},
     {{0, -1}, {1, 0}, {2, 1}},
     {{0, -9000, 180000}, {180000, 171000, 180000}, {360000, 351000, 180000}}},
    // After a pause of over a second the run's first packets are decoded just before its first
    // frame, not at the time of a frame before the pause.
    {"AfterALongPauseDecodingStartsJustBeforeTheRun", kFrameAt30, kFrameDuration30, kMp4Ticks,
     {{0, 3000}, {3000, 3000}, {300000, 3000}, {303000, 3000}},
     {{0, -1}, {1, 0}, {2, 1}, {3, 2}},
     {{0, -3000, 3000}, {3000, 0, 3000}, {300000, 297000, 3000}, {303000, 300000, 3000}}},
    // Decoding times never go back, nor come after the time shown.
    {"DecodingTimesOnlyGoForward", {1, 1}, 10000000, kMilliseconds,
     {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1},
      {1012, 1}},
     {{0, -2}, {1, -1}, {2, 0}, {12, 1}},
     {{0, -2000, 1}, {1, -1000, 1}, {2, 0, 1}, {1012, 1, 1}}},
    // A packet of a frame that was not kept is placed at the rate from the first frame, and
    // shown for one frame of the rate.
    {"AFrameNotKeptFollowsTheRate", kFrameAtNtsc, kFrameDurationNtsc, kMp4Ticks,
     {{0, 500}},
     {{0, 0}, {1, 1}},
     {{0, 0, 500}, {3003, 3003, 3003}}},
    // A transport stream's clock runs 0.7 s behind the decoding times and comes with every
    // frame decoded from 0 on: at one frame a second not one step of a frame fits before 0, and
    // every packet is shown and decoded later, the first at 0.
    {"ATransportStreamShowsTheFramesLaterWhereNoStepBeforeZeroFits", {1, 1}, 10000000, kMp4Ticks,
     {{0, 90000}, {90000, 90000}, {180000, 90000}},
     {{0, -2}, {2, -1}, {1, 0}},
     {{180000, 0, 90000}, {360000, 90000, 90000}, {270000, 180000, 90000}},
     kTransportStreamClockLead},
    // At two frames a second one step of 0.5 s fits: the frames move one frame later.
    {"ATransportStreamKeepsAsManyStepsBeforeZeroAsFit", {1, 2}, 5000000, kMp4Ticks,
     {{0, 45000}, {45000, 45000}, {90000, 45000}},
     {{0, -2}, {2, -1}, {1, 0}},
     {{45000, -45000, 45000}, {135000, 0, 45000}, {90000, 45000, 45000}},
     kTransportStreamClockLead},
    // At 30 fps every step before the first frame fits: every time stays as it is.
    {"ATransportStreamKeepsTheTimesWhereTheStepsFit", kFrameAt30, kFrameDuration30, kMp4Ticks,
     {{0, 3000}, {3000, 3000}, {6000, 3000}},
     {{0, -2}, {2, -1}, {1, 0}},
     {{0, -6000, 3000}, {6000, -3000, 3000}, {3000, 0, 3000}},
     kTransportStreamClockLead},
};
// clang-format on

class PacketStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(PacketStampTest, ShowsEachPacketAtItsFramesTimeAndDecodesItInOrder) {
    const StampCase& c = GetParam();
    PacketTimes times(c.frameTime, c.frameDuration, c.streamTimeBase, c.clockLead);
    EXPECT_EQ(times.FirstStreamTime(), -1);
    // Numbered as the pipeline numbers them: a run starts at the first frame and after a long
    // pause.
    for (std::size_t n = 0; n < c.frames.size(); ++n) {
        const bool startsRun = n == 0 || times.IsLongPause(c.frames[n - 1].time, c.frames[n].time);
        ASSERT_EQ(times.KeepFrame(static_cast<std::int64_t>(n), c.frames[n].time,
                                  c.frames[n].duration, startsRun),
                  S_OK);
    }
    EXPECT_EQ(times.FirstStreamTime(), c.frames[0].time);
    ASSERT_EQ(c.packets.size(), c.expected.size());
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
        const PacketStamp stamp = times.StampOf(c.packets[i].shown, c.packets[i].decoded);
        EXPECT_EQ(stamp.pts, c.expected[i].pts) << "packet " << i;
        EXPECT_EQ(stamp.dts, c.expected[i].dts) << "packet " << i;
        EXPECT_EQ(stamp.duration, c.expected[i].duration) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PacketStampTest, ::testing::ValuesIn(kStampCases),
                         [](const ::testing::TestParamInfo<StampCase>& info) {
                             return std::string(info.param.label);
                         });

// A closed encoder's frames are forgotten: a packet stamped afterwards has no kept time left and
// is placed from the first frame at the rate.
TEST(PacketTimes, ForgetsTheFramesOfAClosedEncoder) {
    PacketTimes times(kFrameAt30, kFrameDuration30, kMp4Ticks);
    ASSERT_EQ(times.KeepFrame(0, 1000, 500, true), S_OK);
    ASSERT_EQ(times.KeepFrame(1, 1100, 500, false), S_OK);
    times.Forget();
    EXPECT_EQ(times.FirstStreamTime(), 1000);
    const PacketStamp stamp = times.StampOf(1, 1);
    EXPECT_EQ(stamp.pts, 4000) << "frame 1 of the rate after the first frame";
    EXPECT_EQ(stamp.duration, 3000);
}

}  // namespace
}  // namespace compattest
