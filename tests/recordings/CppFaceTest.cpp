// framewriter.hpp, the C++ face, through the shared library as a C++ host links it: recordings
// opened by the constructor and completed by close() or the destructor, decoded back; failures
// as framewriter::Error and std::error_code with the library's names and advice; moves; the
// frame-size check of the container form of add() for every layout.
#include "include/framewriter.hpp"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

using framewriter::PixelLayout;
using framewriter::RowOrder;

// Row lengths and byte counts further down are worked out by hand for this size: a bgrx row is 64
// x 4 = 256 bytes, so the refused stride is 252, and kFrameSizes spells out 64 and 48. A change
// here has to be carried into those numbers as well.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The codes have their top bit set, so the literals are unsigned and the cast turns them into the
// negative std::int32_t the library returns. Comparisons mostly go through Hex(), which makes a
// mismatch print as the familiar 0x... form.
const std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
const std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6u);
const std::int32_t kNoSamples = static_cast<std::int32_t>(0xC00D4A44u);

// The common starting point: a test chains further setters onto the returned value. No pixel
// layout is named, so frames are taken in the default one of four bytes a pixel, which is what
// Grey() supplies.
framewriter::Settings Small() {
    return framewriter::Settings().size(kWidth, kHeight).frame_rate(25);
}

// R, G, B rows, top-down: red above, blue below.
std::vector<std::uint8_t> RedOverBlue() {
    // The vector starts as zeros, 64 x 48 x 3 = 9216 bytes, so the loop has to set just one byte
    // of a pixel and the other two stay dark.
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Rows lie back to back with no padding: the pixel at x = 1, y = 1 starts at byte (64
            // + 1) * 3 = 195.
            std::uint8_t* pixel = &pixels[(std::size_t(y) * kWidth + x) * 3];
            // Rows 0 to 23 set byte 0 of the pixel, rows 24 to 47 byte 2. The two halves differ
            // both in channel and in place, so a swapped byte order or a flipped picture shows up
            // when the file is decoded.
            pixel[y < kHeight / 2 ? 0 : 2] = 220;
        }
    }
    return pixels;
}

// One 32-bit word a pixel, 3072 words or 12288 bytes in all. The three colour bytes are equal, so
// neither byte order nor row order matters to the tests that merely count frames.
std::vector<std::uint32_t> Grey() {
    return std::vector<std::uint32_t>(std::size_t(kWidth) * kHeight, 0xFF808080u);
}

// Counts what a decoder gets out of the file, so it belongs after the recording is completed, by
// close(), by the end of its scope or by a move onto it.
int DecodedFrames(const std::string& path) { return ReadVideo(path).DecodedFrames(); }

// Sets layout, row order, quality and key frame interval together and looks for their effect in
// the decoded file. The accented and Japanese name makes the same trip: it goes in as UTF-8 and
// the file must be found again under it.
TEST(CppFace, RecordsWithItsSettingsAndCompletesTheFileOnClose) {
    ScratchFolder scratch;
    const std::string path = scratch.File("clé-日本.mp4");  // a UTF-8 name, as std::string
    framewriter::Recording recording(path, Small()
                                               .pixel_layout(PixelLayout::rgb24)
                                               .row_order(RowOrder::top_down)
                                               .quality(80)
                                               .key_frame_interval(4));
    ASSERT_TRUE(recording.is_open());
    // Known before a frame is added: 64 x 48 x 3 = 9216 bytes, the size RedOverBlue() has, which
    // the container form of add() compares with.
    EXPECT_EQ(recording.frame_bytes(), std::size_t(kWidth) * kHeight * 3);
    const std::vector<std::uint8_t> picture = RedOverBlue();
    for (int n = 0; n < 8; ++n) recording.add(picture);
    recording.close();
    EXPECT_FALSE(recording.is_open());

    const auto video = ReadVideo(path, ReadOptions{true, true});
    // An ASSERT, since the size, packets and colours below mean nothing if the file did not open.
    ASSERT_TRUE(video.opened) << path;
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    ASSERT_EQ(video.DecodedFrames(), 8);
    EXPECT_EQ(video.KeyPackets(), 2);  // every 4 frames: the key frame interval reached the encoder
    // Samples the last of the eight frames, index 7, in the middle of each half: column 32, rows
    // 12 and 36, well away from the colour edge at row 24 where compression blurs the two.
    const auto top = video.ColourAt(7, kWidth / 2, kHeight / 4, 8);
    const auto bottom = video.ColourAt(7, kWidth / 2, kHeight * 3 / 4, 8);
    // The limits leave room for lossy coding and colour conversion: 220 went in and more than 180
    // must come back, 0 went in and less than 60 must. Swapped channels or rows would miss them by
    // far.
    EXPECT_GT(top.red, 180);  // R, G, B bytes top-down, as set: red above
    EXPECT_LT(top.blue, 60);
    EXPECT_GT(bottom.blue, 180);
    EXPECT_LT(bottom.red, 60);
}

// The inner braces matter: the recording has to be destroyed, and its file thereby completed,
// before the frames are counted. The three blocks also cover three ways of naming the file: a C
// string, a filesystem path, and a path with an error_code.
TEST(CppFace, TheDestructorCompletesARecordingStillOpen) {
    ScratchFolder scratch;
    const std::string path = scratch.File("scoped.mkv");
    {
        framewriter::Recording recording(path.c_str(), Small());
        for (int n = 0; n < 5; ++n) recording.add(Grey());
    }
    EXPECT_EQ(DecodedFrames(path), 5);

    // A filesystem path (the system's encoding) reaches the library as UTF-8.
    const std::filesystem::path named = std::filesystem::u8path(scratch.File("ünïcode.mp4"));
    {
        framewriter::Recording recording(named, Small());
        // The pointer form of add(). The temporary vector lives until the end of this statement,
        // so the call must be done with the pixels by the time it returns.
        recording.add(Grey().data());
    }
    // Looks the file up by its UTF-8 name again. A path converted to the wrong encoding would have
    // made a file of another name, and no frame would be found here.
    EXPECT_EQ(DecodedFrames(scratch.File("ünïcode.mp4")), 1);
    {
        std::error_code result;
        framewriter::Recording recording(std::filesystem::u8path(scratch.File("ëxtra.mp4")),
                                         Small(), result);
        // An error_code that is false means the open succeeded; the constructor reports through it
        // in place of throwing.
        ASSERT_FALSE(result) << result.message();
        recording.add(Grey().data());
    }
    EXPECT_EQ(DecodedFrames(scratch.File("ëxtra.mp4")), 1);
}

// One way for an open to fail: a file name and a change to Small() on the one side, the code and
// words expected on the other.
struct OpenFailure {
    const char* label;
    const char* file;  // in the scratch folder
    // Edits the settings in place; the rows whose fault lies in the file name pass a lambda that
    // does nothing.
    std::function<void(framewriter::Settings&)> change;
    // Kept unsigned so that the table can hold plain hex literals; the test casts to the library's
    // signed type.
    std::uint32_t code;
    const char* words;  // what the library's words of the failure (details()) hold
};

// A row departs from a working open in one respect, so the code can be put down to it. ShortStride
// gives 4 * 64 - 4 = 252 bytes where a row needs 256. The mixed case of out.WebM also shows that
// the extension is recognised whatever its case.
const OpenFailure kOpenFailures[] = {
    {"MissingFolder", "absent/out.mp4", [](framewriter::Settings&) {}, 0x80070003u,
     "absent does not exist"},
    {"UnknownExtension", "out.xyz", [](framewriter::Settings&) {}, 0xC00D36C4u,
     "no container for the name"},
    {"QualityAbove100", "out.mp4", [](framewriter::Settings& s) { s.quality(101); }, 0x80070057u,
     "quality 101: 0 to 100"},
    {"OddWidth", "out.mp4", [](framewriter::Settings& s) { s.size(63, 48); }, 0xC00D36B4u,
     "width 63"},
    {"ShortStride", "out.mp4", [](framewriter::Settings& s) { s.row_stride(4 * kWidth - 4); },
     0x80070057u, "row_stride 252"},
    {"UnknownLayout", "out.mp4", [](framewriter::Settings& s) { s.pixel_layout(PixelLayout(42)); },
     0x80070057u, "pixel_layout 42"},
    // The default codec in a .webm file is VP9; H.264 asked for by name is refused, as Python and
    // the recorder refuse it.
    {"H264NamedInAWebm", "out.WebM",
     [](framewriter::Settings& s) { s.codec(framewriter::Codec::h264); }, 0xC00D36B4u,
     "a .webm file holds VP9 or AV1, not H.264"},
};

// Every row is opened four times with the same settings: once by the throwing constructor, then by
// the three that take an error_code. All must agree on the code, and the scratch folder must still
// be empty afterwards.
TEST(CppFace, AFailedOpenThrowsTheLibrarysCodeWithItsNameAndAdviceAndLeavesNothing) {
    for (const OpenFailure& failure : kOpenFailures) {
        SCOPED_TRACE(failure.label);
        ScratchFolder scratch;
        const std::string path = scratch.File(failure.file);
        // Made afresh for each row, so that one row's change does not carry over to the next.
        framewriter::Settings settings = Small();
        failure.change(settings);
        const std::int32_t expected = static_cast<std::int32_t>(failure.code);
        const char *name = nullptr, *advice = nullptr;
        // The expected name and advice are asked of the C interface, so the test holds the C++
        // face to the library's own table and does not repeat its texts.
        ASSERT_EQ(framewriter_result_name(expected, &name, &advice), 0);

        try {
            framewriter::Recording recording(path, settings);
            // ADD_FAILURE records the failure and goes on, where FAIL would return from the test
            // and skip the quiet forms and the remaining rows.
            ADD_FAILURE() << "opened";
        } catch (const framewriter::Error& error) {
            EXPECT_EQ(Hex(error.code()), Hex(expected));
            EXPECT_EQ(error.name(), name);
            EXPECT_EQ(error.advice(), advice);
            EXPECT_EQ(error.function(), "framewriter_open");
            EXPECT_EQ(error.path(), path);
            // The library's words of this failure, in place of the advice in what().
            EXPECT_NE(error.details().find(failure.words), std::string::npos) << error.details();
            // The whole message, piece by piece. For QualityAbove100 it reads:
            // framewriter_open("<path>"): E_INVALIDARG (0x80070057): quality 101: 0 to 100.
            EXPECT_EQ(std::string(error.what()), "framewriter_open(\"" + path + "\"): " + name +
                                                     " (" + Hex(expected) +
                                                     "): " + error.details());
            // Equality of error codes covers value and category, so a right number under another
            // category would fail here.
            EXPECT_EQ(error.error_code(), framewriter::make_error_code(expected));
            EXPECT_STREQ(error.error_code().category().name(), "framewriter");
        }

        // Without exceptions, for each kind of name the throwing constructor takes.
        const std::filesystem::path fsPath = std::filesystem::u8path(path);
        // The lambdas capture this row's path and settings by reference, which holds because they
        // are called within the same pass of the loop.
        const std::function<framewriter::Recording(std::error_code&)> quietOpens[] = {
            [&](std::error_code& r) { return framewriter::Recording(path.c_str(), settings, r); },
            [&](std::error_code& r) { return framewriter::Recording(path, settings, r); },
            [&](std::error_code& r) { return framewriter::Recording(fsPath, settings, r); },
        };
        for (const auto& quietOpen : quietOpens) {
            std::error_code result;
            const framewriter::Recording quiet = quietOpen(result);
            EXPECT_EQ(Hex(result.value()), Hex(expected));
            // An error_code carries a number and a category but no text, so its message is the
            // code's name and general advice, not the words about this failure that
            // Error::details() gives.
            EXPECT_EQ(result.message(), std::string(name) + ": " + advice);
            EXPECT_FALSE(quiet.is_open());
            EXPECT_EQ(quiet.handle(), nullptr);
        }
        // The streamed part runs just when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(scratch.Entries().empty())
            << "a failed open left " << scratch.Entries().front();
    }
}

// A recording closed without a frame cannot become a playable file. The failure is reported once,
// the object ends up closed regardless, and no .mp4 is left behind; the second half repeats this
// with error_code.
TEST(CppFace, CloseReportsAFileThatCouldNotBeCompletedAndClosesAllTheSame) {
    ScratchFolder scratch;
    framewriter::Recording recording(scratch.File("empty.mp4"), Small());
    try {
        recording.close();
        ADD_FAILURE() << "a recording without frames was completed";
    } catch (const framewriter::Error& error) {
        EXPECT_EQ(Hex(error.code()), Hex(kNoSamples));
        EXPECT_EQ(error.name(), "MF_E_SINK_NO_SAMPLES_PROCESSED");
        EXPECT_EQ(error.function(), "framewriter_close");
    }
    // Closed even though close() threw: a caller has nothing to retry or release after the
    // exception.
    EXPECT_FALSE(recording.is_open());
    EXPECT_NO_THROW(recording.close());  // a closed recording: nothing to do
    EXPECT_FALSE(FileExists(scratch.File("empty.mp4")));

    std::error_code result;
    framewriter::Recording quiet(scratch.File("empty.mkv").c_str(), Small(), result);
    ASSERT_FALSE(result) << result.message();
    quiet.close(result);
    EXPECT_EQ(Hex(result.value()), Hex(kNoSamples));
    // The result still holds the failure of the first close. The second has nothing to do and must
    // reset it to success, or a caller who reuses one error_code would see the old failure again.
    quiet.close(result);
    EXPECT_FALSE(result);
}

// Follows one open file through three owners. first.mp4 gets a frame from first, one from moved
// and one from second, which is why three are counted at the end.
TEST(CppFace, AMoveCarriesTheRecordingAndLeavesAClosedOne) {
    ScratchFolder scratch;
    framewriter::Recording first(scratch.File("first.mp4"), Small());
    first.add(Grey());
    framewriter::Recording moved(std::move(first));
    EXPECT_FALSE(
        first.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(moved.is_open());
    moved.add(Grey());

    // A frame for the moved-from object is refused as for no recording, in every form.
    for (const auto& add : std::vector<std::function<void()>>{
             [&] { first.add(Grey()); }, [&] { first.add(Grey().data()); },
             [&] { first.add(Grey(), std::chrono::milliseconds(40)); }}) {
        try {
            add();
            ADD_FAILURE() << "a moved-from recording took a frame";
        } catch (const framewriter::Error& error) {
            EXPECT_EQ(Hex(error.code()), Hex(kNotInitialized));
            EXPECT_EQ(error.function(), "framewriter_add");
        }
    }
    // The error_code form reports the same refusal without throwing.
    std::error_code result;
    first.add(Grey().data(), result);
    EXPECT_EQ(Hex(result.value()), Hex(kNotInitialized));

    // Move-assigning onto an open recording completes that one first.
    framewriter::Recording second(scratch.File("second.mkv"), Small());
    for (int n = 0; n < 3; ++n) second.add(Grey());
    // Two things happen here: the file second held is completed, and second takes over first.mp4.
    // Dropping the old recording uncompleted would lose the three frames counted on the next line.
    second = std::move(moved);
    EXPECT_EQ(DecodedFrames(scratch.File("second.mkv")), 3);
    EXPECT_FALSE(moved.is_open());  // NOLINT(bugprone-use-after-move)
    second.add(Grey());
    second.close();
    EXPECT_EQ(DecodedFrames(scratch.File("first.mp4")), 3);
}

// A layout and stride with the byte count expected of them, kept as an independent sum for the
// library's own frame_bytes() to be compared with.
struct FrameSize {
    const char* label;
    PixelLayout layout;
    int stride;         // 0: rows back to back
    std::size_t bytes;  // what the library reads of one 64 x 48 frame, worked out by hand
};

// Packed layouts: stride x height less the last row's padding; I420: the luma plane, then two
// planes of 24 rows of stride / 2 bytes, less the padding of the last; NV12: the luma plane, then
// 24 rows of stride bytes, less the padding of the last.
const FrameSize kFrameSizes[] = {
    {"Bgrx", PixelLayout::bgrx, 0, 64 * 4 * 48},
    {"RgbaPadded", PixelLayout::rgba, 64 * 4 + 16, 272 * 48 - 16},
    {"Bgr24", PixelLayout::bgr24, 0, 64 * 3 * 48},
    {"Rgb24PaddedOdd", PixelLayout::rgb24, 64 * 3 + 5, 197 * 48 - 5},
    {"I420", PixelLayout::i420, 0, 64 * 48 * 3 / 2},
    {"I420Padded", PixelLayout::i420, 70, 70 * 48 + 2 * 35 * 24 - 3},
    {"Nv12Padded", PixelLayout::nv12, 66, 66 * 48 + 66 * 24 - 2},
};

// The container form of add() knows how many bytes it was given and can refuse a short frame
// before reading it; the pointer form has no such knowledge. For each layout the exact size
// passes, one byte less is refused, and the recording carries on.
TEST(CppFace, AFrameSmallerThanTheSettingsSayIsRefusedUnreadForEveryLayout) {
    for (const FrameSize& size : kFrameSizes) {
        SCOPED_TRACE(size.label);
        ScratchFolder scratch;
        const framewriter::Settings settings =
            Small().pixel_layout(size.layout).row_stride(size.stride).row_order(RowOrder::top_down);
        // Settings and the opened recording must both give the hand-made sum. I420Padded: 70 * 48
        // = 3360 for luma, 2 * 35 * 24 = 1680 for the two chroma planes, less 3 because the last
        // chroma row uses 32 of its 35 bytes: 5037.
        EXPECT_EQ(settings.frame_bytes(), size.bytes);
        framewriter::Recording recording(scratch.File("sized.mp4"), settings);
        EXPECT_EQ(recording.frame_bytes(), size.bytes);

        // Exactly the bytes the library reads (a heap block of that size: the sanitizer build
        // sees any read beyond it), then one byte short.
        const std::vector<std::uint8_t> exact(size.bytes, 0x60);
        recording.add(exact);
        const std::vector<std::uint8_t> short_frame(size.bytes - 1, 0x60);
        try {
            recording.add(short_frame);
            ADD_FAILURE() << "a short frame was taken";
        } catch (const framewriter::Error& error) {
            EXPECT_EQ(Hex(error.code()), Hex(kInvalidArgument));
            const std::string words = "a frame of " + std::to_string(size.bytes - 1) +
                                      " bytes; this recording's frames are " +
                                      std::to_string(size.bytes) + " bytes";
            EXPECT_EQ(error.details(), words);
            EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
        }
        // Frames counted in words of four bytes, too.
        const std::vector<std::uint32_t> words((size.bytes + 3) / 4, 0x60606060u);
        recording.add(words);
        recording.close();
        // The exact frame and the one in words; the refused one must not have reached the file.
        EXPECT_EQ(DecodedFrames(scratch.File("sized.mp4")), 2);
    }
}

// Explicit times must rise strictly. An equal time and an earlier one are refused, by exception
// and by error_code, and a later frame is still accepted, so the file ends with three pictures.
TEST(CppFace, FramesAtTheirOwnTimesAndARefusedTimeLeavesTheRecordingGoing) {
    ScratchFolder scratch;
    const std::string path = scratch.File("timed.mkv");
    framewriter::Recording recording(path, Small());
    using std::chrono::milliseconds;
    recording.add(Grey(), milliseconds(0));
    recording.add(Grey().data(), milliseconds(100));
    try {
        recording.add(Grey(), milliseconds(100));  // not after the frame before
        ADD_FAILURE() << "a frame at the time of the one before was taken";
    } catch (const framewriter::Error& error) {
        EXPECT_EQ(Hex(error.code()), Hex(kInvalidArgument));
        EXPECT_EQ(error.details(), "time 0.1 s is not after the last frame's 0.1 s");
    }
    std::error_code result;
    recording.add(Grey().data(), framewriter::FrameTime(5), result);  // 0.5 us: before the last
    EXPECT_EQ(Hex(result.value()), Hex(kInvalidArgument));
    recording.add(Grey(), std::chrono::seconds(1));
    recording.close();

    const auto video = ReadVideo(path);
    ASSERT_EQ(video.DecodedFrames(), 3);
    std::vector<std::int64_t> milliseconds_shown;
    for (const auto& picture : video.pictures) {
        // Multiplies before dividing, as the time base is a fraction below one that integer
        // division would turn into 0. With a time base of 1/1000, a pts of 100 gives 100 * 1000 *
        // 1 / 1000 = 100 ms.
        milliseconds_shown.push_back(picture.pts * 1000 * video.timeBaseNumerator /
                                     video.timeBaseDenominator);
    }
    // Exact times prove that the uneven gaps, 100 ms and then 900 ms, were stored rather than
    // spread at the 25 frames per second of the settings.
    EXPECT_EQ(milliseconds_shown, (std::vector<std::int64_t>{0, 100, 1000}));
}

// The codec, chroma, lossless and speed setters each reach the stream: what a decoder reads back.
struct StreamSetters {
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // Picks the container, and with it the default codec: the .webm row that sets nothing must
    // come out as vp9.
    const char* extension;
    // Takes the settings by value and returns the changed copy, so a row can be a single chain of
    // setters.
    std::function<framewriter::Settings(framewriter::Settings)> set;
    const char* codecName;
    const char* pixelFormat;
};

// Adds no state of its own; it exists to tie the rows below to the test body.
class CppFaceStream : public ::testing::TestWithParam<StreamSetters> {};

// The row's setters are applied on top of an rgb24 base, four frames are recorded, and codec and
// pixel format are read from the finished file. A setter that was accepted but dropped on the way
// to the encoder fails here.
TEST_P(CppFaceStream, SettersReachTheStream) {
    const StreamSetters& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("stream") + c.extension);
    framewriter::Recording recording(path, c.set(Small().pixel_layout(PixelLayout::rgb24)));
    const std::vector<std::uint8_t> picture = RedOverBlue();
    for (int n = 0; n < 4; ++n) recording.add(picture);
    recording.close();

    const auto video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_TRUE(video.opened) << path;
    EXPECT_EQ(video.codecName, c.codecName);
    // Tells the chroma and lossless rows apart, since they share the codec name h264: yuv444p
    // keeps colour at full resolution, gbrp stores RGB planes without a conversion to YUV.
    EXPECT_EQ(video.pixelFormat, c.pixelFormat);
    EXPECT_EQ(video.DecodedFrames(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, CppFaceStream,
    ::testing::Values(
        StreamSetters{"Hevc", ".mp4",
                      [](framewriter::Settings s) { return s.codec(framewriter::Codec::hevc); },
                      "hevc", "yuv420p"},
        StreamSetters{"DefaultInWebm", ".webm", [](framewriter::Settings s) { return s; }, "vp9",
                      "yuv420p"},
        StreamSetters{"H264NamedInMkv", ".mkv",
                      [](framewriter::Settings s) { return s.codec(framewriter::Codec::h264); },
                      "h264", "yuv420p"},
        StreamSetters{
            "Vp9FastestInWebm", ".webm",
            [](framewriter::Settings s) { return s.codec(framewriter::Codec::vp9).speed(1); },
            "vp9", "yuv420p"},
        StreamSetters{"FullColour", ".mkv",
                      [](framewriter::Settings s) { return s.chroma(framewriter::Chroma::yuv444); },
                      "h264", "yuv444p"},
        StreamSetters{"LosslessRgb", ".mkv", [](framewriter::Settings s) { return s.lossless(); },
                      "h264", "gbrp"},
        StreamSetters{"Ffv1", ".mkv",
                      [](framewriter::Settings s) { return s.codec(framewriter::Codec::ffv1); },
                      "ffv1", "bgr0"}),
    [](const ::testing::TestParamInfo<StreamSetters>& param) {
        return std::string(param.param.name);
    });

// Refused when the recording is opened, not when the setter is called, and the words must name the
// field and its value.
TEST(CppFace, ASpeedOffTheScaleIsRefusedWithWordsThatSaySo) {
    ScratchFolder scratch;
    try {
        framewriter::Recording recording(scratch.File("speed.mp4"), Small().speed(10));
        FAIL() << "a speed of 10 was taken";
    } catch (const framewriter::Error& error) {
        EXPECT_EQ(error.code(), kInvalidArgument);
        EXPECT_NE(error.details().find("speed 10"), std::string::npos) << error.details();
    }
}

// Walks the library's table by index until the call returns non-zero, and compares the C++ names
// and messages with it entry by entry. Codes outside the table and the two shapes of Error::what()
// follow.
TEST(CppFace, ResultNamesAndErrorCodesAreTheLibrarysTable) {
    std::int32_t code = 0;
    int listed = 0;
    for (int index = 0; framewriter_result_code_at(index, &code) == 0; ++index, ++listed) {
        const char *name = nullptr, *advice = nullptr;
        ASSERT_EQ(framewriter_result_name(code, &name, &advice), 0);
        EXPECT_EQ(framewriter::result_name(code), name);
        EXPECT_EQ(framewriter::make_error_code(code).message(), std::string(name) + ": " + advice);
    }
    // Guards the loop above: had the first call failed, nothing would have been compared and the
    // test would still have passed.
    EXPECT_GT(listed, 10);

    const std::int32_t unknown = 0x12345678;
    EXPECT_EQ(framewriter::result_name(unknown), "unknown result 0x12345678");
    EXPECT_EQ(framewriter::result_advice(unknown), "");
    const framewriter::Error error(unknown, "framewriter_add");
    EXPECT_STREQ(error.what(), "framewriter_add: unknown result 0x12345678 (0x12345678)");
    // Words about the failure itself, where known, stand in the message for the code's advice.
    const framewriter::Error detailed(kInvalidArgument, "framewriter_open", "out.mp4",
                                      "quality 101: 0 to 100");
    EXPECT_STREQ(detailed.what(),
                 "framewriter_open(\"out.mp4\"): E_INVALIDARG (0x80070057): quality 101: 0 to 100");
    // The words replace the advice in what(), yet advice() must still return it.
    EXPECT_FALSE(detailed.advice().empty());
}

}  // namespace
}  // namespace compattest
