// Stream set-up against the recording fake: what the sink writer is told, and in which order.
#include "tests/writer/WriterTestSupport.h"
#include "writer/Writer.h"

#include <cstdio>
#include <tuple>

namespace {

using Strings = std::vector<std::string>;

const Strings kOutputType = {
    "SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)",
    "SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264)",
    "SetUINT32(MF_MT_AVG_BITRATE, 800000)",
    "SetUINT32(MF_MT_INTERLACE_MODE, 2)",
    "SetUINT64(MF_MT_FRAME_SIZE, 0x0000028000000168)",  // 640 high, 360 low
    "SetUINT64(MF_MT_FRAME_RATE, 0x0000001900000001)",  // 25 high, 1 low
    "SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, 0x0000000100000001)",
};

const Strings kInputType = {
    "SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)",
    "SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)",
    "SetUINT32(MF_MT_INTERLACE_MODE, 2)",
    "SetUINT64(MF_MT_FRAME_SIZE, 0x0000028000000168)",
    "SetUINT64(MF_MT_FRAME_RATE, 0x0000001900000001)",
    "SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, 0x0000000100000001)",
};

Strings Concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class StreamSetupTest : public FakePlatformTest {};

TEST_F(StreamSetupTest, StartUpCallsEveryStepInOrderWithTheFixedDescription) {
    Writer writer(640, 360, 25, kFileName);

    const Strings expected = Concat({
        {"CoInitializeEx(null, 2)", "MFStartup(0x00020070, 0)",
         "MFCreateSinkWriterFromURL(\"out.mp4\", null, null)", "MFCreateMediaType()"},
        kOutputType,
        {"AddStream(MediaType#1)", "MFCreateMediaType()"},
        kInputType,
        // The fake numbers its first stream 1: the writer must pass on what AddStream gave.
        {"SetInputMediaType(1, MediaType#2, null)", "BeginWriting()",
         "MFFrameRateToAverageTimePerFrame(25, 1)"},
    });
    EXPECT_EQ(platform().CallTexts(), expected);
    EXPECT_EQ(writer.StartupResult(), S_OK);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.FrameDuration(), 400000u);
}

TEST_F(StreamSetupTest, MediaTypesAreReleasedAtOnceAndTheSinkWriterIsHeldOnce) {
    Writer writer(640, 360, 25, kFileName);

    EXPECT_EQ(platform().ReferenceCount("MediaType#1"), 0);
    EXPECT_EQ(platform().ReferenceCount("MediaType#2"), 0);
    EXPECT_EQ(platform().ReferenceCount("SinkWriter#1"), 1);
    EXPECT_EQ(Live(), Strings{"SinkWriter#1"});

    // The local reference, then the output type, then the input type.
    Strings releases;
    for (const fake::Call& call : platform().Calls()) {
        if (call.name == "Release") releases.push_back(call.args);
    }
    EXPECT_EQ(releases, (Strings{"SinkWriter#1", "MediaType#1", "MediaType#2"}));

    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_EQ(Live(), Strings{});
}

struct PackedPairCase {
    std::int32_t width, height, fps;
    const char* frameSize;
    const char* frameRate;
};

class PackedPairTest : public FakePlatformTest,
                       public ::testing::WithParamInterface<PackedPairCase> {};

// Sizes and rates enter the packed pairs as unsigned 32-bit values, the first in the high half.
// Negative ones are refused before any platform call (StartupRefusalTest); the largest accepted
// ones show that neither half spills into the other.
TEST_P(PackedPairTest, SizeAndRateArePackedHighThenLowOnBothTypes) {
    const PackedPairCase& c = GetParam();
    Writer writer(c.width, c.height, c.fps, kFileName);
    writer.CloseStream();

    Strings sizes, rates;
    for (const fake::Call& call : platform().Calls()) {
        if (call.args.rfind("MF_MT_FRAME_SIZE, ", 0) == 0) sizes.push_back(call.args.substr(18));
        if (call.args.rfind("MF_MT_FRAME_RATE, ", 0) == 0) rates.push_back(call.args.substr(18));
    }
    EXPECT_EQ(sizes, (Strings{c.frameSize, c.frameSize}));
    EXPECT_EQ(rates, (Strings{c.frameRate, c.frameRate}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PackedPairTest,
    ::testing::Values(PackedPairCase{2, 4, 30, "0x0000000200000004", "0x0000001E00000001"},
                      PackedPairCase{1920, 1080, 60, "0x0000078000000438", "0x0000003C00000001"},
                      PackedPairCase{536870910, 2, INT32_MAX, "0x1FFFFFFE00000002",
                                     "0x7FFFFFFF00000001"},
                      PackedPairCase{2, 536870910, 1, "0x000000021FFFFFFE", "0x0000000100000001"}),
    [](const ::testing::TestParamInfo<PackedPairCase>& info) {
        const auto number = [](std::int64_t n) {
            return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n);
        };
        return number(info.param.width) + "x" + number(info.param.height) + "At" +
               number(info.param.fps) + "fps";
    });

// Each failing step of the set-up: what still runs, what the writer is left holding.
struct SetupFailureCase {
    const char* call;
    int occurrence;
    const char* lastCallBeforeCleanup;  // the failing call itself
    Strings releases;                   // in order, after the failing call
};

class SetupFailureTest : public FakePlatformTest,
                         public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(SetupFailureTest, FirstFailureEndsSetUpAndEverythingIsReleased) {
    const SetupFailureCase& c = GetParam();
    const HRESULT failure = MakeResult(0x80AB0001u);
    platform().FailCall(c.call, failure, c.occurrence);

    Writer writer(640, 360, 25, kFileName);

    EXPECT_EQ(writer.StartupResult(), failure);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.FrameDuration(), 0u);
    EXPECT_EQ(platform().CountCalls("MFFrameRateToAverageTimePerFrame"), 0);
    EXPECT_EQ(platform().CountCalls("BeginWriting"), std::string(c.call) == "BeginWriting" ? 1 : 0);

    // After the failing call, nothing but the releases of the clean-up.
    const fake::Call* failing = nullptr;
    Strings after;
    for (const fake::Call& call : platform().Calls()) {
        if (failing != nullptr) after.push_back(call.Text());
        if (failing == nullptr && call.result == failure) failing = &call;
    }
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->name, c.lastCallBeforeCleanup);
    Strings expectedAfter;
    for (const std::string& object : c.releases) expectedAfter.push_back("Release(" + object + ")");
    EXPECT_EQ(after, expectedAfter);
    EXPECT_EQ(Live(), Strings{});
    EXPECT_EQ(platform().CountCalls("Finalize"), 0);  // a partly configured writer is not finalised

    // Closing undoes the platform and COM, and calls nothing on the absent sink writer.
    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_EQ(platform().CountCalls("MFShutdown"), 1);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 1);
    EXPECT_EQ(platform().CountCalls("Finalize"), 0);
}

const Strings kAllThree = {"SinkWriter#1", "MediaType#1", "MediaType#2"};

INSTANTIATE_TEST_SUITE_P(
    EachStep, SetupFailureTest,
    ::testing::Values(
        SetupFailureCase{"MFCreateSinkWriterFromURL", 1, "MFCreateSinkWriterFromURL", {}},
        SetupFailureCase{"MFCreateMediaType", 1, "MFCreateMediaType", {"SinkWriter#1"}},
        SetupFailureCase{"SetGUID", 1, "SetGUID", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetGUID", 2, "SetGUID", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetUINT32", 1, "SetUINT32", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetUINT32", 2, "SetUINT32", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetUINT64", 1, "SetUINT64", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetUINT64", 2, "SetUINT64", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetUINT64", 3, "SetUINT64", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"AddStream", 1, "AddStream", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{
            "MFCreateMediaType", 2, "MFCreateMediaType", {"SinkWriter#1", "MediaType#1"}},
        SetupFailureCase{"SetGUID", 3, "SetGUID", kAllThree},
        SetupFailureCase{"SetGUID", 4, "SetGUID", kAllThree},
        SetupFailureCase{"SetUINT32", 3, "SetUINT32", kAllThree},
        SetupFailureCase{"SetUINT64", 4, "SetUINT64", kAllThree},
        SetupFailureCase{"SetUINT64", 5, "SetUINT64", kAllThree},
        SetupFailureCase{"SetUINT64", 6, "SetUINT64", kAllThree},
        SetupFailureCase{"SetInputMediaType", 1, "SetInputMediaType", kAllThree},
        SetupFailureCase{"BeginWriting", 1, "BeginWriting", kAllThree}),
    [](const ::testing::TestParamInfo<SetupFailureCase>& info) {
        return std::string(info.param.call) + "_" + std::to_string(info.param.occurrence);
    });

TEST_F(StreamSetupTest, APositiveBeginWritingResultIsSuccess) {
    // A success code other than S_OK is still success all the way up.
    platform().FailCall("BeginWriting", S_FALSE);
    Writer writer(640, 360, 25, kFileName);
    EXPECT_EQ(writer.StartupResult(), S_FALSE);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_EQ(platform().CountCalls("MFFrameRateToAverageTimePerFrame"), 1);
    writer.CloseStream();
}

#if defined(_WIN32)
// Media Foundation creates the output file with the sink writer, truncating one that is there,
// before it looks at the stream; here the fake does the same. A start-up that fails after that
// removes the file when the name was free before, and leaves alone a file that was there.
class OutputFileTest : public OutputFileFixture {
protected:
    static constexpr wchar_t kOutput[] = L"framewriter-start-up-output.mp4";

    OutputFileTest() : OutputFileFixture(kOutput) {}

    static void WriteOutput(const std::string& bytes) {
        FILE* file = _wfopen(kOutput, L"wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
};

struct FailingStepCase {
    const char* call;
    int occurrence;
};

class NewOutputFileTest : public OutputFileTest,
                          public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(NewOutputFileTest, IsRemovedWhenTheStartUpFailsAfterCreatingIt) {
    const HRESULT failure = MakeResult(0x80AB0003u);
    platform().FailCall(GetParam().call, failure, GetParam().occurrence);

    Writer writer(640, 360, 25, kOutput);

    EXPECT_EQ(writer.StartupResult(), failure);
    // The sink writer let go of the file first: removing an open file would have failed.
    EXPECT_EQ(Live(), Strings{});
    EXPECT_FALSE(OutputExists());
    writer.CloseStream();
}

INSTANTIATE_TEST_SUITE_P(
    EachStepAfterTheSinkWriter, NewOutputFileTest,
    ::testing::Values(FailingStepCase{"MFCreateMediaType", 1}, FailingStepCase{"SetUINT64", 1},
                      FailingStepCase{"AddStream", 1}, FailingStepCase{"MFCreateMediaType", 2},
                      FailingStepCase{"SetGUID", 4}, FailingStepCase{"SetInputMediaType", 1},
                      FailingStepCase{"BeginWriting", 1}),
    [](const ::testing::TestParamInfo<FailingStepCase>& info) {
        return std::string(info.param.call) + "_" + std::to_string(info.param.occurrence);
    });

TEST_F(OutputFileTest, AFileThatWasThereIsLeftWhenTheStartUpFails) {
    WriteOutput("someone's video");
    platform().FailCall("SetInputMediaType", E_NOTIMPL);
    Writer writer(640, 360, 25, kOutput);
    EXPECT_EQ(writer.StartupResult(), E_NOTIMPL);
    EXPECT_TRUE(OutputExists());  // emptied by the platform, but not ours to remove
    writer.CloseStream();
}

TEST_F(OutputFileTest, ARefusedSinkWriterLeavesTheFolderAsItWas) {
    platform().FailCall("MFCreateSinkWriterFromURL", E_ACCESSDENIED);
    Writer refusedNew(640, 360, 25, kOutput);
    EXPECT_FALSE(OutputExists());
    refusedNew.CloseStream();

    WriteOutput("someone's video");
    platform().FailCall("MFCreateSinkWriterFromURL", E_ACCESSDENIED, 2);
    Writer refusedExisting(640, 360, 25, kOutput);
    EXPECT_EQ(OutputBytes(), "someone's video");
    refusedExisting.CloseStream();
}

TEST_F(OutputFileTest, AnImpossibleStreamLeavesAFileThatWasThereUntouched) {
    WriteOutput("someone's video");
    for (const auto& [width, height, fps] :
         {std::tuple{641, 360, 25}, std::tuple{640, 0, 25}, std::tuple{640, 360, 0}}) {
        Writer writer(width, height, fps, kOutput);
        EXPECT_EQ(writer.StartupResult(), MF_E_INVALIDMEDIATYPE);
        writer.CloseStream();
    }
    EXPECT_EQ(OutputBytes(), "someone's video");
}

TEST_F(OutputFileTest, AnOpenedRecordingKeepsItsFile) {
    Writer writer(640, 360, 25, kOutput);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.CloseStream(), S_OK);
    EXPECT_TRUE(OutputExists());
}
#endif  // _WIN32

}  // namespace
