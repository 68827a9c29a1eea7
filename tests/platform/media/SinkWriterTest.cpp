// The sink writer on its own: what it accepts, the order of its calls, the file it creates, the
// samples it refuses, and what becomes of the file on each way out.
#include "platform/MediaPlatform.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/StartedPlatform.h"
#include "tests/support/StreamTypes.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

// One second is 10,000,000 of these units, so the exact value is 333333.33 and the fraction is
// dropped. Frame n at n x 333333 is therefore n/3 units early: 13 units after 40 frames, far below
// one tick of a 90 kHz clock (111 units).
constexpr LONGLONG kFrameDuration30 = 333333;  // 100-ns units at 30 fps

// Shared steps of the tests below. The usual path is Create, Configure, Write for each frame, then
// Finalize on the writer itself. Each helper returns the HRESULT as it got it and asserts nothing,
// so a test can expect a refusal as easily as a success. Tests that look at one description or one
// call make the AddStream and SetInputMediaType calls by hand, because Configure reports only the
// first failure.
class SinkWriterTest : public StartedPlatform {
protected:
    // Makes the file inside the scratch folder; the extension of `name` decides the container, and
    // one the platform does not know is refused (see kCreationCases).
    HRESULT Create(const std::string& name, Held<IMFSinkWriter>* writer) {
        // Kept in a named variable so that the characters outlive the call that reads them through
        // the cast pointer.
        const std::u16string path = Utf16(scratch.File(name));
        return MFCreateSinkWriterFromURL(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, nullptr,
                                         writer->Out());
    }

    // AddStream, SetInputMediaType and BeginWriting with the writer's descriptions.
    static HRESULT Configure(IMFSinkWriter* writer, const StreamShape& shape = StreamShape()) {
        // DescribeStream hands back a plain pointer, which is stored through Out() so that the
        // holder has it from then on.
        Held<IMFMediaType> output, input;
        *output.Out() = DescribeStream(MFVideoFormat_H264, shape);
        // The frames get the same size and rate as the stored stream, since SetInputMediaType
        // refuses a pair that differs (OtherSize and OtherRate below). Only the bit rate is
        // cleared: it describes compressed data.
        StreamShape inputShape = shape;
        inputShape.bitRate = 0;
        *input.Out() = DescribeStream(MFVideoFormat_RGB32, inputShape);
        // A number no stream has. If AddStream succeeded without filling it in, SetInputMediaType
        // would be asked for stream 99 and fail, instead of passing by luck with 0.
        DWORD stream = 99;
        // The first failure skips the remaining calls and is what the caller sees, so an odd width
        // comes back as AddStream's MF_E_INVALIDMEDIATYPE and not as a later complaint about the
        // order of calls.
        HRESULT hr = writer->AddStream(output.Get(), &stream);
        if (SUCCEEDED(hr)) hr = writer->SetInputMediaType(stream, input.Get(), nullptr);
        if (SUCCEEDED(hr)) hr = writer->BeginWriting();
        return hr;
    }

    // A sample of `pixels` with a buffer of exactly its bytes plus `extraBytes` (which may be
    // negative), at `time` for `duration` (100-ns units; a negative duration is left unset).
    static HRESULT Write(IMFSinkWriter* writer, const std::vector<std::uint32_t>& pixels,
                         LONGLONG time, LONGLONG duration = kFrameDuration30, long extraBytes = 0) {
        // Worked out as a signed number so that a negative `extraBytes` subtracts: 64 x 48 pixels
        // are 12288 bytes, and -4 makes 12284. `extraBytes` must not take away more than the
        // picture has, or the cast would turn the result into a huge size.
        const DWORD bytes = static_cast<DWORD>(static_cast<long>(pixels.size() * 4) + extraBytes);
        Held<IMFMediaBuffer> buffer;
        Held<IMFSample> sample;
        HRESULT hr = MFCreateMemoryBuffer(bytes, buffer.Out());
        BYTE* data = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            // The smaller of the two sizes bounds the copy: a short buffer is not overrun, and for
            // a long one nothing is read past the end of `pixels`. The extra bytes of a long
            // buffer are not set here, which does not matter to tests that expect it to be
            // refused.
            std::memcpy(data, pixels.data(), std::min<std::size_t>(bytes, pixels.size() * 4));
            buffer->Unlock();
        }
        // A new memory buffer has a current length of 0 whatever its capacity. Without this call
        // the sample would count as empty, and the tests of short and long samples would not be
        // testing their sizes.
        if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(bytes);
        if (SUCCEEDED(hr)) hr = MFCreateSample(sample.Out());
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time);
        // A duration of 0 is still set; only a negative one leaves the attribute out.
        if (SUCCEEDED(hr) && duration >= 0) hr = sample->SetSampleDuration(duration);
        // Stream 0 is the only one there can be: AddStream gives out 0 and refuses a second
        // stream.
        if (SUCCEEDED(hr)) hr = writer->WriteSample(0, sample.Get());
        return hr;
    }

    // GoogleTest builds a new fixture for each test, so tests can reuse names such as out.mp4.
    // Writers are locals of the test bodies and are thus released before this member is destroyed.
    ScratchFolder scratch;
};

// ---- the stored stream's description ---------------------------------------------------------

struct TypeCase {
    // Becomes the last part of the test's name, so it has to be unique within its table and made
    // of letters, digits and underscores only.
    const char* label;
    // It receives a description that is accepted as it stands, so a refusal is due to what the row
    // changes.
    std::function<void(IMFMediaType*)> change;  // applied to the writer's description
    // The result of AddStream in kEncodedTypeCases, and of SetInputMediaType in kInputTypeCases.
    HRESULT expected;
};

// Stands for any attribute the sink writer does not know. UnknownAttributesIgnored adds it to a
// good description and expects no refusal.
const GUID kSomeKey = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// clang-format off
const TypeCase kEncodedTypeCases[] = {
    {"AsTheWriterSendsIt", [](IMFMediaType*) {}, S_OK},
    {"SmallestEvenSize", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(2, 2)); }, S_OK},
    {"LargestFrameOfTheEncoder", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(8192, 4352)); }, S_OK},
    {"WidestFrame", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(16384, 16)); }, S_OK},
    {"FractionalRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(30000, 1001)); }, S_OK},
    {"HighestRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(1000, 1)); }, S_OK},
    {"UnknownAttributesIgnored", [](IMFMediaType* t) { t->SetUINT32(kSomeKey, 5); }, S_OK},
    {"NotVideo", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MediaSubtype(0x73647561)); }, MF_E_INVALIDMEDIATYPE},
    {"RgbOut", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); }, MF_E_INVALIDMEDIATYPE},
    {"ZeroBitRate", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AVG_BITRATE, 0); }, MF_E_INVALIDMEDIATYPE},
    {"BitRateOfAnotherType", [](IMFMediaType* t) { t->SetUINT64(MF_MT_AVG_BITRATE, 800000); }, MF_E_INVALIDMEDIATYPE},
    {"Interlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, MF_E_INVALIDMEDIATYPE},
    {"WidePixels", [](IMFMediaType* t) { t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pair(2, 1)); }, MF_E_INVALIDMEDIATYPE},
    {"ZeroWidth", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(0, 48)); }, MF_E_INVALIDMEDIATYPE},
    {"ZeroHeight", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(64, 0)); }, MF_E_INVALIDMEDIATYPE},
    {"OddWidth", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(63, 48)); }, MF_E_INVALIDMEDIATYPE},
    {"OddHeight", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(64, 47)); }, MF_E_INVALIDMEDIATYPE},
    {"NegativeWidth", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(static_cast<UINT32>(-64), 48)); }, MF_E_INVALIDMEDIATYPE},
    {"TooWide", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(16386, 16)); }, MF_E_INVALIDMEDIATYPE},
    {"TooManyBlocks", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(8192, 4368)); }, MF_E_INVALIDMEDIATYPE},
    {"ZeroRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(0, 1)); }, MF_E_INVALIDMEDIATYPE},
    {"ZeroDenominator", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(30, 0)); }, MF_E_INVALIDMEDIATYPE},
    {"NegativeRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(static_cast<UINT32>(-30), 1)); }, MF_E_INVALIDMEDIATYPE},
    {"UnreasonableRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(1001, 1)); }, MF_E_INVALIDMEDIATYPE},
    // The other codecs an .mp4 holds, and the stream settings in their ranges only.
    {"Hevc", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_HEVC); }, S_OK},
    {"Av1", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_AV1); }, S_OK},
    {"Vp9", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_VP90); }, S_OK},
    {"Ffv1NotInMp4", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_FFV1); }, MF_E_INVALIDMEDIATYPE},
    {"FullChroma", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_ChromaResolution, kChromaResolution444); }, S_OK},
    {"ChromaOtherThan444", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_ChromaResolution, 420); }, MF_E_INVALIDMEDIATYPE},
    {"ChromaOfAnotherType", [](IMFMediaType* t) { t->SetUINT64(FramewriterMT_ChromaResolution, 444); }, MF_E_INVALIDMEDIATYPE},
    {"Lossless", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_Lossless, 1); }, S_OK},
    {"LosslessTwo", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_Lossless, 2); }, MF_E_INVALIDMEDIATYPE},
    {"SlowestSpeed", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 9); }, S_OK},
    {"SpeedBeyondTheScale", [](IMFMediaType* t) { t->SetUINT32(FramewriterMT_EncodingSpeed, 10); }, MF_E_INVALIDMEDIATYPE},
};
// clang-format on

class EncodedType : public SinkWriterTest, public ::testing::WithParamInterface<TypeCase> {};

// The size limits are tested from both sides. In 16 x 16 blocks, 8192 x 4352 is 512 x 272 = 139264
// blocks and is accepted; 16 rows more make 512 x 273 = 139776 and are refused. A width of 16384
// passes and 16386 does not; a rate of 1000 passes and 1001 does not. The negative rows check
// values that wrap: -64 as a UINT32 is 4294967232. The rows "OfAnotherType" store a number in
// range as a UINT64 where a UINT32 belongs, so the attribute's type counts as well as its value.
TEST_P(EncodedType, IsAcceptedOnlyAsTheEncoderRecordsIt) {
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("out.mp4", &writer)), Hex(S_OK));
    // Starts from the accepted description; the row then changes it in place, before the sink
    // writer sees it.
    Held<IMFMediaType> type;
    *type.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
    GetParam().change(type.Get());
    // Any number but 0 would do: the check below then proves that AddStream itself wrote the 0.
    DWORD stream = 77;
    EXPECT_EQ(Hex(writer->AddStream(type.Get(), &stream)), Hex(GetParam().expected));
    // After a refusal the stream number is left unchecked, as nothing here promises what it holds.
    if (SUCCEEDED(GetParam().expected)) {
        EXPECT_EQ(stream, 0u);
    }
}

// The generator names each case by its label, so a failure reads as OddWidth instead of an index
// that shifts whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Table, EncodedType, ::testing::ValuesIn(kEncodedTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return std::string(info.param.label);
                         });

// Each attribute the writer sets is required.
TEST_F(SinkWriterTest, EveryAttributeOfTheStoredStreamIsRequired) {
    // The number in the failure message is an index into this list: "without attribute 2" means
    // MF_MT_AVG_BITRATE.
    const GUID* keys[] = {&MF_MT_MAJOR_TYPE,        &MF_MT_SUBTYPE,    &MF_MT_AVG_BITRATE,
                          &MF_MT_INTERLACE_MODE,    &MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE,
                          &MF_MT_PIXEL_ASPECT_RATIO};
    // Each round leaves out one key and copies the other six. That the complete description passes
    // is shown by the row AsTheWriterSendsIt, so a refusal here comes from the gap.
    for (std::size_t left = 0; left < std::size(keys); ++left) {
        // A new sink writer for each round, so that no round depends on the state a former refusal
        // left.
        Held<IMFSinkWriter> writer;
        ASSERT_EQ(Hex(Create("out.mp4", &writer)), Hex(S_OK));
        Held<IMFMediaType> type;
        // Built up from an empty type, so that the key left out was never there.
        ASSERT_EQ(MFCreateMediaType(type.Out()), S_OK);
        Held<IMFMediaType> full;
        *full.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            if (k == left) continue;
            UINT32 number;
            UINT64 wide;
            GUID guid;
            // The loop does not know the type of each attribute, so it tries all three getters. A
            // getter fails on an attribute stored as another type, so just the matching one
            // copies, and the copy keeps the original type. An attribute of a fourth type would
            // need a line of its own here.
            if (SUCCEEDED(full->GetUINT32(*keys[k], &number))) type->SetUINT32(*keys[k], number);
            if (SUCCEEDED(full->GetUINT64(*keys[k], &wide))) type->SetUINT64(*keys[k], wide);
            if (SUCCEEDED(full->GetGUID(*keys[k], &guid))) type->SetGUID(*keys[k], guid);
        }
        DWORD stream = 0;
        EXPECT_EQ(Hex(writer->AddStream(type.Get(), &stream)), Hex(MF_E_INVALIDMEDIATYPE))
            << "without attribute " << left;
    }
}

// ---- the frames' description -----------------------------------------------------------------

// clang-format off
const TypeCase kInputTypeCases[] = {
    {"AsTheWriterSendsIt", [](IMFMediaType*) {}, S_OK},
    {"SameRateOtherFraction", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(60, 2)); }, S_OK},
    {"BottomUpStride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-256)); }, S_OK},
    {"TopDownStride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 256); }, S_OK},
    {"PaddedStride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 260); }, S_OK},
    {"BottomUpPaddedStride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-260)); }, S_OK},
    {"StrideShorterThanARow", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 252); }, MF_E_INVALIDMEDIATYPE},
    {"BottomUpStrideShorterThanARow", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-252)); }, MF_E_INVALIDMEDIATYPE},
    {"Argb32", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32); }, S_OK},
    {"Xbgr32", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_XBGR32); }, S_OK},
    {"Abgr32", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_ABGR32); }, S_OK},
    {"Rgb24", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24); }, S_OK},
    {"Rgb24StrideOfItsRow", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24); t->SetUINT32(MF_MT_DEFAULT_STRIDE, 192); }, S_OK},
    {"Rgb24StrideShorterThanARow", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24); t->SetUINT32(MF_MT_DEFAULT_STRIDE, 190); }, MF_E_INVALIDMEDIATYPE},
    {"Rgb24RedFirst", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, FramewriterVideoFormat_RGB24RedFirst); }, S_OK},
    {"I420", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420); }, S_OK},
    {"I420BottomUp", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420); t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-64)); }, S_OK},
    {"I420OddStride", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420); t->SetUINT32(MF_MT_DEFAULT_STRIDE, 65); }, MF_E_INVALIDMEDIATYPE},
    {"Nv12OddStride", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); t->SetUINT32(MF_MT_DEFAULT_STRIDE, 65); }, S_OK},
    {"Nv12StrideShorterThanARow", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); t->SetUINT32(MF_MT_DEFAULT_STRIDE, 62); }, MF_E_INVALIDMEDIATYPE},
    {"Yuy2", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MediaSubtype(0x32595559)); }, MF_E_INVALIDMEDIATYPE},
    {"FrameBeyond32Bits", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 0x7FFFFFFF); }, MF_E_INVALIDMEDIATYPE},
    // 48 rows: a bottom-up frame starts 47 strides in, which libyuv computes as an int.
    {"BottomUpLastRowWithinAnInt", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-45691141)); }, S_OK},
    {"BottomUpLastRowBeyondAnInt", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-45691142)); }, MF_E_INVALIDMEDIATYPE},
    {"TopDownWithTheSameStride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 45691142); }, S_OK},
    {"H264In", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264); }, MF_E_INVALIDMEDIATYPE},
    {"OtherSize", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, Pair(32, 48)); }, MF_E_INVALIDMEDIATYPE},
    {"OtherRate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, Pair(25, 1)); }, MF_E_INVALIDMEDIATYPE},
    {"Interlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, MF_E_INVALIDMEDIATYPE},
    {"NoFrameSize", [](IMFMediaType* t) { t->SetUINT32(MF_MT_FRAME_SIZE, 0); }, MF_E_INVALIDMEDIATYPE},
};
// clang-format on

// A 4:4:4 stream takes RGB frames only: a 4:2:0 frame has no colour of each pixel to keep.
TEST_F(SinkWriterTest, AFullChromaStreamRefusesFramesOf420Colour) {
    // RGB32 is the counter-check: it has to be accepted on the same 4:4:4 stream, which shows that
    // the other two are refused for their colour and not because of the stream's setting. The list
    // holds addresses of the platform's constants, so `expected` below can be chosen by comparing
    // pointers.
    for (const GUID* subtype : {&MFVideoFormat_I420, &MFVideoFormat_NV12, &MFVideoFormat_RGB32}) {
        // A sink writer takes one stream only, so each subtype needs its own.
        Held<IMFSinkWriter> writer;
        ASSERT_EQ(Hex(Create("out.mkv", &writer)), Hex(S_OK));
        Held<IMFMediaType> output, input;
        *output.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
        // Set on the stored stream alone; the frames' description says nothing about chroma except
        // through its subtype.
        output->SetUINT32(FramewriterMT_ChromaResolution, kChromaResolution444);
        StreamShape inputShape;
        inputShape.bitRate = 0;
        *input.Out() = DescribeStream(*subtype, inputShape);
        DWORD stream = 0;
        ASSERT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(S_OK));
        const HRESULT expected = subtype == &MFVideoFormat_RGB32 ? S_OK : MF_E_INVALIDMEDIATYPE;
        EXPECT_EQ(Hex(writer->SetInputMediaType(stream, input.Get(), nullptr)), Hex(expected));
    }
}

// The rows change the frames' description while the stored stream stays the default one, 64 x 48
// at 30 fps. The rates are compared by value, so 60/2 equals 30/1 while 25/1 is refused.
// NoFrameSize stores a UINT32 over the UINT64 attribute, which leaves no size to read.
class InputType : public SinkWriterTest, public ::testing::WithParamInterface<TypeCase> {};

// The stride's sign gives the direction of the rows, its amount the bytes from row to row. An
// RGB32 row of 64 pixels needs 256 bytes, so 252 is refused; RGB24 needs 192. I420 refuses 65
// because its chroma planes use half the stride, while NV12 takes it, its chroma rows being as
// long as the luma rows. At the upper end, 47 x 45691141 = 2147483627 fits an int and 47 x
// 45691142 = 2147483674 does not. Top-down frames start at row 0, so the larger stride passes
// there.
TEST_P(InputType, MustMatchTheStoredStream) {
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("out.mp4", &writer)), Hex(S_OK));
    Held<IMFMediaType> output, input;
    *output.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
    StreamShape inputShape;
    inputShape.bitRate = 0;
    *input.Out() = DescribeStream(MFVideoFormat_RGB32, inputShape);
    // Only the input is changed. The output passed to AddStream below is always the accepted one,
    // so that call is asserted.
    GetParam().change(input.Get());
    DWORD stream = 0;
    ASSERT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(S_OK));
    // A refused description must not count as given: after it, BeginWriting answers as if
    // SetInputMediaType had never been called.
    EXPECT_EQ(Hex(writer->SetInputMediaType(stream, input.Get(), nullptr)),
              Hex(GetParam().expected));
    // Writing can begin only after an accepted input.
    EXPECT_EQ(Hex(writer->BeginWriting()),
              Hex(SUCCEEDED(GetParam().expected) ? S_OK : MF_E_INVALIDREQUEST));
}

// Labels need to be unique only within their own table; "Interlaced" is in both this one and the
// one for the stored stream.
INSTANTIATE_TEST_SUITE_P(Table, InputType, ::testing::ValuesIn(kInputTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- the encoder's settings --------------------------------------------------------------------

struct EncodingParametersCase {
    // Used as the test's name, like the label of TypeCase.
    const char* label;
    std::function<void(IMFAttributes*)> set;  // on an empty store; null: no store at all
    // What SetInputMediaType answers. A row with S_OK also has to get through writing and
    // finalizing a frame.
    HRESULT expected;
};

// clang-format off
const EncodingParametersCase kEncodingParametersCases[] = {
    {"None", nullptr, S_OK},
    {"Empty", [](IMFAttributes*) {}, S_OK},
    {"BitRate", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 0); a->SetUINT32(CODECAPI_AVEncCommonMeanBitRate, 2000000); }, S_OK},
    {"Quality", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 3); a->SetUINT32(CODECAPI_AVEncCommonQuality, 70); }, S_OK},
    {"QualityWithoutALevel", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 3); }, S_OK},
    {"KeyFrameInterval", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncMPVGOPSize, 12); }, S_OK},
    {"QualityAbove100", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 3); a->SetUINT32(CODECAPI_AVEncCommonQuality, 101); }, E_INVALIDARG},
    {"ZeroMeanBitRate", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonMeanBitRate, 0); }, E_INVALIDARG},
    {"UnconstrainedVariableBitRate", [](IMFAttributes* a) { a->SetUINT32(CODECAPI_AVEncCommonRateControlMode, 2); }, E_INVALIDARG},
    {"KeyFrameIntervalOfAnotherType", [](IMFAttributes* a) { a->SetUINT64(CODECAPI_AVEncMPVGOPSize, 12); }, E_INVALIDARG},
};
// clang-format on

class EncodingParameters : public SinkWriterTest,
                           public ::testing::WithParamInterface<EncodingParametersCase> {};

// Rate control modes 0 and 3 are taken and 2 is refused. A quality of 70 passes and 101 does not,
// and mode 3 without a quality is still accepted. A mean bit rate of 0 is refused even though that
// row sets no mode, so each value is checked on its own. The key frame interval must be a UINT32:
// the same 12 stored as a UINT64 is refused.
TEST_P(EncodingParameters, AreTakenOnlyInTheirRanges) {
    const EncodingParametersCase& c = GetParam();
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("out.mkv", &writer)), Hex(S_OK));
    Held<IMFMediaType> output, input;
    *output.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
    StreamShape inputShape;
    inputShape.bitRate = 0;
    *input.Out() = DescribeStream(MFVideoFormat_RGB32, inputShape);
    Held<IMFAttributes> parameters;
    // An empty std::function is false, so the row "None" creates no store and passes a null
    // pointer below; "Empty" passes a store with nothing in it. Both must be accepted.
    if (c.set) {
        // The 3 is only the initial room; an attribute store grows as needed.
        ASSERT_EQ(MFCreateAttributes(parameters.Out(), 3), S_OK);
        c.set(parameters.Get());
    }
    DWORD stream = 0;
    ASSERT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(S_OK));
    // The settings are judged here, with an error that differs from the one for a bad media type:
    // E_INVALIDARG, not MF_E_INVALIDMEDIATYPE.
    EXPECT_EQ(Hex(writer->SetInputMediaType(stream, input.Get(), parameters.Get())),
              Hex(c.expected));
    // Refused settings leave the writer without an input, so there is nothing to begin.
    if (FAILED(c.expected)) return;
    // Being accepted is not enough: one frame is written and the file finished, so that settings
    // which pass the check but break the encoding show up as well.
    ASSERT_EQ(Hex(writer->BeginWriting()), Hex(S_OK));
    ASSERT_EQ(Hex(Write(writer.Get(), MarkedPicture(64, 48, 0), 0)), Hex(S_OK));
    EXPECT_EQ(Hex(writer->Finalize()), Hex(S_OK));
}

INSTANTIATE_TEST_SUITE_P(Table, EncodingParameters, ::testing::ValuesIn(kEncodingParametersCases),
                         [](const ::testing::TestParamInfo<EncodingParametersCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- the order of calls ----------------------------------------------------------------------

TEST_F(SinkWriterTest, CallsOutOfOrderAndWrongStreamsAreRefusedAndChangeNothing) {
    // One writer goes through all its states, with wrong calls made in each. That a refusal
    // changes nothing is shown by the next right call still succeeding. The right calls are
    // asserted, because the checks after them mean nothing if one fails; the refusals are only
    // expected.
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("out.mkv", &writer)), Hex(S_OK));
    Held<IMFMediaType> output, input;
    *output.Out() = DescribeStream(MFVideoFormat_H264, StreamShape());
    StreamShape inputShape;
    inputShape.bitRate = 0;
    *input.Out() = DescribeStream(MFVideoFormat_RGB32, inputShape);
    const std::vector<std::uint32_t> frame = MarkedPicture(64, 48, 0);
    DWORD stream = 0;

    // Before any stream.
    EXPECT_EQ(Hex(writer->SetInputMediaType(0, input.Get(), nullptr)),
              Hex(MF_E_INVALIDSTREAMNUMBER));
    // With no stream yet, calls that name a stream for its description get
    // MF_E_INVALIDSTREAMNUMBER, while those that come too early get MF_E_INVALIDREQUEST.
    EXPECT_EQ(Hex(writer->BeginWriting()), Hex(MF_E_INVALIDREQUEST));
    // The frame has the right size and a usable time, so only the writer's state can be the
    // reason. WriteSample names stream 0, which does not exist yet, but the state is what gets
    // reported.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 0)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(writer->Finalize()), Hex(MF_E_INVALIDREQUEST));

    // From here on stream 0 exists, and the next two refusals are for a second stream and for
    // stream 1.
    ASSERT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(S_OK));
    EXPECT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(MF_E_INVALIDREQUEST))
        << "one stream only";
    EXPECT_EQ(Hex(writer->SetInputMediaType(1, input.Get(), nullptr)),
              Hex(MF_E_INVALIDSTREAMNUMBER));
    EXPECT_EQ(Hex(writer->BeginWriting()), Hex(MF_E_INVALIDREQUEST)) << "no input yet";
    // Until BeginWriting the input can be replaced; the second call must succeed just as the first
    // did. Once writing has begun, the same call is refused.
    ASSERT_EQ(Hex(writer->SetInputMediaType(0, input.Get(), nullptr)), Hex(S_OK));
    ASSERT_EQ(Hex(writer->SetInputMediaType(0, input.Get(), nullptr)), Hex(S_OK))
        << "may be given again";
    EXPECT_EQ(Hex(writer->Finalize()), Hex(MF_E_INVALIDREQUEST)) << "not writing yet";
    ASSERT_EQ(Hex(writer->BeginWriting()), Hex(S_OK));

    // While writing.
    EXPECT_EQ(Hex(writer->BeginWriting()), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(writer->SetInputMediaType(0, input.Get(), nullptr)), Hex(MF_E_INVALIDREQUEST));
    // It has neither a time nor a buffer. The answer for stream 1 is still
    // MF_E_INVALIDSTREAMNUMBER, so the stream number is looked at before the sample's contents.
    Held<IMFSample> empty;
    ASSERT_EQ(MFCreateSample(empty.Out()), S_OK);
    EXPECT_EQ(Hex(writer->WriteSample(1, empty.Get())), Hex(MF_E_INVALIDSTREAMNUMBER));
    EXPECT_EQ(Hex(writer->WriteSample(0, nullptr)), Hex(E_POINTER));
    // The first accepted sample, after six refusals in the writing state's calls; it shows that
    // the recording is still usable.
    ASSERT_EQ(Hex(Write(writer.Get(), frame, 0)), Hex(S_OK));
    ASSERT_EQ(Hex(writer->Finalize()), Hex(S_OK));

    // After.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, kFrameDuration30)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(writer->Finalize()), Hex(MF_E_INVALIDREQUEST));
    // One picture for the one accepted sample: the refused calls before, during and after writing
    // left no trace in the file.
    EXPECT_EQ(ReadVideo(scratch.File("out.mkv"), ReadOptions::Probed()).pictures.size(), 1u);
}

// ---- creating the file -----------------------------------------------------------------------

struct CreationCase {
    // Used as the test's name; `name` cannot serve, since it holds dots and slashes.
    const char* label;
    std::string name;  // inside the scratch folder; see the test for the special places
    // The result of MFCreateSinkWriterFromURL itself, before any stream is described.
    HRESULT expected;
};

// clang-format off
const CreationCase kCreationCases[] = {
    {"UnknownExtension", "out.wmv", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"NoExtension", "out", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"MissingFolder", "missing/out.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"FolderIsAFile", "plain-file/out.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"NameIsAFolder", "folder.mp4", E_ACCESSDENIED},
    {"ReadOnlyFolder", "read-only/out.mp4", E_ACCESSDENIED},
    // Names that only the file protocol must see: they stay local files.
    {"LooksLikeAUrl", "http:out.mp4", S_OK},
    {"LooksLikeAPipe", "pipe:1.mkv", S_OK},
};
// clang-format on

class Creation : public SinkWriterTest, public ::testing::WithParamInterface<CreationCase> {};

// The reason must come from the call that creates the sink writer, not from a later AddStream or
// BeginWriting. A folder that is missing and a file standing where a folder should be give the
// same error, ERROR_PATH_NOT_FOUND; a place that exists but cannot be written to gives
// E_ACCESSDENIED.
TEST_P(Creation, FailsAtOnceWithTheReasonAndLeavesNoFile) {
    const CreationCase& c = GetParam();
    // The special places are made for every row, whether it uses them or not, so all rows but the
    // read-only one start from the same folder. "missing" is the one that is deliberately never
    // made.
    ASSERT_EQ(mkdir(scratch.File("folder.mp4").c_str(), 0700), 0);
    // The file is not there yet, which FileSize reports as -1.
    ASSERT_EQ(FileSize(scratch.File("plain-file")), -1);
    FILE* plain = fopen(scratch.File("plain-file").c_str(), "w");
    ASSERT_NE(plain, nullptr);
    fclose(plain);
    std::string name = c.name;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with "read-only/".
    if (name.rfind("read-only/", 0) == 0) {
        if (geteuid() == 0) {
            // Permissions do not stop root; sysfs refuses to create any file, even for root.
            name = "/sys/framewriter-compat-test.mp4";
        } else {
            // Mode 0500 lets the owner list and enter the folder but not create anything in it.
            ASSERT_EQ(mkdir(scratch.File("read-only").c_str(), 0500), 0);
        }
    }
    // Taken after the places above are made, so any difference at the end is the sink writer's
    // doing.
    const std::vector<std::string> before = scratch.Entries();

    // The sysfs path is absolute and is used as it stands; the other names go into the scratch
    // folder.
    const std::string path = name[0] == '/' ? name : scratch.File(name);
    const std::u16string utf16 = Utf16(path);
    Held<IMFSinkWriter> writer;
    EXPECT_EQ(Hex(MFCreateSinkWriterFromURL(reinterpret_cast<LPCWSTR>(utf16.c_str()), nullptr,
                                            nullptr, writer.Out())),
              Hex(c.expected));
    // On failure the out pointer must stay empty, so a caller cannot go on with half a sink
    // writer.
    EXPECT_EQ(static_cast<bool>(writer), SUCCEEDED(c.expected));
    if (SUCCEEDED(c.expected)) {
        // For the names that look like a URL or a pipe this is the real check: a file with exactly
        // that name exists, colon included.
        EXPECT_TRUE(FileExists(path)) << "the file is created with the sink writer";
    } else {
        EXPECT_EQ(scratch.Entries(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Creation, ::testing::ValuesIn(kCreationCases),
                         [](const ::testing::TestParamInfo<CreationCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(SinkWriterTest, BadNamesAndByteStreamsAreInvalidArguments) {
    // 0xD83C is the first half of a surrogate pair, but a dot follows where the second half should
    // be, so the name has no UTF-8 form. The extension is a good one, so it cannot be the reason
    // for the refusal.
    const char16_t unpaired[] = {u'a', 0xD83C, u'.', u'm', u'p', u'4', 0};
    const LPCWSTR names[] = {nullptr, u"", reinterpret_cast<LPCWSTR>(unpaired)};
    for (LPCWSTR name : names) {
        Held<IMFSinkWriter> writer;
        EXPECT_EQ(Hex(MFCreateSinkWriterFromURL(name, nullptr, nullptr, writer.Out())),
                  Hex(E_INVALIDARG));
        EXPECT_FALSE(writer);
    }
    // Here the name is good and only the place for the result is missing, which has its own error.
    EXPECT_EQ(Hex(MFCreateSinkWriterFromURL(u"x.mp4", nullptr, nullptr, nullptr)), Hex(E_POINTER));
    EXPECT_TRUE(scratch.Entries().empty());
}

// The camera sign is the pair D83C DFA5 in UTF-16 and the bytes F0 9F 8E A5 in UTF-8; the accented
// letter 00E9 becomes C3 A9. Converting each half of the pair separately would give six bytes and
// another name.
TEST_F(SinkWriterTest, ANonAsciiNameIsTheFileSystemsUtf8Name) {
    // "vidéo-" U+1F3A5 ".mkv": a two-byte and a four-byte sequence.
    const std::u16string name = Utf16(scratch.Path() + "/vid") + u"\u00E9o-\U0001F3A5.mkv";
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(MFCreateSinkWriterFromURL(reinterpret_cast<LPCWSTR>(name.c_str()), nullptr,
                                            nullptr, writer.Out())),
              Hex(S_OK));
    // Compares the raw bytes of the folder's only entry, so a replaced or dropped character fails
    // the test.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"vid\xC3\xA9o-\xF0\x9F\x8E\xA5.mkv"});
}

// ---- what becomes of the file ----------------------------------------------------------------

TEST_F(SinkWriterTest, AStreamSetUpThatFailsLeavesNoNewFileBehind) {
    // Gives the second round a file that was there before the sink writer, which must not be
    // deleted.
    FILE* existing = fopen(scratch.File("existing.mp4").c_str(), "w");
    ASSERT_NE(existing, nullptr);
    fputs("old content", existing);
    fclose(existing);

    for (const char* name : {"new.mp4", "existing.mp4"}) {
        Held<IMFSinkWriter> writer;
        ASSERT_EQ(Hex(Create(name, &writer)), Hex(S_OK));
        // An odd width is refused by AddStream, which comes after the file has been created. That
        // makes it a failure with a file already on the disk.
        StreamShape odd;
        odd.width = 63;
        EXPECT_EQ(Hex(Configure(writer.Get(), odd)), Hex(MF_E_INVALIDMEDIATYPE));
    }
    // The file the sink writer created is gone; the one that was there stays (truncated, as the
    // platform opens it for writing).
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"existing.mp4"});
}

TEST_F(SinkWriterTest, ReleasingWithoutFinalizeClosesTheFile) {
    for (const char* name : {"unfinished.mkv", "unfinished.mp4", "unfinished.ts"}) {
        // Counted before the sink writer exists, as the mark to return to.
        const int filesBefore = OpenDescriptorCount();
        {
            // The inner block ends the writer's life without Finalize, so the checks after it see
            // the state after the release.
            Held<IMFSinkWriter> writer;
            ASSERT_EQ(Hex(Create(name, &writer)), Hex(S_OK));
            ASSERT_EQ(Hex(Configure(writer.Get())), Hex(S_OK));
            // Forty noisy pictures that differ from one another give the encoder enough data for
            // some of it to reach the file while frames are still coming in.
            for (int n = 0; n < 40; ++n) {
                ASSERT_EQ(
                    Hex(Write(writer.Get(), NoisyMotionPicture(64, 48, n), n * kFrameDuration30)),
                    Hex(S_OK));
            }
            // Shows that the count does notice the open file; without this, the equal count below
            // would prove nothing.
            EXPECT_GT(OpenDescriptorCount(), filesBefore);
        }
        EXPECT_EQ(OpenDescriptorCount(), filesBefore) << name << ": the file is closed";
        EXPECT_GT(FileSize(scratch.File(name)), 0) << name << ": what was written stays";
    }
    // Matroska needs no trailer: what reached the file plays; the encoder's last frames did not.
    const VideoReadBack video = ReadVideo(scratch.File("unfinished.mkv"), ReadOptions::Probed());
    // Asserted first, because a file that could not be opened has no pictures to count.
    ASSERT_TRUE(video.opened);
    // Only a range can be checked: how many of the 40 frames are missing depends on how many the
    // encoder was still holding.
    EXPECT_GT(video.pictures.size(), 0u);
    EXPECT_LE(video.pictures.size(), 40u);
}

// A recording without a frame gets its own error, so a caller can tell it from a write that
// failed. The attempt still ends the recording: the second Finalize is refused as out of order.
TEST_F(SinkWriterTest, FinalizeWithoutSamplesSaysSo) {
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("empty.mp4", &writer)), Hex(S_OK));
    ASSERT_EQ(Hex(Configure(writer.Get())), Hex(S_OK));
    EXPECT_EQ(Hex(writer->Finalize()), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
    EXPECT_EQ(Hex(writer->Finalize()), Hex(MF_E_INVALIDREQUEST));
}

// ---- samples ---------------------------------------------------------------------------------

TEST_F(SinkWriterTest, RefusedSamplesAreNotWrittenAndTheRecordingGoesOn) {
    // Good and bad samples alternate on one writer. A refused sample must neither reach the file
    // nor use up its time, so the read-back at the end has to find frames 0, 1 and 2 without a
    // gap.
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("refusals.mp4", &writer)), Hex(S_OK));
    ASSERT_EQ(Hex(Configure(writer.Get())), Hex(S_OK));
    const std::vector<std::uint32_t> frame = MarkedPicture(64, 48, 0);

    // The size must match exactly: the frame is 12288 bytes, and both 12284 and 12292 are refused.
    // A longer buffer is not simply cut.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 0, kFrameDuration30, -4)), Hex(E_INVALIDARG))
        << "one pixel short";
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 0, kFrameDuration30, +4)), Hex(E_INVALIDARG))
        << "one pixel long";
    EXPECT_EQ(Hex(Write(writer.Get(), frame, -1)), Hex(E_INVALIDARG)) << "before the start";
    Held<IMFSample> noBuffer;
    ASSERT_EQ(MFCreateSample(noBuffer.Out()), S_OK);
    // Given a time so that the missing buffer is the only thing wrong with it.
    noBuffer->SetSampleTime(0);
    EXPECT_EQ(Hex(writer->WriteSample(0, noBuffer.Get())), Hex(E_INVALIDARG));

    // Time 0 is still free, although the refused samples above carried it.
    ASSERT_EQ(Hex(Write(writer.Get(), frame, 0)), Hex(S_OK));
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 0)), Hex(E_INVALIDARG)) << "the same time twice";
    // 50 units are 5 microseconds, less than half a tick of 111 units, so the sample would round
    // to tick 0, where the first one already is.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 50)), Hex(E_INVALIDARG))
        << "on the same tick of the clock (1/90000 s)";
    // 333333 units are 2999.997 ticks and round to 3000, exactly one frame at 30 fps.
    ASSERT_EQ(Hex(Write(writer.Get(), frame, kFrameDuration30, -1)), Hex(S_OK))
        << "no duration: one frame";

    // A sample without a time.
    Held<IMFMediaBuffer> buffer;
    Held<IMFSample> untimed;
    // The right size, so the size is no reason to refuse it. The bytes are never filled in, as the
    // sample must not get as far as the encoder.
    ASSERT_EQ(MFCreateMemoryBuffer(64 * 48 * 4, buffer.Out()), S_OK);
    buffer->SetCurrentLength(64 * 48 * 4);
    ASSERT_EQ(MFCreateSample(untimed.Out()), S_OK);
    untimed->AddBuffer(buffer.Get());
    EXPECT_EQ(Hex(writer->WriteSample(0, untimed.Get())), Hex(MF_E_NO_SAMPLE_TIMESTAMP));

    ASSERT_EQ(Hex(Write(writer.Get(), frame, 2 * kFrameDuration30)), Hex(S_OK));
    ASSERT_EQ(Hex(writer->Finalize()), Hex(S_OK));
    const VideoReadBack video = ReadVideo(scratch.File("refusals.mp4"), ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), 3u) << "only the accepted samples";
    // The picture's index and its frame number are the same here: a refused sample in the file
    // would shift those after it.
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_TRUE(video.PictureIsAtFrame(n, n, 30)) << "frame " << n;
}

// Each sample is shown at its own time: one within the previous frame of the rate too; only
// one on the same unit of the container's clock (1 ms in Matroska), or out of order, is
// refused.
TEST_F(SinkWriterTest, EachSampleIsShownAtItsOwnTime) {
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("kept.mkv", &writer)), Hex(S_OK));
    ASSERT_EQ(Hex(Configure(writer.Get())), Hex(S_OK));
    const std::vector<std::uint32_t> frame = MarkedPicture(64, 48, 0);

    ASSERT_EQ(Hex(Write(writer.Get(), frame, 0)), Hex(S_OK));
    // A third of a frame is 111111 units, or 11.1 ms, which is stored as 11. The frame rate does
    // not set a grid that samples must keep to.
    ASSERT_EQ(Hex(Write(writer.Get(), frame, kFrameDuration30 / 3)), Hex(S_OK))
        << "within the previous frame";
    // 114111 units are 11.4 ms and would round to the same 11. In a container with a 90 kHz clock
    // these two times would be 27 ticks apart.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, kFrameDuration30 / 3 + 3000)), Hex(E_INVALIDARG))
        << "on the same millisecond";
    // 5 ms, which is earlier than the 11 ms already written.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, 50000)), Hex(E_INVALIDARG))
        << "before the previous sample";
    // The braces make the 1 a 64-bit number; shifting a plain int by 62 would be undefined.
    EXPECT_EQ(Hex(Write(writer.Get(), frame, (LONGLONG{1} << 62) + 1)), Hex(E_INVALIDARG))
        << "beyond 2^62";
    // 777.7777 ms, which rounds up to 778. It also shows that a long gap between samples is kept
    // and not filled.
    ASSERT_EQ(Hex(Write(writer.Get(), frame, 7777777, -1)), Hex(S_OK)) << "no duration: one frame";
    ASSERT_EQ(Hex(writer->Finalize()), Hex(S_OK));

    const VideoReadBack video = ReadVideo(scratch.File("kept.mkv"), ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), 3u);
    // Makes sure that the times compared below really are milliseconds.
    EXPECT_EQ(video.timeBaseDenominator, 1000);
    const std::vector<std::int64_t> milliseconds = {0, 11, 778};
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_EQ(video.pictures[n].pts, milliseconds[n]) << "picture " << n;
}

// The parameter is the file's extension and so picks the container.
class FullDisk : public SinkWriterTest, public ::testing::WithParamInterface<const char*> {
protected:
    // One megabyte, of which the test fills all but a little. The writer is a local of the test
    // and is released before this goes away.
    testsupport::SmallFileSystem disk{1024 * 1024};
};

TEST_P(FullDisk, IsReportedByTheCallThatMetItAndEveryLaterOne) {
    // A file system with room for the header and little more.
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system for a full disk: " << disk.WhyNot();
    // The 16 KB left let the sink writer create its file, so that the failure comes later, from
    // data that no longer fits.
    ASSERT_TRUE(disk.FillLeaving(16 * 1024));
    const std::string path = disk.File(std::string("full.") + GetParam());
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(MFCreateSinkWriterFromURL(Utf16(path).c_str(), nullptr, nullptr, writer.Out())),
              Hex(S_OK));
    // The result goes into the same variable as the writes: a container that meets the full disk
    // while writing its header is fine too, and the loop then does not run.
    HRESULT hr = Configure(writer.Get());
    int frames = 0;
    // The limit ends the test if the disk never fills; `hr` is then S_OK and the check below
    // fails. The count in the message includes the write that failed.
    for (; SUCCEEDED(hr) && frames < 200; ++frames) {
        hr = Write(writer.Get(), NoisyMotionPicture(64, 48, frames), frames * kFrameDuration30);
    }
    EXPECT_EQ(Hex(hr), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL))) << "after " << frames << " frames";
    // The time is later than any the loop can have reached (frame 199 at most), so the sample
    // cannot be refused for its order. The answer has to be the stored disk error.
    EXPECT_EQ(Hex(Write(writer.Get(), NoisyMotionPicture(64, 48, 0), 500 * kFrameDuration30)),
              Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)))
        << "a later sample";
    // Finalize must repeat the error and not report success for a cut-off file, nor complain about
    // the order of calls.
    EXPECT_EQ(Hex(writer->Finalize()), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));
}

// The same string is both the extension and the test's name.
INSTANTIATE_TEST_SUITE_P(Containers, FullDisk, ::testing::Values("mkv", "mp4", "avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Sample times as the writer makes them, n x the frame duration rounded to 100 ns, near the end
// of a recording of a million frames: each must still land on frame n exactly. (Converting the
// time with the exact rate would put frame 999,999 at 30 fps on 999,998.)
struct LateFramesCase {
    // Frames per second as a whole number; the rate's denominator keeps its default.
    UINT32 fps;
    const char* extension;
    // Subtracted from each time read back, so that the check of frame numbers is the same for all
    // containers: 1.4 x 90000 = 126000. It is 0 where the clock starts with the recording.
    std::int64_t muxingDelayTicks;  // a transport stream starts its clock 1.4 s ahead (90 kHz)
};

class LateFrames : public SinkWriterTest, public ::testing::WithParamInterface<LateFramesCase> {};

// At 30 fps, frame 999999 is sent at 999999 x 333333 = 333332666667 units. Times 30 and divided by
// 10,000,000, that is 999998.000001, one frame too early. Divided by the frame duration of 333333
// it is 999999 again, which is the result the test asks for.
TEST_P(LateFrames, LandOnTheirFrameNumbers) {
    const LateFramesCase& c = GetParam();
    // Starting this far in gives the large times without encoding a million frames; eleven are
    // written. The first sample of a recording therefore need not be at time 0.
    constexpr std::int64_t kFirst = 999990;
    constexpr std::int64_t kLast = 1000000;
    UINT64 frameDuration = 0;
    ASSERT_EQ(MFFrameRateToAverageTimePerFrame(c.fps, 1, &frameDuration), S_OK);
    Held<IMFSinkWriter> writer;
    const std::string name = std::string("late.") + c.extension;
    ASSERT_EQ(Hex(Create(name, &writer)), Hex(S_OK));
    StreamShape shape;
    shape.rateNumerator = c.fps;
    ASSERT_EQ(Hex(Configure(writer.Get(), shape)), Hex(S_OK));
    const std::vector<std::uint32_t> frame = MarkedPicture(64, 48, 0);
    for (std::int64_t n = kFirst; n <= kLast; ++n) {
        // Multiplied in 64 bits: the last time is about 3.3 x 10^11 units at 30 fps, far beyond 32
        // bits.
        const LONGLONG time = n * static_cast<LONGLONG>(frameDuration);
        ASSERT_EQ(Hex(Write(writer.Get(), frame, time, static_cast<LONGLONG>(frameDuration))),
                  Hex(S_OK))
            << "frame " << n;
    }
    ASSERT_EQ(Hex(writer->Finalize()), Hex(S_OK));

    // Not const, because the times are shifted in place before they are compared.
    VideoReadBack video = ReadVideo(scratch.File(name), ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kLast - kFirst + 1));
    for (DecodedPicture& picture : video.pictures) picture.pts -= c.muxingDelayTicks;
    // Picture i is frame 999990 + i. The count checked above makes sure that none is missing, so
    // the index can be trusted to name the frame.
    for (std::size_t i = 0; i < video.pictures.size(); ++i) {
        const std::int64_t n = kFirst + static_cast<std::int64_t>(i);
        EXPECT_TRUE(video.PictureIsAtFrame(i, n, static_cast<int>(c.fps)))
            << "frame " << n << " found at " << video.pictures[i].pts << " x "
            << video.timeBaseNumerator << "/" << video.timeBaseDenominator << " s";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rates, LateFrames,
                         ::testing::Values(LateFramesCase{30, "mp4", 0}, LateFramesCase{60, "mp4", 0},
                                           LateFramesCase{24, "mov", 0}, LateFramesCase{30, "ts", 126000}),
                         [](const ::testing::TestParamInfo<LateFramesCase>& info) {
                             // The rate alone would not do as a name: 30 fps is there for both mp4
                             // and ts. The results are names such as 30fpsmp4.
                             return std::to_string(info.param.fps) + "fps" + info.param.extension;
                         });
// clang-format on

// Frames of one picture in each layout the sink writer reads; all come out the same way up.
struct LayoutCase {
    const char* label;
    // When false, no stride is set at all, and RGB32 frames are then taken as bottom-up.
    bool topDownStride;  // the input type declares a positive stride
    // At least 1, since the number of bytes is divided by it.
    int buffers;         // the frame's bytes split over this many buffers
};

// clang-format off
const LayoutCase kLayoutCases[] = {
    {"BottomUpInOneBuffer", false, 1},
    {"TopDownByStride", true, 1},
    {"BottomUpInThreeBuffers", false, 3},
};
// clang-format on

class FrameLayout : public SinkWriterTest, public ::testing::WithParamInterface<LayoutCase> {};

// Each row sends the same picture in another arrangement, and the checks at the end are the same
// for all. A mistake in the direction would swap the colours; a mistake in joining buffers would
// shift the rows after the split.
TEST_P(FrameLayout, ComesOutTheRightWayUp) {
    const LayoutCase& c = GetParam();
    constexpr int kWidth = 160, kHeight = 120;
    Held<IMFSinkWriter> writer;
    ASSERT_EQ(Hex(Create("layout.mkv", &writer)), Hex(S_OK));
    StreamShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    Held<IMFMediaType> output, input;
    *output.Out() = DescribeStream(MFVideoFormat_H264, shape);
    // The shape is reused for the frames, so the bit rate may be cleared only after the output has
    // been described.
    shape.bitRate = 0;
    *input.Out() = DescribeStream(MFVideoFormat_RGB32, shape);
    // 640 bytes, exactly one row without padding. The positive sign is what says that the first
    // row is the top one.
    if (c.topDownStride) input->SetUINT32(MF_MT_DEFAULT_STRIDE, 4 * kWidth);
    DWORD stream = 0;
    ASSERT_EQ(Hex(writer->AddStream(output.Get(), &stream)), Hex(S_OK));
    ASSERT_EQ(Hex(writer->SetInputMediaType(stream, input.Get(), nullptr)), Hex(S_OK));
    ASSERT_EQ(Hex(writer->BeginWriting()), Hex(S_OK));

    std::vector<std::uint32_t> picture = MarkedPicture(kWidth, kHeight, 3);
    // MarkedPicture gives the rows bottom-up, as the default layout wants them. Turning them over
    // along with the declared direction leaves the shown picture the same.
    if (c.topDownStride) picture = FlippedRows(picture, kWidth, kHeight);
    Held<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.Out()), S_OK);
    const std::size_t totalBytes = picture.size() * 4;
    // Uneven parts: a split in the middle of a row must not matter.
    const std::size_t partBytes = totalBytes / c.buffers + 6;
    // The frame is 76800 bytes. Three buffers get 25606, 25606 and 25588: each split falls after
    // 40 rows and 6 bytes, inside a row and even inside a pixel. With one buffer the part would be
    // 76806, and the minimum below cuts it to 76800.
    for (std::size_t offset = 0; offset < totalBytes; offset += partBytes) {
        const std::size_t bytes = std::min(partBytes, totalBytes - offset);
        Held<IMFMediaBuffer> buffer;
        ASSERT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(bytes), buffer.Out()), S_OK);
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        std::memcpy(data, reinterpret_cast<const BYTE*>(picture.data()) + offset, bytes);
        buffer->Unlock();
        buffer->SetCurrentLength(static_cast<DWORD>(bytes));
        // The order of adding is the order of the bytes in the frame. The sample keeps its own
        // reference, so the buffer stays alive when `buffer` goes out of scope at the end of the
        // round.
        sample->AddBuffer(buffer.Get());
    }
    sample->SetSampleTime(0);
    ASSERT_EQ(Hex(writer->WriteSample(0, sample.Get())), Hex(S_OK));
    ASSERT_EQ(Hex(writer->Finalize()), Hex(S_OK));

    const VideoReadBack video =
        ReadVideo(scratch.File("layout.mkv"), ReadOptions::ProbedWithPlanes());
    ASSERT_EQ(video.pictures.size(), 1u);
    // Points on the middle column at rows 30 and 75, one in each half of the 120 rows.
    const Rgb top = video.ColourAt(0, kWidth / 2, kHeight / 4, 8);
    const Rgb bottom = video.ColourAt(0, kWidth / 2, kHeight * 5 / 8, 8);
    // Compares the channels with a margin and not with exact values, since compression and the
    // change to YUV and back alter the colours a little.
    EXPECT_GT(top.red, top.blue + 100) << "the top half is red";
    EXPECT_GT(bottom.blue, bottom.red + 100) << "the bottom half is blue";
    // The 3 is the one given to MarkedPicture above; the two have to be changed together.
    EXPECT_EQ(FindBarSlot(video, 0), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace compattest
