// Calls from several threads at once: the header asks for one thread, but a host that breaks the
// rule must not crash. The calls run one after the other: frames from two threads all go in,
// each at a time of its own; a CloseStream or InitMFSink from another thread waits for the frame
// in work, and every frame that was accepted is in the file it was accepted for.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 160;  // pixels: small frames make the calls short and the races frequent
constexpr int kHeight = 120;
constexpr int kFps = 30;

// Frame numbers 0 .. count - 1, as VideoReadBack::FrameNumbers gives them for a whole recording.
std::vector<std::int64_t> FirstFrameNumbers(int count) {
    std::vector<std::int64_t> numbers(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) numbers[static_cast<std::size_t>(n)] = n;
    return numbers;
}

// The frames of a finished recording, checked to be 0, 1, 2, ... at the rate; -1 when the file
// cannot be read.
int WholeRecordingFrames(const std::string& path) {
    const VideoReadBack read = ReadVideo(path);
    if (!read.opened) {
        ADD_FAILURE() << path << " cannot be read";
        return -1;
    }
    EXPECT_EQ(read.FrameNumbers(kFps), FirstFrameNumbers(read.DecodedFrames())) << path;
    return read.DecodedFrames();
}

// The library's defaults at the test's size and rate.
framewriter_settings SettingsOfTheTest() { return SettingsOf(kWidth, kHeight, kFps); }

class ConcurrentCalls : public ::testing::Test {
protected:
    void SetUp() override { CloseStream(); }
    void TearDown() override { CloseStream(); }

    ScratchFolder folder;
    const std::vector<std::uint32_t> frame = NoiseFrame(kWidth, kHeight, 0);
};

TEST_F(ConcurrentCalls, FramesFromTwoThreadsAllGoInEachAtATimeOfItsOwn) {
    constexpr int kFramesPerThread = 60;
    const std::string path = folder.File("two-threads.mp4");
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));

    std::atomic<bool> go{false};
    std::vector<std::int32_t> failures[2];
    const auto addFrames = [&](int thread) {
        while (!go.load()) std::this_thread::yield();  // both threads start together
        for (int n = 0; n < kFramesPerThread; ++n) {
            const std::int32_t result = AddFrame(frame.data());
            if (result != 0) failures[thread].push_back(result);
        }
    };
    std::thread first(addFrames, 0);
    std::thread second(addFrames, 1);
    go.store(true);
    first.join();
    second.join();
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    for (int thread = 0; thread < 2; ++thread) {
        EXPECT_TRUE(failures[thread].empty())
            << "thread " << thread << ": " << failures[thread].size()
            << " frames failed, the first with " << Hex(failures[thread].front());
    }
    EXPECT_EQ(WholeRecordingFrames(path), 2 * kFramesPerThread);
}

// A recording with settings, and the three functions' recording beside it: frames from two
// threads into the one, and from a third into the other, all go in; neither waits for the other.
TEST_F(ConcurrentCalls,
       FramesFromTwoThreadsIntoARecordingWithSettingsAllGoInBesideTheThreeFunctions) {
    constexpr int kFramesPerThread = 60;
    const std::string withSettings = folder.File("settings.mkv");
    const std::string threeFunctions = folder.File("three.mp4");
    const framewriter_settings settings = SettingsOfTheTest();
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(withSettings.c_str(), &settings, &recording)), Hex(0));
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(threeFunctions).c_str())), Hex(0));

    std::atomic<bool> go{false};
    std::vector<std::int32_t> failures[3];
    const auto addFrames = [&](int thread) {
        while (!go.load()) std::this_thread::yield();  // the threads start together
        for (int n = 0; n < kFramesPerThread; ++n) {
            const std::int32_t result =
                thread < 2 ? framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)
                           : AddFrame(frame.data());
            if (result != 0) failures[thread].push_back(result);
        }
    };
    std::thread threads[] = {std::thread(addFrames, 0), std::thread(addFrames, 1),
                             std::thread(addFrames, 2)};
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    for (int thread = 0; thread < 3; ++thread) {
        EXPECT_TRUE(failures[thread].empty())
            << "thread " << thread << ": " << failures[thread].size()
            << " frames failed, the first with " << Hex(failures[thread].front());
    }
    EXPECT_EQ(WholeRecordingFrames(withSettings), 2 * kFramesPerThread);
    EXPECT_EQ(WholeRecordingFrames(threeFunctions), kFramesPerThread);
}

enum class RacingCall { CloseStream, InitMFSink };

struct RaceCase {
    const char* label;
    RacingCall call;
    const char* extension;
};

class CallFromAnotherThread : public ConcurrentCalls,
                              public ::testing::WithParamInterface<RaceCase> {};

// One thread adds frames as fast as it can while another closes the recording, or opens the next
// one, in the middle; the race is run several times, since each time it falls elsewhere in a
// frame.
TEST_P(CallFromAnotherThread, WaitsForTheFrameInWorkAndEveryAcceptedFrameIsKept) {
    constexpr int kRounds = 12;
    constexpr int kFramesBeforeTheRace = 10;
    constexpr int kFramesAfterTheRace = 10;
    const RaceCase& c = GetParam();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string first = folder.File("first-" + std::to_string(round) + "." + c.extension);
        const std::string second =
            folder.File("second-" + std::to_string(round) + "." + c.extension);
        ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(first).c_str())), Hex(0));

        std::atomic<int> accepted{0};
        std::atomic<bool> stop{false};
        std::atomic<std::int32_t> failure{0};
        std::thread adder([&] {
            while (!stop.load()) {
                const std::int32_t result = AddFrame(frame.data());
                if (result != 0) {
                    failure.store(result);
                    return;
                }
                accepted.fetch_add(1);
            }
        });
        while (accepted.load() < kFramesBeforeTheRace) std::this_thread::yield();

        if (c.call == RacingCall::CloseStream) {
            EXPECT_EQ(Hex(CloseStream()), Hex(0));
            adder.join();  // ends at the first frame after the close
            EXPECT_EQ(Hex(failure.load()), Hex(MF_E_NOT_INITIALIZED)) << "a frame after the close";
            EXPECT_EQ(WholeRecordingFrames(first), accepted.load());
        } else {
            EXPECT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(second).c_str())), Hex(0));
            const int acceptedByThen = accepted.load();
            while (failure.load() == 0 && accepted.load() < acceptedByThen + kFramesAfterTheRace) {
                std::this_thread::yield();
            }
            stop.store(true);
            adder.join();
            EXPECT_EQ(Hex(failure.load()), Hex(0));
            ASSERT_EQ(Hex(CloseStream()), Hex(0));
            const int framesOfFirst = WholeRecordingFrames(first);
            const int framesOfSecond = WholeRecordingFrames(second);
            EXPECT_GE(framesOfFirst, kFramesBeforeTheRace);
            EXPECT_GE(framesOfSecond, kFramesAfterTheRace);
            EXPECT_EQ(framesOfFirst + framesOfSecond, accepted.load())
                << "frames lost between the files";
        }
        if (HasFailure()) return;  // one round's report is enough
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallFromAnotherThread,
    ::testing::Values(RaceCase{"CloseStreamMp4", RacingCall::CloseStream, "mp4"},
                      RaceCase{"CloseStreamMkv", RacingCall::CloseStream, "mkv"},
                      RaceCase{"InitMFSinkMp4", RacingCall::InitMFSink, "mp4"}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.label); });

// A recording with settings closed by one thread while another adds frames to it as fast as it
// can, or while another closes it too: the close waits for the frame in work, every call after
// it gets E_HANDLE, exactly one close completes the file, and every accepted frame is in it.
constexpr std::int32_t kEHandle = static_cast<std::int32_t>(0x80070006u);

enum class Racer { Adder, SecondCloser };

struct CloseRaceCase {
    const char* label;
    Racer racer;
    const char* extension;
};

class CloseRace : public ConcurrentCalls, public ::testing::WithParamInterface<CloseRaceCase> {};

TEST_P(CloseRace, TheCloseWaitsAndEveryLaterCallGetsEHandle) {
    constexpr int kRounds = 12;
    constexpr int kFramesBeforeTheRace = 10;
    const CloseRaceCase& c = GetParam();
    const framewriter_settings settings = SettingsOfTheTest();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = folder.File("raced-" + std::to_string(round) + "." + c.extension);
        framewriter_recording* recording = nullptr;
        ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
        for (int n = 0; n < kFramesBeforeTheRace; ++n) {
            ASSERT_EQ(Hex(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)), Hex(0));
        }

        std::atomic<int> accepted{kFramesBeforeTheRace};
        std::atomic<bool> go{false};
        std::atomic<std::int32_t> racerResult{0};
        std::thread racer([&] {
            while (!go.load()) std::this_thread::yield();
            if (c.racer == Racer::SecondCloser) {
                racerResult.store(framewriter_close(recording));
                return;
            }
            for (;;) {
                const std::int32_t result =
                    framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME);
                if (result != 0) {
                    racerResult.store(result);
                    return;
                }
                accepted.fetch_add(1);
            }
        });
        go.store(true);
        if (c.racer == Racer::Adder) {
            while (accepted.load() < kFramesBeforeTheRace + 3) std::this_thread::yield();
        }
        const std::int32_t closed = framewriter_close(recording);
        racer.join();

        if (c.racer == Racer::Adder) {
            EXPECT_EQ(Hex(closed), Hex(0));
            EXPECT_EQ(Hex(racerResult.load()), Hex(kEHandle)) << "a frame after the close";
        } else {
            // One of the two closes completed the file, the other found no recording.
            const std::int32_t results[] = {closed, racerResult.load()};
            EXPECT_EQ(std::count(std::begin(results), std::end(results), 0), 1)
                << Hex(results[0]) << " and " << Hex(results[1]);
            EXPECT_EQ(std::count(std::begin(results), std::end(results), kEHandle), 1)
                << Hex(results[0]) << " and " << Hex(results[1]);
        }
        EXPECT_EQ(Hex(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME)),
                  Hex(kEHandle));
        EXPECT_EQ(Hex(framewriter_close(recording)), Hex(kEHandle));
        EXPECT_EQ(WholeRecordingFrames(path), accepted.load());
        if (HasFailure()) return;  // one round's report is enough
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CloseRace,
                         ::testing::Values(CloseRaceCase{"AdderMp4", Racer::Adder, "mp4"},
                                           CloseRaceCase{"AdderMkv", Racer::Adder, "mkv"},
                                           CloseRaceCase{"SecondCloserMp4", Racer::SecondCloser,
                                                         "mp4"}),
                         [](const ::testing::TestParamInfo<CloseRaceCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace robustness
