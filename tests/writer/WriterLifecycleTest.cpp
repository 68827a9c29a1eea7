// The writer's start-up and closing against the recording fake.
#include "tests/writer/WriterTestSupport.h"
#include "writer/Writer.h"

#include <ostream>

namespace {

using Strings = std::vector<std::string>;

class WriterLifecycleTest : public FakePlatformTest {};

TEST_F(WriterLifecycleTest, ClosingFinalisesReleasesAndShutsDownInReverseOrder) {
    Writer writer(64, 48, 30, kFileName);
    ASSERT_TRUE(writer.IsOpen());
    const size_t before = platform().Calls().size();

    EXPECT_EQ(writer.CloseStream(), S_OK);

    Strings closing(platform().CallTexts(true));
    closing.erase(closing.begin(), closing.begin() + static_cast<long>(before));
    EXPECT_EQ(closing,
              (Strings{"Finalize()", "Release(SinkWriter#1)", "MFShutdown()", "CoUninitialize()"}));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(WriterLifecycleTest, AFailedFinalizeIsReturnedAndEverythingIsStillUndone) {
    Writer writer(64, 48, 30, kFileName);
    platform().FailCall("Finalize", MF_E_SINK_NO_SAMPLES_PROCESSED);

    EXPECT_EQ(writer.CloseStream(), MF_E_SINK_NO_SAMPLES_PROCESSED);
    EXPECT_EQ(NamesAfter("Finalize"), (Strings{"MFShutdown", "CoUninitialize"}));
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(WriterLifecycleTest, ClosingTwiceUndoesNothingTwice) {
    Writer writer(64, 48, 30, kFileName);
    writer.CloseStream();
    const size_t before = platform().Calls().size();

    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_EQ(platform().Calls().size(), before);
}

// How each outcome of the first two start-up steps is carried through to closing.
struct StartupCase {
    const char* name;
    const char* failingCall;
    HRESULT answer;
    HRESULT startupResult;
    bool open;
    Strings startupCalls;  // every call of construction
    Strings closingCalls;  // every call of CloseStream
};

class StartupStepTest : public FakePlatformTest,
                        public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupStepTest, EachStepIsUndoneAtClosingExactlyWhenItSucceeded) {
    const StartupCase& c = GetParam();
    if (c.failingCall[0] != '\0') platform().FailCall(c.failingCall, c.answer);

    Writer writer(64, 48, 30, kFileName);
    EXPECT_EQ(writer.StartupResult(), c.startupResult);
    EXPECT_EQ(writer.IsOpen(), c.open);
    Strings startup = platform().CallNames();
    if (c.open) startup.resize(3);  // the rest is the stream set-up, checked elsewhere
    EXPECT_EQ(startup, c.startupCalls);

    const size_t before = platform().CallNames().size();
    writer.CloseStream();
    Strings closing = platform().CallNames();
    closing.erase(closing.begin(), closing.begin() + static_cast<long>(before));
    EXPECT_EQ(closing, c.closingCalls);
    EXPECT_EQ(Live(), Strings{});
}

const HRESULT kFailure = MakeResult(0x80AB0002u);

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupStepTest,
    ::testing::Values(
        StartupCase{"AllSucceed",
                    "",
                    S_OK,
                    S_OK,
                    true,
                    {"CoInitializeEx", "MFStartup", "MFCreateSinkWriterFromURL"},
                    {"Finalize", "MFShutdown", "CoUninitialize"}},
        // COM already initialised in the same mode: S_FALSE still needs its CoUninitialize.
        StartupCase{"ComAlreadyInitialised",
                    "CoInitializeEx",
                    S_FALSE,
                    S_OK,
                    true,
                    {"CoInitializeEx", "MFStartup", "MFCreateSinkWriterFromURL"},
                    {"Finalize", "MFShutdown", "CoUninitialize"}},
        // The host's thread is a multithreaded apartment: recording goes on, COM is the host's.
        StartupCase{"ComInTheOtherMode",
                    "CoInitializeEx",
                    RPC_E_CHANGED_MODE,
                    S_OK,
                    true,
                    {"CoInitializeEx", "MFStartup", "MFCreateSinkWriterFromURL"},
                    {"Finalize", "MFShutdown"}},
        StartupCase{
            "ComFails", "CoInitializeEx", kFailure, kFailure, false, {"CoInitializeEx"}, {}},
        StartupCase{"PlatformFails",
                    "MFStartup",
                    kFailure,
                    kFailure,
                    false,
                    {"CoInitializeEx", "MFStartup"},
                    {"CoUninitialize"}},
        StartupCase{"SinkWriterFails",
                    "MFCreateSinkWriterFromURL",
                    kFailure,
                    kFailure,
                    false,
                    {"CoInitializeEx", "MFStartup", "MFCreateSinkWriterFromURL"},
                    {"MFShutdown", "CoUninitialize"}}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// Arguments that no stream can have are refused before COM or the platform starts: no platform
// call at all, so that nothing (on Windows: an existing output file) is touched. First whether
// 4 x width x height fits the 32-bit buffer length, both sizes counting as unsigned; then whether
// any H.264 stream can have the size and rate: above zero, and the sizes even.
struct RefusalCase {
    const char* name;
    std::int32_t width, height, fps;
    HRESULT refusal;  // S_OK: accepted, the platform decides
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class StartupRefusalTest : public FakePlatformTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartupRefusalTest, ImpossibleStreamsAreRefusedWithoutAnyPlatformCall) {
    const RefusalCase& c = GetParam();
    Writer writer(c.width, c.height, c.fps, kFileName);
    if (c.refusal != S_OK) {
        EXPECT_EQ(writer.StartupResult(), c.refusal);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(platform().CallTexts(true), Strings{});
        EXPECT_EQ(writer.CloseStream(), S_OK);
        EXPECT_EQ(platform().CallTexts(true), Strings{});
    } else {
        EXPECT_EQ(writer.StartupResult(), S_OK);
        EXPECT_TRUE(writer.IsOpen());
        EXPECT_EQ(platform().CountCalls("CoInitializeEx"), 1);
        EXPECT_EQ(platform().CountCalls("MFCreateSinkWriterFromURL"), 1);
        writer.CloseStream();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartupRefusalTest,
    ::testing::Values(
        // The frame's bytes against the 32-bit buffer length.
        RefusalCase{"FullHd", 1920, 1080, 30, S_OK},
        RefusalCase{"Bytes0xFFFC0000", 32768, 32766, 30, S_OK},
        RefusalCase{"Exactly4GiB", 32768, 32768, 30, E_INVALIDARG},
        RefusalCase{"Beyond4GiB", 65536, 16384, 30, E_INVALIDARG},
        RefusalCase{"LargestEvenSizesThatFit", 2, 536870910, 30, S_OK},  // 0xFFFFFFF0 bytes
        RefusalCase{"EvenSizesJustBeyond", 2, 536870912, 30, E_INVALIDARG},
        RefusalCase{"OneRowOf4GiB", 1073741824, 1, 30, E_INVALIDARG},
        // A negative size is a huge unsigned one: too large for the buffer before anything else.
        RefusalCase{"WidthMinus1Is0xFFFFFFFFPixels", -1, 1, 30, E_INVALIDARG},
        RefusalCase{"HeightMinus2", 2, -2, 30, E_INVALIDARG},
        RefusalCase{"Width0x80000000", INT32_MIN, 2, 30, E_INVALIDARG},
        // Sizes that fit the buffer but that no stream can have.
        RefusalCase{"FitsButOddHeight", 32768, 32767, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"FitsButOddWidth", 1073741823, 1, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"OddWidth", 641, 360, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"OddHeight", 640, 361, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"WidthZero", 0, 360, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"HeightZero", 640, 0, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"BothZero", 0, 0, 30, MF_E_INVALIDMEDIATYPE},
        // Zero bytes fit whatever the width: the sign is what refuses these.
        RefusalCase{"NegativeWidthZeroHeight", -2, 0, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"Width0x80000000ZeroHeight", INT32_MIN, 0, 30, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"ZeroWidthNegativeHeight", 0, -1, 30, MF_E_INVALIDMEDIATYPE},
        // Rates.
        RefusalCase{"RateZero", 640, 360, 0, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"RateMinus1", 640, 360, -1, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"Rate0x80000000", 640, 360, INT32_MIN, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"RateOne", 640, 360, 1, S_OK},
        RefusalCase{"LargestRate", 640, 360, INT32_MAX, S_OK},  // the platform's to refuse
        // Zero everywhere, and a negative size and rate together.
        RefusalCase{"AllZero", 0, 0, 0, MF_E_INVALIDMEDIATYPE},
        RefusalCase{"NegativeWidthZeroHeightNegativeRate", -2, 0, -1, MF_E_INVALIDMEDIATYPE}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

struct FrameRateCase {
    std::int32_t fps;
    const char* passed;
};

class FrameRateTest : public FakePlatformTest,
                      public ::testing::WithParamInterface<FrameRateCase> {};

// Rates below 1 never get here (above); the largest accepted one shows that the numerator is
// passed on unchanged, as an unsigned value over 1.
TEST_P(FrameRateTest, TheFrameRateIsPassedAsAnUnsignedNumeratorOverOne) {
    Writer writer(64, 48, GetParam().fps, kFileName);
    EXPECT_EQ(platform().CallTexts().back(), GetParam().passed);
    writer.CloseStream();
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameRateTest,
    ::testing::Values(FrameRateCase{30, "MFFrameRateToAverageTimePerFrame(30, 1)"},
                      FrameRateCase{1, "MFFrameRateToAverageTimePerFrame(1, 1)"},
                      FrameRateCase{INT32_MAX, "MFFrameRateToAverageTimePerFrame(2147483647, 1)"}),
    [](const ::testing::TestParamInfo<FrameRateCase>& info) {
        return (info.param.fps < 0 ? "Minus" + std::to_string(-std::int64_t(info.param.fps))
                                   : std::to_string(info.param.fps)) +
               "fps";
    });

TEST_F(WriterLifecycleTest, AFailingFrameDurationLeavesTheWriterOpen) {
    platform().FailCall("MFFrameRateToAverageTimePerFrame", E_INVALIDARG);
    Writer writer(64, 48, 30, kFileName);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.StartupResult(), S_OK);
    EXPECT_EQ(writer.FrameDuration(), 0u);
    writer.CloseStream();
}

}  // namespace
