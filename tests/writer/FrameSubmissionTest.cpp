// Frame submission against the recording fake: one buffer and one sample per frame, exact times.
#include "tests/writer/WriterTestSupport.h"
#include "writer/Writer.h"

namespace {

using Strings = std::vector<std::string>;

class FrameSubmissionTest : public FakePlatformTest {
protected:
    static constexpr int kWidth = 4;
    static constexpr int kHeight = 2;

    void SetUp() override {
        FakePlatformTest::SetUp();
        writer = std::make_unique<Writer>(kWidth, kHeight, 30, kFileName);
        ASSERT_TRUE(writer->IsOpen());
        setupCalls = platform().Calls().size();
    }
    void TearDown() override {
        writer->CloseStream();
        EXPECT_EQ(Live(), Strings{});
        FakePlatformTest::TearDown();
    }

    // The calls made since the writer opened, with AddRef and Release.
    Strings FrameCalls() const {
        Strings calls = platform().CallTexts(true);
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(setupCalls));
        return calls;
    }

    std::unique_ptr<Writer> writer;
    size_t setupCalls = 0;
};

TEST_F(FrameSubmissionTest, OneFrameIsOneBufferCopiedIntoOneStampedSample) {
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    EXPECT_EQ(writer->AddFrame(frame.data()), S_OK);

    EXPECT_EQ(FrameCalls(), (Strings{
                                "MFCreateMemoryBuffer(32)",
                                "Lock(max=null, current=null)",
                                "MFCopyImage(ptr, 16, ptr, 16, 16, 2)",
                                "Unlock()",
                                "SetCurrentLength(32)",
                                "MFCreateSample()",
                                "AddBuffer(Buffer#1)",
                                "AddRef(Buffer#1)",  // the sample's own reference
                                "SetSampleTime(0)",
                                "SetSampleDuration(333333)",
                                "WriteSample(1, Sample#1)",
                                "Release(Sample#1)",
                                "Release(Buffer#1)",  // the sample let go of it
                                "Release(Buffer#1)",
                            }));

    // The buffer holds exactly the host's bytes, in the host's order, at full length.
    ASSERT_EQ(platform().WrittenSamples().size(), 1u);
    const fake::WrittenSample& sample = platform().WrittenSamples()[0];
    EXPECT_EQ(sample.maxLength, 32u);
    EXPECT_EQ(sample.currentLength, 32u);
    EXPECT_EQ(sample.bufferCount, 1u);
    EXPECT_EQ(sample.bytes,
              std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                        reinterpret_cast<const std::uint8_t*>(frame.data()) + 32));
    EXPECT_EQ(Live(), Strings{"SinkWriter#1"});
}

TEST_F(FrameSubmissionTest, FramesAreStampedOneFrameDurationApart) {
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(writer->AddFrame(frame.data()), S_OK);

    std::vector<LONGLONG> times, durations;
    for (const fake::WrittenSample& sample : platform().WrittenSamples()) {
        times.push_back(sample.sampleTime);
        durations.push_back(sample.sampleDuration);
    }
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 333333, 666666, 999999}));
    EXPECT_EQ(durations, (std::vector<LONGLONG>(4, 333333)));
    EXPECT_EQ(writer->NextSampleTime(), 4 * 333333);
}

TEST_F(FrameSubmissionTest, TimeIsNTimesTheDurationWithoutDriftOverALongRecording) {
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(writer->AddFrame(frame.data()), S_OK);
    EXPECT_EQ(platform().WrittenSamples().back().sampleTime, 999LL * 333333);
}

// Each step of a frame made to fail: the frame's result, what still runs, that all is released
// and that the failed frame's time goes to the next frame.
struct FrameFailureCase {
    const char* call;
    Strings callsAfterFailure;  // without AddRef/Release
};

class FrameFailureTest : public FrameSubmissionTest,
                         public ::testing::WithParamInterface<FrameFailureCase> {};

TEST_P(FrameFailureTest, TheFailingStepEndsTheFrameAndItsTimeGoesToTheNext) {
    const FrameFailureCase& c = GetParam();
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    ASSERT_EQ(writer->AddFrame(frame.data()), S_OK);  // frame 0 at 0

    const HRESULT failure = MakeResult(0x80AB0003u);
    platform().FailCall(c.call, failure, 2);  // the second frame's call
    const size_t before = platform().Calls().size();
    EXPECT_EQ(writer->AddFrame(frame.data()), failure);

    Strings after;
    bool failed = false;
    for (size_t i = before; i < platform().Calls().size(); ++i) {
        const fake::Call& call = platform().Calls()[i];
        if (failed && call.name != "AddRef" && call.name != "Release") after.push_back(call.Text());
        failed = failed || call.result == failure;
    }
    EXPECT_EQ(after, c.callsAfterFailure);
    EXPECT_EQ(Live(), Strings{"SinkWriter#1"});  // buffer and sample released all the same
    EXPECT_EQ(writer->NextSampleTime(), 333333);

    ASSERT_EQ(writer->AddFrame(frame.data()), S_OK);
    EXPECT_EQ(platform().WrittenSamples().back().sampleTime, 333333);
}

INSTANTIATE_TEST_SUITE_P(EachStep, FrameFailureTest,
                         ::testing::Values(FrameFailureCase{"MFCreateMemoryBuffer", {}},
                                           // The buffer is unlocked even when Lock itself failed.
                                           FrameFailureCase{"Lock", {"Unlock()"}},
                                           FrameFailureCase{"MFCopyImage", {"Unlock()"}},
                                           FrameFailureCase{"SetCurrentLength", {}},
                                           FrameFailureCase{"MFCreateSample", {}},
                                           FrameFailureCase{"AddBuffer", {}},
                                           FrameFailureCase{"SetSampleTime", {}},
                                           FrameFailureCase{"SetSampleDuration", {}},
                                           FrameFailureCase{"WriteSample", {}}),
                         [](const ::testing::TestParamInfo<FrameFailureCase>& info) {
                             return info.param.call;
                         });

TEST_F(FrameSubmissionTest, AFailingUnlockDoesNotFailTheFrame) {
    platform().FailCall("Unlock", E_FAIL);
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    EXPECT_EQ(writer->AddFrame(frame.data()), S_OK);
    EXPECT_EQ(platform().WrittenSamples().size(), 1u);
}

TEST_F(FrameSubmissionTest, APositiveWriteSampleResultCountsAsSuccess) {
    platform().FailCall("WriteSample", S_FALSE);
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    EXPECT_EQ(writer->AddFrame(frame.data()), S_FALSE);
    EXPECT_EQ(writer->NextSampleTime(), 333333);
}

TEST_F(FrameSubmissionTest, ANullFrameTouchesNothing) {
    EXPECT_EQ(writer->AddFrame(nullptr), E_POINTER);
    EXPECT_EQ(FrameCalls(), Strings{});
    EXPECT_EQ(writer->NextSampleTime(), 0);
}

TEST_F(FrameSubmissionTest, AfterClosingFramesAreRefusedWithoutAPlatformCall) {
    writer->CloseStream();
    const size_t before = platform().Calls().size();
    const std::vector<std::uint32_t> frame = NumberedFrame(kWidth, kHeight);
    EXPECT_EQ(writer->AddFrame(frame.data()), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(platform().Calls().size(), before);
}

class NotOpenWriterTest : public FakePlatformTest {};

TEST_F(NotOpenWriterTest, FramesOfAWriterThatDidNotOpenCallNothing) {
    platform().FailCall("BeginWriting", E_FAIL);
    Writer writer(4, 2, 30, kFileName);
    const size_t before = platform().Calls().size();
    const std::vector<std::uint32_t> frame = NumberedFrame(4, 2);
    EXPECT_EQ(writer.AddFrame(frame.data()), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(platform().Calls().size(), before);
    writer.CloseStream();
}

TEST_F(NotOpenWriterTest, TheFrameDurationThePlatformGaveIsUsedForEveryFrame) {
    // Not 333333 (the duration of a frame at 30 fps): the writer takes the platform's answer.
    platform().SetFrameDuration(12345);
    Writer writer(4, 2, 30, kFileName);
    const std::vector<std::uint32_t> frame = NumberedFrame(4, 2);
    writer.AddFrame(frame.data());
    writer.AddFrame(frame.data());
    ASSERT_EQ(platform().WrittenSamples().size(), 2u);
    EXPECT_EQ(platform().WrittenSamples()[1].sampleTime, 12345);
    EXPECT_EQ(platform().WrittenSamples()[1].sampleDuration, 12345);
    writer.CloseStream();
}

}  // namespace
