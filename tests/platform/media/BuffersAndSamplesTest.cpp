// Memory buffers, samples, image copies and frame durations.
#include "platform/MediaPlatform.h"
#include "tests/support/ResultText.h"
#include "tests/support/StartedPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <numeric>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

using BufferTest = StartedPlatform;

// A memory buffer keeps two lengths: the maximum, fixed here at 16 by the create call, and the
// current one, which changes through SetCurrentLength. Writing bytes through the locked pointer
// does not move the current length.
TEST_F(BufferTest, LengthsAndLockedMemory) {
    Held<IMFMediaBuffer> buffer;
    ASSERT_EQ(Hex(MFCreateMemoryBuffer(16, buffer.Out())), Hex(S_OK));

    BYTE* data = nullptr;
    DWORD maxLength = 0;
    // Starts at a value the buffer could not report, so the 0 expected below proves that Lock
    // wrote it.
    DWORD currentLength = 99;
    ASSERT_EQ(buffer->Lock(&data, &maxLength, &currentLength), S_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(maxLength, 16u);
    EXPECT_EQ(currentLength, 0u) << "a new buffer holds no data";
    std::memset(data, 0x5A, 16);  // the whole maximum length is writable
    EXPECT_EQ(buffer->Unlock(), S_OK);

    // 16 equals the maximum and is accepted; 17 is the first length past it.
    EXPECT_EQ(buffer->SetCurrentLength(16), S_OK);
    EXPECT_EQ(Hex(buffer->SetCurrentLength(17)), Hex(E_INVALIDARG));
    EXPECT_EQ(buffer->GetCurrentLength(&currentLength), S_OK);
    EXPECT_EQ(currentLength, 16u) << "a refused length changes nothing";
    EXPECT_EQ(buffer->GetMaxLength(&maxLength), S_OK);
    EXPECT_EQ(maxLength, 16u);

    // The bytes stay as written, and Lock gives the same memory again.
    BYTE* again = nullptr;
    // Both length pointers may be null when the caller wants just the address.
    ASSERT_EQ(buffer->Lock(&again, nullptr, nullptr), S_OK);
    EXPECT_EQ(again, data);
    EXPECT_EQ(again[15], 0x5A);
    EXPECT_EQ(buffer->Unlock(), S_OK);
}

TEST_F(BufferTest, UnlockWithoutLockAndLockWithoutAddressAreRefused) {
    Held<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(4, buffer.Out()), S_OK);
    EXPECT_EQ(Hex(buffer->Unlock()), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(buffer->Lock(nullptr, nullptr, nullptr)), Hex(E_POINTER));
    // Unlock fails again because a Lock that was refused leaves no lock to undo.
    EXPECT_EQ(Hex(buffer->Unlock()), Hex(MF_E_INVALIDREQUEST)) << "the refused Lock counted";
}

TEST_F(BufferTest, AnEmptyBufferIsValid) {
    Held<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(0, buffer.Out()), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // Even with zero bytes Lock hands out a non-null address, which must not be read or written
    // through.
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(Hex(buffer->SetCurrentLength(1)), Hex(E_INVALIDARG));
}

using SampleTest = StartedPlatform;

TEST_F(SampleTest, TimeDurationAndBuffers) {
    Held<IMFSample> sample;
    Held<IMFMediaBuffer> first, second;
    ASSERT_EQ(MFCreateSample(sample.Out()), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(8, first.Out()), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(8, second.Out()), S_OK);

    // One variable serves both getters; 42 surviving both calls shows that neither failure wrote
    // to it.
    LONGLONG time = 42;
    EXPECT_EQ(Hex(sample->GetSampleTime(&time)), Hex(MF_E_NO_SAMPLE_TIMESTAMP));
    EXPECT_EQ(Hex(sample->GetSampleDuration(&time)), Hex(MF_E_NO_SAMPLE_TIMESTAMP));
    EXPECT_EQ(time, 42) << "untouched";

    // 100-ns units, the full 64-bit range.
    ASSERT_EQ(sample->SetSampleTime(333333000000ll), S_OK);
    ASSERT_EQ(sample->SetSampleDuration(333333), S_OK);
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 333333000000ll);
    // The variable still holds the sample time here, so a getter that wrote nothing would fail the
    // next check.
    EXPECT_EQ(sample->GetSampleDuration(&time), S_OK);
    EXPECT_EQ(time, 333333);

    ASSERT_EQ(sample->AddBuffer(first.Get()), S_OK);
    ASSERT_EQ(sample->AddBuffer(second.Get()), S_OK);
    DWORD count = 0;
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    Held<IMFMediaBuffer> got;
    // Indexes start at 0, so 1 is the second buffer, and 2, equal to the count, is the first one
    // refused.
    ASSERT_EQ(sample->GetBufferByIndex(1, got.Out()), S_OK);
    EXPECT_EQ(got.Get(), second.Get()) << "in the order added";
    EXPECT_EQ(Hex(sample->GetBufferByIndex(2, got.Out())), Hex(E_INVALIDARG));
    // The holder had the second buffer before the refused call; it must end up empty and not keep
    // that old pointer.
    EXPECT_FALSE(got);
    EXPECT_EQ(Hex(sample->AddBuffer(nullptr)), Hex(E_POINTER));
}

TEST_F(SampleTest, TheSampleHoldsItsBuffersUntilItGoes) {
    Held<IMFSample> sample;
    // A raw pointer, so that the test controls each reference itself and can read the counts that
    // AddRef and Release return.
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateSample(sample.Out()), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(8, &buffer), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer), S_OK);
    // Counts: the creator's, the sample's, and this AddRef.
    EXPECT_EQ(buffer->AddRef(), 3u);
    // Undoes the extra AddRef, leaving the creator's and the sample's references. Resetting the
    // sample takes the count to 1, and the last Release takes it to 0, after which the pointer
    // must not be used.
    EXPECT_EQ(buffer->Release(), 2u);
    sample.Reset();
    EXPECT_EQ(buffer->Release(), 0u) << "the sample released its reference";
}

// MFCopyImage: lines of a 3-line, 4-byte image between strides of every sign.
struct CopyCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits or
    // underscores.
    const char* label;
    // Signed distance in bytes from the start of one line to the start of the next.
    LONG destinationStride;
    LONG sourceStride;
};

// No stride is smaller in size than the 4-byte line, so lines within one image never overlap.
const CopyCase kCopyCases[] = {
    {"BackToBack", 4, 4},      {"PaddedSource", 4, 7},         {"PaddedDestination", 6, 4},
    {"NegativeSource", 4, -4}, {"NegativeDestination", -5, 4}, {"BothNegative", -4, -6},
};

class ImageCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ImageCopy, CopiesEachLineToItsPlaceAndNothingElse) {
    const CopyCase& c = GetParam();
    constexpr DWORD kLineBytes = 4;
    constexpr DWORD kLines = 3;
    // Each vector has three spans of 32 bytes. The image lies in the middle one and the outer two
    // are margins, so a stray write lands in memory that the final comparison covers.
    const std::size_t span = 32;
    std::vector<BYTE> source(3 * span), destination(3 * span, 0xEE);
    // The 96 bytes get the values 0 to 95, all different, so a byte copied from the wrong place
    // shows.
    std::iota(source.begin(), source.end(), BYTE{0});
    // A negative stride starts at the last line's address and walks up.
    BYTE* sourceStart = source.data() + span + (c.sourceStride < 0 ? -2 * c.sourceStride : 0);
    // With stride -5 the start is 32 + 10 = 42, and the three lines go to offsets 42, 37 and 32.
    // The lowest line thus begins at the span's start whatever the sign.
    BYTE* destinationStart =
        destination.data() + span + (c.destinationStride < 0 ? -2 * c.destinationStride : 0);

    ASSERT_EQ(MFCopyImage(destinationStart, c.destinationStride, sourceStart, c.sourceStride,
                          kLineBytes, kLines),
              S_OK);

    // Line n of the source, at source start + n x source stride, lands at destination start +
    // n x destination stride; every other byte keeps its filler.
    std::vector<BYTE> expected(3 * span, 0xEE);
    BYTE* expectedStart = expected.data() + (destinationStart - destination.data());
    for (DWORD line = 0; line < kLines; ++line) {
        const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(line);
        std::memcpy(expectedStart + index * c.destinationStride,
                    sourceStart + index * c.sourceStride, kLineBytes);
    }
    EXPECT_EQ(destination, expected);
}

INSTANTIATE_TEST_SUITE_P(Strides, ImageCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ImageCopy, AFrameOfManyPiecesArrivesWholeAndNoByteFurther) {
    // Rows back to back: one run of bytes, copied a piece at a time; this one ends inside a
    // piece, and its last byte is the run's last.
    constexpr DWORD kLineBytes = 1000;
    constexpr DWORD kLines = 301;
    const std::size_t bytes = std::size_t{kLineBytes} * kLines;
    std::vector<BYTE> source(bytes);
    // i * 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so byte 0 is
    // 0 but byte 256 is 1. A piece copied from the wrong offset is then likely to differ.
    for (std::size_t i = 0; i < bytes; ++i) source[i] = static_cast<BYTE>(i * 7 + i / 251);
    // 64 filler bytes follow the 301,000 copied ones, to reveal a write past the end.
    std::vector<BYTE> destination(bytes + 64, 0xEE);

    ASSERT_EQ(
        MFCopyImage(destination.data(), kLineBytes, source.data(), kLineBytes, kLineBytes, kLines),
        S_OK);

    EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin()));
    EXPECT_TRUE(std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(bytes),
                            destination.end(), [](BYTE b) { return b == 0xEE; }));
}

TEST(ImageCopyArguments, NullImagesAreRefusedUnlessThereIsNothingToCopy) {
    BYTE line[4] = {};
    EXPECT_EQ(Hex(MFCopyImage(nullptr, 4, line, 4, 4, 1)), Hex(E_POINTER));
    EXPECT_EQ(Hex(MFCopyImage(line, 4, nullptr, 4, 4, 1)), Hex(E_POINTER));
    // With zero lines the null pointers are accepted, although the line width is still 4.
    EXPECT_EQ(Hex(MFCopyImage(nullptr, 4, nullptr, 4, 4, 0)), Hex(S_OK));
}

// The platform's values: 10,000,000 x denominator / numerator, rounded.
struct RateCase {
    UINT32 numerator;
    UINT32 denominator;
    UINT64 duration;  // 100-ns units
};

// Rounding goes to the nearest unit: 24/1 gives 416666.67, so 416667, while 30/1 gives 333333.33,
// so 333333. A zero on either side yields 0 with success, and so does a rate too high for half a
// unit. The last row needs more than 32 bits.
const RateCase kRateCases[] = {
    {24, 1, 416667},
    {25, 1, 400000},
    {30, 1, 333333},
    {50, 1, 200000},
    {60, 1, 166667},
    {30000, 1001, 333667},
    {24000, 1001, 417083},
    {1, 1, 10000000},
    {0, 1, 0},
    {7, 0, 0},
    {3, 1, 3333333},
    {0xFFFFFFFFu, 1, 0},
    {1, 0xFFFFFFFFu, 42949672950000000ull},
};

TEST(FrameDuration, MatchesThePlatformsRoundedValues) {
    for (const RateCase& c : kRateCases) {
        // Matches no row of the table, so a call that leaves the output alone fails even where 0
        // is expected.
        UINT64 duration = 12345;
        EXPECT_EQ(MFFrameRateToAverageTimePerFrame(c.numerator, c.denominator, &duration), S_OK);
        EXPECT_EQ(duration, c.duration) << c.numerator << "/" << c.denominator;
    }
    EXPECT_EQ(Hex(MFFrameRateToAverageTimePerFrame(30, 1, nullptr)), Hex(E_POINTER));
}

}  // namespace
}  // namespace compattest
