// A disk that fills up under a recording, through the exported functions: the call that meets
// it says so, the calls after it fail without harm, and the file keeps what was written.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "support/HostFrames.h"
#include "support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

namespace robustness {

using testsupport::ReadVideo;
using testsupport::VideoReadBack;

namespace {

constexpr int kWidth = 320;  // pixels: noise this large keeps the encoder at its full bit rate
constexpr int kHeight = 240;
constexpr int kFps = 30;
// A 2.5 s budget at 800 kbit/s: the disk fills within a few seconds of video, never 50 s.
constexpr std::size_t kRoomWhileRecording = 256 * 1024;
constexpr int kMostFrames = 1500;

enum class Moment {
    WhileRecording,  // the disk fills between frames
    WhileClosing,    // the frames fit, finishing the file does not
};

struct DiskCase {
    const char* label;
    const char* name;
    Moment moment;
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        CloseStream();
        if (!disk.Mounted()) GTEST_SKIP() << "no small file system for a full disk: " << disk.WhyNot();
    }
    void TearDown() override { CloseStream(); }

    SmallFileSystem disk{2 * 1024 * 1024};
};

TEST_P(FullDisk, IsReportedAndKeepsWhatWasWritten) {
    const DiskCase& c = GetParam();
    const std::string path = disk.File(c.name);
    if (c.moment == Moment::WhileRecording) {
        ASSERT_TRUE(disk.FillLeaving(kRoomWhileRecording));
    }
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));

    std::int32_t failure = 0;
    int framesAccepted = 0;
    if (c.moment == Moment::WhileRecording) {
        while (failure == 0 && framesAccepted < kMostFrames) {
            failure = AddFrame(NoiseFrame(kWidth, kHeight, framesAccepted).data());
            if (failure == 0) ++framesAccepted;
        }
        ASSERT_EQ(Hex(failure), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)))
            << "after " << framesAccepted << " frames";
        // Every later frame fails too, rather than leaving a gap in the file.
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(AddFrame(NoiseFrame(kWidth, kHeight, i).data()), 0) << "frame after the failure";
        }
        const std::int32_t closed = CloseStream();
        EXPECT_LT(closed, 0) << "CloseStream after a full disk must not report success: " << Hex(closed);
    } else {
        for (; framesAccepted < 150; ++framesAccepted) {
            ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, framesAccepted).data())), Hex(0));
        }
        ASSERT_TRUE(disk.FillLeaving(0));
        EXPECT_EQ(Hex(CloseStream()), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));
    }
    EXPECT_EQ(Hex(CloseStream()), Hex(0)) << "the recording is closed after the failure";

    // What reached the disk before it filled is still a playable video.
    const VideoReadBack read = ReadVideo(path);
    ASSERT_TRUE(read.opened) << "the file is not readable any more";
    EXPECT_GE(read.DecodedFrames(), c.moment == Moment::WhileRecording ? 1 : 30);
    EXPECT_LE(read.DecodedFrames(), framesAccepted);
    ASSERT_FALSE(read.packets.empty());
    const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps, read.packets[0].pts);
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        EXPECT_GE(numbers[n], 0) << "a time between frames";
        if (n > 0) {
            EXPECT_GT(numbers[n], numbers[n - 1]) << "a time twice";
        }
    }
    EXPECT_EQ(disk.Entries(), (std::vector<std::string>{c.name, "filler"})) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Table, FullDisk,
                         ::testing::Values(DiskCase{"Mp4WhileRecording", "clip.mp4", Moment::WhileRecording},
                                           DiskCase{"MkvWhileRecording", "clip.mkv", Moment::WhileRecording},
                                           DiskCase{"MovWhileRecording", "clip.mov", Moment::WhileRecording},
                                           DiskCase{"Mp4WhileClosing", "clip.mp4", Moment::WhileClosing}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace robustness
