// What becomes of the file at a recording's name, through the exported functions, when things
// go wrong around it: a refused start-up, another program or recording at the same name, long
// names, folders that may not be written, few descriptors, a recording without frames.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/HostFrames.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 64;  // pixels
constexpr int kHeight = 48;
constexpr int kFps = 30;
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(32);
constexpr HRESULT kFileInvalid = HRESULT_FROM_WIN32(1006);
constexpr HRESULT kTooManyOpenFiles = HRESULT_FROM_WIN32(4);

// What a user had at the name before: a file that is not ours to lose.
const std::vector<std::uint8_t> kHolidayVideo(7000, 0x48);

std::int32_t Start(const std::string& path) {
    return InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str());
}

// The library's defaults at the test's size, for framewriter_open.
framewriter_settings SettingsOfTheSize() { return SettingsOf(kWidth, kHeight); }

// Adds `frames` frames; returns the first failure, or 0.
std::int32_t AddFrames(int frames) {
    for (int n = 0; n < frames; ++n) {
        const std::int32_t added = AddFrame(NoiseFrame(kWidth, kHeight, n).data());
        if (added != 0) return added;
    }
    return 0;
}

// Whether `path` holds an ordinary MP4: one index, no fragments.
bool IsOrdinaryMp4(const std::string& path) {
    const std::vector<Box> boxes = TopLevelBoxes(ReadWholeFile(path));
    int indexes = 0;
    int fragments = 0;
    for (const Box& box : boxes) {
        indexes += box.type == "moov";
        fragments += box.type == "moof";
    }
    return indexes == 1 && fragments == 0;
}

// Runs `work` in a child process (as an unprivileged user when the test runs as root, so that
// permissions apply) and returns its exit status, or -1 when it did not exit normally.
int InChildProcess(const std::function<int()>& work, bool unprivileged) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (unprivileged && geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            if (setgroups(0, nullptr) != 0 ||
                setresgid(nobodyGroup, nobodyGroup, nobodyGroup) != 0 ||
                setresuid(65534, 65534, 65534) != 0) {
                _exit(100);
            }
        }
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A scratch folder that the unprivileged user of InChildProcess may enter and write in.
class SharedScratch : public ::testing::Test {
protected:
    void SetUp() override {
        CloseStream();
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0777), 0);
    }
    void TearDown() override { CloseStream(); }
    ScratchFolder scratch;
};

// ---- a refused start-up leaves the folder as it was ------------------------------------------

struct RefusedArguments {
    const char* label;
    std::int32_t width;   // pixels
    std::int32_t height;  // pixels
    std::int32_t fps;
};

const RefusedArguments kRefusedArguments[] = {
    {"OddWidth", 641, 480, 30}, {"NoFrameRate", 640, 480, 0}, {"FrameRate2000", 640, 480, 2000},
    {"NoSize", 0, 0, 30},       {"TooWide", 20000, 2, 30},    {"NegativeHeight", 64, -48, 30},
};

const char* const kContainers[] = {"mp4", "mkv", "ts", "avi", "mov"};

class RefusedStartup
    : public SharedScratch,
      public ::testing::WithParamInterface<std::tuple<RefusedArguments, const char*>> {};

TEST_P(RefusedStartup, KeepsAnExistingFileByteForByteAndCreatesNone) {
    const RefusedArguments& arguments = std::get<0>(GetParam());
    const std::string extension = std::get<1>(GetParam());
    const std::string existing = scratch.File("holiday." + extension);
    const std::string fresh = scratch.File("new." + extension);
    WriteWholeFile(existing, kHolidayVideo);

    for (const std::string& path : {existing, fresh}) {
        const std::int32_t started =
            InitMFSink(arguments.width, arguments.height, arguments.fps, Utf16(path).c_str());
        EXPECT_LT(started, 0) << path;
        CloseStream();
    }
    EXPECT_EQ(ReadWholeFile(existing), kHolidayVideo) << "the existing file was changed";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"holiday." + extension});
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndContainers, RefusedStartup,
    ::testing::Combine(::testing::ValuesIn(kRefusedArguments), ::testing::ValuesIn(kContainers)),
    [](const ::testing::TestParamInfo<std::tuple<RefusedArguments, const char*>>& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param);
    });

TEST_F(SharedScratch, AnAcceptedStartupReplacesAnExistingFileWithItsFirstFrame) {
    const std::string path = scratch.File("holiday.mp4");
    WriteWholeFile(path, kHolidayVideo);
    ASSERT_EQ(Hex(Start(path)), Hex(0));
    EXPECT_EQ(ReadWholeFile(path), kHolidayVideo) << "replaced before a frame came";
    ASSERT_EQ(Hex(AddFrames(10)), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), 10);
}

class BeforeTheFirstFrame : public SharedScratch,
                            public ::testing::WithParamInterface<const char*> {};

// Started over an existing file and killed before any frame: the file is as it was, and while
// the recording lived it held the file against a second one.
TEST_P(BeforeTheFirstFrame, AKillLeavesTheExistingFileByteForByte) {
    const std::string path = scratch.File(std::string("holiday.") + GetParam());
    WriteWholeFile(path, kHolidayVideo);
    const int status = InChildProcess(
        [&] {
            if (Start(path) != 0) return 1;
            if (ReadWholeFile(path) != kHolidayVideo) return 2;
            const framewriter_settings settings = SettingsOfTheSize();
            framewriter_recording* second = nullptr;
            const std::int32_t opened = framewriter_open(path.c_str(), &settings, &second);
            if (opened == 0) framewriter_close(second);
            if (opened != kSharingViolation) return 3;
            std::fflush(nullptr);
            raise(SIGKILL);
            return 4;
        },
        false);
    EXPECT_EQ(status, -1) << "1: start-up failed, 2: the file changed at the start, 3: a second "
                             "recording was not refused, 4: not killed";
    EXPECT_EQ(ReadWholeFile(path), kHolidayVideo);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{std::string("holiday.") + GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Containers, BeforeTheFirstFrame,
                         ::testing::Values("mp4", "mkv", "ts", "avi", "mov", "flv", "3gp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(SharedScratch, ThroughADanglingLinkARefusedStartupCreatesNoTarget) {
    const std::string link = scratch.File("link.mkv");
    ASSERT_EQ(symlink("target.mkv", link.c_str()), 0);
    EXPECT_LT(InitMFSink(kWidth, kHeight, 2000, Utf16(link).c_str()), 0);
    CloseStream();
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"link.mkv"});

    // Accepted, the recording goes where the link points, and the link stays.
    ASSERT_EQ(Hex(Start(link)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(5)), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    struct stat status = {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadVideo(scratch.File("target.mkv")).DecodedFrames(), 5);
}

// ---- names that are not files ----------------------------------------------------------------

TEST_F(SharedScratch, NamesThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string pipe = scratch.File("pipe.mp4");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);  // would block an open for writing without a reader
    ASSERT_EQ(mkdir(scratch.File("folder.mkv").c_str(), 0777), 0);
    ASSERT_EQ(symlink("/dev/zero", scratch.File("device.ts").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", scratch.File("null.mp4").c_str()), 0);
    const struct {
        const char* name;
        HRESULT expected;
    } cases[] = {
        {"pipe.mp4", HRESULT_FROM_WIN32(222)},
        {"device.ts", HRESULT_FROM_WIN32(222)},
        {"null.mp4", HRESULT_FROM_WIN32(222)},
        {"folder.mkv", E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Start(scratch.File(c.name))), Hex(c.expected)) << c.name;
        CloseStream();
    }
    struct stat status = {};
    ASSERT_EQ(stat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// ---- the recording's name while it records --------------------------------------------------

enum class Intruder {
    RenamesAFileOverIt,
    RemovesIt,
};

struct NameCase {
    const char* label;
    const char* extension;
    Intruder intruder;
};

class ChangedName : public SharedScratch, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ChangedName, CloseStreamSaysSoAndLeavesTheNameAlone) {
    const NameCase& c = GetParam();
    const std::string path = scratch.File(std::string("rec.") + c.extension);
    const std::string other = scratch.File("other.bin");
    ASSERT_EQ(Hex(Start(path)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(20)), Hex(0));
    if (c.intruder == Intruder::RenamesAFileOverIt) {
        WriteWholeFile(other, kHolidayVideo);
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    } else {
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_EQ(Hex(AddFrames(20)), Hex(0));

    EXPECT_EQ(Hex(CloseStream()), Hex(kFileInvalid));
    if (c.intruder == Intruder::RenamesAFileOverIt) {
        EXPECT_EQ(ReadWholeFile(path), kHolidayVideo) << "the other program's file was replaced";
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{std::string("rec.") + c.extension});
    } else {
        EXPECT_TRUE(scratch.Entries().empty()) << "a file appeared at the name";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intruders, ChangedName,
    ::testing::Values(NameCase{"RenamedOverMp4", "mp4", Intruder::RenamesAFileOverIt},
                      NameCase{"RenamedOverMkv", "mkv", Intruder::RenamesAFileOverIt},
                      NameCase{"RemovedMp4", "mp4", Intruder::RemovesIt},
                      NameCase{"RemovedTs", "ts", Intruder::RemovesIt}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// ---- a folder on the way to the name renamed, or replaced ----------------------------------

enum class FolderChange {
    Renamed,            // the recording's folder is renamed: nothing is at the name
    Replaced,           // renamed, and a new folder at its name holds another file of the name
    LinkTargetRenamed,  // the name is a symbolic link into a folder that is renamed
    RenamedBack,        // renamed, then given its name again before the close
};

const char* const kFolderChangeNames[] = {"Renamed", "Replaced", "LinkTargetRenamed",
                                          "RenamedBack"};

const char* const kEveryContainer[] = {"mp4", "m4v", "mov", "3gp", "mkv", "ts", "avi", "flv"};

class ChangedFolder : public SharedScratch,
                      public ::testing::WithParamInterface<std::tuple<FolderChange, const char*>> {
};

TEST_P(ChangedFolder, CloseStreamFailsUnlessTheNameStillLeadsToTheRecording) {
    const FolderChange change = std::get<0>(GetParam());
    const std::string file = std::string("rec.") + std::get<1>(GetParam());
    const std::string box = scratch.File("box");
    const std::string moved = scratch.File("moved");
    ASSERT_EQ(mkdir(box.c_str(), 0777), 0);
    std::string path = box + "/" + file;
    if (change == FolderChange::LinkTargetRenamed) {
        path = scratch.File("link-" + file);
        ASSERT_EQ(symlink(("box/" + file).c_str(), path.c_str()), 0);
    }
    ASSERT_EQ(Hex(Start(path)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(20)), Hex(0));
    ASSERT_EQ(rename(box.c_str(), moved.c_str()), 0);
    if (change == FolderChange::Replaced) {
        ASSERT_EQ(mkdir(box.c_str(), 0777), 0);
        WriteWholeFile(box + "/" + file, kHolidayVideo);
    }
    if (change == FolderChange::RenamedBack) {
        ASSERT_EQ(rename(moved.c_str(), box.c_str()), 0);
    }
    ASSERT_EQ(Hex(AddFrames(20)), Hex(0));

    if (change == FolderChange::RenamedBack) {
        EXPECT_EQ(Hex(CloseStream()), Hex(0));
        testsupport::ReadOptions probed;
        probed.probe = true;
        EXPECT_EQ(ReadVideo(path, probed).DecodedFrames(), 40);
        EXPECT_EQ(testsupport::FolderEntries(box), std::vector<std::string>{file})
            << "a temporary was left";
        return;
    }
    EXPECT_EQ(Hex(CloseStream()), Hex(kFileInvalid)) << "the name no longer leads to the recording";
    if (change == FolderChange::Replaced) {
        EXPECT_EQ(ReadWholeFile(box + "/" + file), kHolidayVideo)
            << "the other program's file was replaced";
        EXPECT_EQ(testsupport::FolderEntries(box), std::vector<std::string>{file});
    } else {
        EXPECT_NE(access(box.c_str(), F_OK), 0) << "a folder appeared at the old name";
    }
    // The recording stays where its folder went, every frame in it (probed: an FLV shows its
    // stream only then).
    testsupport::ReadOptions probed;
    probed.probe = true;
    EXPECT_EQ(ReadVideo(moved + "/" + file, probed).DecodedFrames(), 40);
    EXPECT_EQ(testsupport::FolderEntries(moved), std::vector<std::string>{file})
        << "a temporary was left";
}

INSTANTIATE_TEST_SUITE_P(
    ChangesAndContainers, ChangedFolder,
    ::testing::Combine(::testing::Values(FolderChange::Renamed, FolderChange::Replaced,
                                         FolderChange::LinkTargetRenamed,
                                         FolderChange::RenamedBack),
                       ::testing::ValuesIn(kEveryContainer)),
    [](const ::testing::TestParamInfo<std::tuple<FolderChange, const char*>>& info) {
        return std::string(kFolderChangeNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
               std::get<1>(info.param);
    });

// A relative name is taken from the folder the host was in when it started the recording: the
// host may change its working folder meanwhile, and a folder of that name renamed still counts.
TEST_F(SharedScratch, ARelativeNameLeadsFromTheFolderItWasGivenIn) {
    char original[4096];
    ASSERT_NE(getcwd(original, sizeof original), nullptr);
    ASSERT_EQ(mkdir(scratch.File("box").c_str(), 0777), 0);
    for (const bool renamed : {false, true}) {
        ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
        const std::int32_t started = Start("box/relative.mkv");
        ASSERT_EQ(chdir(original), 0);
        ASSERT_EQ(Hex(started), Hex(0));
        ASSERT_EQ(Hex(AddFrames(5)), Hex(0));
        if (renamed) {
            ASSERT_EQ(rename(scratch.File("box").c_str(), scratch.File("moved").c_str()), 0);
        }
        EXPECT_EQ(Hex(CloseStream()), Hex(renamed ? kFileInvalid : 0))
            << (renamed ? "renamed" : "kept");
    }
    EXPECT_EQ(ReadVideo(scratch.File("moved/relative.mkv")).DecodedFrames(), 5);
}

TEST_F(SharedScratch, AFileHeldByAnotherRecordingIsASharingViolation) {
    // Another recording of the file (here the test holds the recording's lock, as one would).
    const std::string path = scratch.File("shared.mp4");
    WriteWholeFile(path, kHolidayVideo);
    const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Hex(Start(path)), Hex(kSharingViolation));
    CloseStream();
    EXPECT_EQ(ReadWholeFile(path), kHolidayVideo);

    // Once the other recording is closed, the file may be recorded again.
    close(holder);
    ASSERT_EQ(Hex(Start(path)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(3)), Hex(0));
    EXPECT_EQ(Hex(CloseStream()), Hex(0));
}

// ---- what the close needs is secured at the start --------------------------------------------

TEST_F(SharedScratch, NamesOfEveryLegalLengthRecordAndClose) {
    for (const char* extension : {"mp4", "mkv"}) {
        const std::string name = std::string(255 - 4, 'n') + "." + extension;  // NAME_MAX bytes
        const std::string path = scratch.File(name);
        ASSERT_EQ(Hex(Start(path)), Hex(0)) << extension;
        ASSERT_EQ(Hex(AddFrames(5)), Hex(0));
        EXPECT_EQ(Hex(CloseStream()), Hex(0)) << extension;
        EXPECT_EQ(ReadVideo(path).DecodedFrames(), 5) << extension;
        if (std::string(extension) == "mp4") {
            EXPECT_TRUE(IsOrdinaryMp4(path));
        }
    }
    EXPECT_EQ(scratch.Entries().size(), 2u) << "a temporary was left";
}

TEST_F(SharedScratch, ARelativeNameWhoseAbsolutePathIsOverPathMaxRecordsAndCloses) {
    // Folders nested deeper than PATH_MAX (4096 bytes), reached one step at a time.
    char original[4096];
    ASSERT_NE(getcwd(original, sizeof original), nullptr);
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    const std::string step(200, 'd');
    int depth = 0;
    for (; depth < 25; ++depth) {
        if (mkdir(step.c_str(), 0777) != 0 || chdir(step.c_str()) != 0) break;
    }
    const std::int32_t started = depth == 25 ? Start("deep.mp4") : -1;
    const std::int32_t added = started == 0 ? AddFrames(5) : -1;
    const std::int32_t closed = CloseStream();
    const bool ordinary = IsOrdinaryMp4("deep.mp4");
    ASSERT_EQ(chdir(original), 0);
    ASSERT_EQ(depth, 25) << "could not make the nested folders";
    EXPECT_EQ(Hex(started), Hex(0));
    EXPECT_EQ(Hex(added), Hex(0));
    EXPECT_EQ(Hex(closed), Hex(0));
    EXPECT_TRUE(ordinary);
}

struct FolderCase {
    const char* label;
    const char* extension;
    std::int32_t expectedStart;  // what InitMFSink answers
};

class ReadOnlyFolder : public SharedScratch, public ::testing::WithParamInterface<FolderCase> {};

// A writable file in a folder the user may not write to: every container is completed in
// place, the MP4 family too, so each records and closes.
TEST_P(ReadOnlyFolder, EitherFailsAtOnceOrClosesWithAnOrdinaryFile) {
    const FolderCase& c = GetParam();
    const std::string folder = scratch.File("locked");
    const std::string path = folder + "/existing." + c.extension;
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    WriteWholeFile(path, kHolidayVideo);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    const int status = InChildProcess(
        [&] {
            const std::int32_t started = Start(path);
            if (started != c.expectedStart) return 1;
            if (started != 0)
                return CloseStream() == 0 && ReadWholeFile(path) == kHolidayVideo ? 0 : 2;
            if (AddFrames(5) != 0) return 3;
            return CloseStream() == 0 && ReadVideo(path).DecodedFrames() == 5 ? 0 : 4;
        },
        true);
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(status, 0)
        << "1: wrong start-up result, 2: existing file changed, 3: frames refused, "
           "4: close failed or file incomplete";
    EXPECT_EQ(FolderEntries(folder),
              std::vector<std::string>{std::string("existing.") + c.extension});
}

INSTANTIATE_TEST_SUITE_P(Containers, ReadOnlyFolder,
                         ::testing::Values(FolderCase{"CompletedInPlaceMp4", "mp4", 0},
                                           FolderCase{"CompletedInPlaceMov", "mov", 0},
                                           FolderCase{"CompletedInPlaceMkv", "mkv", 0}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             return info.param.label;
                         });

class FewDescriptors : public SharedScratch, public ::testing::WithParamInterface<int> {};

// With only `limit` descriptors, the recording fails at once, leaving nothing, or closes with
// an ordinary file: never a failure at the close.
TEST_P(FewDescriptors, FailAtOnceOrNotAtAll) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, and fails without them";
#endif
    const int limit = GetParam();
    const std::string path = scratch.File("few.mp4");
    const int status = InChildProcess(
        [&] {
            for (int descriptor = 3; descriptor < 1024; ++descriptor) close(descriptor);
            const rlimit few = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
            const std::int32_t started = Start(path);
            if (started != 0) {
                CloseStream();
                if (started != kTooManyOpenFiles) return 1;
                return access(path.c_str(), F_OK) != 0 ? 0 : 2;
            }
            if (AddFrames(5) != 0) return 3;
            if (CloseStream() != 0) return 4;
            return IsOrdinaryMp4(path) ? 0 : 5;
        },
        false);
    EXPECT_EQ(status, 0) << "1: start-up failed with another code, 2: a file was left, 3: frames "
                            "refused, 4: the close failed, 5: not an ordinary MP4";
}

INSTANTIATE_TEST_SUITE_P(Limits, FewDescriptors, ::testing::Values(4, 5, 6, 7, 8, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Limit" + std::to_string(info.param);
                         });

// ---- the close of the MP4 family, in place ---------------------------------------------------

TEST_F(SharedScratch, TheCloseKeepsTheFilesOwnerAndPermissions) {
    const std::string path = scratch.File("theirs.mp4");
    WriteWholeFile(path, kHolidayVideo);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    const bool root = geteuid() == 0;
    // Root records a file of another user; anyone else records a file of their own.
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ASSERT_EQ(Hex(Start(path)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(5)), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    ASSERT_TRUE(IsOrdinaryMp4(path));
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
}

TEST_F(SharedScratch, AHardLinkSeesTheFinishedRecording) {
    const std::string path = scratch.File("linked.mp4");
    const std::string second = scratch.File("second-name.mp4");
    WriteWholeFile(path, kHolidayVideo);
    ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(Hex(Start(path)), Hex(0));
    ASSERT_EQ(Hex(AddFrames(20)), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not completed";
    EXPECT_TRUE(IsOrdinaryMp4(path));
    EXPECT_TRUE(IsOrdinaryMp4(second));
    EXPECT_EQ(ReadVideo(second).DecodedFrames(), 20) << "the other name plays the finished file";
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"linked.mp4", "second-name.mp4"}));
}

// ---- a recording without frames ----------------------------------------------------------------

class NoFrames : public SharedScratch, public ::testing::WithParamInterface<const char*> {};

// A close without frames fails, removes the file it created, and leaves a file that was there
// byte for byte.
TEST_P(NoFrames, LeavesNoNewFileAndTheExistingOneAsItWas) {
    const std::string fresh = scratch.File(std::string("empty.") + GetParam());
    const std::string existing = scratch.File(std::string("holiday.") + GetParam());
    WriteWholeFile(existing, kHolidayVideo);
    for (const std::string& path : {fresh, existing}) {
        ASSERT_EQ(Hex(Start(path)), Hex(0));
        EXPECT_EQ(Hex(CloseStream()), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
    }
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{std::string("holiday.") + GetParam()});
    EXPECT_EQ(ReadWholeFile(existing), kHolidayVideo);
}

// The same through framewriter_open.
TEST_P(NoFrames, ThroughTheSettingsInterfaceLeaveTheExistingFileAsItWas) {
    const std::string existing = scratch.File(std::string("holiday.") + GetParam());
    WriteWholeFile(existing, kHolidayVideo);
    const framewriter_settings settings = SettingsOfTheSize();
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(existing.c_str(), &settings, &recording)), Hex(0));
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(MF_E_SINK_NO_SAMPLES_PROCESSED));
    EXPECT_EQ(ReadWholeFile(existing), kHolidayVideo);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{std::string("holiday.") + GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Containers, NoFrames, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace robustness
