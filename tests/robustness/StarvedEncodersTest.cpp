// Every encoder under a limit of threads (ulimit -u, a container's pids limit) or of address
// space (ulimit -v, a container's memory limit): framewriter_open either records with what there
// is, every frame kept, or refuses at once with E_OUTOFMEMORY or
// HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED). Never a hang inside the encoder, a crash, a failure
// part of the way through, or a code that blames the format. Each case runs in a child process
// with an alarm, since a limit cannot be lifted again once lowered.
#include "include/framewriter.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/HostFrames.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <sys/resource.h>

namespace robustness {

using namespace testsupport;

namespace {

constexpr std::int32_t kNoMoreThreads = FRAMEWRITER_E_MAX_THRDS_REACHED;
constexpr unsigned kChildTimeoutSeconds = 60;  // a hang inside an encoder ends the child

enum class Wanted {
    Recorded,     // opens, every frame added and kept, closed with S_OK
    Refused,      // the open says which limit: nothing to close
    EitherOfThem  // where the machine's processors decide
};

struct StarvedEncoderCase {
    const char* label;
    std::int32_t codec;
    int width;  // pixels
    int height;
    int lossless;
    int limit;  // threads to spare beyond the process's own, or MiB of address space beyond it
    Wanted wanted;
    std::int32_t refusal;  // the code when refused
};

// The case's label where a failure prints its parameter.
void PrintTo(const StarvedEncoderCase& c, std::ostream* os) { *os << c.label; }

std::string Describe(const StarvedEncoderCase& c) {
    return std::string(c.label) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

// Opens, adds `frames` frames and closes, reporting each call's result and the threads before
// and after.
void Record(const ChildReport& report, const StarvedEncoderCase& c, const std::string& path,
            int frames) {
    framewriter_settings settings;
    settings.size = sizeof settings;
    framewriter_settings_default(&settings);
    settings.width = c.width;
    settings.height = c.height;
    settings.codec = c.codec;
    settings.lossless = c.lossless;
    const int threadsBefore = ThreadCount();
    framewriter_recording* recording = nullptr;
    const std::int32_t opened = framewriter_open(path.c_str(), &settings, &recording);
    report.Add("open", Hex(opened));
    if (opened != 0) return;
    std::int32_t added = 0;
    int accepted = 0;
    for (int n = 0; n < frames && added == 0; ++n) {
        added = framewriter_add(recording, NoiseFrame(c.width, c.height, n).data(),
                                FRAMEWRITER_NO_TIME);
        if (added == 0) ++accepted;
    }
    report.Add("add", Hex(added));
    report.Add("accepted", accepted);
    report.Add("close", Hex(framewriter_close(recording)));
    report.Add("threads before", threadsBefore);
    report.Add("threads after", ThreadCount());
}

void CheckOutcome(const ChildOutcome& child, const StarvedEncoderCase& c, const std::string& path,
                  int frames) {
    ASSERT_TRUE(child.exited && child.exitStatus == 0)
        << "a hang or a crash inside the encoder: " << child.Describe();
    const bool refused = child.Get("open") != Hex(0);
    if (c.wanted == Wanted::Recorded) {
        EXPECT_FALSE(refused) << child.Describe();
    } else if (c.wanted == Wanted::Refused) {
        EXPECT_TRUE(refused) << child.Describe();
    }
    if (refused) {
        EXPECT_EQ(child.Get("open"), Hex(c.refusal)) << child.Describe();
        return;
    }
    EXPECT_EQ(child.Get("add"), Hex(0)) << child.Describe();
    EXPECT_EQ(child.Get("accepted"), std::to_string(frames));
    EXPECT_EQ(child.Get("close"), Hex(0)) << child.Describe();
    EXPECT_EQ(child.Get("threads after"), child.Get("threads before"))
        << "threads of the encoder were left";
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), frames) << "frames were lost";
}

std::string CaseName(const ::testing::TestParamInfo<StarvedEncoderCase>& info) {
    return std::string(info.param.label);
}

// A limit of threads that leaves the recording its encoding thread and `limit` - 1 more: libx265
// waited for ever for a frame thread it was refused while it opened; libaom failed the second
// frame when a worker was refused and crashed as it was freed; libvpx failed a frame part of the
// way through. With one thread to spare (the encoding thread's) libx265, which cannot encode on
// the caller's thread, is refused; the others encode there.
class EncoderUnderThreadLimit : public ::testing::TestWithParam<StarvedEncoderCase> {
protected:
    static constexpr int kFrames = 30;  // beyond the frames libvpx and libaom hold back
    ScratchFolder folder;
};

TEST_P(EncoderUnderThreadLimit, RecordsWithTheThreadsThereAreOrSaysSo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "ThreadSanitizer starts threads of its own as the process does, which the limit counts";
#endif
    const StarvedEncoderCase& c = GetParam();
    SCOPED_TRACE(Describe(c));
    const std::string path = folder.File("limited.mkv");
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            const std::string whyNot = HoldToThreads(folder.Path(), ThreadCount() + c.limit);
            if (!whyNot.empty()) {
                report.Add("skip", whyNot);
                return 0;
            }
            Record(report, c, path, kFrames);
            return 0;
        },
        kChildTimeoutSeconds);
    if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
    CheckOutcome(child, c, path, kFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderUnderThreadLimit,
    ::testing::Values(StarvedEncoderCase{"HevcOnlyTheEncodingThread", FRAMEWRITER_CODEC_HEVC, 320,
                                         240, 0, 1, Wanted::Refused, kNoMoreThreads},
                      StarvedEncoderCase{"HevcTwoThreads", FRAMEWRITER_CODEC_HEVC, 320, 240, 0, 3,
                                         Wanted::Recorded, 0},
                      StarvedEncoderCase{"HevcFiveThreads", FRAMEWRITER_CODEC_HEVC, 320, 240, 0, 6,
                                         Wanted::Recorded, 0},
                      StarvedEncoderCase{"Av1OnlyTheEncodingThread", FRAMEWRITER_CODEC_AV1, 1280,
                                         720, 0, 1, Wanted::Recorded, 0},
                      StarvedEncoderCase{"Av1FiveThreads", FRAMEWRITER_CODEC_AV1, 1280, 720, 0, 6,
                                         Wanted::Recorded, 0},
                      StarvedEncoderCase{"Vp9OnlyTheEncodingThread", FRAMEWRITER_CODEC_VP9, 1280,
                                         720, 0, 1, Wanted::Recorded, 0},
                      StarvedEncoderCase{"Vp9FiveThreads", FRAMEWRITER_CODEC_VP9, 1280, 720, 0, 6,
                                         Wanted::Recorded, 0},
                      StarvedEncoderCase{"Ffv1OnlyTheEncodingThread", FRAMEWRITER_CODEC_FFV1, 320,
                                         240, 1, 1, Wanted::Recorded, 0}),
    CaseName);

// Address space of `limit` MiB beyond what the process has mapped: libx265 waited for ever for a
// thread whose stack could not be mapped, or crashed on an allocation it does not check;
// libaom, libvpx and FFmpeg's FFV1 failed with MF_E_INVALIDMEDIATYPE at the open or E_FAIL part
// of the way through. Where a recording of its size cannot fit, the open says E_OUTOFMEMORY;
// where it can, every frame is kept; a size the encoder refuses is still MF_E_INVALIDMEDIATYPE.
class EncoderUnderMemoryLimit : public ::testing::TestWithParam<StarvedEncoderCase> {
protected:
    static constexpr int kFrames = 8;
    ScratchFolder folder;
};

TEST_P(EncoderUnderMemoryLimit, RecordsInTheMemoryThereIsOrSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    const StarvedEncoderCase& c = GetParam();
    SCOPED_TRACE(Describe(c));
    const std::string path = folder.File("limited.mkv");
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            const rlim_t bytes = AddressSpaceBytes() + (static_cast<rlim_t>(c.limit) << 20);
            const rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                report.Add("skip", "setrlimit(RLIMIT_AS) refused");
                return 0;
            }
            Record(report, c, path, kFrames);
            return 0;
        },
        kChildTimeoutSeconds);
    if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
    CheckOutcome(child, c, path, kFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderUnderMemoryLimit,
    ::testing::Values(StarvedEncoderCase{"Hevc1080pIn600MiB", FRAMEWRITER_CODEC_HEVC, 1920, 1080, 0,
                                         600, Wanted::EitherOfThem, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Hevc2160pIn300MiB", FRAMEWRITER_CODEC_HEVC, 3840, 2160, 0,
                                         300, Wanted::Refused, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"HevcLargestLosslessIn2800MiB", FRAMEWRITER_CODEC_HEVC,
                                         8192, 4352, 1, 2800, Wanted::Refused,
                                         FRAMEWRITER_E_OUTOFMEMORY},
                      // A size libx265 refuses stays a refused format, limit or not.
                      StarvedEncoderCase{"HevcRefusedSizeIn600MiB", FRAMEWRITER_CODEC_HEVC, 2,
                                         16384, 0, 600, Wanted::Refused,
                                         FRAMEWRITER_E_INVALIDMEDIATYPE},
                      StarvedEncoderCase{"Av12160pIn300MiB", FRAMEWRITER_CODEC_AV1, 3840, 2160, 0,
                                         300, Wanted::Refused, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Av12160pIn900MiB", FRAMEWRITER_CODEC_AV1, 3840, 2160, 0,
                                         900, Wanted::EitherOfThem, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Vp92160pIn300MiB", FRAMEWRITER_CODEC_VP9, 3840, 2160, 0,
                                         300, Wanted::Refused, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Vp92160pIn900MiB", FRAMEWRITER_CODEC_VP9, 3840, 2160, 0,
                                         900, Wanted::EitherOfThem, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Ffv12160pIn300MiB", FRAMEWRITER_CODEC_FFV1, 3840, 2160, 1,
                                         300, Wanted::Refused, FRAMEWRITER_E_OUTOFMEMORY},
                      StarvedEncoderCase{"Ffv1360pIn300MiB", FRAMEWRITER_CODEC_FFV1, 640, 360, 1,
                                         300, Wanted::Recorded, 0},
                      StarvedEncoderCase{"Vp9360pIn600MiB", FRAMEWRITER_CODEC_VP9, 640, 360, 0, 600,
                                         Wanted::Recorded, 0}),
    CaseName);

}  // namespace
}  // namespace robustness
