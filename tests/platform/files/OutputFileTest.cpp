// The recording's file on its own: how it is opened for each use, what is refused (with its
// code and its words, leaving no trace), what is at the name (an existing file, or the empty one
// the open created) left byte for byte until the first whole frames, the lock against a second
// recording, reads and writes through the descriptor that the file size limit cannot end, and
// the check at the close that the name still leads to the file.
#include "platform/compat/files/OutputFile.h"
#include "common/FailureWords.h"
#include "platform/compat/files/OutputFileCallbacks.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace compattest {

using namespace testsupport;
namespace {

using compat::OutputFile;
using testsupport::ChildOutcome;
using testsupport::ChildReport;
using testsupport::RunInChild;

// The Win32 results the tests expect, given by number. HRESULT_FROM_WIN32 turns a code into a
// failing HRESULT, so 32 becomes 0x80070020, and the tests compare the Hex texts so that a
// mismatch prints in that form.
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(32);
constexpr HRESULT kBadFileType = HRESULT_FROM_WIN32(222);
constexpr HRESULT kFileTooLarge = HRESULT_FROM_WIN32(223);
constexpr HRESULT kFileInvalid = HRESULT_FROM_WIN32(1006);
constexpr HRESULT kFilenameTooLong = HRESULT_FROM_WIN32(206);

// Makes or overwrites the file in place: "wb" empties an existing file but keeps its inode. An
// ASSERT leaves just this function, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
// well.
void WriteText(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
    // The text may still be in the stream's buffer until here, so a failed write can first show in
    // the result of fclose.
    ASSERT_EQ(std::fclose(out), 0);
}

// The words the open left for its result, as the host would be handed them.
std::string WordsFor(HRESULT hr) {
    // The result is handed over before the text is asked for, so the text belongs to this result.
    failure_words::FinishCall(hr, nullptr);
    return failure_words::Text();
}

// The returned words become part of test names, which must be unique and made of letters, digits
// and underscores. The switch has no default, so a compiler that warns about unhandled enumerators
// points here when a use is added.
const char* UseName(OutputFile::Use use) {
    switch (use) {
    case OutputFile::Use::Record: return "Record";
    case OutputFile::Use::RecordAndComplete: return "RecordAndComplete";
    case OutputFile::Use::Complete: return "Complete";
    }
    return "?";
}

// ---- the open, for each use ------------------------------------------------------------------

struct UseCase {
    OutputFile::Use use;
    bool existing;  // a file is at the name before the open
    HRESULT expected;
};

// Each of the three uses meets a free name and an existing file. The one failure is Complete on a
// free name, since that use creates nothing.
const UseCase kUseCases[] = {
    {OutputFile::Use::Record, false, S_OK},
    {OutputFile::Use::RecordAndComplete, false, S_OK},
    {OutputFile::Use::Complete, false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    {OutputFile::Use::Record, true, S_OK},
    {OutputFile::Use::RecordAndComplete, true, S_OK},
    {OutputFile::Use::Complete, true, S_OK},
};

// gtest builds a new fixture for each row, so no row sees another's files. The fixture outlives
// the OutputFile in the test body, which is therefore closed before the scratch folder goes.
class OutputFileUse : public ::testing::TestWithParam<UseCase> {
protected:
    ScratchFolder scratch;
};

TEST_P(OutputFileUse, CreatesOnlyForRecordingAndTouchesNoExistingByte) {
    const UseCase& c = GetParam();
    const std::string path = scratch.File("clip.mp4");
    if (c.existing) {
        ASSERT_NO_FATAL_FAILURE(WriteText(path, "old bytes"));
    }
    OutputFile file;
    const HRESULT hr = file.Open(path, c.use);
    ASSERT_EQ(Hex(hr), Hex(c.expected));
    // A failed open leaves nothing to read or close, so the test checks the words and the absence
    // of a file, then stops.
    if (FAILED(hr)) {
        EXPECT_NE(WordsFor(hr).find(path), std::string::npos) << WordsFor(hr);
        EXPECT_FALSE(FileExists(path)) << "a file to complete is never created";
        return;
    }
    EXPECT_EQ(file.IsCreated(), !c.existing);
    // 9 is the length of "old bytes"; a file the open created is empty.
    EXPECT_EQ(file.Size(), c.existing ? 9 : 0);
    EXPECT_EQ(ReadText(path), c.existing ? "old bytes" : "");
    // The uses that complete the file read it through the descriptor.
    if (c.existing && c.use != OutputFile::Use::Record) {
        char read[3] = {};
        // Offset 4 skips "old ", so the three bytes are "byt". The buffer has no room for a
        // terminator, which is why the string is built with its length.
        EXPECT_EQ(Hex(file.ReadAt(4, read, 3)), Hex(S_OK));
        EXPECT_EQ(std::string(read, 3), "byt");
    }
    // Closed without Begin or Commit: the old bytes must survive, and so must an empty file the
    // open created.
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
    EXPECT_EQ(ReadText(path), c.existing ? "old bytes" : "")
        << "closing removes and truncates nothing";
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFileUse, ::testing::ValuesIn(kUseCases),
                         [](const ::testing::TestParamInfo<UseCase>& info) {
                             // Gives names such as "RecordOnANewName". The use and the state
                             // together tell the six rows apart.
                             return std::string(UseName(info.param.use)) +
                                    (info.param.existing ? "OnAnExistingFile" : "OnANewName");
                         });

// ---- refusals --------------------------------------------------------------------------------

struct RefusalCase {
    const char* label;
    std::string name;  // in the scratch folder, or from the root
    // Puts the obstacle in the scratch folder before the test lists its entries, so the obstacle
    // itself does not count as a trace of the open.
    std::function<void(const ScratchFolder&)> prepare;
    HRESULT expected;
};

// A missing folder, or a plain file used as one, gives path-not-found, unlike the file-not-found
// of a missing last name. The pipe has no one at its other end, so an ordinary blocking open for
// writing would hang instead of failing. The long name is 304 bytes, above the usual limit of 255
// for one name.
const RefusalCase kRefusalCases[] = {
    {"MissingFolder", "missing/clip.mp4", [](const ScratchFolder&) {},
     HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"FileOnTheWay", "plain/clip.mp4",
     [](const ScratchFolder& s) { ASSERT_NO_FATAL_FAILURE(WriteText(s.File("plain"), "a file")); },
     HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"FolderAtTheName", "clip.mp4",
     [](const ScratchFolder& s) { ASSERT_EQ(mkdir(s.File("clip.mp4").c_str(), 0700), 0); },
     E_ACCESSDENIED},
    {"NameEndsInASlash", "folder/",
     [](const ScratchFolder& s) { ASSERT_EQ(mkdir(s.File("folder").c_str(), 0700), 0); },
     E_ACCESSDENIED},
    {"PipeAtTheName", "pipe.mp4",
     [](const ScratchFolder& s) { ASSERT_EQ(mkfifo(s.File("pipe.mp4").c_str(), 0600), 0); },
     kBadFileType},
    {"Device", "/dev/null", [](const ScratchFolder&) {}, kBadFileType},
    {"NameTooLong", std::string(300, 'n') + ".mp4", [](const ScratchFolder&) {}, kFilenameTooLong},
};

class OutputFileRefusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    ScratchFolder scratch;
};

TEST_P(OutputFileRefusal, GivesItsCodeAndWordsAndLeavesTheFolderAsItWas) {
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.prepare(scratch));
    const std::vector<std::string> before = scratch.Entries();
    // An absolute name such as "/dev/null" is used as it stands; the others are placed in the
    // scratch folder.
    const std::string path = c.name[0] == '/' ? c.name : scratch.File(c.name);
    for (const OutputFile::Use use :
         {OutputFile::Use::Record, OutputFile::Use::RecordAndComplete, OutputFile::Use::Complete}) {
        OutputFile file;
        // Counted just before the open and again while `file` is still alive, so its destructor
        // cannot hide a descriptor that a refused open kept.
        const int descriptors = OpenDescriptorCount();
        const HRESULT hr = file.Open(path, use);
        EXPECT_EQ(Hex(hr), Hex(c.expected)) << UseName(use);
        EXPECT_NE(WordsFor(hr).find(path), std::string::npos)
            << UseName(use) << ": " << WordsFor(hr);
        EXPECT_EQ(OpenDescriptorCount(), descriptors)
            << UseName(use) << ": a refused open keeps no descriptor";
        // The same answer as from a file never opened, so a refusal leaves no half-open state.
        EXPECT_EQ(file.Size(), -1);
        EXPECT_EQ(scratch.Entries(), before) << UseName(use);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFileRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- permissions -----------------------------------------------------------------------------

// In a child: from here on, permissions bind (root becomes the unprivileged user nobody).
// Returns "" or why not.
std::string GiveUpPrivileges() {
    // Without root, permission bits already bind, and there is nothing to give up.
    if (geteuid() != 0) return "";
    const uid_t nobody = 65534;
    // The groups go first, since after setresuid the process may no longer change them. Setting
    // the real, effective and saved ids together leaves no root id to return to.
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0) {
        return "cannot become nobody";
    }
    return "";
}

struct PermissionCase {
    const char* label;
    int fileMode;    // of box/clip.mp4; -1: no file
    int folderMode;  // of box
    OutputFile::Use use;
    HRESULT expected;
};

// The same bits for the owner, the group and others: the test's user and nobody see the same.
const PermissionCase kPermissionCases[] = {
    {"ReadOnlyFileIsNotRecorded", 0444, 0777, OutputFile::Use::Record, E_ACCESSDENIED},
    {"WriteOnlyFileIsRecorded", 0222, 0777, OutputFile::Use::Record, S_OK},
    {"WriteOnlyFileIsNotReadBack", 0222, 0777, OutputFile::Use::RecordAndComplete, E_ACCESSDENIED},
    {"ReadOnlyFileIsNotCompleted", 0444, 0777, OutputFile::Use::Complete, E_ACCESSDENIED},
    {"NewFileInAReadOnlyFolder", -1, 0555, OutputFile::Use::Record, E_ACCESSDENIED},
    {"ExistingFileInAReadOnlyFolder", 0666, 0555, OutputFile::Use::RecordAndComplete, S_OK},
    {"FolderThatMayNotBeEntered", 0666, 0000, OutputFile::Use::Record, E_ACCESSDENIED},
};

class OutputFilePermission : public ::testing::TestWithParam<PermissionCase> {
protected:
    // The child may run as another user, who must get through the scratch folder first; otherwise
    // the refusal could come from there and not from the modes of "box".
    void SetUp() override { ASSERT_EQ(chmod(scratch.Path().c_str(), 0777), 0); }
    ScratchFolder scratch;
};

// Creating a file needs write permission on its folder; opening an existing one needs search
// permission there and the file's own bits. So 0555 refuses a new file but lets the 0666 file be
// opened, while 0000 stops even that.
TEST_P(OutputFilePermission, DecidesTheOpen) {
    const PermissionCase& c = GetParam();
    const std::string folder = scratch.File("box");
    const std::string path = folder + "/clip.mp4";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask; chmod sets exactly these bits.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    if (c.fileMode >= 0) {
        ASSERT_NO_FATAL_FAILURE(WriteText(path, "old bytes"));
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.fileMode)), 0);
    }
    // Last of the preparations: with 0555 or 0000 set earlier, a test run without root could no
    // longer put the file in the folder.
    ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(c.folderMode)), 0);
    // Giving up root cannot be undone, so it happens in a child. The child sends its findings as
    // text, and the parent does the checking.
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            const std::string whyNot = GiveUpPrivileges();
            if (!whyNot.empty()) {
                report.Add("skipped", whyNot);
                return 0;
            }
            OutputFile file;
            report.Add("open", Hex(file.Open(path, c.use)));
            return 0;
        },
        30);
    // Comes before the assertions, which may leave the test: without root, the parent needs these
    // bits to look into the folder, and the cleanup needs them to empty it.
    chmod(folder.c_str(), 0777);
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skipped")) GTEST_SKIP() << child.Get("skipped");
    EXPECT_EQ(child.Get("open"), Hex(c.expected));
    EXPECT_EQ(FileExists(path), c.fileMode >= 0) << "a refused open creates nothing";
    if (c.fileMode >= 0) {
        // A file of mode 0222 could not be read back even by its owner, unless that is root.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(ReadText(path), "old bytes") << "the open truncates nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFilePermission, ::testing::ValuesIn(kPermissionCases),
                         [](const ::testing::TestParamInfo<PermissionCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- the writer before and after the first frame ---------------------------------------------

class OutputFileTest : public ::testing::Test {
protected:
    std::string Path() const { return scratch.File("clip.mp4"); }

    // avio_write returns nothing: bytes may wait in the context's buffer, and a failure shows
    // later, in `error` or in the result of FlushAndSync.
    static void Write(AVIOContext* writer, const std::string& text) {
        avio_write(writer, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int>(text.size()));
    }

    ScratchFolder scratch;
};

// What is at the name before the recording: an older recording, or nothing (the open then
// creates an empty file there).
struct NameCase {
    const char* label;
    bool existing;
};

const NameCase kNameCases[] = {{"OverAnExistingFile", true}, {"OnANewName", false}};

std::string NameCaseName(const ::testing::TestParamInfo<NameCase>& info) {
    return info.param.label;
}

class Replacement : public ::testing::TestWithParam<NameCase> {
protected:
    std::string Path() const { return scratch.File("clip.mp4"); }
    // What the name holds until the new file takes it.
    std::string Before() const { return GetParam().existing ? "an older recording" : ""; }
    static void Write(AVIOContext* writer, const std::string& text) {
        avio_write(writer, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int>(text.size()));
    }

    ScratchFolder scratch;
};

TEST_P(Replacement, LeavesTheNameAsItWasUntilCommitThenHoldsWhatTheWriterWrote) {
    // The old file's permissions, or those the open gives a new file, are the new file's.
    const mode_t oldMask = umask(027);
    if (GetParam().existing) {
        ASSERT_NO_FATAL_FAILURE(WriteText(Path(), Before()));
        ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
    }
    OutputFile file;
    const HRESULT opened = file.Open(Path(), OutputFile::Use::Record);
    // Put back before the assertion, which may leave the test with the mask changed. Later steps
    // run under the process's usual mask, so the final 0640 has to be carried over from the file
    // that was opened.
    umask(oldMask);
    ASSERT_EQ(Hex(opened), Hex(S_OK));
    EXPECT_EQ(file.IsCreated(), !GetParam().existing);
    EXPECT_EQ(ReadText(Path()), Before());
    AVIOContext* writer = file.Writer();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(file.Writer(), writer) << "one writer for the file's life";

    // The container's header, rewritten in part as muxers do, before the first frame.
    Write(writer, "abcdefgh");
    avio_flush(writer);
    ASSERT_EQ(avio_seek(writer, 2, SEEK_SET), 2);
    Write(writer, "XY");
    avio_flush(writer);
    ASSERT_GE(writer->error, 0);
    // Flushing reached no file at the name: before Begin, the header is held back.
    EXPECT_EQ(ReadText(Path()), Before());

    // The first frame: the header is written, and writing goes on where the writer was, in the
    // new file that is to replace what is at the name; that is still there: a header without a
    // frame never reaches the name.
    ASSERT_EQ(Hex(file.Begin()), Hex(S_OK));
    EXPECT_EQ(ReadText(Path()), Before());
    // Lands at offset 4, where "XY" ended, and gives "abXYZfgh". Had Begin moved the writer to the
    // end, the Z would follow the h.
    Write(writer, "Z");
    ASSERT_EQ(Hex(file.FlushAndSync()), Hex(S_OK));
    ASSERT_EQ(avio_seek(writer, 8, SEEK_SET), 8);
    Write(writer, "-frame");
    ASSERT_EQ(Hex(file.FlushAndSync()), Hex(S_OK));
    EXPECT_EQ(ReadText(Path()), Before());
    // Entries lists hidden names too, so this expects the new file to have no name at all while
    // frames are already being written to it.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(Hex(file.Begin()), Hex(S_OK)) << "a second Begin changes nothing";

    // Whole frames: the new file takes the name, with the permissions of what was there.
    ASSERT_EQ(Hex(file.Commit()), Hex(S_OK));
    // The eight header bytes with X, Y and Z at offsets 2 to 4, then "-frame" from offset 8.
    EXPECT_EQ(ReadText(Path()), "abXYZfgh-frame");
    EXPECT_EQ(Hex(file.Commit()), Hex(S_OK)) << "a second Commit changes nothing";
    // The same writer goes on after the commit, and its bytes now show at the name once they are
    // flushed.
    Write(writer, "+more");
    ASSERT_EQ(Hex(file.FlushAndSync()), Hex(S_OK));
    EXPECT_EQ(ReadText(Path()), "abXYZfgh-frame+more");
    EXPECT_EQ(Hex(file.Complete()), Hex(S_OK)) << "the name leads to the new file";
    struct stat status = {};
    ASSERT_EQ(stat(Path().c_str(), &status), 0);
    // The mask 07777 keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_P(Replacement, TheLockHoldsTheNameBeforeAndAfterTheCommit) {
    if (GetParam().existing) {
        ASSERT_NO_FATAL_FAILURE(WriteText(Path(), Before()));
    }
    OutputFile file;
    // Opens the same name from the same process and must be refused. A lock owned by the process
    // as a whole, as with fcntl's F_SETLK, would let this second open through. `second` is
    // destroyed on return, so each moment is tried afresh.
    const auto secondIsRefused = [&](const char* moment) {
        OutputFile second;
        EXPECT_EQ(Hex(second.Open(Path(), OutputFile::Use::Record)), Hex(kSharingViolation))
            << moment;
    };
    ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::Record)), Hex(S_OK));
    secondIsRefused("after the open");
    ASSERT_NE(file.Writer(), nullptr);
    ASSERT_EQ(Hex(file.Begin()), Hex(S_OK));
    secondIsRefused("after the first frame");
    ASSERT_EQ(Hex(file.Commit()), Hex(S_OK));
    // When an existing file was replaced, the name now leads to a different file, so a lock on the
    // old one alone would no longer keep a second recording out.
    secondIsRefused("after the new file took the name");
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
}

// Covers every TEST_P of Replacement, also the one defined further down, so each of them runs over
// an existing file and on a new name.
INSTANTIATE_TEST_SUITE_P(Table, Replacement, ::testing::ValuesIn(kNameCases), NameCaseName);

TEST_F(OutputFileTest, AFailedStartUpRemovesOnlyAFileItCreated) {
    {
        OutputFile file;
        ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::Record)), Hex(S_OK));
        // Comes before Close, while the file is still open and can be compared with what is at the
        // name.
        file.RemoveIfCreated();
        file.Close();
        EXPECT_FALSE(FileExists(Path()));
    }
    ASSERT_NO_FATAL_FAILURE(WriteText(Path(), "kept"));
    {
        OutputFile file;
        ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::Record)), Hex(S_OK));
        // The open created nothing here, so this call must leave the file alone.
        file.RemoveIfCreated();
        file.Close();
        EXPECT_EQ(ReadText(Path()), "kept");
    }
}

// ---- what is at the name replaced ---------------------------------------------------------------

// What the recording of `file` has begun (Begin, a header and a frame written) over what is at
// the name.
void BeginOver(OutputFile& file, const std::string& path) {
    ASSERT_EQ(Hex(file.Open(path, OutputFile::Use::RecordAndComplete)), Hex(S_OK));
    AVIOContext* writer = file.Writer();
    ASSERT_NE(writer, nullptr);
    // Written before Begin, so every test that uses this helper also depends on Begin carrying
    // earlier bytes over. With "frame" the recording holds the 11 bytes "headerframe", synced but
    // not committed.
    avio_write(writer, reinterpret_cast<const unsigned char*>("header"), 6);
    ASSERT_EQ(Hex(file.Begin()), Hex(S_OK));
    avio_write(writer, reinterpret_cast<const unsigned char*>("frame"), 5);
    ASSERT_EQ(Hex(file.FlushAndSync()), Hex(S_OK));
}

struct DropCase {
    const char* label;
    std::function<void(OutputFile&)> end;  // how the recording ends before Commit
    bool removesANewFile;                  // the empty file the open created goes too
};

// The first two ways also take away the empty file the open made; closing or destroying leaves it
// there. "Destroyed" does nothing itself: the end of the block in the test runs the destructor.
const DropCase kDropCases[] = {
    {"Removed", [](OutputFile& file) { EXPECT_EQ(Hex(file.Remove()), Hex(S_OK)); }, true},
    {"RemovedIfCreated", [](OutputFile& file) { file.RemoveIfCreated(); }, true},
    {"Closed", [](OutputFile& file) { EXPECT_EQ(Hex(file.Close()), Hex(S_OK)); }, false},
    {"Destroyed", [](OutputFile&) {}, false},
};

class ReplacementDropped : public ::testing::TestWithParam<std::tuple<NameCase, DropCase>> {
protected:
    ScratchFolder scratch;
};

// Runs each of the four endings over an existing file and on a new name, eight cases in all.
// Frames were already written in each, but never committed, so none of them may show.
TEST_P(ReplacementDropped, LeavesTheNameAsItWasAndNothingBesideIt) {
    const auto& [name, drop] = GetParam();
    const std::string path = scratch.File("clip.mp4");
    if (name.existing) {
        ASSERT_NO_FATAL_FAILURE(WriteText(path, "an older recording"));
    }
    {
        // The inner block makes the destructor run before the folder is looked at, which the
        // "Destroyed" case relies on.
        OutputFile file;
        ASSERT_NO_FATAL_FAILURE(BeginOver(file, path));
        drop.end(file);
    }
    if (!name.existing && drop.removesANewFile) {
        EXPECT_TRUE(scratch.Entries().empty()) << "a recording without a frame leaves no file";
    } else {
        // The name holds the old text, or nothing when the open had created the file; the single
        // entry shows that no temporary file was left beside it.
        EXPECT_EQ(ReadText(path), name.existing ? "an older recording" : "");
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mp4"});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacementDropped,
                         ::testing::Combine(::testing::ValuesIn(kNameCases),
                                            ::testing::ValuesIn(kDropCases)),
                         [](const ::testing::TestParamInfo<std::tuple<NameCase, DropCase>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// Another program puts its own file at the name before the first whole frames: over an existing
// file the commit fails; on a new name the recording goes on without one, and the close says
// that the name no longer leads to it. Either way the other program's file stays.
TEST_P(Replacement, ACommitLeavesAFileAnotherProgramPutAtTheNameAlone) {
    if (GetParam().existing) {
        ASSERT_NO_FATAL_FAILURE(WriteText(Path(), Before()));
    }
    OutputFile file;
    ASSERT_NO_FATAL_FAILURE(BeginOver(file, Path()));
    // Written under another name and renamed over, so the name leads to a different inode. Writing
    // to the name directly would empty and refill the same file, and the change would go
    // unnoticed.
    ASSERT_NO_FATAL_FAILURE(WriteText(scratch.File("other.mp4"), "someone else's"));
    ASSERT_EQ(rename(scratch.File("other.mp4").c_str(), Path().c_str()), 0);
    if (GetParam().existing) {
        EXPECT_EQ(Hex(file.Commit()), Hex(kFileInvalid));
    } else {
        EXPECT_EQ(Hex(file.Commit()), Hex(S_OK));
        EXPECT_EQ(Hex(file.Complete()), Hex(kFileInvalid));
        // Remove refuses as well, for the file at the name is not the one recorded.
        EXPECT_EQ(Hex(file.Remove()), Hex(kFileInvalid));
    }
    // Close succeeds even after the failed commit: the failure was reported there, and closing
    // just drops the new file.
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
    EXPECT_EQ(ReadText(Path()), "someone else's");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mp4"});
}

// A rename would give the new file one of the two names and leave the old bytes under the other,
// so a file with a second hard link is written in place.
TEST_F(OutputFileTest, AFileOfSeveralNamesIsRecordedInPlaceForAllOfThem) {
    ASSERT_NO_FATAL_FAILURE(WriteText(Path(), "an older recording"));
    ASSERT_EQ(link(Path().c_str(), scratch.File("same.mp4").c_str()), 0);
    OutputFile file;
    ASSERT_NO_FATAL_FAILURE(BeginOver(file, Path()));
    ASSERT_EQ(Hex(file.Commit()), Hex(S_OK));
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
    // 11 bytes over an old text of 18: recording in place must also cut off the old tail.
    EXPECT_EQ(ReadText(Path()), "headerframe");
    EXPECT_EQ(ReadText(scratch.File("same.mp4")), "headerframe") << "the names were parted";
}

// Root records a file of another user: the new file is that user's, with the old permissions.
// That user records a file of root's it may write to: it cannot give its new file to root, so
// the file itself is recorded.
TEST_F(OutputFileTest, AnotherUsersFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file for another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0777), 0);
    struct Case {
        uid_t owner;
        bool recorderIsNobody;
    };
    // In the first case root records nobody's file, in the second nobody records root's file,
    // which mode 0666 lets it write to.
    for (const Case c : {Case{nobody, false}, Case{0, true}}) {
        ASSERT_NO_FATAL_FAILURE(WriteText(Path(), "an older recording"));
        ASSERT_EQ(chown(Path().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
        struct stat before = {};
        ASSERT_EQ(stat(Path().c_str(), &before), 0);
        const ChildOutcome child = RunInChild(
            [&](const ChildReport& report) {
                // The exit status 1 tells the parent that the child never became nobody; otherwise
                // root would record the file and the result would mean nothing.
                if (c.recorderIsNobody && !GiveUpPrivileges().empty()) return 1;
                OutputFile file;
                BeginOver(file, Path());
                report.Add("commit", Hex(file.Commit()));
                report.Add("close", Hex(file.Close()));
                return 0;
            },
            30);
        ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
        EXPECT_EQ(child.Get("commit"), Hex(S_OK));
        struct stat after = {};
        ASSERT_EQ(stat(Path().c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.owner);
        EXPECT_EQ(after.st_mode & 07777, 0666u);
        // The inode tells the two ways apart: the same number means the file was recorded in
        // place, another means a new file took the name. In place is expected just where the
        // recorder cannot give its file to the owner.
        EXPECT_EQ(after.st_ino == before.st_ino, c.recorderIsNobody)
            << "replaced or recorded in place the wrong way";
        EXPECT_EQ(ReadText(Path()), "headerframe");
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mp4"});
        // The next case starts from a free name, with its own owner and inode.
        ASSERT_EQ(unlink(Path().c_str()), 0);
    }
}

// ---- one recording of a file at a time -------------------------------------------------------

TEST_F(OutputFileTest, ASecondRecordingOfTheFileIsRefusedAndRemovesNothing) {
    // Holds the lock while the other opens are tried. It also created the file, so a wrong removal
    // by one of them would take away a file still being recorded.
    OutputFile first;
    ASSERT_EQ(Hex(first.Open(Path(), OutputFile::Use::RecordAndComplete)), Hex(S_OK));
    for (const OutputFile::Use use :
         {OutputFile::Use::Record, OutputFile::Use::RecordAndComplete, OutputFile::Use::Complete}) {
        OutputFile second;
        const HRESULT hr = second.Open(Path(), use);
        EXPECT_EQ(Hex(hr), Hex(kSharingViolation)) << UseName(use);
        EXPECT_NE(WordsFor(hr).find(Path()), std::string::npos) << WordsFor(hr);
        EXPECT_FALSE(second.IsCreated());
        // A refused open must not count as having created the file, or this cleanup would delete
        // the first recording's.
        second.RemoveIfCreated();
        EXPECT_TRUE(FileExists(Path())) << "the first recording's file stays";
    }

    // Another process is refused the same way.
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            OutputFile other;
            report.Add("open", Hex(other.Open(Path(), OutputFile::Use::Record)));
            return 0;
        },
        30);
    ASSERT_TRUE(child.exited) << child.Describe();
    EXPECT_EQ(child.Get("open"), Hex(kSharingViolation));

    // Once the first is closed, the file is free.
    ASSERT_EQ(Hex(first.Close()), Hex(S_OK));
    OutputFile next;
    // Complete needs an existing file, so this also shows that closing `first` left its empty file
    // at the name.
    EXPECT_EQ(Hex(next.Open(Path(), OutputFile::Use::Complete)), Hex(S_OK));
    EXPECT_EQ(Hex(next.Open(Path(), OutputFile::Use::Complete)), Hex(MF_E_INVALIDREQUEST))
        << "open twice";
    EXPECT_GE(next.Size(), 0) << "the first open stays";
}

// ---- reading and writing through the descriptor ----------------------------------------------

TEST_F(OutputFileTest, WritesAndReadsAtOffsetsAndKnowsItsSize) {
    OutputFile file;
    ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::RecordAndComplete)), Hex(S_OK));
    // Writing four bytes at offset 4 of an empty file makes it 8 bytes long; the gap before them
    // reads as zeros.
    ASSERT_EQ(Hex(file.WriteAt(4, "abcd", 4)), Hex(S_OK));
    EXPECT_EQ(file.Size(), 8);
    char read[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    ASSERT_EQ(Hex(file.ReadAt(0, read, 8)), Hex(S_OK));
    EXPECT_EQ(std::string(read, 8), std::string("\0\0\0\0abcd", 8));
    // Bytes 6 and 7 exist, 8 and 9 do not. A read that cannot be filled is a failure, not a short
    // success.
    EXPECT_EQ(Hex(file.ReadAt(6, read, 4)), Hex(E_FAIL)) << "the file ends before the bytes";
    EXPECT_EQ(Hex(file.ReadAt(100, read, 1)), Hex(E_FAIL));
    // Reading nothing at the very end succeeds, since no byte is missing.
    EXPECT_EQ(Hex(file.ReadAt(8, read, 0)), Hex(S_OK));

    // Leaves four zeros and "ab"; the "cd" is gone, so the reader below has to end after 6 bytes.
    file.CutTo(6);
    EXPECT_EQ(file.Size(), 6);
    EXPECT_EQ(Hex(file.SyncData()), Hex(S_OK));
    ASSERT_EQ(Hex(file.ReadAt(4, read, 2)), Hex(S_OK));
    EXPECT_EQ(std::string(read, 2), "ab");

    // Read back through its own context, from the start.
    AVIOContext* reader = file.ReadBack();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(file.ReadBack(), reader);
    EXPECT_EQ(avio_size(reader), 6);
    unsigned char all[16] = {};
    ASSERT_EQ(avio_read(reader, all, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all) + 4, 2), "ab");
    EXPECT_EQ(avio_read(reader, all, 1), AVERROR_EOF);

    // Room for what comes next (the index at the close), then written into.
    EXPECT_EQ(Hex(file.Reserve(6, 4096)), Hex(S_OK));
    ASSERT_EQ(Hex(file.WriteAt(6, "ef", 2)), Hex(S_OK));
    ASSERT_EQ(Hex(file.ReadAt(4, read, 4)), Hex(S_OK));
    EXPECT_EQ(std::string(read, 4), "abef");
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
}

TEST_F(OutputFileTest, EveryOperationOfAFileNotOpenIsRefused) {
    OutputFile file;
    char byte = 0;
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(Hex(file.ReadAt(0, &byte, 1)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.WriteAt(0, &byte, 1)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.Reserve(0, 1)), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.SyncData()), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.Begin()), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.FlushAndSync()), Hex(MF_E_INVALIDREQUEST));
    EXPECT_EQ(Hex(file.Complete()), Hex(MF_E_INVALIDREQUEST));
    // Differs from the calls above: with no file open, no name leads to it, so Remove gives the
    // code for a lost name.
    EXPECT_EQ(Hex(file.Remove()), Hex(kFileInvalid));
    EXPECT_EQ(file.Writer(), nullptr);
    EXPECT_EQ(file.ReadBack(), nullptr);
    // These three return nothing; on a file not open they just have to come back without harm.
    // Close succeeds too, so a cleanup path can call it without asking whether the open worked.
    file.CutTo(0);
    file.DropCachedPages();
    file.RemoveIfCreated();
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
}

// The process's file size limit (RLIMIT_FSIZE) would end it with SIGXFSZ on a write past it:
// the write stops at the limit and fails instead, and so does room reserved past it.
TEST_F(OutputFileTest, TheFileSizeLimitFailsTheWriteAndEndsNoProcess) {
    // Run in a child because the limit applies to the whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    const ChildOutcome child = RunInChild(
        [&](const ChildReport& report) {
            OutputFile file;
            report.Add("open", Hex(file.Open(Path(), OutputFile::Use::RecordAndComplete)));
            const rlimit limit{100, 100};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            const std::string bytes(40, 'x');
            report.Add("write within", Hex(file.WriteAt(0, bytes.data(), bytes.size())));
            // Bytes 80 to 119 cross the limit of 100: the first 20 are written and the rest fail.
            // That is why the size reported next is 100, neither 40 nor 120.
            report.Add("write across", Hex(file.WriteAt(80, bytes.data(), bytes.size())));
            report.Add("size", file.Size());
            report.Add("write past", Hex(file.WriteAt(100, bytes.data(), 1)));
            // 90 + 20 = 110 is past the limit, so the room is refused just as a write would be.
            report.Add("reserve across", Hex(file.Reserve(90, 20)));
            AVIOContext* writer = file.Writer();
            if (writer == nullptr || FAILED(file.Begin())) return 3;
            // Four times 40 bytes make 160, more than the limit. avio_write gives no result, so
            // the failure is picked up from FlushAndSync.
            for (int i = 0; i < 4; ++i)
                avio_write(writer, reinterpret_cast<const unsigned char*>(bytes.data()), 40);
            report.Add("writer", Hex(file.FlushAndSync()));
            return 0;
        },
        30);
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    EXPECT_EQ(child.Get("open"), Hex(S_OK));
    EXPECT_EQ(child.Get("write within"), Hex(S_OK));
    EXPECT_EQ(child.Get("write across"), Hex(kFileTooLarge));
    EXPECT_EQ(child.Get("size"), "100") << "written up to the limit itself";
    EXPECT_EQ(child.Get("write past"), Hex(kFileTooLarge));
    EXPECT_EQ(child.Get("reserve across"), Hex(kFileTooLarge));
    EXPECT_EQ(child.Get("writer"), Hex(kFileTooLarge));
}

// ---- the name at the close -------------------------------------------------------------------

TEST_F(OutputFileTest, CompleteAndRemoveNeedTheNameToStillLeadToTheFile) {
    {
        OutputFile file;
        ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::RecordAndComplete)), Hex(S_OK));
        EXPECT_EQ(Hex(file.Complete()), Hex(S_OK));
        // Complete does not end the use of the file: Remove still works after it.
        EXPECT_EQ(Hex(file.Remove()), Hex(S_OK));
        EXPECT_FALSE(FileExists(Path()));
    }
    {
        OutputFile file;
        ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::RecordAndComplete)), Hex(S_OK));
        // The descriptor still leads to the file, but the name does not. The recording is judged
        // by its name, so both calls fail although no byte is lost.
        ASSERT_EQ(rename(Path().c_str(), scratch.File("moved.mp4").c_str()), 0);
        EXPECT_EQ(Hex(file.Complete()), Hex(kFileInvalid));
        EXPECT_EQ(Hex(file.Remove()), Hex(kFileInvalid));
        file.RemoveIfCreated();
        EXPECT_TRUE(FileExists(scratch.File("moved.mp4")))
            << "a moved file is not the recording's to remove";
    }
    {
        // Another file put at the name: left alone.
        OutputFile file;
        ASSERT_EQ(Hex(file.Open(Path(), OutputFile::Use::RecordAndComplete)), Hex(S_OK));
        // The open descriptor keeps the deleted file's inode in use, so the new file at the name
        // cannot be given the same number and be taken for it.
        ASSERT_EQ(unlink(Path().c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(WriteText(Path(), "someone else's"));
        EXPECT_EQ(Hex(file.Complete()), Hex(kFileInvalid));
        file.RemoveIfCreated();
        EXPECT_EQ(ReadText(Path()), "someone else's");
    }
}

TEST_F(OutputFileTest, ASymbolicLinkIsRecordedThroughToItsFile) {
    ASSERT_EQ(mkdir(scratch.File("elsewhere").c_str(), 0700), 0);
    const std::string target = scratch.File("elsewhere/clip.mp4");
    const std::string link = scratch.File("link.mp4");
    // A relative target is resolved from the link's own folder, not from the working folder. It
    // does not exist yet, so the open has to create it through the link, which an O_CREAT with
    // O_EXCL would refuse.
    ASSERT_EQ(symlink("elsewhere/clip.mp4", link.c_str()), 0);  // to nothing yet
    OutputFile file;
    ASSERT_EQ(Hex(file.Open(link, OutputFile::Use::RecordAndComplete)), Hex(S_OK));
    EXPECT_TRUE(file.IsCreated());
    // WriteAt goes straight to the file, with no Begin or Commit, so the bytes are at the target
    // without any replacement.
    ASSERT_EQ(Hex(file.WriteAt(0, "frames", 6)), Hex(S_OK));
    EXPECT_EQ(Hex(file.Complete()), Hex(S_OK));
    EXPECT_EQ(Hex(file.Close()), Hex(S_OK));
    EXPECT_EQ(ReadText(target), "frames");
    struct stat status = {};
    // lstat describes the link itself, where stat would follow it and report the target.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
}

// ---- seeking within bytes of known length ----------------------------------------------------

TEST(SeekWithin, AnswersLibavformatsQuestions) {
    // Each case starts at position 40 of 100 bytes. From the position, 40 - 15 = 25; from the end,
    // 100 - 1 = 99; and 40 - 41 = -1 is refused. A size query or a refusal leaves the position at
    // 40, a target past the end is accepted, and AVSEEK_FORCE is a flag that does not change where
    // the seek goes.
    const struct {
        const char* label;
        std::int64_t offset;
        int whence;
        std::int64_t answer;
        std::int64_t positionAfter;
    } cases[] = {
        {"Size", 0, AVSEEK_SIZE, 100, 40},
        {"FromTheStart", 10, SEEK_SET, 10, 10},
        {"FromThePosition", -15, SEEK_CUR, 25, 25},
        {"FromTheEnd", -1, SEEK_END, 99, 99},
        {"PastTheEnd", 150, SEEK_SET, 150, 150},
        {"Forced", 7, SEEK_SET | AVSEEK_FORCE, 7, 7},
        {"BeforeTheStart", -41, SEEK_CUR, AVERROR(EINVAL), 40},
        {"UnknownWhence", 0, 7, AVERROR(EINVAL), 40},
    };
    for (const auto& c : cases) {
        // Set again for each case, so a seek that moved the position does not affect the next row.
        std::int64_t position = 40;
        EXPECT_EQ(compat::SeekWithin(&position, 100, c.offset, c.whence), c.answer) << c.label;
        EXPECT_EQ(position, c.positionAfter) << c.label;
    }
}

}  // namespace
}  // namespace compattest
