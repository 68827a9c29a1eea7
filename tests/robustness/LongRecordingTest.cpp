// An hour of video through the exported functions: memory stays flat and every time stamp is
// exact, from the first frame to the 108,000th.
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 16;  // pixels: the length is the point, not the size
constexpr int kHeight = 16;
constexpr int kFps = 30;
constexpr int kFrames = 108000;             // one hour
constexpr int kSettledAfterFrames = 10000;  // encoder, queue and muxer at their working size
// Growth allowed between the settled point and the end: a leak of 40 bytes a frame exceeds it.
constexpr std::size_t kGrowthMargin = 4 * 1024 * 1024;

struct LongCase {
    const char* name;
    bool indexesEverySample;  // the container states the frame count and the stream's duration
};

class LongRecording : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongRecording, AnHourKeepsMemoryFlatAndEveryTimeExact) {
    CloseStream();
    ScratchFolder scratch;
    const LongCase& c = GetParam();
    const std::string path = scratch.File(c.name);
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));

    std::vector<std::vector<std::uint32_t>> frames;
    for (int i = 0; i < 16; ++i) frames.push_back(NoiseFrame(kWidth, kHeight, i));
    std::size_t settledBytes = 0;
    for (int n = 0; n < kFrames; ++n) {
        const std::int32_t result =
            AddFrame(frames[static_cast<std::size_t>(n) % frames.size()].data());
        if (result != 0) {
            FAIL() << "frame " << n << ": " << Hex(result);
        }
        if (n + 1 == kSettledAfterFrames) settledBytes = ResidentBytes();
    }
    const std::size_t endBytes = ResidentBytes();
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    EXPECT_LE(endBytes, settledBytes + kGrowthMargin)
        << "resident memory grew from " << settledBytes / 1024 << " KiB after "
        << kSettledAfterFrames << " frames to " << endBytes / 1024 << " KiB after " << kFrames;

    ReadOptions packetsOnly;
    packetsOnly.decode = false;
    const VideoReadBack read = ReadVideo(path, packetsOnly);
    ASSERT_TRUE(read.opened);
    ASSERT_EQ(read.packets.size(), static_cast<std::size_t>(kFrames));
    if (c.indexesEverySample) {
        EXPECT_EQ(read.declaredFrameCount, kFrames);
        EXPECT_EQ(read.streamDuration * read.timeBaseNumerator * kFps,
                  std::int64_t{kFrames} * read.timeBaseDenominator)
            << "the duration is not exactly one hour";
    }
    const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps);
    for (int n = 0; n < kFrames; ++n) {
        if (numbers[static_cast<std::size_t>(n)] != n) {
            FAIL() << "frame " << n << " is not at " << n << " / " << kFps
                   << " s (found frame number " << numbers[static_cast<std::size_t>(n)] << ")";
        }
    }
}

std::string ContainerName(const ::testing::TestParamInfo<LongCase>& info) {
    const std::string name = info.param.name;
    return name.substr(name.find('.') + 1);
}

// An ordinary MP4 muxer would keep the index of every sample in memory until the trailer
// (about 60 bytes a frame); written crash-safe, it keeps only the fragment in progress.
// Matroska indexes only keyframes.
INSTANTIATE_TEST_SUITE_P(Containers, LongRecording,
                         ::testing::Values(LongCase{"hour.mp4", true}, LongCase{"hour.mkv", false}),
                         ContainerName);

}  // namespace
}  // namespace robustness
