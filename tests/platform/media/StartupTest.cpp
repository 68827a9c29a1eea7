// COM's per-thread bookkeeping and the media platform's start-up count.
#include "platform/MediaPlatform.h"
#include "tests/support/ResultText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

// Runs `body` on a thread of its own: COM's state is per thread, and each case needs a thread
// that has never initialised it.
template <typename Body>
void OnFreshThread(Body body) {
    // The join makes it safe for `body` to capture the caller's locals by reference: they outlive
    // the thread, and what it wrote can be read once this returns. A fatal assertion inside `body`
    // leaves only `body`, not the test that called it.
    std::thread thread(body);
    thread.join();
}

// `modes` and `expected` run in parallel, one result for each call, so both lists need the same
// length.
struct ComCase {
    const char* label;
    std::vector<DWORD> modes;       // CoInitializeEx calls, in order
    std::vector<HRESULT> expected;  // their results
};

// A refused call must not disturb the mode already set: in OtherModeIsRefused the third call asks
// for the first mode again and still gets S_FALSE.
const ComCase kComCases[] = {
    {"FirstIsOk", {COINIT_APARTMENTTHREADED}, {S_OK}},
    {"SameModeAgainIsFalse", {COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED}, {S_OK, S_FALSE}},
    {"MultithreadedAgainIsFalse", {COINIT_MULTITHREADED, COINIT_MULTITHREADED}, {S_OK, S_FALSE}},
    {"OtherModeIsRefused",
     {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED},
     {S_OK, RPC_E_CHANGED_MODE, S_FALSE}},
    {"ApartmentAfterMultithreadedIsRefused",
     {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED},
     {S_OK, RPC_E_CHANGED_MODE}},
    // Flags beyond the apartment one do not change the mode (0x4: no OLE1 DDE).
    {"OtherFlagsKeepTheMode",
     {COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED | 0x4},
     {S_OK, S_FALSE}},
};

class ComApartment : public ::testing::TestWithParam<ComCase> {};

TEST_P(ComApartment, AnswersEachInitialisationOfAThread) {
    const ComCase& c = GetParam();
    std::vector<HRESULT> results;
    OnFreshThread([&] {
        for (DWORD mode : c.modes) results.push_back(CoInitializeEx(nullptr, mode));
        // S_FALSE counts as success and needs its own CoUninitialize, while RPC_E_CHANGED_MODE
        // does not. OtherModeIsRefused therefore makes three initialisations but only two
        // uninitialisations.
        for (HRESULT result : results) {
            if (SUCCEEDED(result)) CoUninitialize();
        }
    });
    // Checked back on the test's own thread, so that a wrong count ends the test before the loop
    // indexes `c.expected`.
    ASSERT_EQ(results.size(), c.expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(Hex(results[i]), Hex(c.expected[i])) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ComApartment, ::testing::ValuesIn(kComCases),
                         [](const ::testing::TestParamInfo<ComCase>& info) {
                             // The label becomes part of the test's name, so labels must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.label);
                         });

TEST(ComApartmentBalance, TheLastUninitialiseFreesTheThreadForAnotherMode) {
    OnFreshThread([] {
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), Hex(S_OK));
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), Hex(S_FALSE));
        CoUninitialize();
        // One initialisation is still open: the mode is still taken.
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), Hex(RPC_E_CHANGED_MODE));
        // The count goes 1, 2, then 1 after the first uninitialise; the refused call added
        // nothing, so this one brings it to 0 and frees the mode.
        CoUninitialize();
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), Hex(S_OK));
        CoUninitialize();
        CoUninitialize();  // one too many: harmless
        // S_OK rather than S_FALSE or a refusal shows that the surplus call left the count at
        // zero, not below it.
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), Hex(S_OK));
        CoUninitialize();
    });
}

TEST(ComApartmentBalance, ThreadsAreIndependent) {
    OnFreshThread([] {
        ASSERT_EQ(Hex(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), Hex(S_OK));
        // Starts as a failure, so the check below passes only if the inner thread stored its
        // result.
        HRESULT other = E_FAIL;
        // The outer thread waits here with its apartment still open, so the two modes are held at
        // the same time.
        OnFreshThread([&] {
            other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(other)) CoUninitialize();
        });
        EXPECT_EQ(Hex(other), Hex(S_OK));
        CoUninitialize();
    });
}

TEST(ComApartmentBalance, AReservedPointerIsRefused) {
    int reserved = 0;
    OnFreshThread([&] {
        EXPECT_EQ(Hex(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED)), Hex(E_INVALIDARG));
        // Nothing was counted: the thread is still free to choose.
        EXPECT_EQ(Hex(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), Hex(S_OK));
        CoUninitialize();
    });
}

// Every operation that creates a platform object, called while the platform is not started.
TEST(PlatformStartup, ObjectsAreRefusedUntilStartedAndAfterTheLastShutdown) {
    // The results of the four creations; `started` tells whether objects may come back.
    auto creationResults = [](bool started) {
        std::vector<HRESULT> results;
        // The address 1 is a marker, not an object: a null found afterwards must have been written
        // by the call.
        IMFMediaType* type = reinterpret_cast<IMFMediaType*>(1);
        IMFMediaBuffer* buffer = reinterpret_cast<IMFMediaBuffer*>(1);
        IMFSample* sample = reinterpret_cast<IMFSample*>(1);
        IMFSinkWriter* writer = reinterpret_cast<IMFSinkWriter*>(1);
        results.push_back(MFCreateMediaType(&type));
        results.push_back(MFCreateMemoryBuffer(16, &buffer));
        results.push_back(MFCreateSample(&sample));
        // The extension is one no container has, so this creation fails in both states and there
        // is never a writer to release.
        results.push_back(
            MFCreateSinkWriterFromURL(u"unused.unknownextension", nullptr, nullptr, &writer));
        EXPECT_EQ(writer, nullptr) << "the out-parameter is cleared on failure";
        if (!started) {
            EXPECT_EQ(type, nullptr);
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(sample, nullptr);
        } else {
            if (type != nullptr) type->Release();
            if (buffer != nullptr) buffer->Release();
            if (sample != nullptr) sample->Release();
        }
        return results;
    };
    // One entry for each creation, in the order they are pushed: index 0 is the media type and 3
    // the sink writer.
    const std::vector<HRESULT> notStarted(4, MF_E_PLATFORM_NOT_INITIALIZED);

    // Holds only while no start-up is open, so a test that leaves one open would break this one.
    EXPECT_EQ(creationResults(false), notStarted);
    EXPECT_EQ(Hex(MFShutdown()), Hex(MF_E_PLATFORM_NOT_INITIALIZED)) << "nothing to shut down";

    // Two start-ups make the count 2: the first shutdown leaves 1 and objects still come back, the
    // second leaves 0 and they are refused.
    ASSERT_EQ(Hex(MFStartup(MF_VERSION, MFSTARTUP_FULL)), Hex(S_OK));
    ASSERT_EQ(Hex(MFStartup(MF_VERSION, MFSTARTUP_FULL)), Hex(S_OK));
    const std::vector<HRESULT> started = creationResults(true);
    EXPECT_EQ(Hex(started[0]), Hex(S_OK));
    EXPECT_EQ(Hex(started[3]), Hex(MF_E_UNSUPPORTED_BYTESTREAM_TYPE))
        << "got past the start-up check";

    EXPECT_EQ(Hex(MFShutdown()), Hex(S_OK));
    EXPECT_EQ(Hex(creationResults(true)[0]), Hex(S_OK)) << "one start-up is still open";
    EXPECT_EQ(Hex(MFShutdown()), Hex(S_OK));
    EXPECT_EQ(creationResults(false), notStarted);
}

TEST(PlatformStartup, StartAndShutdownMayComeFromDifferentThreads) {
    // The starting thread has ended before the next call, so the start-up has to belong to the
    // process, unlike COM's per-thread state.
    OnFreshThread([] { EXPECT_EQ(Hex(MFStartup(MF_VERSION, MFSTARTUP_FULL)), Hex(S_OK)); });
    IMFMediaType* type = nullptr;
    EXPECT_EQ(Hex(MFCreateMediaType(&type)), Hex(S_OK));
    if (type != nullptr) type->Release();
    OnFreshThread([] { EXPECT_EQ(Hex(MFShutdown()), Hex(S_OK)); });
    EXPECT_EQ(Hex(MFCreateMediaType(&type)), Hex(MF_E_PLATFORM_NOT_INITIALIZED));
}

}  // namespace
}  // namespace compattest
