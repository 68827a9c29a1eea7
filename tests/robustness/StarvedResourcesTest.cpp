// A process that may create no thread (its user's or its container's limit of processes and
// threads is reached): the recording cannot have its encoding thread. InitMFSink says so with
// HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) and leaves nothing behind: no file, no
// descriptor, no thread. Each case runs in a child process, since the limit
// cannot be lifted again once lowered. Also memory that runs out: before the encoder opens, and
// inside the encoder part of the way through a recording.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

// libx264's memory, and only libx264's: it takes its blocks with memalign (libavutil uses
// posix_memalign, the library malloc and new), and the dynamic linker binds its calls to this
// definition before the C library's. From the failFromLargeBlock'th block of at least
// largeBlockBytes on, every such block is refused, as when the address space runs out; a
// process that never sets them is served as usual. (The sanitizers' own allocator cannot be
// bypassed so: their builds skip the tests that need it.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define FRAMEWRITER_TEST_FAILS_ENCODER_MEMORY 1
namespace {
std::atomic<std::size_t> largeBlockBytes{SIZE_MAX};
std::atomic<int> largeBlocks{0};
std::atomic<int> failFromLargeBlock{INT_MAX};
}  // namespace

extern "C" __attribute__((visibility("default"))) void* memalign(std::size_t alignment,
                                                                 std::size_t bytes) {
    using Memalign = void* (*)(std::size_t, std::size_t);
    static const Memalign next = reinterpret_cast<Memalign>(dlsym(RTLD_NEXT, "memalign"));
    if (bytes >= largeBlockBytes.load() && ++largeBlocks >= failFromLargeBlock.load()) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(alignment, bytes);
}
#endif

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 160;  // pixels
constexpr int kHeight = 120;
constexpr int kFps = 30;
constexpr HRESULT kNoMoreThreads =
    MakeResult(0x800700A4u);  // HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)
constexpr unsigned kChildTimeoutSeconds = 20;

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

struct StarvedCase {
    const char* label;
    const char* name;
};

class NoThreadForTheRecording : public ::testing::TestWithParam<StarvedCase> {
protected:
    ScratchFolder folder;
};

TEST_P(NoThreadForTheRecording, InitFailsWithTheThreadLimitAndLeavesNothing) {
    const StarvedCase& c = GetParam();
    const std::string path = folder.File(c.name);

    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            const std::string whyNot = testsupport::RefuseNewThreads(folder.Path());
            if (!whyNot.empty()) {
                report.Add("skip", whyNot);
                return 0;
            }
            const int descriptorsBefore = testsupport::OpenDescriptorCount();
            const int threadsBefore = testsupport::ThreadCount();  // 1, or 2 with a sanitizer's own
            report.Add("InitMFSink", Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())));
            report.Add("entries after InitMFSink", Joined(folder.Entries()));
            report.Add("AddFrame", Hex(AddFrame(NoiseFrame(kWidth, kHeight, 0).data())));
            report.Add("CloseStream", Hex(CloseStream()));
            report.Add("entries", Joined(folder.Entries()));
            report.Add("descriptors before", descriptorsBefore);
            report.Add("descriptors after", testsupport::OpenDescriptorCount());
            report.Add("threads before", threadsBefore);
            report.Add("threads after", testsupport::ThreadCount());
            return 0;
        },
        kChildTimeoutSeconds);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skip"))
        GTEST_SKIP() << "no process here that is refused threads: " << child.Get("skip");
    EXPECT_EQ(child.Get("InitMFSink"), Hex(kNoMoreThreads)) << child.Describe();
    EXPECT_EQ(child.Get("entries after InitMFSink"), "") << "a failed start-up left a file";
    EXPECT_EQ(child.Get("AddFrame"), Hex(MF_E_NOT_INITIALIZED));
    EXPECT_EQ(child.Get("CloseStream"), Hex(0));
    EXPECT_EQ(child.Get("entries"), "");
    EXPECT_EQ(child.Get("descriptors after"), child.Get("descriptors before"))
        << "a descriptor was left open";
    EXPECT_EQ(child.Get("threads after"), child.Get("threads before"));
}

INSTANTIATE_TEST_SUITE_P(Table, NoThreadForTheRecording,
                         ::testing::Values(StarvedCase{"Mp4", "clip.mp4"},
                                           StarvedCase{"Mkv", "clip.mkv"},
                                           StarvedCase{"Mov", "clip.mov"}),
                         [](const ::testing::TestParamInfo<StarvedCase>& info) {
                             return std::string(info.param.label);
                         });

// A limit of threads that leaves the recording its encoding thread but not every thread the
// encoder would start by itself (a container's pids limit, ulimit -u): the encoder opens with
// as many as there are, the recording holds every frame, and the close leaves no thread
// (libx264 kept the threads it had started when one more was refused while it opened). The
// limits are taken from what an unlimited recording starts here: from one thread to spare to
// one fewer than it takes.
TEST(ThreadLimitBelowTheEncoders, RecordsWithTheThreadsThereAreAndLeavesNone) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "ThreadSanitizer starts threads of its own as the process does, which the limit counts";
#endif
    ScratchFolder folder;
    const std::string measured = folder.File("measured.mkv");
    const ChildOutcome counting = RunInChild(
        [&](const ChildReport& report) {
            report.Add("before", testsupport::ThreadCount());
            report.Add("InitMFSink",
                       Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(measured).c_str())));
            report.Add("recording", testsupport::ThreadCount());
            report.Add("CloseStream", Hex(CloseStream()));
            return 0;
        },
        kChildTimeoutSeconds);
    ASSERT_TRUE(counting.exited && counting.exitStatus == 0) << counting.Describe();
    ASSERT_EQ(counting.Get("InitMFSink"), Hex(0)) << counting.Describe();
    const int started = std::stoi(counting.Get("recording")) - std::stoi(counting.Get("before"));
    ASSERT_GE(started, 1) << "no encoding thread";

    // Each limit once: a recording of its own, by a user of its own.
    const std::set<int> spares = {1, 2, started / 2, started - 1};
    for (const int spare : spares) {
        if (spare < 1 || spare >= started) continue;
        SCOPED_TRACE("threads to spare: " + std::to_string(spare) + " of " +
                     std::to_string(started));
        const std::string path = folder.File("limited-" + std::to_string(spare) + ".mkv");
        const ChildOutcome child = RunInChild(
            [&](const ChildReport& report) {
                const int threadsBefore = testsupport::ThreadCount();
                const std::string whyNot =
                    testsupport::HoldToThreads(folder.Path(), threadsBefore + spare);
                if (!whyNot.empty()) {
                    report.Add("skip", whyNot);
                    return 0;
                }
                std::int32_t result = InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str());
                report.Add("InitMFSink", Hex(result));
                report.Add("threads recording", testsupport::ThreadCount());
                for (int n = 0; n < 10 && result == 0; ++n)
                    result = AddFrame(NoiseFrame(kWidth, kHeight, n).data());
                report.Add("AddFrame", Hex(result));
                report.Add("CloseStream", Hex(CloseStream()));
                report.Add("threads before", threadsBefore);
                report.Add("threads after", testsupport::ThreadCount());
                return 0;
            },
            kChildTimeoutSeconds);
        ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
        if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
        EXPECT_EQ(child.Get("InitMFSink"), Hex(0)) << child.Describe();
        EXPECT_EQ(child.Get("AddFrame"), Hex(0));
        EXPECT_EQ(child.Get("CloseStream"), Hex(0));
        EXPECT_EQ(child.Get("threads after"), child.Get("threads before"))
            << "threads of the encoder were left";
        EXPECT_EQ(testsupport::ReadVideo(path).DecodedFrames(), 10);
    }
}

// Too little memory for the encoder of a large recording (an address-space limit, as a
// container's memory limit or ulimit -v sets): InitMFSink says E_OUTOFMEMORY, not that the
// size is wrong, leaves nothing behind, and a smaller recording in the same process works.
TEST(NotEnoughMemory, ForTheEncoderIsOutOfMemoryAndTheNextSmallerRecordingWorks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    ScratchFolder folder;
    const std::string large = folder.File("large.mp4");
    const std::string small = folder.File("small.mp4");
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            // Room for a small recording beside what the process has already, not for the largest
            // picture the encoder takes (its encoder needs over 600 MB even on one processor).
            const rlim_t bytes = testsupport::AddressSpaceBytes() + (300u << 20);
            const rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                report.Add("skip", "setrlimit(RLIMIT_AS) refused");
                return 0;
            }
            const int threadsBefore = testsupport::ThreadCount();
            report.Add("large InitMFSink", Hex(InitMFSink(8192, 4352, kFps, Utf16(large).c_str())));
            report.Add("large CloseStream", Hex(CloseStream()));
            report.Add("entries after large", Joined(folder.Entries()));
            report.Add("threads before", threadsBefore);
            report.Add("threads after", testsupport::ThreadCount());
            report.Add("small InitMFSink", Hex(InitMFSink(320, 240, kFps, Utf16(small).c_str())));
            std::int32_t added = 0;
            for (int n = 0; n < 10 && added == 0; ++n)
                added = AddFrame(NoiseFrame(320, 240, n).data());
            report.Add("small AddFrame", Hex(added));
            report.Add("small CloseStream", Hex(CloseStream()));
            return 0;
        },
        60);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
    EXPECT_EQ(child.Get("large InitMFSink"), Hex(E_OUTOFMEMORY)) << child.Describe();
    EXPECT_EQ(child.Get("large CloseStream"), Hex(0));
    EXPECT_EQ(child.Get("entries after large"), "") << "a failed start-up left a file";
    EXPECT_EQ(child.Get("threads after"), child.Get("threads before"))
        << "threads of the encoder were left";
    EXPECT_EQ(child.Get("small InitMFSink"), Hex(0)) << child.Describe();
    EXPECT_EQ(child.Get("small AddFrame"), Hex(0));
    EXPECT_EQ(child.Get("small CloseStream"), Hex(0));
}

// Memory that runs out inside the encoder part of the way through a recording, as when the host
// or another thread takes the address space left after the check at the start: the add that
// meets it and every later one return E_OUTOFMEMORY (the encoder is never called again: libx264
// crashed in the drain of the close), the close returns it promptly and ends the file after
// what was encoded before, no thread or descriptor is left, and a later recording works. The
// failure is made exact: the encoder's last large block of a whole recording is refused (its
// frames fill up over the first frames, while packets already come out). Two processors, as on
// the CI machine, so that the encoder runs as many threads everywhere.
struct MidwayCase {
    const char* label;
    const char* name;
};

class EncoderMemoryRunsOut : public ::testing::TestWithParam<MidwayCase> {
protected:
    static constexpr int kMidwayWidth = 640;
    static constexpr int kMidwayHeight = 360;
    static constexpr int kMidwayFrames = 90;

    // Keeps the first two processors this process may use (one where it has one).
    static void UseTwoProcessors() {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        cpu_set_t kept;
        CPU_ZERO(&kept);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            CPU_SET(cpu, &kept);
            ++taken;
        }
        sched_setaffinity(0, sizeof kept, &kept);
    }

    ScratchFolder folder;
};

TEST_P(EncoderMemoryRunsOut, EveryCallFromThereSaysSoAndTheFileKeepsWhatWasEncoded) {
#if !defined(FRAMEWRITER_TEST_FAILS_ENCODER_MEMORY)
    GTEST_SKIP() << "the sanitizers' allocator serves libx264's memory";
#else
    const MidwayCase& c = GetParam();
    const std::string measured = folder.File(std::string("measured-") + c.name);
    const std::string path = folder.File(c.name);
    const std::string later = folder.File("later.mkv");

    // How many large blocks a whole recording takes, here.
    const ChildOutcome counting = RunInChild(
        [&](const ChildReport& report) {
            UseTwoProcessors();
            largeBlockBytes = std::size_t{kMidwayWidth} * kMidwayHeight;
            std::int32_t result =
                InitMFSink(kMidwayWidth, kMidwayHeight, kFps, Utf16(measured).c_str());
            report.Add("blocks at open", largeBlocks.load());
            for (int n = 0; n < kMidwayFrames && result == 0; ++n) {
                result = AddFrame(NoiseFrame(kMidwayWidth, kMidwayHeight, n).data());
            }
            if (result == 0) result = CloseStream();
            report.Add("result", Hex(result));
            report.Add("blocks", largeBlocks.load());
            return 0;
        },
        kChildTimeoutSeconds);
    ASSERT_TRUE(counting.exited && counting.exitStatus == 0) << counting.Describe();
    ASSERT_EQ(counting.Get("result"), Hex(0)) << counting.Describe();
    const int blocks = std::stoi(counting.Get("blocks"));
    ASSERT_GT(blocks, std::stoi(counting.Get("blocks at open")))
        << "the encoder took no memory while recording";

    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            UseTwoProcessors();
            largeBlockBytes = std::size_t{kMidwayWidth} * kMidwayHeight;
            failFromLargeBlock = blocks;
            const int descriptorsBefore = testsupport::OpenDescriptorCount();
            const int threadsBefore = testsupport::ThreadCount();
            report.Add("InitMFSink",
                       Hex(InitMFSink(kMidwayWidth, kMidwayHeight, kFps, Utf16(path).c_str())));
            int accepted = 0;
            std::string failures;  // the codes from the first failure on, each different one once
            for (int n = 0; n < kMidwayFrames; ++n) {
                const std::int32_t added =
                    AddFrame(NoiseFrame(kMidwayWidth, kMidwayHeight, n).data());
                if (added == 0 && failures.empty()) {
                    ++accepted;
                } else if (failures.find(Hex(added)) == std::string::npos) {
                    failures += (failures.empty() ? "" : ",") + Hex(added);
                }
            }
            report.Add("accepted", accepted);
            report.Add("failures", failures);
            report.Add("CloseStream", Hex(CloseStream()));
            report.Add("descriptors before", descriptorsBefore);
            report.Add("descriptors after", testsupport::OpenDescriptorCount());
            report.Add("threads before", threadsBefore);
            report.Add("threads after", testsupport::ThreadCount());

            failFromLargeBlock = INT_MAX;
            std::int32_t result = InitMFSink(320, 240, kFps, Utf16(later).c_str());
            for (int n = 0; n < 10 && result == 0; ++n)
                result = AddFrame(NoiseFrame(320, 240, n).data());
            if (result == 0) result = CloseStream();
            report.Add("later recording", Hex(result));
            return 0;
        },
        kChildTimeoutSeconds);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    EXPECT_EQ(child.Get("InitMFSink"), Hex(0)) << child.Describe();
    EXPECT_EQ(child.Get("failures"), Hex(E_OUTOFMEMORY)) << "from the first failing AddFrame on\n"
                                                         << child.Describe();
    EXPECT_EQ(child.Get("CloseStream"), Hex(E_OUTOFMEMORY)) << child.Describe();
    EXPECT_EQ(child.Get("descriptors after"), child.Get("descriptors before"))
        << "a descriptor was left open";
    EXPECT_EQ(child.Get("threads after"), child.Get("threads before"))
        << "threads of the encoder were left";
    EXPECT_EQ(child.Get("later recording"), Hex(0)) << child.Describe();

    const testsupport::VideoReadBack read = testsupport::ReadVideo(path);
    ASSERT_TRUE(read.opened) << "what was encoded before is not a readable file";
    EXPECT_GE(read.DecodedFrames(), 1) << "the frames encoded before the failure were lost";
    EXPECT_LE(read.DecodedFrames(), std::stoi(child.Get("accepted")));
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderMemoryRunsOut,
                         ::testing::Values(MidwayCase{"Mkv", "clip.mkv"},
                                           MidwayCase{"Mp4", "clip.mp4"},
                                           MidwayCase{"Ts", "clip.ts"}),
                         [](const ::testing::TestParamInfo<MidwayCase>& info) {
                             return std::string(info.param.label);
                         });

// Memory that runs out inside the encoder at the first frame (as a large picture under a memory
// limit does): no frame is ever encoded, and a header is no video, so the recording leaves no
// file: nothing at a new name, the old file byte for byte at an existing one, nothing beside.
struct FirstFrameCase {
    const char* label;
    const char* name;
    bool existing;  // a file is at the name before the start
};

class EncoderMemoryRunsOutAtTheFirstFrame : public ::testing::TestWithParam<FirstFrameCase> {
protected:
    ScratchFolder folder;
};

TEST_P(EncoderMemoryRunsOutAtTheFirstFrame, LeavesNoFileOrTheOldOneByteForByte) {
#if !defined(FRAMEWRITER_TEST_FAILS_ENCODER_MEMORY)
    GTEST_SKIP() << "the sanitizers' allocator serves libx264's memory";
#else
    const FirstFrameCase& c = GetParam();
    const std::string path = folder.File(c.name);
    const std::string oldFile(4000, 'o');
    if (c.existing) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(oldFile.data(), 1, oldFile.size(), out), oldFile.size());
        ASSERT_EQ(std::fclose(out), 0);
    }
    constexpr int kFirstFrameWidth = 640;  // pixels
    constexpr int kFirstFrameHeight = 360;
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            largeBlockBytes = std::size_t{kFirstFrameWidth} * kFirstFrameHeight;
            const std::int32_t started =
                InitMFSink(kFirstFrameWidth, kFirstFrameHeight, kFps, Utf16(path).c_str());
            report.Add("InitMFSink", Hex(started));
            failFromLargeBlock = largeBlocks.load() + 1;  // every large block from here on
            std::string failures;
            for (int n = 0; n < 5; ++n) {
                const std::int32_t added =
                    AddFrame(NoiseFrame(kFirstFrameWidth, kFirstFrameHeight, n).data());
                if (added != 0 && failures.find(Hex(added)) == std::string::npos)
                    failures += (failures.empty() ? "" : ",") + Hex(added);
            }
            report.Add("failures", failures);
            report.Add("CloseStream", Hex(CloseStream()));
            return 0;
        },
        kChildTimeoutSeconds);
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    ASSERT_EQ(child.Get("InitMFSink"), Hex(0)) << child.Describe();
    EXPECT_EQ(child.Get("CloseStream"), Hex(E_OUTOFMEMORY)) << child.Describe();

    const std::vector<std::string> expected =
        c.existing ? std::vector<std::string>{c.name} : std::vector<std::string>{};
    EXPECT_EQ(folder.Entries(), expected) << "a file without a frame was left";
    if (c.existing) {
        std::string kept;
        if (FILE* in = std::fopen(path.c_str(), "rb")) {
            for (int ch; (ch = std::fgetc(in)) != EOF;) kept.push_back(static_cast<char>(ch));
            std::fclose(in);
        }
        EXPECT_TRUE(kept == oldFile) << "the old file has " << kept.size() << " other bytes";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderMemoryRunsOutAtTheFirstFrame,
    ::testing::Values(FirstFrameCase{"Mp4OnANewName", "clip.mp4", false},
                      FirstFrameCase{"MkvOnANewName", "clip.mkv", false},
                      FirstFrameCase{"TsOnANewName", "clip.ts", false},
                      FirstFrameCase{"Mp4OverAnExistingFile", "clip.mp4", true},
                      FirstFrameCase{"MkvOverAnExistingFile", "clip.mkv", true},
                      FirstFrameCase{"TsOverAnExistingFile", "clip.ts", true}),
    [](const ::testing::TestParamInfo<FirstFrameCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
}  // namespace robustness
