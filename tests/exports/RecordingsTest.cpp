// Recordings with settings, linked against the recording fake: the same writer as the three
// functions, records of any size the caller knows, several recordings at once, and the answers
// for bad arguments and failed start-ups.
#include "include/framewriter.h"
#include "tests/support/SettingsRecord.h"
#include "tests/writer/WriterTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <thread>
#endif

namespace {

using Strings = std::vector<std::string>;

constexpr char kUtf8Name[] = "out.mp4";

class RecordingsTest : public FakePlatformTest {
protected:
    void TearDown() override {
        for (framewriter_recording* recording : open) framewriter_close(recording);
        FakePlatformTest::TearDown();
    }

    // The defaults with a size and a rate.
    static framewriter_settings Settings(int32_t width, int32_t height, uint32_t rateNumerator = 30,
                                         uint32_t rateDenominator = 1) {
        return testsupport::SettingsOf(width, height, rateNumerator, rateDenominator);
    }

    // Opens a recording that the test's end closes, unless the test closes it first (Forget).
    framewriter_recording* Open(const framewriter_settings& settings,
                                const char* name = kUtf8Name) {
        framewriter_recording* recording = nullptr;
        EXPECT_EQ(framewriter_open(name, &settings, &recording), 0);
        if (recording != nullptr) open.push_back(recording);
        return recording;
    }
    void Forget(framewriter_recording* recording) {
        open.erase(std::remove(open.begin(), open.end(), recording), open.end());
    }

    // The arguments of every call of `name`, in order.
    static Strings ArgumentsOf(const std::string& name) {
        Strings arguments;
        for (const fake::Call& call : platform().Calls()) {
            if (call.name == name) arguments.push_back(call.args);
        }
        return arguments;
    }

    std::vector<std::uint32_t> frame = NumberedFrame(4, 2);
    std::vector<framewriter_recording*> open;
};

// The three functions and a recording with their settings make the very same platform calls,
// with the same arguments, in the same order: one writer under both (the frames of both are
// placed by their times, which for the three functions all follow the rate).
TEST_F(RecordingsTest, TheThreeFunctionsAndTheirSettingsMakeTheSameCalls) {
    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    ASSERT_EQ(AddFrame(frame.data()), 0);
    ASSERT_EQ(AddFrame(frame.data()), 0);
    ASSERT_EQ(CloseStream(), 0);
    const Strings threeFunctions = platform().CallTexts(true);
    const std::vector<fake::WrittenSample> threeFunctionSamples = platform().WrittenSamples();
    platform().Reset();

    framewriter_recording* recording = Open(Settings(4, 2));
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    Forget(recording);
    ASSERT_EQ(framewriter_close(recording), 0);

    EXPECT_EQ(platform().CallTexts(true), threeFunctions);
    ASSERT_EQ(platform().WrittenSamples().size(), threeFunctionSamples.size());
    for (std::size_t i = 0; i < threeFunctionSamples.size(); ++i) {
        EXPECT_EQ(platform().WrittenSamples()[i].sampleTime, threeFunctionSamples[i].sampleTime);
        EXPECT_EQ(platform().WrittenSamples()[i].bytes, threeFunctionSamples[i].bytes);
    }
    EXPECT_EQ(Live(), Strings{});
}

TEST_F(RecordingsTest, AFractionalRateIsDescribedAsItsNumeratorAndDenominator) {
    framewriter_recording* recording = Open(Settings(4, 2, 30000, 1001));
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);

    Strings rates;
    for (const std::string& args : ArgumentsOf("SetUINT64")) {
        if (args.rfind("MF_MT_FRAME_RATE, ", 0) == 0) rates.push_back(args.substr(18));
    }
    EXPECT_EQ(rates, (Strings{"0x00007530000003E9", "0x00007530000003E9"}));  // 30000, 1001
    EXPECT_EQ(ArgumentsOf("MFFrameRateToAverageTimePerFrame"), Strings{"30000, 1001"});
    ASSERT_EQ(platform().WrittenSamples().size(), 2u);
    EXPECT_EQ(platform().WrittenSamples()[1].sampleTime, 333667);
    EXPECT_EQ(platform().WrittenSamples()[1].sampleDuration, 333667);
}

// A program built with an older, shorter record: the fields beyond its size take their
// defaults, whatever lies in memory after it.
struct ShortRecordCase {
    const char* label;
    std::size_t size;
    const char* frameRate;  // as the media types say it
};

class ShortRecordTest : public RecordingsTest,
                        public ::testing::WithParamInterface<ShortRecordCase> {};

TEST_P(ShortRecordTest, FieldsBeyondItsSizeTakeTheirDefaults) {
    framewriter_settings settings = Settings(4, 2, 77, 7);  // junk where the record has ended
    settings.size = static_cast<uint32_t>(GetParam().size);
    ASSERT_NE(Open(settings), nullptr);
    Strings rates;
    for (const std::string& args : ArgumentsOf("SetUINT64")) {
        if (args.rfind("MF_MT_FRAME_RATE, ", 0) == 0) rates.push_back(args.substr(18));
    }
    EXPECT_EQ(rates, (Strings{GetParam().frameRate, GetParam().frameRate}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sizes, ShortRecordTest,
    ::testing::Values(
        ShortRecordCase{"UpToTheHeight", offsetof(framewriter_settings, frame_rate_numerator), "0x0000001E00000001"},
        ShortRecordCase{"UpToTheNumerator", offsetof(framewriter_settings, frame_rate_denominator), "0x0000004D00000001"},
        // A size inside a field does not cover it.
        ShortRecordCase{"InsideTheDenominator", offsetof(framewriter_settings, frame_rate_denominator) + 2, "0x0000004D00000001"},
        ShortRecordCase{"Whole", sizeof(framewriter_settings), "0x0000004D00000007"}),
    [](const ::testing::TestParamInfo<ShortRecordCase>& info) { return std::string(info.param.label); });
// clang-format on

TEST_F(RecordingsTest, ARecordWithoutItsSizeOrWidthIsRefused) {
    framewriter_settings settings = Settings(4, 2);
    framewriter_recording* recording =
        reinterpret_cast<framewriter_recording*>(&settings);  // set by the call
    settings.size = 2;
    EXPECT_EQ(framewriter_open(kUtf8Name, &settings, &recording),
              static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(recording, nullptr);
    // Without the width and the height: no stream can have their default, 0.
    settings.size = offsetof(framewriter_settings, width);
    EXPECT_EQ(framewriter_open(kUtf8Name, &settings, &recording),
              static_cast<int32_t>(MF_E_INVALIDMEDIATYPE));
    EXPECT_EQ(platform().Calls().size(), 0u);
}

// A program built with a newer, longer record: the fields this library does not know can only
// be left at zero, their default.
TEST_F(RecordingsTest, ALongerRecordIsTakenOnlyWithItsUnknownFieldsAtZero) {
    struct Longer {
        framewriter_settings known;
        uint32_t later[3];
    } longer = {Settings(4, 2), {0, 0, 0}};
    longer.known.size = sizeof longer;
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(framewriter_open(kUtf8Name, &longer.known, &recording), 0);
    EXPECT_EQ(framewriter_close(recording), static_cast<int32_t>(0));  // a fake without frames

    longer.later[2] = 1;
    EXPECT_EQ(framewriter_open(kUtf8Name, &longer.known, &recording),
              static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(recording, nullptr);
}

TEST_F(RecordingsTest, TheDefaultsFillOnlyWhatTheSizeCovers) {
    struct Guarded {
        framewriter_settings settings;
        unsigned char after[16];
    } guarded;
    std::memset(&guarded, 0xAB, sizeof guarded);
    guarded.settings.size = offsetof(framewriter_settings, frame_rate_denominator);
    ASSERT_EQ(framewriter_settings_default(&guarded.settings), 0);
    EXPECT_EQ(guarded.settings.size, offsetof(framewriter_settings, frame_rate_denominator));
    EXPECT_EQ(guarded.settings.width, 0);
    EXPECT_EQ(guarded.settings.height, 0);
    EXPECT_EQ(guarded.settings.frame_rate_numerator, 30u);
    EXPECT_EQ(guarded.settings.frame_rate_denominator, 0xABABABABu) << "beyond the size";

    guarded.settings.size = sizeof guarded.settings;
    ASSERT_EQ(framewriter_settings_default(&guarded.settings), 0);
    EXPECT_EQ(guarded.settings.frame_rate_denominator, 1u);
    for (unsigned char byte : guarded.after) EXPECT_EQ(byte, 0xAB);

    // A newer record: what this library does not know is set to zero, within the size only.
    guarded.settings.size = sizeof guarded.settings + 8;
    ASSERT_EQ(framewriter_settings_default(&guarded.settings), 0);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(guarded.after[i], i < 8 ? 0 : 0xAB) << "byte " << i;
    framewriter_recording* recording = nullptr;
    guarded.settings.width = 4;
    guarded.settings.height = 2;
    ASSERT_EQ(framewriter_open(kUtf8Name, &guarded.settings, &recording), 0);
    EXPECT_EQ(framewriter_close(recording), 0);

    for (const uint32_t size : {3u, 4097u}) {
        guarded.settings.size = size;
        EXPECT_EQ(framewriter_settings_default(&guarded.settings),
                  static_cast<int32_t>(E_INVALIDARG))
            << size;
        EXPECT_EQ(framewriter_open(kUtf8Name, &guarded.settings, &recording),
                  static_cast<int32_t>(E_INVALIDARG))
            << size;
    }
    guarded.settings.size = 3;
    EXPECT_EQ(framewriter_settings_default(&guarded.settings), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(framewriter_settings_default(nullptr), static_cast<int32_t>(E_POINTER));
}

// Two recordings open at once, each with its own sink writer, rate and time; closing one
// leaves the other recording.
TEST_F(RecordingsTest, TwoRecordingsAtOnceKeepTheirOwnStreamsAndTimes) {
    framewriter_recording* first = Open(Settings(4, 2, 30));
    framewriter_recording* second = Open(Settings(4, 2, 25));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Live(), (Strings{"SinkWriter#1", "SinkWriter#2"}));

    ASSERT_EQ(framewriter_add(first, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(second, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(first, frame.data(), FRAMEWRITER_NO_TIME), 0);
    Forget(first);
    ASSERT_EQ(framewriter_close(first), 0);
    ASSERT_EQ(framewriter_add(second, frame.data(), FRAMEWRITER_NO_TIME), 0);

    Strings writes;
    for (const fake::Call& call : platform().Calls()) {
        if (call.name == "WriteSample" || call.name == "Finalize")
            writes.push_back(call.name + " " + call.target);
    }
    EXPECT_EQ(writes, (Strings{"WriteSample SinkWriter#1", "WriteSample SinkWriter#2",
                               "WriteSample SinkWriter#1", "Finalize SinkWriter#1",
                               "WriteSample SinkWriter#2"}));
    std::vector<LONGLONG> times;
    for (const fake::WrittenSample& sample : platform().WrittenSamples())
        times.push_back(sample.sampleTime);
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 0, 333333, 400000}));
    EXPECT_EQ(Live(), Strings{"SinkWriter#2"});
    // The three functions' one recording is another, beside them.
    EXPECT_EQ(AddFrame(frame.data()), static_cast<int32_t>(MF_E_NOT_INITIALIZED));
}

// A failed open leaves nothing to close: what the start-up did start is undone at once.
struct FailedOpenCase {
    const char* call;
    Strings closing;
};

class FailedOpenTest : public RecordingsTest,
                       public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(FailedOpenTest, ReturnsTheFailureAndUndoesTheStartUp) {
    const HRESULT failure = MakeResult(0x80AB0005u);
    platform().FailCall(GetParam().call, failure);
    framewriter_recording* recording =
        reinterpret_cast<framewriter_recording*>(&platform());  // set by the call
    const framewriter_settings settings = Settings(4, 2);
    EXPECT_EQ(framewriter_open(kUtf8Name, &settings, &recording), static_cast<int32_t>(failure));
    EXPECT_EQ(recording, nullptr);

    Strings after;
    bool failed = false;
    for (const fake::Call& call : platform().Calls()) {
        if (failed && call.name != "Release") after.push_back(call.name);
        failed = failed || call.result == failure;
    }
    EXPECT_EQ(after, GetParam().closing);
    EXPECT_EQ(Live(), Strings{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedOpenTest,
    ::testing::Values(FailedOpenCase{"CoInitializeEx", {}},
                      FailedOpenCase{"MFStartup", {"CoUninitialize"}},
                      FailedOpenCase{"MFCreateSinkWriterFromURL", {"MFShutdown", "CoUninitialize"}},
                      FailedOpenCase{"BeginWriting", {"MFShutdown", "CoUninitialize"}}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& info) { return info.param.call; });
// clang-format on

TEST_F(RecordingsTest, BadArgumentsAreRefusedBeforeThePlatformStarts) {
    const framewriter_settings settings = Settings(4, 2);
    framewriter_recording* recording = nullptr;
    EXPECT_EQ(framewriter_open(nullptr, &settings, &recording), static_cast<int32_t>(E_POINTER));
    EXPECT_EQ(framewriter_open(kUtf8Name, nullptr, &recording), static_cast<int32_t>(E_POINTER));
    EXPECT_EQ(framewriter_open(kUtf8Name, &settings, nullptr), static_cast<int32_t>(E_POINTER));
    // Names that are no UTF-8: empty, a cut sequence, an overlong form, a surrogate, a lone
    // continuation byte, beyond U+10FFFF.
    for (const char* name :
         {"", "a\xC3", "\xC0\xAF.mp4", "\xED\xA0\x80.mp4", "\x80.mp4", "\xF4\x90\x80\x80.mp4"}) {
        EXPECT_EQ(framewriter_open(name, &settings, &recording), static_cast<int32_t>(E_INVALIDARG))
            << name;
        EXPECT_EQ(recording, nullptr);
    }
    for (const auto& [width, height, numerator, denominator] :
         {std::tuple{3, 2, 30u, 1u}, std::tuple{4, 0, 30u, 1u}, std::tuple{4, 2, 0u, 1u},
          std::tuple{4, 2, 30u, 0u}}) {
        const framewriter_settings impossible = Settings(width, height, numerator, denominator);
        EXPECT_EQ(framewriter_open(kUtf8Name, &impossible, &recording),
                  static_cast<int32_t>(MF_E_INVALIDMEDIATYPE));
    }
    const framewriter_settings huge = Settings(65536, 65536);
    EXPECT_EQ(framewriter_open(kUtf8Name, &huge, &recording), static_cast<int32_t>(E_INVALIDARG));
    EXPECT_EQ(platform().Calls().size(), 0u);
}

TEST_F(RecordingsTest, ANameBeyondTheFirstPlaneBecomesASurrogatePair) {
    // "v" U+1F3A5 ".mp4": the fake shows each UTF-16 unit outside ASCII as '?'.
    ASSERT_NE(Open(Settings(4, 2), "v\xF0\x9F\x8E\xA5.mp4"), nullptr);
    EXPECT_EQ(ArgumentsOf("MFCreateSinkWriterFromURL"), Strings{"\"v??.mp4\", null, null"});
}

TEST_F(RecordingsTest, FramesAreRefusedWithoutTouchingThePlatformOrTheTime) {
    framewriter_recording* recording = Open(Settings(4, 2));
    ASSERT_NE(recording, nullptr);
    const std::size_t before = platform().Calls().size();
    EXPECT_EQ(framewriter_add(recording, nullptr, FRAMEWRITER_NO_TIME),
              static_cast<int32_t>(E_POINTER));
    EXPECT_EQ(framewriter_add(nullptr, frame.data(), FRAMEWRITER_NO_TIME),
              static_cast<int32_t>(E_POINTER));
    EXPECT_EQ(platform().Calls().size(), before);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    EXPECT_EQ(platform().WrittenSamples()[0].sampleTime, 0);
}

// Frames at times of their own are stamped with them; a frame without a time follows the one
// before it by a frame duration.
TEST_F(RecordingsTest, FramesAtTheirOwnTimesAreStampedWithThem) {
    framewriter_recording* recording = Open(Settings(4, 2, 30));
    ASSERT_NE(recording, nullptr);
    for (const int64_t time : {int64_t{5000000}, int64_t{5100000}, FRAMEWRITER_NO_TIME,
                               int64_t{9000001}, FRAMEWRITER_NO_TIME}) {
        ASSERT_EQ(framewriter_add(recording, frame.data(), time), 0) << time;
    }
    std::vector<LONGLONG> times, durations;
    for (const fake::WrittenSample& sample : platform().WrittenSamples()) {
        times.push_back(sample.sampleTime);
        durations.push_back(sample.sampleDuration);
    }
    EXPECT_EQ(times, (std::vector<LONGLONG>{5000000, 5100000, 5433333, 9000001, 9333334}));
    EXPECT_EQ(durations, std::vector<LONGLONG>(5, 333333));
}

TEST_F(RecordingsTest, TimesThatCannotBeShownInOrderAreRefusedAndTakeNoTime) {
    framewriter_recording* recording = Open(Settings(4, 2, 30));
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(framewriter_add(recording, frame.data(), 1000), 0);
    const std::size_t before = platform().Calls().size();
    // The same time again, an earlier one, one before the start, one beyond 2^62 units.
    for (const int64_t time : {int64_t{1000}, int64_t{999}, int64_t{-1}, (int64_t{1} << 62) + 1}) {
        EXPECT_EQ(framewriter_add(recording, frame.data(), time),
                  static_cast<int32_t>(E_INVALIDARG))
            << time;
    }
    EXPECT_EQ(platform().Calls().size(), before);
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(recording, frame.data(), int64_t{1} << 62), 0) << "the latest time";
    std::vector<LONGLONG> times;
    for (const fake::WrittenSample& sample : platform().WrittenSamples())
        times.push_back(sample.sampleTime);
    EXPECT_EQ(times, (std::vector<LONGLONG>{1000, 334333, LONGLONG{1} << 62}));
}

// A frame whose writing fails takes no time: the next frame without one follows the frame
// before the failed one.
TEST_F(RecordingsTest, AFailedFrameAtItsOwnTimeLeavesTheTimeOfTheFrameBefore) {
    framewriter_recording* recording = Open(Settings(4, 2, 25));
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(framewriter_add(recording, frame.data(), 2000000), 0);
    platform().FailCall("WriteSample", MakeResult(0x80070070u), 2);
    EXPECT_EQ(framewriter_add(recording, frame.data(), 3000000), static_cast<int32_t>(0x80070070u));
    ASSERT_EQ(framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME), 0);
    ASSERT_EQ(framewriter_add(recording, frame.data(), 2500000), 0)
        << "before the failed frame's time";
    std::vector<LONGLONG> times;
    for (const fake::WrittenSample& sample : platform().WrittenSamples())
        times.push_back(sample.sampleTime);
    EXPECT_EQ(times, (std::vector<LONGLONG>{2000000, 2400000, 2500000}));
}

#if defined(_WIN32)
DWORD WINAPI RunTask(LPVOID task) {
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}
#endif

// Runs `task` on a thread of its own and waits for it.
void OnAnotherThread(const std::function<void()>& task) {
#if defined(_WIN32)
    HANDLE thread =
        CreateThread(nullptr, 0, RunTask, const_cast<std::function<void()>*>(&task), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    std::thread(task).join();
#endif
}

// A recording closed on another thread than the one that opened it (which the header forbids)
// is still completed and the platform shut down, but COM is not uninitialised there: that
// thread's COM may be the host's own. Both interfaces.
TEST_F(RecordingsTest, ClosingOnAnotherThreadLeavesThatThreadsComAlone) {
    framewriter_recording* recording = Open(Settings(4, 2));
    ASSERT_NE(recording, nullptr);
    Forget(recording);
    int32_t closed = -1;
    OnAnotherThread([&] { closed = framewriter_close(recording); });
    EXPECT_EQ(closed, 0);

    ASSERT_EQ(InitMFSink(4, 2, 30, kFileName), 0);
    OnAnotherThread([&] { closed = CloseStream(); });
    EXPECT_EQ(closed, 0);

    EXPECT_EQ(platform().CountCalls("Finalize"), 2);
    EXPECT_EQ(platform().CountCalls("MFShutdown"), 2);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 0);
}

// Handles that are not a live recording: each is refused with E_HANDLE by framewriter_add
// (with a frame or without) and framewriter_close, makes no platform call, and leaves a
// recording that is open beside it recording.
constexpr int32_t kEHandle = static_cast<int32_t>(0x80070006u);

enum class NotLive {
    ClosedAlready,          // closed once: the second close is the host's mistake
    ClosedThenAnotherOpen,  // closed, and a recording opened since (perhaps at the same address)
    FailedOpensLeftover,    // the value *out held before an open that failed
    Garbage,                // numbers that were never a handle
    SomeOtherObject,        // the address of something else in the host
};

struct NotLiveCase {
    const char* label;
    NotLive kind;
};

class NotLiveHandle : public RecordingsTest, public ::testing::WithParamInterface<NotLiveCase> {};

TEST_P(NotLiveHandle, IsRefusedWithEHandleAndTouchesNothing) {
    std::vector<framewriter_recording*> handles;
    framewriter_recording* beside = nullptr;
    switch (GetParam().kind) {
    case NotLive::ClosedAlready:
    case NotLive::ClosedThenAnotherOpen: {
        framewriter_recording* closed = Open(Settings(4, 2));
        ASSERT_NE(closed, nullptr);
        ASSERT_EQ(framewriter_add(closed, frame.data(), FRAMEWRITER_NO_TIME), 0);
        Forget(closed);
        ASSERT_EQ(framewriter_close(closed), 0);
        handles.push_back(closed);
        break;
    }
    case NotLive::FailedOpensLeftover: {
        framewriter_recording* leftover = reinterpret_cast<framewriter_recording*>(&platform());
        handles.push_back(leftover);
        const framewriter_settings odd = Settings(3, 2);
        ASSERT_EQ(framewriter_open(kUtf8Name, &odd, &leftover),
                  static_cast<int32_t>(MF_E_INVALIDMEDIATYPE));
        break;
    }
    case NotLive::Garbage:
        for (const std::uintptr_t value : {std::uintptr_t{1}, std::uintptr_t{0x10},
                                           std::uintptr_t{0xDEADBEEF}, ~std::uintptr_t{0}}) {
            handles.push_back(reinterpret_cast<framewriter_recording*>(value));
        }
        break;
    case NotLive::SomeOtherObject:
        handles.push_back(reinterpret_cast<framewriter_recording*>(frame.data()));
        handles.push_back(reinterpret_cast<framewriter_recording*>(&handles));
        break;
    }
    // A recording open beside them (opened after the closed one, for ClosedThenAnotherOpen).
    beside = Open(Settings(4, 2));
    ASSERT_NE(beside, nullptr);
    ASSERT_EQ(framewriter_add(beside, frame.data(), FRAMEWRITER_NO_TIME), 0);
    if (GetParam().kind == NotLive::ClosedAlready) {
        // Nothing else is open: no handle is live at all.
        Forget(beside);
        ASSERT_EQ(framewriter_close(beside), 0);
        handles.push_back(beside);
        beside = nullptr;
    }

    const std::vector<fake::Call> before = platform().Calls();
    const std::size_t samplesBefore = platform().WrittenSamples().size();
    for (framewriter_recording* handle : handles) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        EXPECT_EQ(framewriter_add(handle, frame.data(), FRAMEWRITER_NO_TIME), kEHandle);
        EXPECT_EQ(framewriter_add(handle, frame.data(), 5000000), kEHandle);
        EXPECT_EQ(framewriter_add(handle, nullptr, FRAMEWRITER_NO_TIME), kEHandle);
        EXPECT_EQ(framewriter_close(handle), kEHandle);
        EXPECT_EQ(framewriter_close(handle), kEHandle) << "and again";
    }
    EXPECT_EQ(platform().Calls().size(), before.size()) << "a refused handle made a platform call";
    EXPECT_EQ(platform().WrittenSamples().size(), samplesBefore);

    if (beside != nullptr) {
        ASSERT_EQ(framewriter_add(beside, frame.data(), FRAMEWRITER_NO_TIME), 0);
        Forget(beside);
        EXPECT_EQ(framewriter_close(beside), 0);
        ASSERT_EQ(platform().WrittenSamples().size(), samplesBefore + 1);
        EXPECT_EQ(platform().WrittenSamples().back().sampleTime, 333333) << "its second frame";
    }
    EXPECT_EQ(Live(), Strings{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Handles, NotLiveHandle,
    ::testing::Values(NotLiveCase{"ClosedAlready", NotLive::ClosedAlready},
                      NotLiveCase{"ClosedThenAnotherOpen", NotLive::ClosedThenAnotherOpen},
                      NotLiveCase{"FailedOpensLeftover", NotLive::FailedOpensLeftover},
                      NotLiveCase{"Garbage", NotLive::Garbage},
                      NotLiveCase{"SomeOtherObject", NotLive::SomeOtherObject}),
    [](const ::testing::TestParamInfo<NotLiveCase>& info) { return std::string(info.param.label); });
// clang-format on

// Handles are never given out twice: many opens and closes, each new handle unlike every one
// before it, so that a closed handle can never reach a later recording.
TEST_F(RecordingsTest, EveryOpenGivesAHandleNeverGivenBefore) {
    std::vector<framewriter_recording*> seen;
    for (int i = 0; i < 200; ++i) {
        framewriter_recording* recording = nullptr;
        const framewriter_settings settings = Settings(4, 2);
        ASSERT_EQ(framewriter_open(kUtf8Name, &settings, &recording), 0);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), recording), seen.end()) << "open " << i;
        seen.push_back(recording);
        ASSERT_EQ(framewriter_close(recording), 0);
    }
    for (framewriter_recording* closed : seen) ASSERT_EQ(framewriter_close(closed), kEHandle);
}

// Runs `task` on a thread of its own until Join.
class SideThread {
public:
    explicit SideThread(std::function<void()> task) : task(std::move(task)) {
#if defined(_WIN32)
        thread = CreateThread(nullptr, 0, RunTask, &this->task, 0, nullptr);
#else
        thread = std::thread(this->task);
#endif
    }
    void Join() {
#if defined(_WIN32)
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
#else
        if (thread.joinable()) thread.join();
#endif
    }
    ~SideThread() { Join(); }

private:
    std::function<void()> task;
#if defined(_WIN32)
    HANDLE thread = nullptr;
#else
    std::thread thread;
#endif
};

// A close while another thread adds frames as fast as it can: the close waits for the frame in
// work, the adding thread's next call gets E_HANDLE, and every accepted frame was written before
// the file was finalised. Several rounds, the close falling elsewhere each time.
TEST_F(RecordingsTest, ACloseWhileAnotherThreadAddsWaitsForItsFrameAndTheNextGetsEHandle) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        platform().Reset();
        framewriter_recording* recording = Open(Settings(4, 2));
        ASSERT_NE(recording, nullptr);
        Forget(recording);
        std::atomic<int> accepted{0};
        std::atomic<int32_t> refusal{0};
        SideThread adder([&] {
            for (;;) {
                const int32_t result =
                    framewriter_add(recording, frame.data(), FRAMEWRITER_NO_TIME);
                if (result != 0) {
                    refusal.store(result);
                    return;
                }
                accepted.fetch_add(1);
            }
        });
        while (accepted.load() < 3 + round % 5 && refusal.load() == 0) {
        }
        EXPECT_EQ(framewriter_close(recording), 0);
        adder.Join();
        EXPECT_EQ(refusal.load(), kEHandle);
        Strings writes;
        for (const fake::Call& call : platform().Calls()) {
            if (call.name == "WriteSample" || call.name == "Finalize") writes.push_back(call.name);
        }
        Strings expected(static_cast<std::size_t>(accepted.load()), "WriteSample");
        expected.push_back("Finalize");
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(Live(), Strings{});
        if (HasFailure()) return;
    }
}

TEST_F(RecordingsTest, ClosingReturnsTheFailureOfFinalizeAndNothingIsNothingToClose) {
    EXPECT_EQ(framewriter_close(nullptr), 0);
    framewriter_recording* recording = Open(Settings(4, 2));
    ASSERT_NE(recording, nullptr);
    platform().FailCall("Finalize", MF_E_SINK_NO_SAMPLES_PROCESSED);
    Forget(recording);
    EXPECT_EQ(framewriter_close(recording), static_cast<int32_t>(MF_E_SINK_NO_SAMPLES_PROCESSED));
    EXPECT_EQ(platform().CountCalls("MFShutdown"), 1);
    EXPECT_EQ(platform().CountCalls("CoUninitialize"), 1);
    EXPECT_EQ(Live(), Strings{});
}

}  // namespace
