// Whole recordings through the exported functions, decoded back: codec, size, frame count, every
// frame's time, duration, frame rate, colours, orientation and order.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

// Records synthetic pictures with InitMFSink, AddFrame and CloseStream into a scratch folder, then
// decodes the file and compares what comes back with what was drawn. The Recording fixture does
// both halves in SetUp, so its tests only inspect the decoded result, once per row of the
// container table. The remaining tests record for themselves, with smaller pictures. The three
// exports take no handle, so they all act on one current recording, and each recording has to be
// closed before the next one is judged.
constexpr int kWidth = 160;   // pixels
constexpr int kHeight = 120;  // pixels
constexpr int kFrames = 20;
// Colour error allowed per channel after 4:2:0 and H.264 at the recording's bit rate, on flat
// regions, against the 0..255 values drawn.
constexpr double kColourTolerance = 10;

// Records `frames` marked pictures into `path` through the three exports.
void RecordMarkedPictures(const std::string& path, int width, int height, int fps, int frames) {
    // A failed ASSERT returns from this helper only, not from the test that called it. The caller
    // therefore goes on and has to find out for itself whether the file can be read.
    ASSERT_EQ(Hex(InitMFSink(width, height, fps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < frames; ++n) {
        const std::vector<std::uint32_t> picture = MarkedPicture(width, height, n);
        ASSERT_EQ(Hex(AddFrame(picture.data())), Hex(0)) << "frame " << n;
    }
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
}

void ExpectColour(const Rgb& found, Colour drawn, const char* where) {
    // Printed on success too, so the log shows how much of the tolerance a passing run used up.
    std::printf("%s: drawn (%d, %d, %d), decoded (%.1f, %.1f, %.1f)\n", where, drawn.red,
                drawn.green, drawn.blue, found.red, found.green, found.blue);
    EXPECT_NEAR(found.red, drawn.red, kColourTolerance) << where << ": red";
    EXPECT_NEAR(found.green, drawn.green, kColourTolerance) << where << ": green";
    EXPECT_NEAR(found.blue, drawn.blue, kColourTolerance) << where << ": blue";
}

struct ContainerCase {
    const char* extension;
    int fps;
    // mp4, mov, 3gp, ts and avi keep a time base in which every frame's time is exact. Matroska
    // and FLV count milliseconds: times are the nearest millisecond.
    bool exactTimes;
    double startSeconds;  // where frame 0 is shown: a transport stream's clock starts 1.4 s ahead
    bool mp4Family;       // boxes of the MP4 family: pasp, btrt
};

// The extension picks the container and is also the test's name, so it must be unique here and
// made of letters and digits.
const ContainerCase kContainers[] = {
    {"mp4", 30, true, 0, true},   {"mkv", 25, false, 0, false}, {"mov", 24, true, 0, true},
    {"m4v", 60, true, 0, true},   {"3gp", 30, true, 0, true},   {"3g2", 25, true, 0, true},
    {"ts", 30, true, 1.4, false}, {"avi", 30, true, 0, false},  {"flv", 30, false, 0, false},
};

// The big-endian 32-bit value at `offset` of `bytes`.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // The upper bytes are widened to unsigned before the shift, because a byte of 0x80 or more
    // shifted by 24 would not fit in an int. For example 00 03 0D 40 gives 200000. Nothing checks
    // the length: the caller must ensure that `offset` + 3 lies inside `bytes`.
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// Gives an empty vector when the file cannot be opened; the search for a box then finds nothing
// and the test fails there.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t block[65536];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            bytes.insert(bytes.end(), block, block + got);
        std::fclose(file);
    }
    return bytes;
}

// Where the four characters `type` first occur in `bytes` (a box's type), or npos.
std::size_t FindBoxType(const std::vector<std::uint8_t>& bytes, const char* type) {
    // Built from a range rather than a C string, so the zero bytes that fill a binary file do not
    // end the text early.
    const std::string text(bytes.begin(), bytes.end());
    return text.find(type);
}

// GoogleTest makes a new fixture for each test, so every test records and decodes its own file.
// `scratch` is a member because a test may read the file at `path` again after SetUp.
class Recording : public ::testing::TestWithParam<ContainerCase> {
protected:
    void SetUp() override {
        const ContainerCase& c = GetParam();
        path = scratch.File(std::string("recording.") + c.extension);
        RecordMarkedPictures(path, kWidth, kHeight, c.fps, kFrames);
        video = ReadVideo(path, ReadOptions::ProbedWithPlanes());
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // decoded video for granted.
        ASSERT_TRUE(video.opened);
    }

    ScratchFolder scratch;
    std::string path;
    VideoReadBack video;
};

TEST_P(Recording, IsH264OfTheSizeWithEveryFrame) {
    EXPECT_EQ(video.codecName, "h264");
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    EXPECT_GE(video.KeyPackets(), 1);
    EXPECT_TRUE(video.progressive);
    EXPECT_EQ(video.sampleAspectNumerator, 1) << "square pixels";
    EXPECT_EQ(video.sampleAspectDenominator, 1);
    EXPECT_EQ(scratch.Entries().size(), 1u) << "nothing but the recording";
}

TEST_P(Recording, EveryFrameIsAtItsTimeAndTheDurationIsTheFramesTimes) {
    const ContainerCase& c = GetParam();
    EXPECT_EQ(video.averageFrameRateNumerator, c.fps);
    EXPECT_EQ(video.averageFrameRateDenominator, 1);
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    // The length of one timestamp tick in seconds.
    const double secondsPerUnit =
        static_cast<double>(video.timeBaseNumerator) / video.timeBaseDenominator;
    // Rounded to whole ticks because 1.4 has no exact binary form. With a time base of 1/90000,
    // 1.4 s becomes 126000 ticks, which are taken off every timestamp below.
    const std::int64_t originTicks = std::llround(c.startSeconds / secondsPerUnit);
    EXPECT_NEAR(video.startTimeSeconds, c.startSeconds, 1e-9)
        << "frame 0 is shown first, at the start";
    for (std::size_t n = 0; n < video.pictures.size(); ++n) {
        const std::int64_t pts = video.pictures[n].pts - originTicks;
        if (c.exactTimes) {
            // The equation pts x time base = n / fps, multiplied out so that it stays in integers
            // and allows no rounding. With a time base of 1/90000 at 30 fps, frame 2 belongs at
            // 6000 ticks: 6000 x 1 x 30 = 2 x 90000.
            EXPECT_EQ(pts * video.timeBaseNumerator * c.fps,
                      static_cast<std::int64_t>(n) * video.timeBaseDenominator)
                << "frame " << n << " at " << video.pictures[n].pts << " x "
                << video.timeBaseNumerator << "/" << video.timeBaseDenominator << " s";
        } else {
            // Rounding to the nearest tick is off by at most half a tick; the 1e-9 covers
            // floating-point error. In milliseconds at 30 fps, frame 1 is due at 33.33 and stored
            // as 33.
            EXPECT_NEAR(pts * secondsPerUnit, static_cast<double>(n) / c.fps,
                        0.5 * secondsPerUnit + 1e-9)
                << "frame " << n;
        }
    }
    if (c.mp4Family) {
        // The last frame's own length counts: 20 frames at 30 fps last 20/30 s, not the 19/30 s at
        // which the last one begins.
        EXPECT_EQ(video.streamDuration * video.timeBaseNumerator * c.fps,
                  std::int64_t{kFrames} * video.timeBaseDenominator)
            << "stream duration " << video.streamDuration;
    }
    // Checked for every container, within 1 ms. 20 frames at 30 fps should give about 666667
    // microseconds.
    EXPECT_NEAR(video.containerDurationMicroseconds, kFrames * 1e6 / c.fps, 1000.0);
}

TEST_P(Recording, DescribesItsOnlyTrackCompletely) {
    const ContainerCase& c = GetParam();
    if (std::string(c.extension) == "mkv") {
        EXPECT_TRUE(video.defaultTrack) << "the only track is the default";
    }
    if (!c.mp4Family) return;
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    EXPECT_NE(FindBoxType(bytes, "pasp"), std::string::npos) << "no pixel aspect box";
    // The bit rate box, where the brand has one: the rate buffer of two seconds (1.6 Mbit) and
    // a peak rate no lower than the average.
    const std::size_t btrt = FindBoxType(bytes, "btrt");
    if (btrt != std::string::npos) {
        // After the four characters of the type come three 32-bit fields: buffer size at +4, peak
        // rate at +8 and average rate at +12. They end at +16, so this check must come before the
        // reads.
        ASSERT_LE(btrt + 16, bytes.size());
        // 1.6 Mbit divided by 8 is 200000 bytes.
        EXPECT_EQ(BigEndian32(bytes, btrt + 4), 200000u) << "buffer size in bytes";
        EXPECT_GE(BigEndian32(bytes, btrt + 8), BigEndian32(bytes, btrt + 12))
            << "peak rate below the average";
    }
}

TEST_P(Recording, PicturesComeBackTheRightWayUpInTheirColoursAndInOrder) {
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    EXPECT_TRUE(video.signalsBt601) << "the matrix of the conversion is in the stream";
    EXPECT_TRUE(video.signalsLimitedRange);

    // The last frame: the encoder has settled by then.
    const std::size_t last = video.pictures.size() - 1;
    // The three samples are centred on (80, 30), (80, 75) and (10, 60). A picture stored upside
    // down would show the top and bottom colours exchanged.
    ExpectColour(video.ColourAt(last, kWidth / 2, kHeight / 4, 8), kTopColour, "top half");
    ExpectColour(video.ColourAt(last, kWidth / 2, kHeight * 5 / 8, 8), kBottomColour,
                 "bottom half");
    ExpectColour(video.ColourAt(last, kWidth / 16, kHeight / 2, 8), kStripColour, "left strip");

    for (std::size_t n = 0; n < video.pictures.size(); ++n) {
        // The bar stands in slot n modulo the number of slots, so a swapped, repeated or dropped
        // picture shows up as a bar in the wrong slot.
        EXPECT_EQ(FindBarSlot(video, n), static_cast<int>(n) % BarSlots(kWidth)) << "picture " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Recording, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                             return std::string(info.param.extension);
                         });

// The other containers: small and short, each must hold the whole H.264 stream.
class OtherContainer : public ::testing::TestWithParam<const char*> {};

TEST_P(OtherContainer, HoldsEveryFrame) {
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("small.") + GetParam());
    RecordMarkedPictures(path, 64, 48, 30, 5);
    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_TRUE(video.opened);
    EXPECT_EQ(video.codecName, "h264");
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);
    EXPECT_EQ(video.pictures.size(), 5u);
}

// "MP4" and "Mkv" are here to show that the case of the extension does not matter.
INSTANTIATE_TEST_SUITE_P(Extensions, OtherContainer,
                         ::testing::Values("m4v", "3gp", "3g2", "avi", "ts", "flv", "MP4", "Mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Two recordings in one process: if the frame count carried over from the first, frame 0 of the
// second would appear at 3/30 s instead of 0.
TEST(RecordingLifecycle, ASecondRecordingStartsAgainAtTimeZero) {
    ScratchFolder scratch;
    RecordMarkedPictures(scratch.File("first.mp4"), 64, 48, 30, 3);
    RecordMarkedPictures(scratch.File("second.mp4"), 64, 48, 30, 4);
    const VideoReadBack second = ReadVideo(scratch.File("second.mp4"), ReadOptions::Probed());
    ASSERT_EQ(second.pictures.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n)
        EXPECT_TRUE(second.PictureIsAtFrame(n, n, 30)) << "frame " << n;
}

TEST(RecordingLifecycle, StartUpFailuresGiveThePlatformsCodes) {
    ScratchFolder scratch;
    struct Case {
        int width, height, fps;
        std::string name;
        std::int32_t expected;
    };
    const Case cases[] = {
        {64, 48, 30, scratch.File("a.wmv"), MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        // The three functions record H.264, which a .webm file cannot hold.
        {64, 48, 30, scratch.File("a.webm"), MF_E_INVALIDMEDIATYPE},
        {64, 48, 30, scratch.File("missing/a.mp4"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {63, 48, 30, scratch.File("a.mp4"), MF_E_INVALIDMEDIATYPE},
        {64, 48, 0, scratch.File("a.mp4"), MF_E_INVALIDMEDIATYPE},
        {64, 48, -30, scratch.File("a.mp4"), MF_E_INVALIDMEDIATYPE},
    };
    // Closing after a refused start returns 0, since nothing was opened, and the next case begins
    // from the same state.
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(InitMFSink(c.width, c.height, c.fps, Utf16(c.name).c_str())), Hex(c.expected))
            << c.name;
        EXPECT_EQ(Hex(CloseStream()), Hex(0));
    }
    // Must come before the recording below, which does start and may leave a file of its own.
    EXPECT_TRUE(scratch.Entries().empty()) << "a failed start-up leaves no file";

    ASSERT_EQ(Hex(InitMFSink(64, 48, 30, Utf16(scratch.File("none.mp4")).c_str())), Hex(0));
    EXPECT_EQ(Hex(CloseStream()), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
}

}  // namespace
}  // namespace compattest
