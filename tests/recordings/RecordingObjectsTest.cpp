// Whole recordings through the recordings with settings, decoded back: several at once, rates
// given as fractions, UTF-8 names, and the three functions' recordings, which the same settings
// reproduce.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

// Records generated pictures into a scratch folder through framewriter_open, framewriter_add and
// framewriter_close, then reads the files back and compares sizes, rates, times and packets with
// what was asked for. RecordMarked runs one whole recording for the tests that need only a
// finished file; the others make the calls themselves, to set them against InitMFSink, AddFrame
// and CloseStream or to look at the handle and the error codes. A file is read only after its
// recording is closed. Where a rate or time has to match exactly, both sides are cross-multiplied
// as integers, so that no rounding can hide or cause a difference.
framewriter_settings Settings(int width, int height, unsigned rateNumerator,
                              unsigned rateDenominator = 1) {
    return SettingsOf(width, height, rateNumerator, rateDenominator);
}

// Records `frames` marked pictures through a recording of `settings`; returns the first
// failure, or 0.
std::int32_t RecordMarked(const std::string& path, const framewriter_settings& settings,
                          int frames) {
    // Null before the open, because the close below runs whether or not the open succeeded and
    // takes whatever is left here.
    framewriter_recording* recording = nullptr;
    std::int32_t result = framewriter_open(path.c_str(), &settings, &recording);
    // The test of `result` skips the loop after a failed open and ends it at the first frame
    // refused, so that later frames cannot overwrite the failure.
    for (int n = 0; result == 0 && n < frames; ++n) {
        // The picture is a temporary that lives until the end of this statement, so its pointer is
        // good for this one call only.
        result =
            framewriter_add(recording, MarkedPicture(settings.width, settings.height, n).data(),
                            FRAMEWRITER_NO_TIME);
    }
    // Closed even after a failure, so that the recording is not left open. The close's own result
    // counts only when nothing failed before it: a recording of 0 frames, for one, reports its
    // failure here.
    const std::int32_t closed = framewriter_close(recording);
    return result != 0 ? result : closed;
}

// Whether every picture of `video` is at frame n of the rate, exactly:
// pts x tb.num x rate.num == n x rate.den x tb.den.
void ExpectFramesAtTheirTimes(const VideoReadBack& video, unsigned rateNumerator,
                              unsigned rateDenominator) {
    for (std::size_t n = 0; n < video.pictures.size(); ++n) {
        // With a time base of 1/30000 and a rate of 30000/1001, frame 2 belongs at tick 2002: 2002
        // x 1 x 30000 equals 2 x 1001 x 30000. The factors are widened to 64 bits, since such
        // products soon pass 32.
        EXPECT_EQ(video.pictures[n].pts * video.timeBaseNumerator * std::int64_t{rateNumerator},
                  static_cast<std::int64_t>(n) * rateDenominator * video.timeBaseDenominator)
            << "frame " << n << " at " << video.pictures[n].pts << " x " << video.timeBaseNumerator
            << "/" << video.timeBaseDenominator << " s";
    }
}

TEST(RecordingObjects, TwoRecordingsAtOnceFromTwoThreadsAreBothWhole) {
    ScratchFolder scratch;
    struct Job {
        std::string path;
        framewriter_settings settings;
        int frames;
        // Not 0, so a job whose thread never stored a result fails the check below.
        std::int32_t result = -1;
    };
    // The two differ in container, size, rate and length, so anything that leaked from one
    // recording into the other would show in what is read back.
    Job jobs[] = {{scratch.File("first.mp4"), Settings(320, 240, 30), 90},
                  {scratch.File("second.mkv"), Settings(160, 120, 25), 75}};
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        // `job` is a reference to an array element, so each thread keeps its own element after the
        // loop has moved on. The threads only store their results; the expectations run on the
        // test's thread.
        threads.emplace_back(
            [&job] { job.result = RecordMarked(job.path, job.settings, job.frames); });
    }
    // Both must be joined before the results are read, and before the vector goes: destroying a
    // thread that is still joinable ends the process.
    for (std::thread& thread : threads) thread.join();

    for (const Job& job : jobs) {
        SCOPED_TRACE(job.path);
        EXPECT_EQ(Hex(job.result), Hex(0));
        const VideoReadBack video = ReadVideo(job.path, ReadOptions::ProbedWithPlanes());
        ASSERT_TRUE(video.opened);
        EXPECT_EQ(video.width, job.settings.width);
        EXPECT_EQ(video.height, job.settings.height);
        // Stops here on a wrong count, as the loop below goes by the pictures found and would pass
        // a file that was cut short.
        ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(job.frames));
        for (std::size_t n = 0; n < video.pictures.size(); ++n) {
            // The bar moves one slot per picture and starts again after BarSlots(width) of them,
            // so a picture lost, repeated or out of order puts the bar in the wrong slot.
            EXPECT_EQ(FindBarSlot(video, n), static_cast<int>(n) % BarSlots(job.settings.width))
                << "picture " << n;
        }
        // The settings' rate has denominator 1, which leaves numerator == rate x denominator: 30/1
        // and 60/2 both pass for 30.
        EXPECT_EQ(video.averageFrameRateNumerator * std::int64_t{1},
                  std::int64_t{job.settings.frame_rate_numerator} *
                      video.averageFrameRateDenominator);
    }
    EXPECT_EQ(scratch.Entries().size(), 2u) << "nothing but the recordings";
}

struct FractionalRateCase {
    const char* extension;
    unsigned numerator, denominator;
    bool exactTimes;      // Matroska counts milliseconds, a transport stream 1/90000 s
    double startSeconds;  // a transport stream's clock starts 1.4 s ahead
};

class FractionalRate : public ::testing::TestWithParam<FractionalRateCase> {};

TEST_P(FractionalRate, IsTheStreamsRateAndEveryFramesTime) {
    const FractionalRateCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("rate.") + c.extension);
    constexpr int kFrames = 48;
    ASSERT_EQ(Hex(RecordMarked(path, Settings(160, 120, c.numerator, c.denominator), kFrames)),
              Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(std::int64_t{video.averageFrameRateNumerator} * c.denominator,
              std::int64_t{video.averageFrameRateDenominator} * c.numerator)
        << video.averageFrameRateNumerator << "/" << video.averageFrameRateDenominator;
    // An mp4 or mov must hold each time exactly; an mkv or ts can only hold the nearest tick of
    // its own clock.
    if (c.exactTimes) {
        ExpectFramesAtTheirTimes(video, c.numerator, c.denominator);
    } else {
        const double secondsPerTick =
            static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
        for (std::size_t n = 0; n < video.pictures.size(); ++n) {
            // Rounding to a tick may cost half a tick: at 30000/1001 frame 1 is due at 33.37 ms
            // and an mkv says 33. At 60000/1001 a frame lasts 1501.5 ticks of 1/90000 s, so every
            // odd frame lies exactly half a tick off, and the 1e-9 keeps floating-point error from
            // failing it.
            EXPECT_NEAR(video.pictures[n].pts * secondsPerTick - c.startSeconds,
                        n * double(c.denominator) / c.numerator, 0.5 * secondsPerTick + 1e-9)
                << "frame " << n;
        }
    }
    // The last frame's own length counts too: 48 frames at 30000/1001 make 1,601,600 microseconds,
    // give or take one millisecond.
    EXPECT_NEAR(video.containerDurationMicroseconds, kFrames * 1e6 * c.denominator / c.numerator,
                1000.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, FractionalRate,
                         ::testing::Values(FractionalRateCase{"mp4", 30000, 1001, true, 0},
                                           FractionalRateCase{"mov", 24000, 1001, true, 0},
                                           FractionalRateCase{"mkv", 30000, 1001, false, 0},
                                           FractionalRateCase{"ts", 60000, 1001, false, 1.4}),
                         [](const ::testing::TestParamInfo<FractionalRateCase>& info) {
                             // Gives names such as mp4_30000_1001. GoogleTest takes only letters,
                             // digits and underscores here, and each name must be unique in the
                             // suite.
                             return std::string(info.param.extension) + "_" +
                                    std::to_string(info.param.numerator) + "_" +
                                    std::to_string(info.param.denominator);
                         });

// The three functions are the writer with their fixed settings: given the same frames, a
// recording with those settings says all that theirs says, packet for packet (the encoder's
// bytes themselves vary from run to run with its threads).
class ThreeFunctionsFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ThreeFunctionsFile, SaysWhatARecordingWithTheirSettingsSays) {
    ScratchFolder scratch;
    const std::string throughThree = scratch.File(std::string("three.") + GetParam());
    const std::string throughSettings = scratch.File(std::string("settings.") + GetParam());
    constexpr int kWidth = 160, kHeight = 120, kFps = 30, kFrames = 70;

    // This function takes its path as UTF-16, framewriter_open as UTF-8. It hands back no handle,
    // so the frames and the close that follow belong to whatever it opened.
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(throughThree).c_str())), Hex(0));
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(Hex(AddFrame(NoisyMotionPicture(kWidth, kHeight, n).data())), Hex(0));
    }
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    framewriter_recording* recording = nullptr;
    const framewriter_settings settings = Settings(kWidth, kHeight, kFps);
    ASSERT_EQ(Hex(framewriter_open(throughSettings.c_str(), &settings, &recording)), Hex(0));
    for (int n = 0; n < kFrames; ++n) {
        // Picture n is built from the same arguments as in the loop above, so both recordings are
        // given the same frames.
        ASSERT_EQ(Hex(framewriter_add(recording, NoisyMotionPicture(kWidth, kHeight, n).data(),
                                      FRAMEWRITER_NO_TIME)),
                  Hex(0));
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));

    const VideoReadBack three = ReadVideo(throughThree, ReadOptions::Probed());
    const VideoReadBack same = ReadVideo(throughSettings, ReadOptions::Probed());
    ASSERT_TRUE(three.opened);
    ASSERT_TRUE(same.opened);
    EXPECT_EQ(same.width, three.width);
    EXPECT_EQ(same.height, three.height);
    EXPECT_EQ(same.pixelFormat, three.pixelFormat);
    EXPECT_EQ(same.averageFrameRateNumerator, three.averageFrameRateNumerator);
    EXPECT_EQ(same.averageFrameRateDenominator, three.averageFrameRateDenominator);
    EXPECT_EQ(same.containerDurationMicroseconds, three.containerDurationMicroseconds);
    EXPECT_EQ(same.signalsBt601, three.signalsBt601);
    EXPECT_EQ(same.signalsLimitedRange, three.signalsLimitedRange);
    // The same times, in seconds: the MP4 family counts them in a finer unit where frames may
    // come at times of their own.
    const auto sameSeconds = [&](std::int64_t sameTicks, std::int64_t threeTicks) {
        // INT64_MIN stands for no time. It has to be caught before the multiplication, which would
        // overflow, and it matches only another missing time.
        if (sameTicks == INT64_MIN || threeTicks == INT64_MIN)
            return sameTicks == threeTicks;  // none (AVI)
        // Tick 512 of 1/15360 s and tick 1 of 1/30 s are the same moment: 512 x 1 x 30 equals 1 x
        // 1 x 15360.
        return sameTicks * same.timeBaseNumerator * three.timeBaseDenominator ==
               threeTicks * three.timeBaseNumerator * same.timeBaseDenominator;
    };
    EXPECT_TRUE(sameSeconds(same.streamDuration, three.streamDuration))
        << same.streamDuration << " x " << same.timeBaseNumerator << "/" << same.timeBaseDenominator
        << " against " << three.streamDuration << " x " << three.timeBaseNumerator << "/"
        << three.timeBaseDenominator;
    // The loop uses one index for both lists, so unequal counts must stop the test before it reads
    // past the shorter one.
    ASSERT_EQ(same.packets.size(), three.packets.size());
    for (std::size_t i = 0; i < three.packets.size(); ++i) {
        EXPECT_TRUE(sameSeconds(same.packets[i].pts, three.packets[i].pts)) << "packet " << i;
        EXPECT_TRUE(sameSeconds(same.packets[i].dts, three.packets[i].dts)) << "packet " << i;
        EXPECT_EQ(same.packets[i].keyframe, three.packets[i].keyframe) << "packet " << i;
    }
    // The same rate control: the same bytes, but for what libx264's frame threads change from one
    // run to the next (up to about 5 % for 70 frames of noise).
    EXPECT_NEAR(same.PacketBytes(), three.PacketBytes(), 0.12 * three.PacketBytes());
}

INSTANTIATE_TEST_SUITE_P(Containers, ThreeFunctionsFile,
                         ::testing::Values("mp4", "mkv", "ts", "avi", "flv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(RecordingObjects, AUtf8NameIsTheFileSystemsName) {
    ScratchFolder scratch;
    // "vidéo-" U+1F3A5 ".mkv": a two-byte and a four-byte sequence.
    const std::string name = "vid\xC3\xA9o-\xF0\x9F\x8E\xA5.mkv";
    ASSERT_EQ(Hex(RecordMarked(scratch.File(name), Settings(64, 48, 30), 3)), Hex(0));
    // Compares the whole listing, so a name changed in even one byte fails, and so does a second
    // file beside the recording.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{name});
}

TEST(RecordingObjects, AFailedOpenLeavesNoFileAndNothingToClose) {
    ScratchFolder scratch;
    framewriter_recording* recording = nullptr;
    // Only the odd width is wrong here; the height and rate are ones that other tests record with.
    const framewriter_settings odd = Settings(63, 48, 30);
    EXPECT_EQ(Hex(framewriter_open(scratch.File("odd.mp4").c_str(), &odd, &recording)),
              Hex(MF_E_INVALIDMEDIATYPE));
    EXPECT_EQ(recording, nullptr);
    // The size is good and the rate is 1001/1 frames per second, which gets the same error code as
    // the odd width.
    const framewriter_settings fast = Settings(64, 48, 1001);
    EXPECT_EQ(Hex(framewriter_open(scratch.File("fast.mp4").c_str(), &fast, &recording)),
              Hex(MF_E_INVALIDMEDIATYPE));
    const framewriter_settings fine = Settings(64, 48, 30);
    // The settings are good, so the refusal comes from the file's extension and has a code of its
    // own.
    EXPECT_EQ(Hex(framewriter_open(scratch.File("a.wmv").c_str(), &fine, &recording)),
              Hex(MF_E_UNSUPPORTED_BYTESTREAM_TYPE));
    EXPECT_TRUE(scratch.Entries().empty());

    // A recording that got no frame leaves no file either.
    ASSERT_EQ(Hex(framewriter_open(scratch.File("none.mp4").c_str(), &fine, &recording)), Hex(0));
    // The open succeeded and no frame was refused, so the close is the only call that reports the
    // empty recording; a caller that ignores its result would expect a file that is not there.
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
    EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace compattest
