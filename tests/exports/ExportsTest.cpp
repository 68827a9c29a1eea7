// The three exported functions, linked against the recording fake: the one current recording,
// its states, and the result codes a host sees.
#include "include/framewriter.h"
#include "tests/writer/WriterTestSupport.h"

#include <cstdlib>
#include <new>

// The record of a recording is allocated with the non-throwing operator new; replacing it here
// lets a test make that allocation fail. Memory still comes from the standard operator new, so
// the standard delete frees it.
namespace {
bool failRecordAllocation = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failRecordAllocation) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using Strings = std::vector<std::string>;

class ExportsTest : public FakePlatformTest {
protected:
    void TearDown() override {
        failRecordAllocation = false;
        CloseStream();  // never leave a recording for the next test
        FakePlatformTest::TearDown();
    }

    // Calls made from now on, names only.
    size_t Mark() const { return platform().Calls().size(); }
    Strings NamesSince(size_t mark) const {
        Strings names;
        for (size_t i = mark; i < platform().Calls().size(); ++i) {
            const std::string& name = platform().Calls()[i].name;
            if (name != "AddRef" && name != "Release") names.push_back(name);
        }
        return names;
    }

    std::vector<std::uint32_t> frame = NumberedFrame(4, 2);
};

TEST_F(ExportsTest, ARecordingReturnsZeroAtEveryStepAndReleasesEverything) {
    EXPECT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    EXPECT_EQ(AddFrame(frame.data()), 0);
    EXPECT_EQ(AddFrame(frame.data()), 0);
    EXPECT_EQ(CloseStream(), 0);

    EXPECT_EQ(platform().WrittenSamples().size(), 2u);
    EXPECT_EQ(platform().CountCalls("Finalize"), 1);
    EXPECT_EQ(platform().CountCalls("MFShutdown"), 1);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 1);
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(ExportsTest, ASecondRecordingStartsThePlatformAgainAndTimeAgainAtZero) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    AddFrame(frame.data());
    AddFrame(frame.data());
    ASSERT_EQ(CloseStream(), 0);

    ASSERT_EQ(InitMFSink(4, 2, 25, kFileName), 0);
    AddFrame(frame.data());
    ASSERT_EQ(CloseStream(), 0);

    EXPECT_EQ(platform().CountCalls("CoInitializeEx"), 2);
    EXPECT_EQ(platform().CountCalls("MFStartup"), 2);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 2);
    ASSERT_EQ(platform().WrittenSamples().size(), 3u);
    EXPECT_EQ(platform().WrittenSamples()[2].sampleTime, 0);
    EXPECT_EQ(platform().WrittenSamples()[2].sampleDuration, 400000);
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(ExportsTest, WithoutARecordingCloseDoesNothingAndFramesAreRefused) {
    size_t mark = Mark();
    EXPECT_EQ(CloseStream(), 0);
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));

    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    ASSERT_EQ(CloseStream(), 0);
    mark = Mark();
    EXPECT_EQ(CloseStream(), 0);  // a second time
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
    EXPECT_EQ(NamesSince(mark), Strings{});
}

TEST_F(ExportsTest, StartingWhileOpenFinalisesTheOpenRecordingFirst) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    AddFrame(frame.data());
    const size_t mark = Mark();

    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    Strings names = NamesSince(mark);
    names.resize(4);
    EXPECT_EQ(names, (Strings{"Finalize", "MFShutdown", "CoUninitialize", "CoInitializeEx"}));
    EXPECT_EQ(Live(), Strings{"SinkWriter#2"});

    ASSERT_EQ(AddFrame(frame.data()), 0);
    ASSERT_EQ(platform().WrittenSamples().size(), 2u);
    EXPECT_EQ(platform().WrittenSamples().back().sampleTime, 0);  // the new recording's first
}

// Each start-up step's failure is what InitMFSink returns; the recording is then not open, its
// frames are refused untouched, and closing undoes what did start and reports success.
struct FailedStartCase {
    const char* call;
    Strings closing;
};

class FailedStartTest : public ExportsTest,
                        public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, InitReturnsTheFailureAndTheRecordingIsNotOpen) {
    const HRESULT failure = MakeResult(0x80AB0004u);
    platform().FailCall(GetParam().call, failure);
    EXPECT_EQ(InitMFSink(4, 2, 30, kFileName), static_cast<int32_t>(failure));

    size_t mark = Mark();
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
    EXPECT_EQ(NamesSince(mark), Strings{});

    mark = Mark();
    EXPECT_EQ(CloseStream(), 0);
    EXPECT_EQ(NamesSince(mark), GetParam().closing);
    EXPECT_EQ(Live(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStartTest,
    ::testing::Values(FailedStartCase{"CoInitializeEx", {}},
                      FailedStartCase{"MFStartup", {"CoUninitialize"}},
                      FailedStartCase{"MFCreateSinkWriterFromURL",
                                      {"MFShutdown", "CoUninitialize"}},
                      FailedStartCase{"SetInputMediaType", {"MFShutdown", "CoUninitialize"}},
                      FailedStartCase{"BeginWriting", {"MFShutdown", "CoUninitialize"}}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) { return info.param.call; });

TEST_F(ExportsTest, AFrameFailureIsReturnedAndTheNextFrameTakesItsTime) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    platform().FailCall("WriteSample", MakeResult(0x80070070u));  // disk full
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(0x80070070u));
    EXPECT_EQ(AddFrame(frame.data()), 0);
    ASSERT_EQ(platform().WrittenSamples().size(), 1u);
    EXPECT_EQ(platform().WrittenSamples()[0].sampleTime, 0);
}

TEST_F(ExportsTest, CloseReturnsTheFailureOfFinalize) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    platform().FailCall("Finalize", MF_E_SINK_NO_SAMPLES_PROCESSED);
    EXPECT_EQ(CloseStream(), static_cast<int32_t>(MF_E_SINK_NO_SAMPLES_PROCESSED));
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 1);
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
}

TEST_F(ExportsTest, PositiveSuccessCodesReachTheHostAsZero) {
    platform().FailCall("BeginWriting", S_FALSE);
    platform().FailCall("WriteSample", S_FALSE);
    platform().FailCall("Finalize", S_FALSE);
    EXPECT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    EXPECT_EQ(AddFrame(frame.data()), 0);
    EXPECT_EQ(CloseStream(), 0);
}

TEST_F(ExportsTest, ANullFrameIsRefusedWithoutTouchingThePlatformOrTheTime) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    const size_t mark = Mark();
    EXPECT_EQ(AddFrame(nullptr), static_cast<int32_t>(E_POINTER));
    EXPECT_EQ(NamesSince(mark), Strings{});
    ASSERT_EQ(AddFrame(frame.data()), 0);
    EXPECT_EQ(platform().WrittenSamples()[0].sampleTime, 0);
}

TEST_F(ExportsTest, AHostThreadInTheMultithreadedApartmentCanRecord) {
    platform().FailCall("CoInitializeEx", RPC_E_CHANGED_MODE);
    EXPECT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    EXPECT_EQ(AddFrame(frame.data()), 0);
    EXPECT_EQ(CloseStream(), 0);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 0);  // COM is the host's
    EXPECT_EQ(platform().CountCalls("MFShutdown"), 1);
}

TEST_F(ExportsTest, AFrameSizeBeyond32BitsIsRefusedBeforeThePlatformStarts) {
    EXPECT_EQ(InitMFSink(65536, 65536, 30, kFileName), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(platform().Calls().size(), 0u);
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
    EXPECT_EQ(CloseStream(), 0);
    EXPECT_EQ(platform().Calls().size(), 0u);
}

TEST_F(ExportsTest, NoMemoryForTheRecordLeavesTheOpenRecordingAsItWas) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    ASSERT_EQ(AddFrame(frame.data()), 0);
    const size_t mark = Mark();

    failRecordAllocation = true;
    EXPECT_EQ(InitMFSink(8, 8, 30, kFileName), static_cast<int32_t>(E_OUTOFMEMORY));
    failRecordAllocation = false;
    EXPECT_EQ(NamesSince(mark), Strings{});

    // Still the first recording, still open, its time running on.
    ASSERT_EQ(AddFrame(frame.data()), 0);
    ASSERT_EQ(platform().WrittenSamples().size(), 2u);
    EXPECT_EQ(platform().WrittenSamples().back().sampleTime, 333333);
    EXPECT_EQ(CloseStream(), 0);
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(ExportsTest, NoMemoryWithoutARecordingLeavesNone) {
    failRecordAllocation = true;
    EXPECT_EQ(InitMFSink(4, 2, 30, kFileName), static_cast<int32_t>(E_OUTOFMEMORY));
    failRecordAllocation = false;
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
    EXPECT_EQ(platform().Calls().size(), 0u);
}

}  // namespace
