// Rate control: ten seconds of hard content (fresh noise over motion in every frame) come out at
// the declared average bit rate, with key frames at least every two seconds.
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kFrames = 300;                 // ten seconds
constexpr double kDeclaredBitRate = 800000;  // bits per second, as the writer declares it

TEST(BitRate, TenSecondsOfHardContentAreWithinTenPercentOfTheDeclaredRate) {
    ScratchFolder scratch;
    const std::string path = scratch.File("hard.mp4");
    // The pictures are drawn before the recording starts: a few distinct ones, cycled, are as
    // hard as fresh ones since each differs from the next everywhere.
    std::vector<std::vector<std::uint32_t>> pictures;
    for (int n = 0; n < 16; ++n) pictures.push_back(NoisyMotionPicture(kWidth, kHeight, n));

    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(Hex(AddFrame(pictures[n % pictures.size()].data())), Hex(0)) << "frame " << n;
    }
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    const double seconds = static_cast<double>(kFrames) / kFps;
    const double bitRate = video.PacketBytes() * 8.0 / seconds;
    std::printf("average bit rate: %.0f bit/s (%.1f%% of %.0f), %d key frames\n", bitRate,
                100.0 * bitRate / kDeclaredBitRate, kDeclaredBitRate, video.KeyPackets());
    EXPECT_NEAR(bitRate, kDeclaredBitRate, 0.10 * kDeclaredBitRate);

    // Key frames: the first, then never more than two seconds apart.
    ASSERT_FALSE(video.KeyPacketPts().empty());
    std::int64_t previous = video.KeyPacketPts().front();
    const std::int64_t twoSeconds = 2LL * video.timeBaseDenominator / video.timeBaseNumerator;
    for (std::int64_t pts : video.KeyPacketPts()) {
        EXPECT_LE(pts - previous, twoSeconds);
        previous = pts;
    }
    const std::int64_t end =
        static_cast<std::int64_t>(seconds * video.timeBaseDenominator / video.timeBaseNumerator);
    EXPECT_LE(end - previous, twoSeconds) << "the last stretch";
}

}  // namespace
}  // namespace compattest
