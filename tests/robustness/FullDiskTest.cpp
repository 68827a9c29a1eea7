// A disk that fills up under a recording, through the exported functions: the call that meets
// it says so, the calls after it fail without harm, and the file keeps what was written.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/HostFrames.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 320;  // pixels: noise this large keeps the encoder at its full bit rate
constexpr int kHeight = 240;
constexpr int kFps = 30;
// A 2.5 s budget at 800 kbit/s: the disk fills within a few seconds of video, never 50 s.
constexpr std::size_t kRoomWhileRecording = 256 * 1024;
constexpr int kMostFrames = 1500;

// Adds noise frames until one fails or kMostFrames went in; returns that frame's failure (0 if
// none did) with the count of frames accepted before it in `framesAccepted`.
std::int32_t AddFramesUntilOneFails(int& framesAccepted) {
    std::int32_t failure = 0;
    while (failure == 0 && framesAccepted < kMostFrames) {
        failure = AddFrame(NoiseFrame(kWidth, kHeight, framesAccepted).data());
        if (failure == 0) ++framesAccepted;
    }
    return failure;
}

enum class Moment {
    WhileRecording,  // the disk fills between frames
    WhileClosing,    // the frames fit, finishing the file does not
};

struct DiskCase {
    const char* label;
    const char* name;
    Moment moment;
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        CloseStream();
        if (!disk.Mounted())
            GTEST_SKIP() << "no small file system for a full disk: " << disk.WhyNot();
    }
    void TearDown() override { CloseStream(); }

    SmallFileSystem disk{2 * 1024 * 1024};
};

TEST_P(FullDisk, IsReportedAndKeepsWhatWasWritten) {
    const DiskCase& c = GetParam();
    const std::string path = disk.File(c.name);
    if (c.moment == Moment::WhileRecording) {
        ASSERT_TRUE(disk.FillLeaving(kRoomWhileRecording));
    }
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));

    std::int32_t failure = 0;
    int framesAccepted = 0;
    if (c.moment == Moment::WhileRecording) {
        failure = AddFramesUntilOneFails(framesAccepted);
        ASSERT_EQ(Hex(failure), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)))
            << "after " << framesAccepted << " frames";
        // Every later frame fails too, rather than leaving a gap in the file.
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(AddFrame(NoiseFrame(kWidth, kHeight, i).data()), 0)
                << "frame after the failure";
        }
        const std::int32_t closed = CloseStream();
        EXPECT_LT(closed, 0) << "CloseStream after a full disk must not report success: "
                             << Hex(closed);
    } else {
        for (; framesAccepted < 150; ++framesAccepted) {
            ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, framesAccepted).data())), Hex(0));
        }
        ASSERT_TRUE(disk.FillLeaving(0));
        EXPECT_EQ(Hex(CloseStream()), Hex(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));
    }
    EXPECT_EQ(Hex(CloseStream()), Hex(0)) << "the recording is closed after the failure";

    // What reached the disk before it filled is still a playable video (probed: an FLV shows
    // its stream only then).
    ReadOptions probed;
    probed.probe = true;
    const VideoReadBack read = ReadVideo(path, probed);
    ASSERT_TRUE(read.opened) << "the file is not readable any more";
    EXPECT_GE(read.DecodedFrames(), c.moment == Moment::WhileRecording ? 1 : 30);
    EXPECT_LE(read.DecodedFrames(), framesAccepted);
    ASSERT_FALSE(read.pictures.empty());
    // The pictures' times (AVI keeps none in its packets, only their order).
    const double secondsPerTick =
        static_cast<double>(read.timeBaseNumerator) / read.timeBaseDenominator;
    for (std::size_t n = 0; n < read.pictures.size(); ++n) {
        const double seconds = (read.pictures[n].pts - read.pictures[0].pts) * secondsPerTick;
        EXPECT_NEAR(seconds * kFps, std::round(seconds * kFps), 0.5 * secondsPerTick * kFps + 1e-6)
            << "picture " << n << ": a time between frames";
        if (n > 0) {
            EXPECT_GT(read.pictures[n].pts, read.pictures[n - 1].pts)
                << "picture " << n << ": a time twice";
        }
    }
    EXPECT_EQ(disk.Entries(), (std::vector<std::string>{c.name, "filler"}))
        << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullDisk,
    ::testing::Values(DiskCase{"Mp4WhileRecording", "clip.mp4", Moment::WhileRecording},
                      DiskCase{"MkvWhileRecording", "clip.mkv", Moment::WhileRecording},
                      DiskCase{"MovWhileRecording", "clip.mov", Moment::WhileRecording},
                      DiskCase{"3gpWhileRecording", "clip.3gp", Moment::WhileRecording},
                      DiskCase{"TsWhileRecording", "clip.ts", Moment::WhileRecording},
                      DiskCase{"AviWhileRecording", "clip.avi", Moment::WhileRecording},
                      DiskCase{"FlvWhileRecording", "clip.flv", Moment::WhileRecording},
                      DiskCase{"Mp4WhileClosing", "clip.mp4", Moment::WhileClosing}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.label); });

// A file that may grow only so far (the process's file size limit): the write that reaches the
// limit stops at that very byte, wherever it falls in a fragment. A fragment cut short must not
// stay at the end of an MP4, where it would make the whole file unreadable to players.
struct CutCase {
    const char* label;
    const char* name;
    rlim_t limitBytes;
};

// The process's file size limit, lowered by a test and lifted again after it.
class FileSizeLimited : public ::testing::Test {
protected:
    void SetUp() override {
        CloseStream();
        // Past the limit a write fails with EFBIG instead of the signal ending the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    }
    void TearDown() override {
        CloseStream();
        Unlimit();
        std::signal(SIGXFSZ, previousHandler);
    }
    void LimitFilesTo(rlim_t bytes) {
        rlimit limit = unlimited;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void Unlimit() { setrlimit(RLIMIT_FSIZE, &unlimited); }

    // Records at `path` under a limit of `limitBytes` until the limit stops it: the frame or the
    // close that meets it says HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) (by how far the encoder
    // had got), and the close never reports success. *framesAccepted: the frames accepted.
    void RecordUntilTheLimit(const std::string& path, rlim_t limitBytes, int* framesAccepted) {
        LimitFilesTo(limitBytes);
        ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
        const std::int32_t failure = AddFramesUntilOneFails(*framesAccepted);
        const std::int32_t closed = CloseStream();
        Unlimit();
        // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
        const HRESULT tooLarge = MakeResult(0x800700DFu);
        EXPECT_EQ(Hex(failure != 0 ? failure : closed), Hex(tooLarge))
            << "after " << *framesAccepted << " frames";
        EXPECT_LT(closed, 0) << "CloseStream after a failed write must not report success";
    }

    ScratchFolder folder;
    rlimit unlimited{};
    void (*previousHandler)(int) = SIG_DFL;
};

class WriteCutShort : public FileSizeLimited, public ::testing::WithParamInterface<CutCase> {};

TEST_P(WriteCutShort, LeavesAFileOfWholeFragments) {
    const CutCase& c = GetParam();
    const std::string path = folder.File(c.name);
    int framesAccepted = 0;
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheLimit(path, c.limitBytes, &framesAccepted));
    if (!FileExists(path)) {
        // The first fragment alone passed the limit (the encoder's rate control puts it near
        // the lowest limit now and then): no frame was kept, and no file is (as
        // FirstFragmentThatDoesNotFit makes sure of), nothing else either.
        EXPECT_TRUE(folder.Entries().empty()) << "a temporary file was left";
        return;
    }

    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    EXPECT_LE(bytes.size(), c.limitBytes);
    const std::vector<Box> boxes = TopLevelBoxes(bytes);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().End(), bytes.size())
        << BoxTypes(boxes) << ": the file ends inside a box";
    EXPECT_EQ(boxes.back().type, "mdat") << BoxTypes(boxes) << ": the last fragment is not whole";

    const VideoReadBack read = ReadVideo(path);
    ASSERT_TRUE(read.opened) << "the file is not readable any more";
    EXPECT_GE(read.DecodedFrames(), 1);
    EXPECT_LE(read.DecodedFrames(), framesAccepted);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{c.name})) << "a temporary file was left";
}

// A limit below the first fragment or cluster: no frame reaches the file, and a header is no
// video. Nothing is left at a new name; an existing file stays byte for byte, nothing beside it.
struct FirstFragmentCase {
    const char* label;
    const char* name;
    bool existing;  // a file is at the name before the start
};

class FirstFragmentThatDoesNotFit : public FileSizeLimited,
                                    public ::testing::WithParamInterface<FirstFragmentCase> {};

TEST_P(FirstFragmentThatDoesNotFit, LeavesNoFileOrTheOldOneByteForByte) {
    const FirstFragmentCase& c = GetParam();
    const std::string path = folder.File(c.name);
    const std::vector<std::uint8_t> oldFile(3000, 0x4F);
    if (c.existing) WriteWholeFile(path, oldFile);
    constexpr rlim_t kBelowTheFirstFragment = 20000;  // bytes; a fragment here is about 50 kB
    int framesAccepted = 0;
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheLimit(path, kBelowTheFirstFragment, &framesAccepted));

    const std::vector<std::string> expected =
        c.existing ? std::vector<std::string>{c.name} : std::vector<std::string>{};
    EXPECT_EQ(folder.Entries(), expected) << "a file without a frame was left";
    if (c.existing) {
        EXPECT_TRUE(ReadWholeFile(path) == oldFile) << "the old file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FirstFragmentThatDoesNotFit,
                         ::testing::Values(FirstFragmentCase{"Mp4OnANewName", "clip.mp4", false},
                                           FirstFragmentCase{"MkvOnANewName", "clip.mkv", false},
                                           FirstFragmentCase{"MovOnANewName", "clip.mov", false},
                                           FirstFragmentCase{"Mp4OverAFile", "clip.mp4", true},
                                           FirstFragmentCase{"MkvOverAFile", "clip.mkv", true},
                                           FirstFragmentCase{"MovOverAFile", "clip.mov", true}),
                         [](const ::testing::TestParamInfo<FirstFragmentCase>& info) {
                             return std::string(info.param.label);
                         });

// A transport stream cut short ends at its last whole packet of 188 bytes, where a reader finds
// its synchronisation.
TEST_F(WriteCutShort, TransportStreamEndsAtAWholePacket) {
    for (const rlim_t limitBytes : {150001, 200003, 262147}) {
        const std::string path = folder.File("clip.ts");
        LimitFilesTo(limitBytes);
        ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
        int framesAccepted = 0;
        AddFramesUntilOneFails(framesAccepted);
        EXPECT_LT(CloseStream(), 0) << "CloseStream after a failed write must not report success";
        Unlimit();
        const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
        EXPECT_GT(bytes.size(), 0u);
        EXPECT_EQ(bytes.size() % 188, 0u)
            << "limit " << limitBytes << ": " << bytes.size() << " bytes";
        EXPECT_GE(ReadVideo(path).DecodedFrames(), 1) << "limit " << limitBytes;
        std::remove(path.c_str());
    }
}

// Limits past the first fragment (about 100 kB here), each cutting a later one somewhere else.
INSTANTIATE_TEST_SUITE_P(Table, WriteCutShort,
                         ::testing::Values(CutCase{"Mp4At150000", "clip.mp4", 150000},
                                           CutCase{"Mp4At200003", "clip.mp4", 200003},
                                           CutCase{"Mp4At262147", "clip.mp4", 262147},
                                           CutCase{"Mp4At300001", "clip.mp4", 300001},
                                           CutCase{"MovAt200003", "clip.mov", 200003}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.label);
                         });

// The same limit in a host that leaves SIGXFSZ as the system sets it, where a write past the
// limit would end the process: the library's writes, on its encoding thread and on the host's
// own (the header at the start, the last packets and the trailer at the close), never raise the
// signal; the call that meets the limit, and the close, report it, and the file is cut back as
// after a full disk. Each recording runs in a child process, which the signal would end.
enum class LimitMoment {
    AtTheStart,      // the limit is below the first bytes the recording writes
    WhileRecording,  // the file reaches it part of the way through
    AtTheClose,  // the frames went in unlimited; the limit falls below the file before the close
};

struct SignalCase {
    const char* label;
    const char* name;
    LimitMoment moment;
    rlim_t limitBytes;
};

class FileSizeLimit : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override { CloseStream(); }
    ScratchFolder folder;
};

TEST_P(FileSizeLimit, NeverEndsTheHostAndIsReportedAsTooLarge) {
    const SignalCase& c = GetParam();
    const std::string path = folder.File(c.name);
    const ChildOutcome outcome = testsupport::RunInChild(
        [&](const ChildReport& report) {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit = {};
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            const rlimit unlimited = limit;
            limit.rlim_cur = c.limitBytes;
            if (c.moment != LimitMoment::AtTheClose && setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 11;
            const std::int32_t started = InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str());
            report.Add("started", Hex(started));
            int framesAccepted = 0;
            if (started == 0 && c.moment == LimitMoment::AtTheClose) {
                std::int32_t failure = 0;
                for (; failure == 0 && framesAccepted < 90; framesAccepted += failure == 0) {
                    failure = AddFrame(NoiseFrame(kWidth, kHeight, framesAccepted).data());
                }
                report.Add("failure", Hex(failure));
            } else if (started == 0) {
                report.Add("failure", Hex(AddFramesUntilOneFails(framesAccepted)));
            }
            report.Add("accepted", framesAccepted);
            if (c.moment == LimitMoment::AtTheClose && setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 11;
            report.Add("closed", Hex(CloseStream()));
            setrlimit(RLIMIT_FSIZE, &unlimited);
            return 0;
        },
        120);
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.Describe();

    const std::string tooLarge =
        Hex(MakeResult(0x800700DFu));  // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
    const std::string closed = outcome.Get("closed");
    if (outcome.Get("started") != Hex(0)) {
        // Refused at the start: with the code, leaving no file.
        EXPECT_EQ(c.moment, LimitMoment::AtTheStart) << outcome.Describe();
        EXPECT_EQ(outcome.Get("started"), tooLarge) << outcome.Describe();
        EXPECT_TRUE(folder.Entries().empty()) << "a refused start-up left a file";
        return;
    }
    const std::string failure = outcome.Get("failure");
    if (c.moment == LimitMoment::AtTheClose) {
        EXPECT_EQ(failure, Hex(0)) << outcome.Describe();
        EXPECT_EQ(closed, tooLarge) << outcome.Describe();
    } else {
        // The limit meets either a frame or the close, by how far the encoder had got.
        EXPECT_EQ(failure != Hex(0) ? failure : closed, tooLarge) << outcome.Describe();
    }
    EXPECT_NE(closed, Hex(0)) << "CloseStream after a failed write must not report success";

    struct stat status = {};
    if (c.moment == LimitMoment::AtTheStart && stat(path.c_str(), &status) != 0) {
        // The header waits for the first frame; a file whose header never fitted holds no
        // recording, and the file the recording created is removed.
        EXPECT_TRUE(folder.Entries().empty()) << "a file was left beside the recording";
        return;
    }
    ASSERT_EQ(stat(path.c_str(), &status), 0) << "the recording's file is gone";
    if (c.moment != LimitMoment::AtTheClose) {
        EXPECT_LE(static_cast<rlim_t>(status.st_size), c.limitBytes);
    }
    if (c.moment != LimitMoment::AtTheStart) {
        ReadOptions probed;
        probed.probe = true;
        const VideoReadBack read = ReadVideo(path, probed);
        ASSERT_TRUE(read.opened) << "the file is not readable any more";
        EXPECT_GE(read.DecodedFrames(), 1);
        EXPECT_LE(read.DecodedFrames(), std::stoi(outcome.Get("accepted")));
    }
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{c.name})) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSizeLimit,
    ::testing::Values(
        SignalCase{"Mp4AtTheStart", "clip.mp4", LimitMoment::AtTheStart, 100},
        SignalCase{"MkvAtTheStart", "clip.mkv", LimitMoment::AtTheStart, 100},
        SignalCase{"TsAtTheStart", "clip.ts", LimitMoment::AtTheStart, 100},
        SignalCase{"Mp4WhileRecording", "clip.mp4", LimitMoment::WhileRecording, 200003},
        SignalCase{"MkvWhileRecording", "clip.mkv", LimitMoment::WhileRecording, 200003},
        SignalCase{"AviWhileRecording", "clip.avi", LimitMoment::WhileRecording, 200003},
        SignalCase{"FlvWhileRecording", "clip.flv", LimitMoment::WhileRecording, 200003},
        SignalCase{"Mp4AtTheClose", "clip.mp4", LimitMoment::AtTheClose, 1000},
        SignalCase{"MkvAtTheClose", "clip.mkv", LimitMoment::AtTheClose, 1000},
        SignalCase{"TsAtTheClose", "clip.ts", LimitMoment::AtTheClose, 1000}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace robustness
