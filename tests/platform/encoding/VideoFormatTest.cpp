// The video formats the sink writer reads from its media types and encoding parameters: what
// each description is read as, and which are refused, at and past the header's limits.
#include "platform/compat/encoding/VideoFormat.h"
#include "tests/support/ResultText.h"
#include "tests/support/StartedPlatform.h"
#include "tests/support/StreamTypes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace compattest {

using namespace testsupport;
namespace {

using compat::FrameLayout;
using compat::VideoCodec;
using compat::VideoFormat;

// What a description must be read as; an accepted case checks every field it names.
using FormatCheck = void (*)(const VideoFormat& format);

// One change to a known good description and what must come of it. Because a row alters a single
// attribute, a wrong result points at that attribute alone. The functions are plain pointers,
// which the table's lambdas convert to because they capture nothing.
struct FormatCase {
    const char* label;
    void (*change)(IMFMediaType* type);  // applied to a 64 x 48, 30 fps description
    HRESULT expected;
    // A refused row leaves this null as well: the test takes the refusal branch first and looks at
    // the marker instead.
    FormatCheck check;  // for S_OK; null: nothing beyond the result
};

// Names each test after its row, for any case type with a label member. GoogleTest needs the names
// within one suite to be unique and made of letters, digits or underscores, so a new row's label
// must keep to that.
template <typename Case>
std::string Label(const ::testing::TestParamInfo<Case>& info) {
    return info.param.label;
}

// Media Foundation keeps both sides in one 64-bit attribute, the width in the upper half: 64 x 48
// is 0x0000004000000030. Swapping the arguments would still give a legal attribute, only of a tall
// frame instead of a wide one.
void Size(IMFMediaType* type, UINT32 width, UINT32 height) {
    type->SetUINT64(MF_MT_FRAME_SIZE, Pair(width, height));
}
// Packed like the size, with the numerator in the upper half. The value is frames per second, so
// one frame in six hours is 1 over 21600, and a zero in either place can be written here to be
// refused by the reader.
void Rate(IMFMediaType* type, UINT32 numerator, UINT32 denominator) {
    type->SetUINT64(MF_MT_FRAME_RATE, Pair(numerator, denominator));
}

// ---- the stored stream ------------------------------------------------------------------------

// clang-format off
const FormatCase kEncodedCases[] = {
    {"AsTheWriterDescribesIt", [](IMFMediaType*) {}, S_OK,
     [](const VideoFormat& f) {
         // These are the values of a default StreamShape, the base that every other row alters. If
         // that default changes, this row fails and shows why others may have lost their meaning.
         EXPECT_EQ(f.width, 64u);
         EXPECT_EQ(f.height, 48u);
         EXPECT_EQ(f.frameRateNumerator, 30u);
         EXPECT_EQ(f.frameRateDenominator, 1u);
         // In bits per second, as MF_MT_AVG_BITRATE counts them. The encoder settings further down
         // start from this same number.
         EXPECT_EQ(f.averageBitRate, 800000u);
         EXPECT_EQ(f.codec, VideoCodec::H264);
         EXPECT_FALSE(f.fullChroma);
         EXPECT_FALSE(f.lossless);
         EXPECT_EQ(f.speed, 0u) << "the codec's default";
     }},
    // Sizes: even, each side at most 16384, at most 139264 blocks of 16 x 16 (a part block whole).
    {"SmallestSize", [](IMFMediaType* t) { Size(t, 2, 2); }, S_OK, nullptr},
    {"WidestSide", [](IMFMediaType* t) { Size(t, 16384, 16); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.width, 16384u); }},
    {"TallestSide", [](IMFMediaType* t) { Size(t, 16, 16384); }, S_OK, nullptr},
    {"SideOneStepTooWide", [](IMFMediaType* t) { Size(t, 16386, 16); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"SideOneStepTooTall", [](IMFMediaType* t) { Size(t, 16, 16386); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"MostBlocks", [](IMFMediaType* t) { Size(t, 8192, 4352); }, S_OK, nullptr},  // 512 x 272 blocks
    {"OneRowOfBlocksTooMany", [](IMFMediaType* t) { Size(t, 8192, 4354); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"OneColumnOfBlocksTooMany", [](IMFMediaType* t) { Size(t, 8194, 4352); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"WidestSideWithMostRows", [](IMFMediaType* t) { Size(t, 16384, 2176); }, S_OK, nullptr},  // 1024 x 136
    {"WidestSideOneRowTooMany", [](IMFMediaType* t) { Size(t, 16384, 2178); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"OddWidth", [](IMFMediaType* t) { Size(t, 65, 48); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"OddHeight", [](IMFMediaType* t) { Size(t, 64, 49); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"OddBothAtTheLimit", [](IMFMediaType* t) { Size(t, 16383, 15); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"ZeroWidth", [](IMFMediaType* t) { Size(t, 0, 48); }, MF_E_INVALIDMEDIATYPE, nullptr},
    // Rates: from one frame in 21600 s to 1000 frames per second, the terms in lowest terms.
    {"HighestRate", [](IMFMediaType* t) { Rate(t, 1000, 1); }, S_OK, nullptr},
    {"RateAboveTheHighest", [](IMFMediaType* t) { Rate(t, 1001, 1); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"SlowestRate", [](IMFMediaType* t) { Rate(t, 1, 21600); }, S_OK, nullptr},
    {"RateBelowTheSlowest", [](IMFMediaType* t) { Rate(t, 1, 21601); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"NtscRate", [](IMFMediaType* t) { Rate(t, 30000, 1001); }, S_OK,
     [](const VideoFormat& f) {
         // This rate has no whole number of frames per second. Read as 30 / 1 it would count 30030
         // frames in 1001 seconds where the stream has 30000, so both terms have to survive the
         // reading.
         EXPECT_EQ(f.frameRateNumerator, 30000u);
         EXPECT_EQ(f.frameRateDenominator, 1001u) << "kept as given";
     }},
    {"LargeTermsThatReduce", [](IMFMediaType* t) { Rate(t, 4000000000u, 4000000000u); }, S_OK, nullptr},
    {"TermBeyond31BitsInLowestTerms", [](IMFMediaType* t) { Rate(t, 4294967295u, 4294967294u); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"ZeroRate", [](IMFMediaType* t) { Rate(t, 0, 1); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"ZeroDenominator", [](IMFMediaType* t) { Rate(t, 30, 0); }, MF_E_INVALIDMEDIATYPE, nullptr},
    // Speeds: absent or 0 the codec's default, then 1 (fastest) to 9 (smallest file).
    {"SpeedZero", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 0); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.speed, 0u); }},
    {"SpeedFastest", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 1); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.speed, 1u); }},
    {"SpeedSmallestFile", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 9); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.speed, 9u); }},
    {"SpeedBeyondTheScale", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 10); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"SpeedOfAnotherType", [](IMFMediaType* t) { t->SetUINT64(FramewriterMT_EncodingSpeed, 1); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    // Codecs, chroma and lossless recording.
    {"Hevc", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_HEVC); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.codec, VideoCodec::Hevc); }},
    {"Av1", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_AV1); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.codec, VideoCodec::Av1); }},
    {"Vp9", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_VP90); }, S_OK,
     [](const VideoFormat& f) { EXPECT_EQ(f.codec, VideoCodec::Vp9); }},
    {"Ffv1IsAlwaysLossless", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_FFV1); }, S_OK,
     [](const VideoFormat& f) {
         // The row changes the subtype and nothing else, and the same base read as H.264 is not
         // lossless in the first row. The flag checked below therefore comes from the codec, not
         // from an attribute.
         EXPECT_EQ(f.codec, VideoCodec::Ffv1);
         EXPECT_TRUE(f.lossless);
     }},
    {"UncompressedSubtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"FullChroma", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_ChromaResolution, kChromaResolution444); },
     S_OK, [](const VideoFormat& f) { EXPECT_TRUE(f.fullChroma); }},
    {"ChromaSaidAs420", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_ChromaResolution, 420); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"Lossless", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_Lossless, 1); }, S_OK,
     [](const VideoFormat& f) { EXPECT_TRUE(f.lossless); }},
    {"NotLossless", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_Lossless, 0); }, S_OK,
     [](const VideoFormat& f) { EXPECT_FALSE(f.lossless); }},
    {"LosslessTwo", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_Lossless, 2); }, MF_E_INVALIDMEDIATYPE,
     nullptr},
    // The description's other parts.
    {"BitRateOfAnotherType", [](IMFMediaType* t) { t->SetUINT64(MF_MT_AVG_BITRATE, 800000); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"ZeroBitRate", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AVG_BITRATE, 0); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"FrameRateOfAnotherType", [](IMFMediaType* t) { t->SetUINT32(MF_MT_FRAME_RATE, 30); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"Interlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, MF_E_INVALIDMEDIATYPE, nullptr},
    {"WidePixels", [](IMFMediaType* t) { t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pair(2, 1)); },
     MF_E_INVALIDMEDIATYPE, nullptr},
    {"ZeroPixelAspect", [](IMFMediaType* t) { t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pair(0, 0)); },
     MF_E_INVALIDMEDIATYPE, nullptr},
};
// clang-format on

class ReadEncodedFormat : public StartedPlatform,
                          public ::testing::WithParamInterface<FormatCase> {};

// Builds the base description anew for each row, applies the row's change and reads the result, so
// no change carries over from one row to the next.
TEST_P(ReadEncodedFormat, ReadsOrRefusesTheDescription) {
    // Out() gives the slot that the new description's pointer is written into. No reference is
    // added here, so the holder takes the pointer over as it is returned.
    Held<IMFMediaType> type;
    *type.Out() = DescribeStream(MFVideoFormat_H264, StreamShape{});
    // An assertion rather than an expectation, since the row's change calls methods on the pointer
    // straight away.
    ASSERT_TRUE(type);
    GetParam().change(type.Get());
    VideoFormat format;
    // The number is odd, and odd widths are refused, so no description that is accepted can
    // produce it by chance.
    format.width = 12345;  // a marker: a refused description leaves the format as it was
    // Both sides go through Hex, so a mismatch is printed in that form and not as the negative
    // decimal number a failing HRESULT is. The test goes on after a mismatch, so that the fields
    // are reported too.
    EXPECT_EQ(Hex(compat::ReadEncodedFormat(type.Get(), &format)), Hex(GetParam().expected));
    // The branch follows the result the row expects, not the one returned. A description that is
    // wrongly refused still has its check run, and the failures then show what the format holds.
    if (GetParam().expected != S_OK) {
        EXPECT_EQ(format.width, 12345u) << "nothing is written on a refusal";
    } else if (GetParam().check != nullptr) {
        // Expectations that fail inside this plain function still count against the running test,
        // so the check needs no result of its own.
        GetParam().check(format);
    }
}

// Every row becomes a test that can be run by itself, for example
// Cases/ReadEncodedFormat.ReadsOrRefusesTheDescription/OddWidth.
INSTANTIATE_TEST_SUITE_P(Cases, ReadEncodedFormat, ::testing::ValuesIn(kEncodedCases),
                         Label<FormatCase>);

// ---- the host's frames ------------------------------------------------------------------------

struct InputCase {
    const char* label;
    // The row holds the address and the test reads the GUID through it when it runs, so building
    // the table does not depend on the GUID's value.
    const GUID* subtype;
    // Large strides reach two separate limits. With 48 rows of 1 << 26 bytes, a bottom-up frame
    // starts 47 strides in, at 3154116608, which is beyond signed 32 bits; top-down it starts at
    // 0, and its 3221225472 bytes still fit in unsigned 32 bits. An I420 frame with a stride of 1
    // << 28 needs 72 strides, over 19 billion bytes, and is refused in either order.
    std::int32_t stride;  // MF_MT_DEFAULT_STRIDE, bytes (negative: bottom-up); 0: not set
    UINT32 width;
    UINT32 height;
    HRESULT expected;
    // Refused rows leave this and the fields below empty, and the test returns before comparing
    // them.
    FrameLayout layout;  // for S_OK
    bool bottomUp;
    // The size of the stride without its sign, which bottomUp carries: a stride of -300 is read as
    // 300 and true. Where the row sets none, it is the width of a row of pixels without padding,
    // as 64 x 4 = 256 for RGB32.
    UINT32 readStride;
    // Stride times height for RGB, and half as much again for I420 and NV12, whose two chroma
    // planes are a quarter of the luma each: 80 x 48 x 3 / 2 = 5760. It is a size_t because the
    // largest accepted row, 48 << 26, would overflow an int.
    std::size_t frameBytes;
};

// clang-format off
const InputCase kInputCases[] = {
    // Each subtype's layout and its default rows: RGB bottom-up, YUV top-down, back to back.
    {"Rgb32", &MFVideoFormat_RGB32, 0, 64, 48, S_OK, FrameLayout::Bgrx, true, 256, 256 * 48},
    {"Argb32", &MFVideoFormat_ARGB32, 0, 64, 48, S_OK, FrameLayout::Bgra, true, 256, 256 * 48},
    {"RedFirstX", &FramewriterVideoFormat_XBGR32, 0, 64, 48, S_OK, FrameLayout::Rgbx, true, 256, 256 * 48},
    {"RedFirstA", &FramewriterVideoFormat_ABGR32, 0, 64, 48, S_OK, FrameLayout::Rgba, true, 256, 256 * 48},
    {"Rgb24", &MFVideoFormat_RGB24, 0, 64, 48, S_OK, FrameLayout::Bgr24, true, 192, 192 * 48},
    {"Rgb24RedFirst", &FramewriterVideoFormat_RGB24RedFirst, 0, 64, 48, S_OK, FrameLayout::Rgb24, true, 192,
     192 * 48},
    {"I420", &MFVideoFormat_I420, 0, 64, 48, S_OK, FrameLayout::I420, false, 64, 64 * 48 * 3 / 2},
    {"Nv12", &MFVideoFormat_NV12, 0, 64, 48, S_OK, FrameLayout::Nv12, false, 64, 64 * 48 * 3 / 2},
    // A stride of its own: its sign says the order, its size the padding (counted in the frame).
    {"RgbTopDown", &MFVideoFormat_RGB32, 256, 64, 48, S_OK, FrameLayout::Bgrx, false, 256, 256 * 48},
    {"RgbPadded", &MFVideoFormat_RGB32, -300, 64, 48, S_OK, FrameLayout::Bgrx, true, 300, 300 * 48},
    {"I420BottomUp", &MFVideoFormat_I420, -64, 64, 48, S_OK, FrameLayout::I420, true, 64, 64 * 48 * 3 / 2},
    {"I420Padded", &MFVideoFormat_I420, 80, 64, 48, S_OK, FrameLayout::I420, false, 80, 80 * 48 * 3 / 2},
    {"RgbRowsOverlap", &MFVideoFormat_RGB32, 252, 64, 48, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
    {"I420OddStride", &MFVideoFormat_I420, 65, 64, 48, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
    // The converter steps in signed 32 bits: a bottom-up frame starts (rows - 1) strides in.
    {"StrideTheConverterReachesTopDown", &MFVideoFormat_RGB32, 1 << 26, 64, 48, S_OK, FrameLayout::Bgrx, false,
     1u << 26, std::size_t{48} << 26},
    {"StrideTheConverterCannotReachBottomUp", &MFVideoFormat_RGB32, -(1 << 26), 64, 48, MF_E_INVALIDMEDIATYPE,
     {}, false, 0, 0},
    // A frame is one buffer: its bytes fit in 32 bits (a stride the converter would reach).
    {"FrameBeyond32Bits", &MFVideoFormat_I420, 1 << 28, 64, 48, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
    // The stream's own checks hold for the frames too.
    {"SizeAtTheLimit", &MFVideoFormat_NV12, 0, 16384, 16, S_OK, FrameLayout::Nv12, false, 16384, 16384 * 24},
    {"SizePastTheLimit", &MFVideoFormat_NV12, 0, 16386, 16, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
    {"OddSize", &MFVideoFormat_RGB32, 0, 63, 48, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
    {"CompressedSubtype", &MFVideoFormat_H264, 0, 64, 48, MF_E_INVALIDMEDIATYPE, {}, false, 0, 0},
};
// clang-format on

class ReadInputFormat : public StartedPlatform, public ::testing::WithParamInterface<InputCase> {};

// Describes the host's frames from the row's subtype, size and stride, then compares each field
// that tells how to walk through the buffer.
TEST_P(ReadInputFormat, ReadsTheLayoutAndTheRows) {
    const InputCase& given = GetParam();
    StreamShape shape;
    shape.width = given.width;
    shape.height = given.height;
    // Uncompressed frames have no coded bit rate. The stored stream's reader refuses a rate of
    // zero, whereas the accepted rows here show that this one does not ask for it.
    shape.bitRate = 0;
    Held<IMFMediaType> type;
    *type.Out() = DescribeStream(*given.subtype, shape);
    ASSERT_TRUE(type);
    // The attribute is an unsigned 32-bit value that carries a signed one: -300 is stored as
    // 4294966996 and has to be read back with its sign. A row with 0 leaves the attribute out,
    // which is how the default row order and stride of each subtype are tested.
    if (given.stride != 0) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(given.stride));
    VideoFormat format;
    EXPECT_EQ(Hex(compat::ReadInputFormat(type.Get(), &format)), Hex(given.expected));
    // Only an accepted description has a layout to compare; the remaining fields of a refused row
    // are fillers.
    if (given.expected != S_OK) return;
    EXPECT_EQ(format.layout, given.layout);
    EXPECT_EQ(format.bottomUp, given.bottomUp);
    EXPECT_EQ(format.stride, given.readStride);
    // This is where lost padding would show: RgbPadded needs 300 x 48 = 14400 bytes, while its
    // pixels alone take 12288.
    EXPECT_EQ(format.FrameBytes(), given.frameBytes);
    EXPECT_EQ(format.width, given.width);
    EXPECT_EQ(format.height, given.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadInputFormat, ::testing::ValuesIn(kInputCases),
                         Label<InputCase>);

// The base for tests that have no table of cases but need the platform started just the same.
class VideoFormatTest : public StartedPlatform {};

// A missing description gets an error of its own, E_POINTER, so a caller can tell it from one that
// was read and found unfit.
TEST_F(VideoFormatTest, NullTypesAreRefused) {
    VideoFormat format;
    EXPECT_EQ(Hex(compat::ReadEncodedFormat(nullptr, &format)), Hex(E_POINTER));
    EXPECT_EQ(Hex(compat::ReadInputFormat(nullptr, &format)), Hex(E_POINTER));
}

// ---- the encoder's settings -------------------------------------------------------------------

struct SettingsCase {
    const char* label;
    // Fills an attribute store that starts out empty, so whatever a row does not set is absent,
    // not zero.
    void (*set)(IMFAttributes* parameters);
    HRESULT expected;
    // This and the numbers below are 0 in refused rows, where the test does not compare them.
    UINT32 rateControlMode;  // for S_OK
    // Rows that set no rate expect 800000 here, even in quality mode: the encoder's parameters
    // override the stream's rate only when they name one.
    UINT32 averageBitRate;   // the stream's is 800000
    // Stays 0 outside quality mode in these rows; in quality mode it goes up to 100, and 50 stands
    // in for a level that was not given.
    UINT32 quality;
    // Counted in frames, so 60 is two seconds at 30 fps. It stays 0 when the parameters do not set
    // it.
    UINT32 keyFrameInterval;
};

// clang-format off
const SettingsCase kSettingsCases[] = {
    {"NothingSaid", [](IMFAttributes*) {}, S_OK, kRateControlConstantBitRate, 800000, 0, 0},
    {"BitRate", [](IMFAttributes* a) {
         // Names the mode that also applies when nothing is said, so the changed bit rate is the
         // only difference from the first row.
         a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, kRateControlConstantBitRate);
         a->SetUINT32(CODECAPI_AVEncCommonMeanBitRate, 2000000);
     }, S_OK, kRateControlConstantBitRate, 2000000, 0, 0},
    {"BitRateOfZero", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonMeanBitRate, 0); }, E_INVALIDARG,
     0, 0, 0, 0},
    {"Quality", [](IMFAttributes* a) {
         a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, kRateControlQuality);
         a->SetUINT32(CODECAPI_AVEncCommonQuality, 70);
     }, S_OK, kRateControlQuality, 800000, 70, 0},
    {"QualityWithoutALevelTakesTheMiddle", [](IMFAttributes* a) {
         // The mode is set and the level left out on purpose: the expected 50 can then come only
         // from the reader.
         a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, kRateControlQuality);
     }, S_OK, kRateControlQuality, 800000, 50, 0},
    {"BestQuality", [](IMFAttributes* a) {
         a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, kRateControlQuality);
         a->SetUINT32(CODECAPI_AVEncCommonQuality, 100);
     }, S_OK, kRateControlQuality, 800000, 100, 0},
    {"QualityAbove100", [](IMFAttributes* a) {
         // One past the accepted 100 in the row before, so the two rows together fix the end of
         // the scale. The level is refused, not cut down to 100.
         a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, kRateControlQuality);
         a->SetUINT32(CODECAPI_AVEncCommonQuality, 101);
     }, E_INVALIDARG, 0, 0, 0, 0},
    {"KeyFrameInterval", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncMPVGOPSize, 60); }, S_OK,
     kRateControlConstantBitRate, 800000, 0, 60},
    {"UnconstrainedMode", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 2); },
     E_INVALIDARG, 0, 0, 0, 0},
    {"ModeOfAnotherType", [](IMFAttributes* a) { a->SetUINT64(CODECAPI_AVEncCommonRateControlMode, 0); },
     E_INVALIDARG, 0, 0, 0, 0},
};
// clang-format on

class ReadEncoderSettings : public StartedPlatform,
                            public ::testing::WithParamInterface<SettingsCase> {};

// Applies each row's parameters to a format that already has the stream's bit rate, since these
// settings add to a description and do not replace it.
TEST_P(ReadEncoderSettings, SetTheEncoderOrAreRefused) {
    const SettingsCase& given = GetParam();
    Held<IMFAttributes> parameters;
    // The 4 is only the room the store starts with; it grows when more attributes are set.
    ASSERT_EQ(Hex(MFCreateAttributes(parameters.Out(), 4)), Hex(S_OK));
    given.set(parameters.Get());
    VideoFormat format;
    // Serves two purposes: accepted rows without a rate of their own must keep it, and refused
    // rows must leave it untouched.
    format.averageBitRate = 800000;
    EXPECT_EQ(Hex(compat::ReadEncoderSettings(parameters.Get(), &format)), Hex(given.expected));
    if (given.expected != S_OK) {
        EXPECT_EQ(format.averageBitRate, 800000u) << "nothing is written on a refusal";
        return;
    }
    EXPECT_EQ(format.rateControlMode, given.rateControlMode);
    EXPECT_EQ(format.averageBitRate, given.averageBitRate);
    EXPECT_EQ(format.quality, given.quality);
    EXPECT_EQ(format.keyFrameInterval, given.keyFrameInterval);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadEncoderSettings, ::testing::ValuesIn(kSettingsCases),
                         Label<SettingsCase>);

// Unlike a null media type, null parameters are allowed and mean that nothing is to change.
TEST_F(VideoFormatTest, NoEncodingParametersLeaveTheSettings) {
    VideoFormat format;
    // Both values differ from what an empty store gives, which is constant bit rate and quality 0.
    // Were null treated like an empty store, the mode would be reset and the test would fail.
    format.rateControlMode = kRateControlQuality;
    format.quality = 70;
    EXPECT_EQ(Hex(compat::ReadEncoderSettings(nullptr, &format)), Hex(S_OK));
    EXPECT_EQ(format.rateControlMode, kRateControlQuality);
    EXPECT_EQ(format.quality, 70u);
}

// ---- comparing formats ------------------------------------------------------------------------

TEST_F(VideoFormatTest, SameFramesAreTheSameSizeAndRateAsAFraction) {
    // Only the size and the rate are filled in, as the comparison is about these. The other
    // formats are copies of this one, so each differs just where a line below says so.
    VideoFormat thirty;
    thirty.width = 64;
    thirty.height = 48;
    thirty.frameRateNumerator = 30;
    thirty.frameRateDenominator = 1;
    VideoFormat sixtyHalves = thirty;
    // 60 / 2 is the same rate as 30 / 1, since 60 x 1 = 30 x 2. Comparing the terms one by one
    // would wrongly tell them apart.
    sixtyHalves.frameRateNumerator = 60;
    sixtyHalves.frameRateDenominator = 2;
    sixtyHalves.averageBitRate = 2000000;  // the stored stream's alone
    VideoFormat ntsc = thirty;
    // Only a thousandth slower than 30 fps, yet a different rate: 30000 x 1 is not 30 x 1001 =
    // 30030. The comparison has to be exact, without a tolerance.
    ntsc.frameRateNumerator = 30000;
    ntsc.frameRateDenominator = 1001;
    VideoFormat taller = thirty;
    taller.height = 50;
    // Holds in spite of the different bit rate and the different terms of the fraction.
    EXPECT_TRUE(thirty.SameFramesAs(sixtyHalves));
    EXPECT_FALSE(thirty.SameFramesAs(ntsc));
    EXPECT_FALSE(thirty.SameFramesAs(taller));
}

}  // namespace
}  // namespace compattest
