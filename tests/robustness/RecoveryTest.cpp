// What a recording that ends abruptly leaves: a copy of the file taken while the recording is
// still open (what a crash at that moment leaves on disk), and a finished Matroska file cut
// short (Matroska needs no index at the end).
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 64;  // pixels
constexpr int kHeight = 48;
constexpr int kFps = 30;

struct OpenFileCase {
    const char* name;
    int frames;       // handed over before the copy is taken
    int leastFrames;  // of those, playable in the copy
};

class OpenRecording : public ::testing::TestWithParam<OpenFileCase> {
protected:
    void SetUp() override { CloseStream(); }
    void TearDown() override { CloseStream(); }
};

TEST_P(OpenRecording, IsPlayableUpToTheLastSecondBeforeItCloses) {
    const OpenFileCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < c.frames; ++n) {
        ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, n).data())), Hex(0)) << "frame " << n;
    }
    const std::string copy = scratch.File(std::string("copy-of-") + c.name);
    WriteWholeFile(copy, ReadWholeFile(path));

    const VideoReadBack read = ReadVideo(copy);
    ASSERT_TRUE(read.opened) << "the open recording is not readable";
    EXPECT_GE(read.DecodedFrames(), c.leastFrames);
    ASSERT_FALSE(read.packets.empty());
    const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps, read.packets[0].pts);
    for (int n = 0; n < c.leastFrames && n < static_cast<int>(numbers.size()); ++n) {
        ASSERT_EQ(numbers[static_cast<std::size_t>(n)], n) << "frame " << n << " out of place";
    }

    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), c.frames) << "the finished file";
}

// Five seconds handed over; the fragment not yet complete, plus what the queue and the encoder
// still hold, may be missing from the copy: about a second.
INSTANTIATE_TEST_SUITE_P(Containers, OpenRecording,
                         ::testing::Values(OpenFileCase{"open.mp4", 150, 90},
                                           OpenFileCase{"open.mov", 150, 90},
                                           OpenFileCase{"open.m4v", 150, 90}),
                         [](const ::testing::TestParamInfo<OpenFileCase>& info) {
                             std::string name = info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

TEST(MatroskaCutShort, StillPlaysEveryFrameWrittenBeforeTheCut) {
    CloseStream();
    ScratchFolder scratch;
    const std::string path = scratch.File("whole.mkv");
    constexpr int kFrames = 90;
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, n).data())), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    const VideoReadBack whole = ReadVideo(path);
    ASSERT_EQ(whole.DecodedFrames(), kFrames);
    const double fractions[] = {0.2, 0.5, 0.75, 0.95, 1.0};
    for (const double fraction : fractions) {
        const std::size_t length =
            fraction < 1.0 ? static_cast<std::size_t>(fraction * bytes.size()) : bytes.size() - 1;
        int complete = 0;  // packets whose bytes all lie before the cut
        for (const ReadPacket& packet : whole.packets) {
            if (packet.endOffset >= 0 && static_cast<std::size_t>(packet.endOffset) <= length)
                ++complete;
        }
        const std::string cut = scratch.File("cut.mkv");
        WriteWholeFile(cut, std::vector<std::uint8_t>(bytes.begin(),
                                                      bytes.begin() + static_cast<long>(length)));
        const VideoReadBack read = ReadVideo(cut);
        ASSERT_TRUE(read.opened) << "cut at " << length << " of " << bytes.size();
        EXPECT_GE(read.DecodedFrames(), complete) << "cut at " << length << " of " << bytes.size();
        EXPECT_GT(complete, 0) << "cut at " << length << ": no packet before it?";
    }
}

}  // namespace
}  // namespace robustness
