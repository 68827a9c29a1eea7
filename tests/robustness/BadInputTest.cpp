// Bad arguments and calls out of order, through the exported functions: each gives its own
// negative code, crashes nothing, and leaves no file anywhere but at the name it was given.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace robustness {

using namespace testsupport;

namespace {

// Runs three tables of cases through three parameterised tests: arguments at start-up, row
// strides, and sequences of calls. Each test compares the returned codes first and then the
// contents of the scratch folder, and decodes the files that received frames. The first and third
// use InitMFSink, AddFrame and CloseStream, which share one current recording, so their fixtures
// close it before and after every test. The stride test uses framewriter_open, which hands out its
// own recording, and needs no such fixture.
constexpr int kWidth = 32;   // pixels
constexpr int kHeight = 16;  // pixels
constexpr int kFps = 30;

// ---- start-up arguments ----------------------------------------------------------------------

enum class Place {
    Scratch,         // `name` inside a fresh scratch folder
    ReadOnlyFolder,  // `name` inside a read-only file system
    Null,            // a null pointer instead of a name
    Empty,           // an empty string
};

// One row of the start-up table. `label` must be unique and a valid test name. Rows that expect a
// failure leave `utf8Name` empty, as no file is looked for.
struct StartCase {
    const char* label;    // test name
    std::int32_t width;   // pixels
    std::int32_t height;  // pixels
    std::int32_t fps;
    Place place;
    std::u16string name;    // relative to the folder of `place`
    std::string utf8Name;   // the file expected on success, in UTF-8
    std::int32_t expected;  // InitMFSink's result
};

// Stays above the table: objects in one file are initialised in the order they are defined, and
// the table copies this string.
const std::u16string kMp4 = u"clip.mp4";

// Some rows fix which fault wins. A negative width alone gives E_INVALIDARG, but with a zero
// height the zero decides and the code is MF_E_INVALIDMEDIATYPE. The size rows lie around 2^32
// bytes at 4 bytes a pixel: 16384 x 16384 is 2^30 bytes and gets as far as the media type, 65536 x
// 16384 is exactly 2^32, and 46342 x 23172 is 4295347296, only 380000 above it.
const StartCase kStartCases[] = {
    // Names.
    {"NullName", kWidth, kHeight, kFps, Place::Null, u"", "", E_INVALIDARG},
    {"EmptyName", kWidth, kHeight, kFps, Place::Empty, u"", "", E_INVALIDARG},
    {"UnpairedHighSurrogate", kWidth, kHeight, kFps, Place::Scratch, u"bad\xD800name.mp4", "",
     E_INVALIDARG},
    {"UnpairedLowSurrogate", kWidth, kHeight, kFps, Place::Scratch, u"bad\xDC00name.mp4", "",
     E_INVALIDARG},
    {"HighSurrogateAtTheEnd", kWidth, kHeight, kFps, Place::Scratch, u"clip.mp4\xD83C", "",
     E_INVALIDARG},
    {"SwappedSurrogatePair", kWidth, kHeight, kFps, Place::Scratch, u"\xDFAC\xD83Cx.mkv", "",
     E_INVALIDARG},
    {"CyrillicCjkAccentsAndSpaces", kWidth, kHeight, kFps, Place::Scratch, Utf16("видео 字 é.mp4"),
     "видео 字 é.mp4", 0},
    {"CharacterBeyondTheBasicPlane", kWidth, kHeight, kFps, Place::Scratch, Utf16("🎬 clip.mkv"),
     "🎬 clip.mkv", 0},
    {"NameThatLooksLikeAUrl", kWidth, kHeight, kFps, Place::Scratch, u"http:%20#x?.mov",
     "http:%20#x?.mov", 0},
    {"UpperCaseExtension", kWidth, kHeight, kFps, Place::Scratch, u"CLIP.MP4", "CLIP.MP4", 0},
    {"MissingFolder", kWidth, kHeight, kFps, Place::Scratch, u"no-such-folder/clip.mp4", "",
     HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"ReadOnlyFolder", kWidth, kHeight, kFps, Place::ReadOnlyFolder, kMp4, "", E_ACCESSDENIED},
    {"UnknownExtension", kWidth, kHeight, kFps, Place::Scratch, u"clip.txt", "",
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"NoExtension", kWidth, kHeight, kFps, Place::Scratch, u"clip", "",
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"ExtensionNotLast", kWidth, kHeight, kFps, Place::Scratch, u"clip.mp4.part", "",
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    // Sizes.
    {"ZeroWidth", 0, kHeight, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"ZeroHeight", kWidth, 0, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"OddWidth", 31, kHeight, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"OddHeight", kWidth, 15, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"NegativeWidth", -32, kHeight, kFps, Place::Scratch, kMp4, "", E_INVALIDARG},
    {"NegativeHeight", kWidth, -16, kFps, Place::Scratch, kMp4, "", E_INVALIDARG},
    {"NegativeWidthZeroHeight", -32, 0, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"BeyondTheEncoder", 16384, 16384, kFps, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"FrameBytesBeyond32Bits", 65536, 16384, kFps, Place::Scratch, kMp4, "", E_INVALIDARG},
    {"FrameBytesJustBeyond32Bits", 46342, 23172, kFps, Place::Scratch, kMp4, "", E_INVALIDARG},
    {"LargestSizes", INT32_MAX, INT32_MAX, kFps, Place::Scratch, kMp4, "", E_INVALIDARG},
    // Frame rates.
    {"ZeroFrameRate", kWidth, kHeight, 0, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"NegativeFrameRate", kWidth, kHeight, -30, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"HugeFrameRate", kWidth, kHeight, INT32_MAX, Place::Scratch, kMp4, "", MF_E_INVALIDMEDIATYPE},
    {"OneFramePerSecond", kWidth, kHeight, 1, Place::Scratch, kMp4, "clip.mp4", 0},
};

class StartArguments : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override { CloseStream(); }  // nothing open from an earlier test
    // GoogleTest calls this after a failed ASSERT as well, so a recording that was unexpectedly
    // started does not stay open for the next test.
    void TearDown() override { CloseStream(); }
};

TEST_P(StartArguments, GiveTheirCodeAndWriteNothingElsewhere) {
    const StartCase& c = GetParam();
    ScratchFolder scratch;
    // Stays null except in the read-only case, so the other rows need no mount; the checks at the
    // end use it to tell the cases apart.
    std::unique_ptr<SmallFileSystem> readOnly;
    std::string folder = scratch.Path();
    if (c.place == Place::ReadOnlyFolder) {
        readOnly = std::make_unique<SmallFileSystem>(1024 * 1024);
        // The second condition is tried only once the file system is mounted. It has to be mounted
        // writable first and made read-only afterwards.
        if (!readOnly->Mounted() || !readOnly->MakeReadOnly()) {
            GTEST_SKIP() << "no read-only folder can be arranged (" << readOnly->WhyNot()
                         << "); root ignores permissions, so a read-only mount is needed";
        }
        folder = readOnly->Path();
    }
    // Only the folder is converted from UTF-8. The name is appended as raw UTF-16 units, because
    // an unpaired surrogate has no valid UTF-8 form and could not be written as such a string.
    const std::u16string path = Utf16(folder + "/") + c.name;
    // Points into `path` in the ordinary case, so `path` has to stay alive and unchanged until
    // InitMFSink has returned.
    const char16_t* name = c.place == Place::Null    ? nullptr
                           : c.place == Place::Empty ? u""
                                                     : path.c_str();

    const std::int32_t started = InitMFSink(c.width, c.height, c.fps, name);
    // Fatal, because the branch below is chosen by the expected code and would make no sense after
    // a different result.
    ASSERT_EQ(Hex(started), Hex(c.expected));

    // Always kWidth x kHeight, whatever the row says. Every row that expects success uses that
    // size; a successful row with a larger one would need a larger frame here, or AddFrame would
    // read past its end.
    const std::vector<std::uint32_t> frame = NoiseFrame(kWidth, kHeight, 0);
    if (c.expected == 0) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Hex(AddFrame(frame.data())), Hex(0)) << "frame " << i;
        EXPECT_EQ(Hex(CloseStream()), Hex(0));
        // Compares the whole listing, so it proves both that the name arrived unchanged in UTF-8
        // and that no second file was left beside it.
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{c.utf8Name});
        const VideoReadBack read = ReadVideo(scratch.File(c.utf8Name));
        EXPECT_EQ(read.DecodedFrames(), 3);
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
    } else {
        // Sizes beyond what this frame holds are never read: the recording is not open.
        EXPECT_EQ(Hex(AddFrame(frame.data())), Hex(MF_E_NOT_INITIALIZED));
        EXPECT_EQ(Hex(CloseStream()), Hex(0)) << "closing a recording that did not start";
        // The message is evaluated only if the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(scratch.Entries().empty())
            << "a failed start-up left " << scratch.Entries().front();
        if (readOnly) {
            EXPECT_TRUE(readOnly->Entries().empty());
        }
    }
}

// The name generator below uses the row's label, so a failure is reported by what the row tests
// rather than by its index.
INSTANTIATE_TEST_SUITE_P(Table, StartArguments, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- strides the colour converter cannot take -----------------------------------------------

// A recording with settings whose frame fits in 32 bits but whose stride, or the offset of a
// bottom-up frame's last row, passes 2^31 - 1: the converter takes both as an int. Refused at
// the open, before a file exists; the largest that fit are taken. 1079 x 1990253 is the
// largest such offset below 2^31 for 1080 rows.
struct StrideCase {
    const char* label;
    std::int32_t layout;  // FRAMEWRITER_PIXELS_...
    std::int32_t order;   // FRAMEWRITER_ROWS_...
    std::int32_t height;  // pixels; 64 wide
    std::int32_t stride;  // bytes
    std::int32_t expected;
};

// Each "Largest" row has a "Beyond" partner just over the limit. Bottom-up with 1080 rows, 1079 x
// 1990253 = 2147482987 fits below 2^31, while 1079 x 1990254 = 2147484066 does not. Top-down has
// no such offset, so the larger stride 1990316 is accepted there. With two rows, 2 x 0x3FFFFFFF =
// 0x7FFFFFFE fits and 2 x 0x40000000 is exactly 2^31.
const StrideCase kStrideCases[] = {
    {"BgrxBottomUpLargest", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990253, 0},
    {"BgrxBottomUpBeyond", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"BgrxBottomUpFarBeyond", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990316,
     E_INVALIDARG},
    {"BgrxTopDownSameStride", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_TOP_DOWN, 1080, 1990316, 0},
    {"BgraBottomUpBeyond", FRAMEWRITER_PIXELS_BGRA, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"RgbxBottomUpBeyond", FRAMEWRITER_PIXELS_RGBX, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"Bgr24BottomUpLargest", FRAMEWRITER_PIXELS_BGR24, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990253,
     0},
    {"Bgr24BottomUpBeyond", FRAMEWRITER_PIXELS_BGR24, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"Rgb24BottomUpBeyond", FRAMEWRITER_PIXELS_RGB24, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"I420BottomUpLargest", FRAMEWRITER_PIXELS_I420, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990252, 0},
    {"I420BottomUpBeyond", FRAMEWRITER_PIXELS_I420, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    {"Nv12BottomUpLargest", FRAMEWRITER_PIXELS_NV12, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990253, 0},
    {"Nv12BottomUpBeyond", FRAMEWRITER_PIXELS_NV12, FRAMEWRITER_ROWS_BOTTOM_UP, 1080, 1990254,
     E_INVALIDARG},
    // Two rows, 2 x stride: the 4:2:0 conversions step two rows at a time.
    {"TwoRowsLargest", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_TOP_DOWN, 2, 0x3FFFFFFF, 0},
    {"TwoRowsBeyond", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_TOP_DOWN, 2, 0x40000000,
     E_INVALIDARG},
    {"TwoRowsBottomUpBeyond", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_BOTTOM_UP, 2, 0x40000000,
     E_INVALIDARG},
    {"TwoRowsNv12Beyond", FRAMEWRITER_PIXELS_NV12, FRAMEWRITER_ROWS_TOP_DOWN, 2, 0x40000000,
     E_INVALIDARG},
};

class HugeStride : public ::testing::TestWithParam<StrideCase> {};

TEST_P(HugeStride, IsRefusedAtTheOpenWhereTheConverterCannotTakeIt) {
    const StrideCase& c = GetParam();
    ScratchFolder scratch;
    // Starts from ordinary settings and changes only layout, row order and stride, so that a
    // refusal can be put down to these three.
    framewriter_settings settings = SettingsOf(64, c.height);
    settings.pixel_layout = c.layout;
    settings.row_order = c.order;
    settings.row_stride = c.stride;
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(scratch.File("clip.mp4").c_str(), &settings, &recording)),
              Hex(c.expected));
    if (c.expected != 0) {
        // A refused open must not hand out a recording; there is then nothing to close, and the
        // test can return.
        EXPECT_EQ(recording, nullptr);
        EXPECT_TRUE(scratch.Entries().empty())
            << "a refused open left " << scratch.Entries().front();
        return;
    }
    // Taken: no frame of 2 GB is made here; the recording closes as one without frames.
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
}

INSTANTIATE_TEST_SUITE_P(Table, HugeStride, ::testing::ValuesIn(kStrideCases),
                         [](const ::testing::TestParamInfo<StrideCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- calls out of order ----------------------------------------------------------------------

enum class Call {
    Start,        // InitMFSink into first.mp4
    StartOther,   // InitMFSink into second.mkv
    StartBroken,  // InitMFSink into a name with an unknown extension
    Add,          // AddFrame with a frame
    AddNull,      // AddFrame(nullptr)
    Close,        // CloseStream
};

// One call and the code it must return at that point in the sequence.
struct Step {
    Call call;
    std::int32_t expected;
};

// One sequence of calls and the files it must leave. The same call may expect different codes
// within a row, because the result depends on whether a recording is open at that moment.
struct OrderCase {
    const char* label;
    std::vector<Step> steps;
    // Counts only accepted frames. When a second start interrupts an open recording, two frames
    // added before it belong to first.mp4 and the one added after it to second.mkv, giving 2 and
    // 1. A start that fails also finishes the open recording: first.mp4 keeps its frame and the
    // next AddFrame finds nothing open.
    int firstFrames;   // frames expected in first.mp4; -1: no such file; -2: not checked
    int secondFrames;  // frames expected in second.mkv; -1: no such file
};

// Laid out by hand: a case's calls together, in the order the test makes them.
// clang-format off
const OrderCase kOrderCases[] = {
    {"AddFrameBeforeAnyRecording", {{Call::Add, MF_E_NOT_INITIALIZED}, {Call::Close, 0}}, -1, -1},
    {"CloseStreamWithNothingOpen", {{Call::Close, 0}, {Call::Close, 0}}, -1, -1},
    {"CloseStreamTwice",
     {{Call::Start, 0}, {Call::Add, 0}, {Call::Close, 0}, {Call::Close, 0}}, 1, -1},
    {"AddFrameAfterCloseStream",
     {{Call::Start, 0}, {Call::Add, 0}, {Call::Close, 0}, {Call::Add, MF_E_NOT_INITIALIZED},
      {Call::Close, 0}},
     1, -1},
    {"InitMFSinkWhileOpenFinishesTheOpenRecording",
     {{Call::Start, 0}, {Call::Add, 0}, {Call::Add, 0}, {Call::StartOther, 0}, {Call::Add, 0},
      {Call::Close, 0}},
     2, 1},
    {"NullFrameTakesNoTime",
     {{Call::Start, 0}, {Call::Add, 0}, {Call::AddNull, E_POINTER}, {Call::Add, 0},
      {Call::Close, 0}},
     2, -1},
    {"NullFrameWithNothingOpen", {{Call::AddNull, E_POINTER}, {Call::Close, 0}}, -1, -1},
    {"CloseStreamWithoutFrames",
     {{Call::Start, 0}, {Call::Close, MF_E_SINK_NO_SAMPLES_PROCESSED}, {Call::Close, 0}}, -2, -1},
    {"RecordingAfterAFailedStart",
     {{Call::StartBroken, MF_E_UNSUPPORTED_BYTESTREAM_TYPE}, {Call::Add, MF_E_NOT_INITIALIZED},
      {Call::Close, 0}, {Call::Start, 0}, {Call::Add, 0}, {Call::Close, 0}},
     1, -1},
    {"FailedStartWhileOpenFinishesTheOpenRecording",
     {{Call::Start, 0}, {Call::Add, 0}, {Call::StartBroken, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
      {Call::Add, MF_E_NOT_INITIALIZED}, {Call::Close, 0}},
     1, -1},
};
// clang-format on

class CallOrder : public ::testing::TestWithParam<OrderCase> {
protected:
    // The first step of some rows expects that nothing is open, which a recording left by an
    // earlier test would upset.
    void SetUp() override { CloseStream(); }
    void TearDown() override { CloseStream(); }
};

TEST_P(CallOrder, GivesItsCodeAtEveryStep) {
    const OrderCase& c = GetParam();
    ScratchFolder scratch;
    // The three names are kept in variables for the whole test, because the steps below pass
    // pointers into them.
    const std::u16string first = Utf16(scratch.File("first.mp4"));
    const std::u16string second = Utf16(scratch.File("second.mkv"));
    const std::u16string broken = Utf16(scratch.File("broken.xyz"));
    // One picture serves for every AddFrame, since only the number and the times of the frames are
    // checked.
    const std::vector<std::uint32_t> frame = NoiseFrame(kWidth, kHeight, 1);

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        std::int32_t result = 0;
        switch (c.steps[i].call) {
        case Call::Start: result = InitMFSink(kWidth, kHeight, kFps, first.c_str()); break;
        case Call::StartOther: result = InitMFSink(kWidth, kHeight, kFps, second.c_str()); break;
        case Call::StartBroken: result = InitMFSink(kWidth, kHeight, kFps, broken.c_str()); break;
        case Call::Add: result = AddFrame(frame.data()); break;
        case Call::AddNull: result = AddFrame(nullptr); break;
        case Call::Close: result = CloseStream(); break;
        }
        // Not fatal, so the remaining steps still run, the closing CloseStream included, and the
        // files can be examined. The step index tells apart equal calls in one row.
        EXPECT_EQ(Hex(result), Hex(c.steps[i].expected)) << "step " << i;
    }

    std::vector<std::string> expectedFiles;
    // A copy that can be edited, so that a file whose presence is left open can be taken out
    // before the comparison.
    std::vector<std::string> entries = scratch.Entries();
    const struct {
        const char* name;
        int frames;
    } files[] = {{"first.mp4", c.firstFrames}, {"second.mkv", c.secondFrames}};
    // Listed in name order. The final comparison is sensitive to order, so the expected names must
    // be collected in the order in which the folder lists them.
    for (const auto& file : files) {
        // Nothing is added to the expected names, so if the file exists after all, the comparison
        // at the end fails.
        if (file.frames == -1) continue;
        if (file.frames == -2) {  // finished without frames: a file may or may not remain
            entries.erase(std::remove(entries.begin(), entries.end(), file.name), entries.end());
            continue;
        }
        expectedFiles.push_back(file.name);
        const VideoReadBack read = ReadVideo(scratch.File(file.name));
        EXPECT_EQ(read.DecodedFrames(), file.frames) << file.name;
        // Builds 0, 1, 2 and so on up to the last frame, to be compared with the numbers worked
        // out from the decoded times.
        std::vector<std::int64_t> numbers(static_cast<std::size_t>(file.frames));
        for (int n = 0; n < file.frames; ++n) numbers[static_cast<std::size_t>(n)] = n;
        // This is what shows that a refused null frame takes up no time: the next accepted frame
        // must be number 1, at 1/30 s, and not number 2.
        EXPECT_EQ(read.FrameNumbers(kFps), numbers) << file.name << ": frame n at n / fps";
    }
    // Also covers broken.xyz, which is never among the expected names: a start refused for its
    // extension must not have created it.
    EXPECT_EQ(entries, expectedFiles) << "nothing but the named files may be written";
}

INSTANTIATE_TEST_SUITE_P(Table, CallOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace robustness
