// Each setting of a recording as the writer describes it to the platform, against the recording
// fake: the stored stream's bit rate, the input's subtype and stride, the encoder's settings,
// the copy of each frame; and the settings that are refused before the platform starts.
#include "include/framewriter.h"
#include "tests/support/SettingsRecord.h"
#include "tests/writer/WriterTestSupport.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

constexpr int kWidth = 4;
constexpr int kHeight = 2;

framewriter_settings DefaultSettings() { return testsupport::SettingsOf(kWidth, kHeight); }

// The calls of the texts from the first call named `first` up to the first named `last`, both
// included.
Strings CallsFromTo(const std::string& first, const std::string& last) {
    Strings calls;
    bool inside = false;
    for (const fake::Call& call : fake::Platform::Get().Calls()) {
        if (call.name == "AddRef" || call.name == "Release") continue;
        inside = inside || call.name == first;
        if (inside) calls.push_back(call.Text());
        if (inside && call.name == last) break;
    }
    return calls;
}

// Where Media Foundation differs from the Linux platform (see RecordingSettings.cpp): a BGRA
// frame is described by the subtype of the same bytes without alpha, and a planar frame reaches
// the buffer top-down, its rows copied last first.
#if defined(_WIN32)
constexpr const char* kBgraSubtype = "MFVideoFormat_RGB32";
const Strings kBottomUpI420Stride = {};
const Strings kBottomUpI420Copies = {"MFCopyImage(ptr, 4, ptr, -4, 4, 2)",
                                     "MFCopyImage(ptr, 2, ptr, -2, 2, 1)",
                                     "MFCopyImage(ptr, 2, ptr, -2, 2, 1)"};
const Strings kPaddedBottomUpNv12Stride = {"SetUINT32(MF_MT_DEFAULT_STRIDE, 6)"};
const Strings kPaddedBottomUpNv12Copies = {"MFCopyImage(ptr, 6, ptr, -6, 4, 2)",
                                           "MFCopyImage(ptr, 6, ptr, -6, 4, 1)"};
#else
constexpr const char* kBgraSubtype = "MFVideoFormat_ARGB32";
const Strings kBottomUpI420Stride = {"SetUINT32(MF_MT_DEFAULT_STRIDE, 4294967292)"};
const Strings kBottomUpI420Copies = {"MFCopyImage(ptr, 4, ptr, 4, 4, 2)",
                                     "MFCopyImage(ptr, 2, ptr, 2, 2, 1)",
                                     "MFCopyImage(ptr, 2, ptr, 2, 2, 1)"};
const Strings kPaddedBottomUpNv12Stride = {"SetUINT32(MF_MT_DEFAULT_STRIDE, 4294967290)"};
const Strings kPaddedBottomUpNv12Copies = {"MFCopyImage(ptr, 6, ptr, 6, 4, 2)",
                                           "MFCopyImage(ptr, 6, ptr, 6, 4, 1)"};
#endif

struct DescriptionCase {
    const char* label;
    std::function<void(framewriter_settings&)> change;
    const char* bitRate;  // MF_MT_AVG_BITRATE of the stored stream
    const char* subtype;  // MF_MT_SUBTYPE of the input
    Strings stride;       // the input's MF_MT_DEFAULT_STRIDE, if it says one
    Strings encoder;      // the encoding parameters' calls, if there are any
    Strings copies;       // the MFCopyImage calls of one frame
    DWORD frameBytes;     // the buffer of one frame
};

// clang-format off
const DescriptionCase kDescriptionCases[] = {
    {"TheDefaults", [](framewriter_settings&) {}, "800000", "MFVideoFormat_RGB32", {}, {},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"BitRate", [](framewriter_settings& s) { s.bit_rate = 2500000; }, "2500000", "MFVideoFormat_RGB32", {}, {},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"Quality",
     [](framewriter_settings& s) {
         s.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
         s.quality = 70;
     },
     "800000", "MFVideoFormat_RGB32", {},
     {"MFCreateAttributes(3)", "SetUINT32(CODECAPI_AVEncCommonRateControlMode, 3)",
      "SetUINT32(CODECAPI_AVEncCommonQuality, 70)"},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"KeyFrameInterval", [](framewriter_settings& s) { s.key_frame_interval = 12; }, "800000", "MFVideoFormat_RGB32", {},
     {"MFCreateAttributes(3)", "SetUINT32(CODECAPI_AVEncCommonRateControlMode, 0)",
      "SetUINT32(CODECAPI_AVEncCommonMeanBitRate, 800000)", "SetUINT32(CODECAPI_AVEncMPVGOPSize, 12)"},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"QualityAndKeyFrameInterval",
     [](framewriter_settings& s) {
         s.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
         s.quality = 0;
         s.key_frame_interval = 1;
     },
     "800000", "MFVideoFormat_RGB32", {},
     {"MFCreateAttributes(3)", "SetUINT32(CODECAPI_AVEncCommonRateControlMode, 3)",
      "SetUINT32(CODECAPI_AVEncCommonQuality, 0)", "SetUINT32(CODECAPI_AVEncMPVGOPSize, 1)"},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
#if !defined(_WIN32)
    // Red first: the Linux platform's own subtypes (Media Foundation has none; refused below).
    {"Rgbx", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBX; }, "800000",
     "FramewriterVideoFormat_XBGR32", {}, {}, {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"Rgba", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBA; }, "800000",
     "FramewriterVideoFormat_ABGR32", {}, {}, {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"Rgb24", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGB24; }, "800000",
     "FramewriterVideoFormat_RGB24RedFirst", {}, {}, {"MFCopyImage(ptr, 12, ptr, 12, 12, 2)"}, 24},
#endif
    {"Bgra", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_BGRA; }, "800000",
     kBgraSubtype, {}, {}, {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"BgraTopDown",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_BGRA;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
     },
     "800000", kBgraSubtype, {"SetUINT32(MF_MT_DEFAULT_STRIDE, 16)"}, {}, {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"Bgr24", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_BGR24; }, "800000",
     "MFVideoFormat_RGB24", {}, {}, {"MFCopyImage(ptr, 12, ptr, 12, 12, 2)"}, 24},
    {"Bgr24TopDown",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_BGR24;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
     },
     "800000", "MFVideoFormat_RGB24", {"SetUINT32(MF_MT_DEFAULT_STRIDE, 12)"}, {}, {"MFCopyImage(ptr, 12, ptr, 12, 12, 2)"}, 24},
    // YUV is top-down unless its stride says otherwise.
    {"I420BottomUp", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_I420; }, "800000",
     "MFVideoFormat_I420", kBottomUpI420Stride, {}, kBottomUpI420Copies, 12},
    {"Nv12PaddedBottomUp",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_NV12;
         s.row_stride = 6;
     },
     "800000", "MFVideoFormat_NV12", kPaddedBottomUpNv12Stride, {}, kPaddedBottomUpNv12Copies, 18},
    {"I420TopDown",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
     },
     "800000", "MFVideoFormat_I420", {}, {},
     {"MFCopyImage(ptr, 4, ptr, 4, 4, 2)", "MFCopyImage(ptr, 2, ptr, 2, 2, 1)", "MFCopyImage(ptr, 2, ptr, 2, 2, 1)"}, 12},
    {"I420PaddedTopDown",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
         s.row_stride = 8;
     },
     "800000", "MFVideoFormat_I420", {"SetUINT32(MF_MT_DEFAULT_STRIDE, 8)"}, {},
     {"MFCopyImage(ptr, 8, ptr, 8, 4, 2)", "MFCopyImage(ptr, 4, ptr, 4, 2, 1)", "MFCopyImage(ptr, 4, ptr, 4, 2, 1)"}, 24},
    {"Nv12PaddedTopDown",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_NV12;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
         s.row_stride = 7;
     },
     "800000", "MFVideoFormat_NV12", {"SetUINT32(MF_MT_DEFAULT_STRIDE, 7)"}, {},
     {"MFCopyImage(ptr, 7, ptr, 7, 4, 2)", "MFCopyImage(ptr, 7, ptr, 7, 4, 1)"}, 21},
    {"TopDown", [](framewriter_settings& s) { s.row_order = FRAMEWRITER_ROWS_TOP_DOWN; }, "800000",
     "MFVideoFormat_RGB32", {"SetUINT32(MF_MT_DEFAULT_STRIDE, 16)"}, {}, {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
    {"PaddedBottomUp", [](framewriter_settings& s) { s.row_stride = 24; }, "800000", "MFVideoFormat_RGB32",
     {"SetUINT32(MF_MT_DEFAULT_STRIDE, 4294967272)"}, {}, {"MFCopyImage(ptr, 24, ptr, 24, 16, 2)"}, 48},
    {"PaddedTopDown",
     [](framewriter_settings& s) {
         s.row_stride = 20;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
     },
     "800000", "MFVideoFormat_RGB32", {"SetUINT32(MF_MT_DEFAULT_STRIDE, 20)"}, {}, {"MFCopyImage(ptr, 20, ptr, 20, 16, 2)"}, 40},
    // A stride of exactly a row is the default one: nothing to say.
    {"StrideOfARow", [](framewriter_settings& s) { s.row_stride = 16; }, "800000", "MFVideoFormat_RGB32", {}, {},
     {"MFCopyImage(ptr, 16, ptr, 16, 16, 2)"}, 32},
};
// clang-format on

class RecordingDescription : public FakePlatformTest,
                             public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(RecordingDescription, IsWhatThePlatformIsTold) {
    const DescriptionCase& c = GetParam();
    framewriter_settings settings = DefaultSettings();
    c.change(settings);
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(framewriter_open("out.mp4", &settings, &recording), 0);

    Strings output = CallsFromTo("SetUINT32", "SetUINT32");
    EXPECT_EQ(output, Strings{"SetUINT32(MF_MT_AVG_BITRATE, " + std::string(c.bitRate) + ")"});

    Strings expectedInput = {
        "MFCreateMediaType()",
        "SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)",
        "SetGUID(MF_MT_SUBTYPE, " + std::string(c.subtype) + ")",
        "SetUINT32(MF_MT_INTERLACE_MODE, 2)",
        "SetUINT64(MF_MT_FRAME_SIZE, 0x0000000400000002)",
        "SetUINT64(MF_MT_FRAME_RATE, 0x0000001E00000001)",
        "SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, 0x0000000100000001)",
    };
    expectedInput.insert(expectedInput.end(), c.stride.begin(), c.stride.end());
    expectedInput.insert(expectedInput.end(), c.encoder.begin(), c.encoder.end());
    expectedInput.push_back(c.encoder.empty() ? "SetInputMediaType(1, MediaType#2, null)"
                                              : "SetInputMediaType(1, MediaType#2, Attributes#1)");
    // From the input type's creation (the second media type) on.
    Strings input = CallsFromTo("AddStream", "SetInputMediaType");
    input.erase(input.begin());
    EXPECT_EQ(input, expectedInput);
    EXPECT_EQ(Live(), Strings{"SinkWriter#1"}) << "the encoding parameters are released";

    // One frame: a buffer of the host's layout, copied plane by plane without the padding.
    const std::vector<std::uint8_t> pixels(c.frameBytes, 0x5A);
    ASSERT_EQ(framewriter_add(recording, pixels.data(), FRAMEWRITER_NO_TIME), 0);
    Strings copies;
    for (const fake::Call& call : platform().Calls()) {
        if (call.name == "MFCopyImage") copies.push_back(call.Text());
    }
    EXPECT_EQ(copies, c.copies);
    ASSERT_EQ(platform().WrittenSamples().size(), 1u);
    EXPECT_EQ(platform().WrittenSamples()[0].maxLength, c.frameBytes);
    EXPECT_EQ(platform().WrittenSamples()[0].currentLength, c.frameBytes);
    EXPECT_EQ(framewriter_close(recording), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, RecordingDescription, ::testing::ValuesIn(kDescriptionCases),
                         [](const ::testing::TestParamInfo<DescriptionCase>& info) {
                             return std::string(info.param.label);
                         });

// The stored stream's type for each codec, chroma, lossless and speed: the codec's subtype, and
// after the description a default recording gives, an attribute for each setting that is not
// its default (a default recording says none of them).
struct StreamCase {
    const char* label;
    const char* name;  // the file's name
    std::function<void(framewriter_settings&)> change;
    const char* subtype;  // MF_MT_SUBTYPE of the stored stream
    Strings attributes;   // after the pixel aspect ratio
};

// clang-format off
const StreamCase kStreamCases[] = {
    {"TheDefaults", "out.mp4", [](framewriter_settings&) {}, "MFVideoFormat_H264", {}},
    {"Hevc", "out.mp4", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_HEVC; }, "FramewriterVideoFormat_HEVC", {}},
    {"Av1", "out.mp4", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_AV1; }, "FramewriterVideoFormat_AV1", {}},
    {"Vp9", "out.mkv", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_VP9; }, "FramewriterVideoFormat_VP90", {}},
    {"Ffv1", "out.mkv", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_FFV1; }, "FramewriterVideoFormat_FFV1", {}},
    // A .webm file takes VP9 for the default codec, in any letter case; AV1 stays AV1.
    {"WebmDefault", "out.webm", [](framewriter_settings&) {}, "FramewriterVideoFormat_VP90", {}},
    {"WebmDefaultUpperCase", "OUT.WEBM", [](framewriter_settings&) {}, "FramewriterVideoFormat_VP90", {}},
    {"WebmAv1", "out.webm", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_AV1; }, "FramewriterVideoFormat_AV1", {}},
    {"NotQuiteWebm", "out.webm.mp4", [](framewriter_settings&) {}, "MFVideoFormat_H264", {}},
    {"FullChroma", "out.mp4", [](framewriter_settings& s) { s.chroma = FRAMEWRITER_CHROMA_444; }, "MFVideoFormat_H264",
     {"SetUINT32(FramewriterMT_ChromaResolution, 444)"}},
    {"Lossless", "out.mp4", [](framewriter_settings& s) { s.lossless = 1; }, "MFVideoFormat_H264",
     {"SetUINT32(FramewriterMT_Lossless, 1)"}},
    {"Speed", "out.mp4", [](framewriter_settings& s) { s.speed = 7; }, "MFVideoFormat_H264",
     {"SetUINT32(FramewriterMT_EncodingSpeed, 7)"}},
    {"Everything", "out.mkv",
     [](framewriter_settings& s) {
         s.codec = FRAMEWRITER_CODEC_VP9;
         s.chroma = FRAMEWRITER_CHROMA_444;
         s.lossless = 1;
         s.speed = FRAMEWRITER_SPEED_FASTEST;
     },
     "FramewriterVideoFormat_VP90",
     {"SetUINT32(FramewriterMT_ChromaResolution, 444)", "SetUINT32(FramewriterMT_Lossless, 1)",
      "SetUINT32(FramewriterMT_EncodingSpeed, 1)"}},
};
// clang-format on

class StreamDescription : public FakePlatformTest,
                          public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamDescription, IsWhatThePlatformIsTold) {
    const StreamCase& c = GetParam();
#if defined(_WIN32)
    // Windows records H.264 and HEVC in 4:2:0 only, and refuses the rest before the platform
    // starts (the writer's StreamCodecTest).
    const std::string subtype = c.subtype;
    bool windowsRecords =
        subtype == "MFVideoFormat_H264" || subtype == "FramewriterVideoFormat_HEVC";
    for (const std::string& attribute : c.attributes) {
        if (attribute.find("ChromaResolution") != std::string::npos ||
            attribute.find("Lossless") != std::string::npos) {
            windowsRecords = false;
        }
    }
    if (!windowsRecords) GTEST_SKIP() << "refused on Windows before the platform starts";
#endif
    framewriter_settings settings = DefaultSettings();
    c.change(settings);
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(framewriter_open(c.name, &settings, &recording), 0);
    Strings expected = {
        "MFCreateMediaType()",
        "SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)",
        "SetGUID(MF_MT_SUBTYPE, " + std::string(c.subtype) + ")",
        "SetUINT32(MF_MT_AVG_BITRATE, 800000)",
        "SetUINT32(MF_MT_INTERLACE_MODE, 2)",
        "SetUINT64(MF_MT_FRAME_SIZE, 0x0000000400000002)",
        "SetUINT64(MF_MT_FRAME_RATE, 0x0000001E00000001)",
        "SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, 0x0000000100000001)",
    };
    expected.insert(expected.end(), c.attributes.begin(), c.attributes.end());
    expected.push_back("AddStream(MediaType#1)");
    EXPECT_EQ(CallsFromTo("MFCreateMediaType", "AddStream"), expected);
    framewriter_close(recording);
}

INSTANTIATE_TEST_SUITE_P(Settings, StreamDescription, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.label);
                         });

class RecordingFrames : public FakePlatformTest {};

// A padded frame's rows land at their stride in the buffer, in the host's order, and the bytes
// after the last row's pixels are never read: the host's frame may end there.
TEST_F(RecordingFrames, APaddedFrameIsCopiedRowByRowAndNotReadPastItsLastPixel) {
    framewriter_settings settings = DefaultSettings();
    settings.pixel_layout = FRAMEWRITER_PIXELS_BGR24;
    settings.row_stride = 16;  // 12 bytes of pixels, 4 of padding
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(framewriter_open("out.mp4", &settings, &recording), 0);
    std::vector<std::uint8_t> pixels(16 + 12);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(framewriter_add(recording, pixels.data(), FRAMEWRITER_NO_TIME), 0);
    const std::vector<std::uint8_t>& buffer = platform().WrittenSamples().at(0).bytes;
    ASSERT_EQ(buffer.size(), 32u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(buffer[i], pixels[i]) << "bottom row, byte " << i;
        EXPECT_EQ(buffer[16 + i], pixels[16 + i]) << "top row, byte " << i;
    }
    EXPECT_EQ(framewriter_close(recording), 0);
}

// Each plane of a bottom-up planar frame, as the buffer holds it: on Windows top-down (the
// platform takes YUV top-down only), its rows copied last first; on Linux as the host gave it,
// the stride saying the order.
TEST_F(RecordingFrames, ABottomUpPlanarFrameReachesTheBufferInThePlatformsRowOrder) {
    framewriter_settings settings = DefaultSettings();
    settings.height = 4;
    settings.pixel_layout = FRAMEWRITER_PIXELS_I420;
    settings.row_stride = 6;  // 4 bytes of luma, 2 of padding; 3 a chroma row, 1 of padding
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(framewriter_open("out.mp4", &settings, &recording), 0);
    // Rows numbered by plane and row: 0x10 + row for luma, 0x20 + row for U, 0x30 + row for V.
    std::vector<std::uint8_t> pixels(6 * 4 + 2 * 3 * 2, 0xEE);
    for (int row = 0; row < 4; ++row)
        std::fill_n(&pixels[6 * row], 4, static_cast<std::uint8_t>(0x10 + row));
    for (int row = 0; row < 2; ++row) {
        std::fill_n(&pixels[24 + 3 * row], 2, static_cast<std::uint8_t>(0x20 + row));
        std::fill_n(&pixels[30 + 3 * row], 2, static_cast<std::uint8_t>(0x30 + row));
    }
    ASSERT_EQ(framewriter_add(recording, pixels.data(), FRAMEWRITER_NO_TIME), 0);
    const std::vector<std::uint8_t>& buffer = platform().WrittenSamples().at(0).bytes;
    ASSERT_EQ(buffer.size(), pixels.size());
#if defined(_WIN32)
    const bool reversed = true;
#else
    const bool reversed = false;
#endif
    for (int row = 0; row < 4; ++row) {
        const int hostRow = reversed ? 3 - row : row;
        EXPECT_EQ(buffer[6 * row], 0x10 + hostRow) << "luma row " << row;
        EXPECT_EQ(buffer[6 * row + 3], 0x10 + hostRow) << "luma row " << row;
    }
    for (int row = 0; row < 2; ++row) {
        const int hostRow = reversed ? 1 - row : row;
        EXPECT_EQ(buffer[24 + 3 * row + 1], 0x20 + hostRow) << "U row " << row;
        EXPECT_EQ(buffer[30 + 3 * row + 1], 0x30 + hostRow) << "V row " << row;
    }
    EXPECT_EQ(framewriter_close(recording), 0);
}

struct RefusedCase {
    const char* label;
    std::function<void(framewriter_settings&)> change;
    HRESULT expected;
};

// clang-format off
const RefusedCase kRefusedCases[] = {
    {"UnknownLayout", [](framewriter_settings& s) { s.pixel_layout = 8; }, E_INVALIDARG},
    {"NegativeLayout", [](framewriter_settings& s) { s.pixel_layout = -1; }, E_INVALIDARG},
    {"UnknownRateControl", [](framewriter_settings& s) { s.rate_control = 2; }, E_INVALIDARG},
    {"QualityAbove100", [](framewriter_settings& s) { s.quality = 101; }, E_INVALIDARG},
    {"ZeroBitRate", [](framewriter_settings& s) { s.bit_rate = 0; }, E_INVALIDARG},
    // The encoder counts whole kilobits per second: below 1000 bit/s there is no rate to hold.
    {"BitRateOf1", [](framewriter_settings& s) { s.bit_rate = 1; }, E_INVALIDARG},
    {"BitRateOf999", [](framewriter_settings& s) { s.bit_rate = 999; }, E_INVALIDARG},
    {"BitRateOf999WithQuality",
     [](framewriter_settings& s) {
         s.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
         s.bit_rate = 999;
     },
     E_INVALIDARG},
    {"UnknownRowOrder", [](framewriter_settings& s) { s.row_order = 2; }, E_INVALIDARG},
    {"StrideShorterThanARow", [](framewriter_settings& s) { s.row_stride = 15; }, E_INVALIDARG},
    {"NegativeStride", [](framewriter_settings& s) { s.row_stride = -16; }, E_INVALIDARG},
    {"StrideShorterThanA24BitRow",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_RGB24;
         s.row_stride = 11;
     },
     E_INVALIDARG},
    {"OddI420Stride",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
         s.row_stride = 5;
     },
     E_INVALIDARG},
    {"FrameBeyond32Bits", [](framewriter_settings& s) { s.row_stride = 0x7FFFFFFF; s.height = 4; }, E_INVALIDARG},
    // Frames within 32 bits whose stride, or whose last row's offset when bottom-up, the colour
    // converter cannot take as an int: 1079 x 1990316 and 2 x 0x40000000 pass 2^31 - 1.
    {"BottomUpLastRowBeyondAnInt",
     [](framewriter_settings& s) {
         s.width = 64;
         s.height = 1080;
         s.row_stride = 1990316;
     },
     E_INVALIDARG},
    {"BottomUpI420LastRowBeyondAnInt",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
         s.width = 64;
         s.height = 1080;
         s.row_stride = 1990316;
     },
     E_INVALIDARG},
    {"TwoRowsBeyondAnInt",
     [](framewriter_settings& s) {
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
         s.row_stride = 0x40000000;
     },
     E_INVALIDARG},
    {"OddI420Height",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
         s.height = 3;
     },
     MF_E_INVALIDMEDIATYPE},
    // The stream's settings: values that do not exist, and 4:4:4 of 4:2:0 frames.
    {"UnknownCodec", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_FFV1 + 1; }, E_INVALIDARG},
    {"NegativeCodec", [](framewriter_settings& s) { s.codec = -1; }, E_INVALIDARG},
    {"UnknownChroma", [](framewriter_settings& s) { s.chroma = FRAMEWRITER_CHROMA_444 + 1; }, E_INVALIDARG},
    {"LosslessTwo", [](framewriter_settings& s) { s.lossless = 2; }, E_INVALIDARG},
    {"LosslessNegative", [](framewriter_settings& s) { s.lossless = -1; }, E_INVALIDARG},
    {"SpeedBeyondSmallest", [](framewriter_settings& s) { s.speed = FRAMEWRITER_SPEED_SMALLEST + 1; }, E_INVALIDARG},
    {"NegativeSpeed", [](framewriter_settings& s) { s.speed = -1; }, E_INVALIDARG},
    {"FullChromaOfI420",
     [](framewriter_settings& s) {
         s.chroma = FRAMEWRITER_CHROMA_444;
         s.pixel_layout = FRAMEWRITER_PIXELS_I420;
     },
     E_INVALIDARG},
    {"FullChromaOfNv12",
     [](framewriter_settings& s) {
         s.chroma = FRAMEWRITER_CHROMA_444;
         s.pixel_layout = FRAMEWRITER_PIXELS_NV12;
     },
     E_INVALIDARG},
#if defined(_WIN32)
    // Media Foundation has no subtype that its converters take for red-first pixels.
    {"RgbxOnWindows", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBX; }, MF_E_INVALIDMEDIATYPE},
    {"RgbaOnWindows", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBA; }, MF_E_INVALIDMEDIATYPE},
    {"Rgb24OnWindows", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGB24; }, MF_E_INVALIDMEDIATYPE},
    {"Rgb24TopDownOnWindows",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_RGB24;
         s.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
     },
     MF_E_INVALIDMEDIATYPE},
    // Nor has it encoders for these: the record's fields reach the same refusal.
    {"Av1OnWindows", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_AV1; }, MF_E_INVALIDMEDIATYPE},
    {"Vp9OnWindows", [](framewriter_settings& s) { s.codec = FRAMEWRITER_CODEC_VP9; }, MF_E_INVALIDMEDIATYPE},
    {"Chroma444OnWindows", [](framewriter_settings& s) { s.chroma = FRAMEWRITER_CHROMA_444; }, MF_E_INVALIDMEDIATYPE},
    {"LosslessOnWindows", [](framewriter_settings& s) { s.lossless = 1; }, MF_E_INVALIDMEDIATYPE},
    // A setting out of its range is still that, whatever the layout.
    {"RgbxWithAStrideShorterThanARowOnWindows",
     [](framewriter_settings& s) {
         s.pixel_layout = FRAMEWRITER_PIXELS_RGBX;
         s.row_stride = 15;
     },
     E_INVALIDARG},
#endif
};
// clang-format on

class RefusedSettings : public FakePlatformTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, AreRefusedBeforeThePlatformStarts) {
    framewriter_settings settings = DefaultSettings();
    GetParam().change(settings);
    framewriter_recording* recording = nullptr;
    EXPECT_EQ(framewriter_open("out.mp4", &settings, &recording),
              static_cast<int32_t>(GetParam().expected));
    EXPECT_EQ(recording, nullptr);
    EXPECT_EQ(platform().Calls().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedSettings, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.label);
                         });

// A failing step of the encoder's settings ends the start-up like any other, and releases them.
TEST_F(RecordingFrames, AFailedEncoderSettingEndsTheStartUpAndReleasesTheSettings) {
    framewriter_settings settings = DefaultSettings();
    settings.key_frame_interval = 30;
    const HRESULT failure = MakeResult(0x80AB0006u);
    platform().FailCall("SetUINT32", failure, 3);  // the bit rate, the rate control, then this
    framewriter_recording* recording = nullptr;
    EXPECT_EQ(framewriter_open("out.mp4", &settings, &recording), static_cast<int32_t>(failure));
    EXPECT_EQ(platform().CountCalls("SetInputMediaType"), 0);
    EXPECT_EQ(Live(), Strings{});
}

}  // namespace
