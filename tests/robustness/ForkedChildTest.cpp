// fork() while a recording is open: the child has a copy of the recording but none of its
// threads. Every call in the child answers RPC_E_WRONG_THREAD at once, never waiting for a
// thread it does not have, and never touching the file; the parent records on, and its file
// holds every frame. A child made while no recording is open records like any process.
#include "tests/support/ForkedChild.h"
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 160;  // pixels
constexpr int kHeight = 120;
constexpr int kFps = 30;
// Thirty frames at 30 fps make one second of video on each side of the fork, so the parent's
// finished file has to hold 60 frames, numbered 0 to 59.
constexpr int kFramesBeforeTheFork = 30;
constexpr int kFramesAfterTheFork = 30;
constexpr HRESULT kRecordingInOtherProcess = MakeResult(0x8001010Eu);  // RPC_E_WRONG_THREAD
constexpr unsigned kChildTimeoutSeconds = 10;                          // ends a child that hangs
// The longest case makes six calls. At under 1000 ms each they take less than 6 s together, so a
// slow call is reported by its own time before the 10 s limit on the whole child is reached.
constexpr long long kLongestCallMilliseconds = 1000;

// Lets a table row name its calls as data. A new value needs a case in NameOf and in the child's
// switch; without the latter the result stays 0 and the comparison with kRecordingInOtherProcess
// fails.
enum class Call { AddFrame, CloseStream, InitMFSink };

const char* NameOf(Call call) {
    switch (call) {
    case Call::AddFrame: return "AddFrame";
    case Call::CloseStream: return "CloseStream";
    case Call::InitMFSink: return "InitMFSink";
    }
    return "?";
}

struct ForkCase {
    // Becomes the end of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    const char* extension;
    std::vector<Call> childCalls;  // in order, each made twice
};

class ForkedChild : public ::testing::TestWithParam<ForkCase> {
protected:
    // The three functions take no handle, so the open recording belongs to the process. Closing
    // here keeps one that an earlier test left open from reaching this test.
    void SetUp() override { CloseStream(); }
    // Runs after a failed ASSERT as well, and before the folder member is destroyed, so the
    // recording is closed while its folder still exists.
    void TearDown() override { CloseStream(); }

    // Adds `count` frames, numbered on from `firstNumber`, to the open recording.
    static void AddFrames(int firstNumber, int count) {
        for (int n = firstNumber; n < firstNumber + count; ++n) {
            // The ASSERT leaves only this helper, not the test that called it; the failure is
            // recorded all the same. The temporary frame lives until the end of the full
            // expression, so its data stays valid during the call.
            ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, n).data())), Hex(0))
                << "frame " << n;
        }
    }

    ScratchFolder folder;
};

TEST_P(ForkedChild, EveryCallAnswersAtOnceAndTheParentsRecordingStaysWhole) {
    const ForkCase& c = GetParam();
    const std::string parentName = std::string("parent.") + c.extension;
    const std::string path = folder.File(parentName);
    // A name of its own for the child: if its InitMFSink created anything, the listing at the end
    // would show a second entry beside the parent's file.
    const std::u16string childPath = Utf16(folder.File(std::string("child.") + c.extension));
    const std::vector<std::uint32_t> frame = NoiseFrame(kWidth, kHeight, 0);
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    AddFrames(0, kFramesBeforeTheFork);

    // The lambda runs in the child on a copy of the parent's memory. Whatever it writes to
    // captured variables is lost to the parent, so results travel back only through the report,
    // and the parent does the judging.
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            // The second round shows that a refusal changes nothing: after a refused CloseStream,
            // for example, InitMFSink must still be refused rather than find the way free.
            for (int attempt = 0; attempt < 2; ++attempt) {
                for (const Call call : c.childCalls) {
                    // Gives keys such as "AddFrame#0" and "CloseStream#1". The parent builds them
                    // again in the same way to look the results up, so both places must change
                    // together.
                    const std::string key =
                        std::string(NameOf(call)) + "#" + std::to_string(attempt);
                    report.Add(key, "called");  // stays so when the call hangs
                    const auto start = std::chrono::steady_clock::now();
                    std::int32_t result = 0;
                    switch (call) {
                    case Call::AddFrame: result = AddFrame(frame.data()); break;
                    case Call::CloseStream: result = CloseStream(); break;
                    case Call::InitMFSink:
                        result = InitMFSink(kWidth, kHeight, kFps, childPath.c_str());
                        break;
                    }
                    // Taken before the report is written, so that only the library's call is
                    // timed.
                    const auto took = std::chrono::steady_clock::now() - start;
                    report.Add(key, Hex(result));
                    report.Add(key + " ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
                }
            }
            // Status 0 says only that the child got through all its calls; a wrong result does not
            // change it and is found by the parent's comparisons.
            return 0;
        },
        kChildTimeoutSeconds);

    // Has to come before the lookups: a child that hung or died leaves calls without an " ms"
    // entry, and std::stoll throws on text that is no number.
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const Call call : c.childCalls) {
            const std::string key = std::string(NameOf(call)) + "#" + std::to_string(attempt);
            EXPECT_EQ(child.Get(key), Hex(kRecordingInOtherProcess)) << key;
            EXPECT_LT(std::stoll(child.Get(key + " ms")), kLongestCallMilliseconds) << key;
        }
    }

    // The parent was not disturbed: it records on and finishes its file with every frame.
    AddFrames(kFramesBeforeTheFork, kFramesAfterTheFork);
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{parentName})
        << "the child created or left a file";
    const VideoReadBack read = ReadVideo(path);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.DecodedFrames(), kFramesBeforeTheFork + kFramesAfterTheFork);
    std::vector<std::int64_t> everyFrame;
    // The count alone would miss a frame lost and another doubled, which still makes 60. Comparing
    // the numbers in order finds that, and swapped frames too.
    for (int n = 0; n < kFramesBeforeTheFork + kFramesAfterTheFork; ++n) everyFrame.push_back(n);
    EXPECT_EQ(read.FrameNumbers(kFps), everyFrame);
}

// Each of the three calls comes first in one row, because only the first call meets the state
// exactly as the fork left it.
INSTANTIATE_TEST_SUITE_P(
    Table, ForkedChild,
    ::testing::Values(
        ForkCase{"Mp4AddFrameFirst", "mp4", {Call::AddFrame, Call::CloseStream, Call::InitMFSink}},
        ForkCase{
            "Mp4CloseStreamFirst", "mp4", {Call::CloseStream, Call::AddFrame, Call::InitMFSink}},
        ForkCase{
            "MkvInitMFSinkFirst", "mkv", {Call::InitMFSink, Call::AddFrame, Call::CloseStream}}),
    [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.label); });

// A recording with settings is a recording like the three functions' one: in a child forked
// while it is open, its calls, a new recording's and the three functions' all answer at once,
// and the parent's file is whole.
TEST(ForkedChildOfARecordingWithSettings, EveryCallAnswersAtOnceAndTheParentsRecordingStaysWhole) {
    ScratchFolder folder;
    const std::string path = folder.File("parent.mkv");
    const std::string childPath = folder.File("child.mkv");
    const framewriter_settings settings = SettingsOf(kWidth, kHeight);
    // The fork copies the address space, so this pointer is usable in the child too, where it
    // refers to the child's own copy of the recording.
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    for (int n = 0; n < kFramesBeforeTheFork; ++n) {
        ASSERT_EQ(Hex(framewriter_add(recording, NoiseFrame(kWidth, kHeight, n).data(),
                                      FRAMEWRITER_NO_TIME)),
                  Hex(0));
    }

    const std::vector<std::uint32_t> frame = NoiseFrame(kWidth, kHeight, 0);
    // One round without timing: a call that hangs is ended with the child by the timeout, and its
    // key then still reads "called".
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            report.Add("framewriter_add", "called");
            report.Add("framewriter_add",
                       Hex(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)));
            report.Add("framewriter_close", "called");
            // This close must not cost the parent anything: the parent goes on adding frames
            // through the same handle and closes it itself.
            report.Add("framewriter_close", Hex(framewriter_close(recording)));
            framewriter_recording* another = nullptr;
            report.Add("framewriter_open", "called");
            report.Add("framewriter_open",
                       Hex(framewriter_open(childPath.c_str(), &settings, &another)));
            // Crosses the two interfaces: a recording opened with framewriter_open must make
            // InitMFSink refuse in the child as well.
            report.Add("InitMFSink", "called");
            report.Add("InitMFSink",
                       Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(childPath).c_str())));
            return 0;
        },
        kChildTimeoutSeconds);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    for (const char* call :
         {"framewriter_add", "framewriter_close", "framewriter_open", "InitMFSink"}) {
        EXPECT_EQ(child.Get(call), Hex(kRecordingInOtherProcess)) << call;
    }

    for (int n = kFramesBeforeTheFork; n < kFramesBeforeTheFork + kFramesAfterTheFork; ++n) {
        ASSERT_EQ(Hex(framewriter_add(recording, NoiseFrame(kWidth, kHeight, n).data(),
                                      FRAMEWRITER_NO_TIME)),
                  Hex(0));
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"parent.mkv"})
        << "the child created or left a file";
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), kFramesBeforeTheFork + kFramesAfterTheFork);
}

// A child made after the recording was closed owes nothing to it: it records on its own.
TEST(ForkedChildWithoutRecording, RecordsLikeAnyProcess) {
    ScratchFolder folder;
    const std::string parentPath = folder.File("parent.mp4");
    const std::string childPath = folder.File("child.mp4");
    constexpr int kChildFrames = 10;
    // A complete recording of one frame, so that the library has already been at work in this
    // process when the fork happens.
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(parentPath).c_str())), Hex(0));
    ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, 0).data())), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            report.Add("InitMFSink",
                       Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(childPath).c_str())));
            std::int32_t failure = 0;
            // Stops at the first failure and keeps its code, so the single "AddFrame" entry stands
            // for all ten calls: it is 0 only if each was accepted.
            for (int n = 0; n < kChildFrames && failure == 0; ++n) {
                failure = AddFrame(NoiseFrame(kWidth, kHeight, n).data());
            }
            report.Add("AddFrame", Hex(failure));
            report.Add("CloseStream", Hex(CloseStream()));
            return 0;
        },
        kChildTimeoutSeconds);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    EXPECT_EQ(child.Get("InitMFSink"), Hex(0));
    EXPECT_EQ(child.Get("AddFrame"), Hex(0));
    EXPECT_EQ(child.Get("CloseStream"), Hex(0));
    // Read by the parent once the child has ended, so the ten frames must really be in the file
    // and not just accepted.
    EXPECT_EQ(ReadVideo(childPath).DecodedFrames(), kChildFrames);
}

}  // namespace
}  // namespace robustness
