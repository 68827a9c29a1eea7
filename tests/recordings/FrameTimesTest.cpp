// Frames at their own times through the recordings with settings, decoded back: each frame is
// shown at its time, to the unit of its container's clock, in every container that keeps a time
// per frame; AVI keeps only a frame rate, and each frame goes to the nearest frame of it.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

constexpr int kWidth = 160, kHeight = 120;

// The times of a game's frames, 100-ns units: uneven (16.7 ms to 50 ms apart), with a pause
// (a second without frames), starting at 0.
std::vector<std::int64_t> UnevenTimes() {
    const std::int64_t steps[] = {166667, 333333, 500000, 250000, 83333, 416667, 333334, 200000};
    std::vector<std::int64_t> times = {0};
    for (int n = 1; n < 40; ++n) {
        const std::int64_t step = n == 20 ? 10000000 : steps[n % 8];
        times.push_back(times.back() + step);
    }
    return times;
}

framewriter_settings Settings(unsigned rateNumerator, unsigned rateDenominator = 1) {
    return SettingsOf(kWidth, kHeight, rateNumerator, rateDenominator);
}

// Records one marked picture at each of `times` (FRAMEWRITER_NO_TIME: following the rate);
// returns the first failure or 0.
std::int32_t RecordAt(const std::string& path, const framewriter_settings& settings,
                      const std::vector<std::int64_t>& times) {
    framewriter_recording* recording = nullptr;
    std::int32_t result = framewriter_open(path.c_str(), &settings, &recording);
    for (std::size_t n = 0; result == 0 && n < times.size(); ++n) {
        result = framewriter_add(
            recording, MarkedPicture(kWidth, kHeight, static_cast<int>(n)).data(), times[n]);
    }
    const std::int32_t closed = framewriter_close(recording);
    return result != 0 ? result : closed;
}

struct ContainerClockCase {
    const char* extension;
    double unitSeconds;   // the container's clock: each time is shown to the nearest unit
    double startSeconds;  // where time 0 is shown: a transport stream's clock starts 1.4 s ahead
};

class FramesAtTheirTimes : public ::testing::TestWithParam<ContainerClockCase> {};

TEST_P(FramesAtTheirTimes, AreShownAtThemToTheContainersUnit) {
    const ContainerClockCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("uneven.") + c.extension);
    const std::vector<std::int64_t> times = UnevenTimes();
    ASSERT_EQ(Hex(RecordAt(path, Settings(30), times)), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::ProbedWithPlanes());
    ASSERT_EQ(video.pictures.size(), times.size());
    const double secondsPerTick =
        static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
    EXPECT_LE(secondsPerTick, c.unitSeconds * (1 + 1e-9)) << "the container's unit";
    for (std::size_t n = 0; n < times.size(); ++n) {
        EXPECT_NEAR(video.pictures[n].pts * secondsPerTick - c.startSeconds, times[n] * 1e-7,
                    0.5 * secondsPerTick + 1e-9)
            << "frame " << n;
        EXPECT_EQ(FindBarSlot(video, n), static_cast<int>(n) % BarSlots(kWidth)) << "picture " << n;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Containers, FramesAtTheirTimes,
                         ::testing::Values(ContainerClockCase{"mp4", 1.0 / 90000, 0},
                                           ContainerClockCase{"mov", 1.0 / 90000, 0},
                                           ContainerClockCase{"3gp", 1.0 / 90000, 0},
                                           ContainerClockCase{"mkv", 0.001, 0},
                                           ContainerClockCase{"ts", 1.0 / 90000, 1.4},
                                           ContainerClockCase{"flv", 0.001, 0}),
                         [](const ::testing::TestParamInfo<ContainerClockCase>& info) {
                             return std::string(info.param.extension);
                         });
// clang-format on

struct HostPauseCase {
    const char* name;  // the file's name, which chooses its container
    std::int32_t codec;
};

class HostPauses : public ::testing::TestWithParam<HostPauseCase> {};

// A host that pauses while it records (longer than the encoding thread waits before it writes
// out what the container holds: the fragment or cluster in progress ends there), its frames at
// uneven times: every frame is still shown at its own time, the frames after the pause too (a
// fragment that ended at the pause, its last frame lasting less than the step to the next,
// does not decide where the next one starts).
TEST_P(HostPauses, LeaveEveryFrameAtItsTime) {
    const HostPauseCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    framewriter_settings settings = Settings(30);
    settings.codec = c.codec;
    const std::vector<std::int64_t> times = UnevenTimes();
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    for (std::size_t n = 0; n < times.size(); ++n) {
        if (n % 10 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ(Hex(framewriter_add(recording,
                                      MarkedPicture(kWidth, kHeight, static_cast<int>(n)).data(),
                                      times[n])),
                  Hex(0));
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::ProbedWithPlanes());
    ASSERT_EQ(video.pictures.size(), times.size());
    const double secondsPerTick =
        static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
    for (std::size_t n = 0; n < times.size(); ++n) {
        EXPECT_NEAR(video.pictures[n].pts * secondsPerTick, times[n] * 1e-7,
                    0.5 * secondsPerTick + 1e-9)
            << "frame " << n;
        EXPECT_EQ(FindBarSlot(video, n), static_cast<int>(n) % BarSlots(kWidth)) << "picture " << n;
    }
}

// A host that pauses before it closes (the fragment or cluster in progress went to the file at
// the pause, before the next frame's time was known): its last frame still lasts a frame of the
// rate, and the recording as long as its frames.
TEST_P(HostPauses, BeforeTheCloseLeaveTheLastFrameItsDuration) {
    const HostPauseCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    framewriter_settings settings = Settings(30);
    settings.codec = c.codec;
    constexpr int kFrames = 60;
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(Hex(framewriter_add(recording, MarkedPicture(kWidth, kHeight, n).data(),
                                      FRAMEWRITER_NO_TIME)),
                  Hex(0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    // Matroska states the segment's duration; the MP4 family the stream's.
    const double seconds = video.streamDuration > 0
                               ? static_cast<double>(video.streamDuration) *
                                     video.timeBaseNumerator / video.timeBaseDenominator
                               : video.containerDurationMicroseconds * 1e-6;
    EXPECT_NEAR(seconds, kFrames / 30.0, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Containers, HostPauses,
                         ::testing::Values(HostPauseCase{"h264.mp4", FRAMEWRITER_CODEC_H264},
                                           HostPauseCase{"hevc.mov", FRAMEWRITER_CODEC_HEVC},
                                           HostPauseCase{"vp9.mp4", FRAMEWRITER_CODEC_VP9},
                                           HostPauseCase{"av1.mp4", FRAMEWRITER_CODEC_AV1},
                                           HostPauseCase{"h264.mkv", FRAMEWRITER_CODEC_H264}),
                         [](const ::testing::TestParamInfo<HostPauseCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// In the MP4 family a frame of the rate stays exact beside the given times: 24000/1001 frames
// per second counts in 1/360000 s, of which a frame is 15015.
TEST(FramesAtTheirTimes, FramesFollowingAFractionalRateStayExactInTheMp4Family) {
    ScratchFolder scratch;
    const std::string path = scratch.File("mixed.mp4");
    // Three frames at the rate, one at a time of its own, three at the rate from there.
    const std::vector<std::int64_t> times = {
        FRAMEWRITER_NO_TIME, FRAMEWRITER_NO_TIME, FRAMEWRITER_NO_TIME, 2000000,
        FRAMEWRITER_NO_TIME, FRAMEWRITER_NO_TIME, FRAMEWRITER_NO_TIME};
    ASSERT_EQ(Hex(RecordAt(path, Settings(24000, 1001), times)), Hex(0));
    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), times.size());
    EXPECT_EQ(video.timeBaseNumerator, 1);
    EXPECT_EQ(video.timeBaseDenominator % 360000, 0);
    const std::int64_t ticksPerFrame = 1001LL * video.timeBaseDenominator / 24000;
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(video.pictures[n].pts, static_cast<std::int64_t>(n) * ticksPerFrame)
            << "frame " << n;
    }
    // 0.2 s, then a frame duration as the platform rounds it (417083 x 100 ns) each.
    for (std::size_t n = 3; n < times.size(); ++n) {
        const double expected = (2000000 + (n - 3) * 417083.0) * 1e-7;
        EXPECT_NEAR(video.pictures[n].pts / double(video.timeBaseDenominator), expected,
                    0.5 / video.timeBaseDenominator)
            << "frame " << n;
    }
}

// AVI has a frame rate and no time per frame: a frame goes to the nearest frame of the rate,
// and a frame that would share one with the frame before it is refused, the recording going on.
TEST(FramesAtTheirTimes, InAviGoToTheNearestFrameOfTheRate) {
    ScratchFolder scratch;
    const std::string path = scratch.File("times.avi");
    framewriter_recording* recording = nullptr;
    const framewriter_settings settings = Settings(25);  // frames 400000 apart
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    const std::vector<std::uint32_t> frame = MarkedPicture(kWidth, kHeight, 0);
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 0)), Hex(0));
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 190000)), Hex(E_INVALIDARG))
        << "frame 0 again";
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 210000)), Hex(0)) << "frame 1";
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 1990000)), Hex(0)) << "frame 5";
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), 3u);
    const std::vector<std::int64_t> frameNumbers = {0, 1, 5};
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(video.PictureIsAtFrame(n, frameNumbers[n], 25))
            << "picture " << n << " at " << video.pictures[n].pts;
    }
}

// Two frames on one unit of the container's clock cannot both be shown: the second is refused.
TEST(FramesAtTheirTimes, TwoOnOneUnitOfTheClockAreRefused) {
    ScratchFolder scratch;
    const std::string path = scratch.File("close.mkv");
    framewriter_recording* recording = nullptr;
    const framewriter_settings settings = Settings(30);
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    const std::vector<std::uint32_t> frame = MarkedPicture(kWidth, kHeight, 0);
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 10000)), Hex(0));  // 1 ms
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 14000)), Hex(E_INVALIDARG))
        << "1 ms again";
    EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), 16000)), Hex(0)) << "2 ms";
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(0));
    EXPECT_EQ(ReadVideo(path, ReadOptions::Probed()).pictures.size(), 2u);
}

}  // namespace
}  // namespace compattest

namespace compattest {
namespace {

constexpr int kSmall = 64;                                   // pixels: the pauses' recordings
constexpr std::int64_t kLatestTime = std::int64_t{1} << 62;  // 100-ns units, the interface's last

// How far a container's clock reaches, in seconds: the longest step between two frames' times
// it holds (0: any), and the latest time (0: any).
struct ContainerReach {
    const char* extension;
    double unitSeconds;            // the clock's unit at 30 fps (AVI: a frame)
    double startSeconds;           // where time 0 is shown
    double longestStep;            // seconds at 30 fps; 0: any
    double longestStepFractional;  // the same at 24000/1001 fps (the MP4 family's clock is finer)
};

// clang-format off
const ContainerReach kReaches[] = {
    {"mp4", 1.0 / 90000, 0, 23852, 5957}, {"m4v", 1.0 / 90000, 0, 23852, 5957},
    {"mov", 1.0 / 90000, 0, 23852, 5957}, {"3gp", 1.0 / 90000, 0, 23852, 5957},
    {"mkv", 0.001, 0, 0, 0},              {"ts", 1.0 / 90000, 1.4, 47713, 47713},
    {"flv", 0.001, 0, 2147483, 2147483},  {"avi", 1.0 / 30, 0, 2000, 2502},
};
// clang-format on

struct PauseCase {
    ContainerReach container;
    std::int64_t pause;   // 100-ns units between the 8th and 9th frames
    bool fractionalRate;  // 24000/1001 rather than 30
};

// 8 frames at the rate, the pause, 8 frames at the rate after it, 100-ns units.
std::vector<std::int64_t> PausedTimes(std::int64_t pause, std::int64_t frameTime) {
    std::vector<std::int64_t> times;
    for (int n = 0; n < 16; ++n) times.push_back(n * frameTime + (n >= 8 ? pause : 0));
    return times;
}

class PausesBetweenFrames : public ::testing::TestWithParam<PauseCase> {};

// After a pause of any length, the frames are decoded in order at their times (the first frame
// after it was once decoded before the pause: its offset as long as the pause, which readers
// refuse above 2^28 ticks, the muxer above 2^31); where the container's clock cannot hold the
// pause, the frame after it is refused, the frames before it stay, and the recording goes on.
TEST_P(PausesBetweenFrames, AreShownInOrderAtTheirTimesOrRefusedAtTheAdd) {
    const PauseCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("paused.") + c.container.extension);
    const unsigned numerator = c.fractionalRate ? 24000 : 30,
                   denominator = c.fractionalRate ? 1001 : 1;
    const std::int64_t frameTime = (10000000LL * denominator + numerator / 2) / numerator;
    const std::vector<std::int64_t> times = PausedTimes(c.pause, frameTime);
    const double longest =
        c.fractionalRate ? c.container.longestStepFractional : c.container.longestStep;
    const double stepSeconds = (c.pause + frameTime) * 1e-7;
    const double lastSeconds = times.back() * 1e-7;
    const bool flv = std::string(c.container.extension) == "flv";
    const bool held = longest == 0 || (flv ? lastSeconds <= longest : stepSeconds <= longest);

    framewriter_settings settings = SettingsOf(kSmall, kSmall, numerator, denominator);
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    std::vector<std::int64_t> kept;
    for (std::size_t n = 0; n < times.size(); ++n) {
        const std::int32_t added = framewriter_add(
            recording, MarkedPicture(kSmall, kSmall, static_cast<int>(n)).data(), times[n]);
        if (held || n < 8) {
            EXPECT_EQ(Hex(added), Hex(0)) << "frame " << n;
        } else {
            EXPECT_EQ(Hex(added), Hex(E_INVALIDARG)) << "frame " << n << " after the pause";
        }
        if (added == 0) kept.push_back(times[n]);
    }
    // The recording goes on after a refused frame: one at a time it holds.
    if (!held) {
        const std::int64_t next = times[7] + frameTime;
        ASSERT_EQ(Hex(framewriter_add(recording, MarkedPicture(kSmall, kSmall, 8).data(), next)),
                  Hex(0));
        kept.push_back(next);
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), kept.size());
    const double secondsPerTick =
        static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
    const bool avi = std::string(c.container.extension) == "avi";
    const double tolerance = avi ? 0.5 * frameTime * 1e-7 + 1e-9
                                 : 0.5 * secondsPerTick + 1e-6 * std::max(1.0, lastSeconds / 1e9);
    for (std::size_t n = 0; n < kept.size(); ++n) {
        // Ticks as a whole, then seconds: a time near 2^62 x 100 ns keeps its last tick.
        const double shown = static_cast<double>(video.pictures[n].pts) * video.timeBaseNumerator /
                             video.timeBaseDenominator;
        EXPECT_NEAR(shown - c.container.startSeconds, kept[n] * 1e-7, tolerance) << "frame " << n;
    }
    // Decoded in order: every packet's decoding time before its time shown, and increasing,
    // where the container states both (Matroska states no decoding time, AVI no time shown).
    constexpr std::int64_t kNone = INT64_MIN;
    for (std::size_t i = 0; i < video.packets.size(); ++i) {
        const ReadPacket& packet = video.packets[i];
        if (packet.dts == kNone || packet.pts == kNone) continue;
        EXPECT_LE(packet.dts, packet.pts) << "packet " << i;
        if (i > 0) {
            EXPECT_LT(video.packets[i - 1].dts, packet.dts) << "packet " << i;
        }
    }
}

std::vector<PauseCase> PauseCases() {
    std::vector<PauseCase> cases;
    const std::int64_t pauses[] = {50000000LL, 108000000000LL,
                                   kLatestTime - 20000000};  // 5 s, 3 h, nearly 2^62
    for (const ContainerReach& container : kReaches) {
        for (const std::int64_t pause : pauses) {
            for (const bool fractional : {false, true})
                cases.push_back(PauseCase{container, pause, fractional});
        }
    }
    return cases;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ContainersPausesRates, PausesBetweenFrames, ::testing::ValuesIn(PauseCases()),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                             const PauseCase& c = info.param;
                             const char* pause = c.pause < 100000000LL ? "5s" : c.pause < kLatestTime / 2 ? "3h" : "2pow62";
                             return std::string(c.container.extension) + "_" + pause + (c.fractionalRate ? "_23976" : "_30");
                         });
// clang-format on

}  // namespace
}  // namespace compattest

namespace compattest {
namespace {

// Where a transport stream recorded at `framesPerSecond` shows time 0, in seconds: twice its
// clock's lead (0.7 s, or one frame where a frame is longer, up to a second), or later by whole
// steps where more of the encoder's first packets would be decoded before time 0 than their
// steps fit in the lead; the steps are a frame of the rate apart, and 0.1 s below one frame a
// second.
double TransportStreamStart(const VideoReadBack& video, double framesPerSecond) {
    std::int64_t firstShown = video.packets.front().pts;
    for (const ReadPacket& packet : video.packets) firstShown = std::min(firstShown, packet.pts);
    const double secondsPerTick =
        static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
    const double frame = 1 / framesPerSecond;
    const double lead = frame > 0.7 && frame <= 1 ? frame : 0.7;
    const double step = frame <= 1 ? frame : 0.1;
    const double stepsBeforeFrame0 =
        std::round((firstShown - video.packets.front().dts) * secondsPerTick / step);
    const double stepsThatFit = std::floor(lead / step + 1e-9);
    return 2 * lead + std::max(0.0, stepsBeforeFrame0 - stepsThatFit) * step;
}

// Every rate the recording takes records every frame, at n / rate, in every container and with
// every codec (libaom takes no time base longer than a second); slower rates and rates whose
// terms the encoder cannot take are refused at the open, and nothing is left at the name.
TEST(SlowRates, RecordEveryFrameInEveryContainerOrAreRefusedAtTheOpen) {
    struct RateCase {
        std::uint32_t numerator, denominator;
        std::int32_t opened;
    };
    const RateCase rates[] = {
        {1, 21600, 0},   // a frame in six hours: the slowest
        {7, 100000, 0},  // a numerator that makes the MP4 clock fine
        {1, 2, 0},
        {999, 1000, 0},               // just below one frame a second
        {2147483647, 2147483647, 0},  // 1 fps, in lowest terms
        {1, 21601, static_cast<std::int32_t>(MF_E_INVALIDMEDIATYPE)},
        {1, 86400, static_cast<std::int32_t>(MF_E_INVALIDMEDIATYPE)},
        {4294967291u, 4294967295u,
         static_cast<std::int32_t>(E_INVALIDARG)},  // terms above 2^31 - 1
    };
    struct Pairing {
        const char* extension;
        std::int32_t codec;
        const char* name;
    };
    const Pairing pairings[] = {
        {"mp4", FRAMEWRITER_CODEC_H264, "H.264"}, {"mov", FRAMEWRITER_CODEC_H264, "H.264"},
        {"mkv", FRAMEWRITER_CODEC_H264, "H.264"}, {"ts", FRAMEWRITER_CODEC_H264, "H.264"},
        {"flv", FRAMEWRITER_CODEC_H264, "H.264"}, {"avi", FRAMEWRITER_CODEC_H264, "H.264"},
        {"mp4", FRAMEWRITER_CODEC_AV1, "AV1"},    {"mkv", FRAMEWRITER_CODEC_AV1, "AV1"},
        {"webm", FRAMEWRITER_CODEC_AV1, "AV1"},   {"webm", FRAMEWRITER_CODEC_VP9, "VP9"},
        {"mkv", FRAMEWRITER_CODEC_HEVC, "HEVC"},
    };
    for (const RateCase& rate : rates) {
        for (const Pairing& pairing : pairings) {
            const char* extension = pairing.extension;
            SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator) +
                         " fps, " + pairing.name + " in ." + extension);
            ScratchFolder scratch;
            const std::string path = scratch.File(std::string("slow.") + extension);
            framewriter_settings settings =
                SettingsOf(kSmall, kSmall, rate.numerator, rate.denominator);
            settings.codec = pairing.codec;
            // H.264 at its own speed, with its B-frames; the others at their fastest.
            if (pairing.codec != FRAMEWRITER_CODEC_H264) settings.speed = FRAMEWRITER_SPEED_FASTEST;
            framewriter_recording* recording = nullptr;
            ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(rate.opened));
            if (rate.opened != 0) {
                EXPECT_FALSE(FileExists(path));
                continue;
            }
            constexpr int kFrames = 3;
            for (int n = 0; n < kFrames; ++n) {
                EXPECT_EQ(Hex(framewriter_add(recording, MarkedPicture(kSmall, kSmall, n).data(),
                                              FRAMEWRITER_NO_TIME)),
                          Hex(0));
            }
            ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
            const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
            ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
            const double start =
                std::string(extension) == "ts"
                    ? TransportStreamStart(video,
                                           static_cast<double>(rate.numerator) / rate.denominator)
                    : 0;
            const double secondsPerTick =
                static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
            for (int n = 0; n < kFrames; ++n) {
                const double shown =
                    static_cast<double>(video.pictures[n].pts) * secondsPerTick - start;
                EXPECT_NEAR(shown, n * static_cast<double>(rate.denominator) / rate.numerator,
                            0.5 * secondsPerTick + 1e-3)
                    << "frame " << n;
            }
        }
    }
}

// At slow rates each frame of a recording lasts one frame of the rate, as readers take it from
// the container: in the MP4 family every sample's duration (its decoding time to the next one's,
// the first sample's included, though the encoder's first packets are decoded before the first
// frame is shown), in a transport stream every step between decoding times, from which readers
// guess the rate. The whole stream then lasts frames / rate, and a reader that counts frames by
// the duration counts them all.
struct SlowRateCase {
    const char* extension;
    std::int32_t codec;
    std::uint32_t numerator, denominator;  // frames per second
};

class FramesAtSlowRates : public ::testing::TestWithParam<SlowRateCase> {};

TEST_P(FramesAtSlowRates, EachLastOneFrameOfTheRate) {
    const SlowRateCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("slow.") + c.extension);
    framewriter_settings settings = Settings(c.numerator, c.denominator);
    settings.codec = c.codec;
    constexpr int kFrames = 60;
    ASSERT_EQ(
        Hex(RecordAt(path, settings, std::vector<std::int64_t>(kFrames, FRAMEWRITER_NO_TIME))),
        Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.DecodedFrames(), kFrames);
    ASSERT_EQ(video.packets.size(), static_cast<std::size_t>(kFrames));
    // A frame of the rate in ticks of the stream's clock: a whole number of them at these rates.
    const std::int64_t ticks = std::int64_t{video.timeBaseDenominator} * c.denominator;
    const std::int64_t frame = ticks / (std::int64_t{video.timeBaseNumerator} * c.numerator);
    ASSERT_EQ(frame * video.timeBaseNumerator * c.numerator, ticks) << "a frame in whole ticks";
    for (std::size_t i = 0; i < video.packets.size(); ++i) {
        EXPECT_EQ(video.packets[i].duration, frame) << "packet " << i << " lasts";
        if (i > 0) {
            EXPECT_EQ(video.packets[i].dts - video.packets[i - 1].dts, frame)
                << "packet " << i << " is decoded a frame after the one before";
        }
    }
    EXPECT_EQ(video.streamDuration, kFrames * frame) << "the stream lasts frames / rate";
    if (video.declaredFrameCount != 0) {
        EXPECT_EQ(video.declaredFrameCount, kFrames);
    }
    EXPECT_EQ(std::int64_t{video.guessedFrameRateNumerator} * c.denominator,
              std::int64_t{video.guessedFrameRateDenominator} * c.numerator)
        << "the rate guessed from the times: " << video.guessedFrameRateNumerator << "/"
        << video.guessedFrameRateDenominator;
    EXPECT_EQ(std::int64_t{video.averageFrameRateNumerator} * c.denominator,
              std::int64_t{video.averageFrameRateDenominator} * c.numerator)
        << "the average rate: " << video.averageFrameRateNumerator << "/"
        << video.averageFrameRateDenominator;
}

std::vector<SlowRateCase> SlowRateCases() {
    std::vector<SlowRateCase> cases;
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {
        {9, 1}, {5, 1}, {2, 1}, {1, 1}, {1, 2}};
    for (const char* extension : {"mp4", "mov", "ts"}) {
        for (const std::int32_t codec : {FRAMEWRITER_CODEC_H264, FRAMEWRITER_CODEC_HEVC}) {
            for (const auto& rate : rates)
                cases.push_back(SlowRateCase{extension, codec, rate.first, rate.second});
        }
    }
    return cases;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ContainersCodecsRates, FramesAtSlowRates, ::testing::ValuesIn(SlowRateCases()),
                         [](const ::testing::TestParamInfo<SlowRateCase>& info) {
                             const SlowRateCase& c = info.param;
                             return std::string(c.extension) + (c.codec == FRAMEWRITER_CODEC_HEVC ? "_hevc_" : "_h264_") +
                                    std::to_string(c.numerator) + "_" + std::to_string(c.denominator);
                         });
// clang-format on

// .m4v is written with the major brand M4V (as the FFmpeg command line writes it), which players
// tell it by; .mp4 keeps isom.
TEST(Mp4Family, M4vHasTheBrandM4v) {
    for (const auto& expected :
         {std::pair<const char*, const char*>{"brand.m4v", "M4V "}, {"brand.mp4", "isom"}}) {
        ScratchFolder scratch;
        const std::string path = scratch.File(expected.first);
        ASSERT_EQ(Hex(RecordAt(path, Settings(30), {0, 333333, 666667})), Hex(0));
        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char head[12] = {};
        EXPECT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
        std::fclose(file);
        EXPECT_EQ(std::string(head + 4, 4), "ftyp");
        EXPECT_EQ(std::string(head + 8, 4), expected.second) << expected.first;
    }
}

// The three functions and a recording with their settings write the MP4 family's track with
// one clock: the same ticks for the same frames.
TEST(Mp4Family, BothInterfacesCountInTheSameClock) {
    for (const char* extension : {"mp4", "mov"}) {
        ScratchFolder scratch;
        const std::string three = scratch.File(std::string("three.") + extension);
        const std::string opened = scratch.File(std::string("opened.") + extension);
        ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, 30, Utf16(three).c_str())), Hex(0));
        for (int n = 0; n < 5; ++n)
            ASSERT_EQ(Hex(AddFrame(MarkedPicture(kWidth, kHeight, n).data())), Hex(0));
        ASSERT_EQ(Hex(CloseStream()), Hex(0));
        ASSERT_EQ(
            Hex(RecordAt(opened, Settings(30), std::vector<std::int64_t>(5, FRAMEWRITER_NO_TIME))),
            Hex(0));
        const VideoReadBack a = ReadVideo(three, ReadOptions::Probed());
        const VideoReadBack b = ReadVideo(opened, ReadOptions::Probed());
        EXPECT_EQ(a.timeBaseDenominator, 90000) << extension;
        EXPECT_EQ(a.timeBaseDenominator, b.timeBaseDenominator) << extension;
        ASSERT_EQ(a.packets.size(), b.packets.size());
        for (std::size_t i = 0; i < a.packets.size(); ++i) {
            EXPECT_EQ(a.packets[i].pts, b.packets[i].pts) << "packet " << i;
            EXPECT_EQ(a.packets[i].dts, b.packets[i].dts) << "packet " << i;
        }
    }
}

}  // namespace
}  // namespace compattest
