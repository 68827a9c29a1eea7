// The start of a recording watched from outside, in a host process run under strace: over an
// existing file or a new name, killed just before each file operation of its start, it leaves
// the old file byte for byte or a readable new recording; and from the trace of a whole
// recording over an existing file, what a power cut can leave: the old file is never written,
// and the name moves to the new file only once that file's data are on stable storage.
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kFps = 30;
constexpr int kFrames = 60;  // two seconds: several fragments and clusters

// The bytes of "an older recording" at the name before the start.
const std::vector<std::uint8_t> kOldFile(5000, 0x4F);

// Whether strace runs here and can end a traced process at a call (it needs ptrace, which a
// container may refuse); the reason when not.
std::string WhyNoStrace() {
    const int status = std::system("strace -f -o /dev/null -e trace=getpid "
                                   "-e inject=getpid:retval=0 true >/dev/null 2>&1");
    if (status != 0) return "strace is missing or may not trace here (scripts/deps.sh installs it)";
    return "";
}

// Runs the closing recorder on `path` under strace with `straceOptions`; its exit status.
int RunRecorder(const std::string& straceOptions, const std::string& path) {
    const std::string command = "strace -f -q " + straceOptions + " " + CLOSING_RECORDER_PATH +
                                " '" + path + "' " + std::to_string(kFrames) + " " +
                                std::to_string(kFps) + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

bool IsHiddenReplacement(const std::string& entry, const std::string& extension) {
    return entry.rfind(".clip.unfinished-", 0) == 0 && entry.size() > extension.size() &&
           entry.compare(entry.size() - extension.size(), extension.size(), extension) == 0;
}

// ---- killed before each file operation of the start ----------------------------------------

struct StartStep {
    const char* label;
    const char* calls;   // the system calls counted (strace's names)
    int nth;             // the process is killed on entering the nth of them
    bool beforeTheName;  // killed before the new file takes the name: the name is as it was
};

// In the order of the start (OutputFile.h), the same over an existing file and on a new name
// (whose empty file the recording replaces as it would an existing one): the lock of the open
// file; the new file's permissions, carried from the old one; the first write to it (the
// header, or a transport stream's first packet); the first sync of whole frames; the link of
// the unnamed file to a hidden name; the rename over the name; the folder's sync after it; then
// the first sync of the close, and the folder's after it.
const StartStep kStartSteps[] = {
    {"Lock", "flock", 1, true},
    {"Permissions", "fchmod", 1, true},
    {"FirstWrite", "write,pwrite64", 1, true},
    {"FirstSync", "fsync", 1, true},
    {"Link", "linkat", 1, true},
    {"Rename", "rename,renameat,renameat2", 1, true},
    {"FolderSync", "fsync", 2, false},
    {"CloseSync", "fsync", 3, false},
    {"CloseFolderSync", "fsync", 4, false},
};

class KilledAtTheStart : public ::testing::TestWithParam<std::tuple<bool, const char*, StartStep>> {
};

TEST_P(KilledAtTheStart, LeavesTheOldFileOrAReadableNewOne) {
    const std::string whyNot = WhyNoStrace();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const bool existing = std::get<0>(GetParam());
    const std::string extension = std::string(".") + std::get<1>(GetParam());
    const StartStep step = std::get<2>(GetParam());
    ScratchFolder scratch;
    const std::string name = "clip" + extension;
    const std::string path = scratch.File(name);
    if (existing) WriteWholeFile(path, kOldFile);

    const int status = RunRecorder(std::string("-o /dev/null -e trace=") + step.calls +
                                       " -e inject=" + step.calls +
                                       ":signal=SIGKILL:when=" + std::to_string(step.nth),
                                   path);
    EXPECT_NE(status, 0) << "the recording was not killed: the step never came";

    std::vector<std::string> others;
    for (const std::string& entry : scratch.Entries()) {
        if (entry != name) others.push_back(entry);
    }
    if (!FileExists(path)) {
        EXPECT_FALSE(existing) << "neither the old file nor a new one is at the name";
    } else if (!existing || ReadWholeFile(path) != kOldFile) {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
        // A new name: the file the open created may still be empty, as any killed start leaves.
        if (existing || !bytes.empty()) {
            EXPECT_GE(ReadVideo(path).DecodedFrames(), 1)
                << bytes.size()
                << " bytes at the name: neither the old file nor a readable new one";
        }
    }
    // Until the new file takes the name, the name holds the old file, or the empty file the
    // open created: never a header without a frame.
    if (step.beforeTheName) {
        EXPECT_EQ(ReadWholeFile(path), existing ? kOldFile : std::vector<std::uint8_t>())
            << "the name changed before the new file took it";
    }
    // Nothing beside it, but between the link and the rename the new file under its hidden
    // name, readable: what a power cut there leaves too.
    if (std::string(step.label) == "Rename" && others.size() == 1 &&
        IsHiddenReplacement(others[0], extension)) {
        EXPECT_GE(ReadVideo(scratch.File(others[0])).DecodedFrames(), 1) << others[0];
        others.clear();
    }
    EXPECT_TRUE(others.empty()) << others.size() << " files left beside the recording, first "
                                << (others.empty() ? "" : others[0]);
}

std::string
CaseName(const ::testing::TestParamInfo<std::tuple<bool, const char*, StartStep>>& info) {
    return std::string(std::get<1>(info.param)) + "_" + std::get<2>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(OverAnExistingFile, KilledAtTheStart,
                         ::testing::Combine(::testing::Values(true),
                                            ::testing::Values("mp4", "mkv", "ts"),
                                            ::testing::ValuesIn(kStartSteps)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(OnANewName, KilledAtTheStart,
                         ::testing::Combine(::testing::Values(false),
                                            ::testing::Values("mp4", "mkv", "ts"),
                                            ::testing::ValuesIn(kStartSteps)),
                         CaseName);

// ---- what a power cut can leave, from the trace of a whole recording ------------------------

struct TracedCall {
    std::string name;  // the system call
    std::string line;  // as strace wrote it (with its result, for a call resumed later)
    bool succeeded;    // returned 0 or more
};

// The calls of a `strace -f -y` log in the order they were entered; a call another thread
// interrupted gets the result of its "resumed" line.
std::vector<TracedCall> ReadCalls(const std::string& path) {
    std::vector<TracedCall> calls;
    std::map<std::string, std::size_t> unfinished;  // by process id
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string pid = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (rest.rfind("<... ", 0) == 0) {
            const auto pending = unfinished.find(pid);
            if (pending == unfinished.end()) continue;
            TracedCall& call = calls[pending->second];
            call.line += rest;
            call.succeeded = rest.find(") = -1") == std::string::npos;
            unfinished.erase(pending);
            continue;
        }
        const std::size_t paren = rest.find('(');
        if (paren == std::string::npos) continue;
        TracedCall call{rest.substr(0, paren), rest, rest.find(") = -1") == std::string::npos};
        if (rest.find("<unfinished ...>") != std::string::npos) unfinished[pid] = calls.size();
        calls.push_back(call);
    }
    return calls;
}

// The descriptor's number and the file strace named for it, of the call's first argument.
std::pair<std::string, std::string> FirstDescriptor(const TracedCall& call) {
    const std::size_t open = call.line.find('(');
    const std::size_t angle = call.line.find('<', open);
    const std::size_t close = call.line.find('>', angle);
    if (angle == std::string::npos || close == std::string::npos) return {"", ""};
    return {call.line.substr(open + 1, angle - open - 1),
            call.line.substr(angle + 1, close - angle - 1)};
}

class TracedReplacement : public ::testing::TestWithParam<const char*> {};

TEST_P(TracedReplacement, NeverWritesTheOldFileAndRenamesOnlyWhatIsSynced) {
    const std::string whyNot = WhyNoStrace();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("clip.") + GetParam());
    const std::string trace = scratch.Path() + ".trace";
    WriteWholeFile(path, kOldFile);
    ASSERT_EQ(RunRecorder("-y -o '" + trace +
                              "' -e trace=write,pwrite64,ftruncate,fallocate,fsync,fdatasync,"
                              "link,linkat,rename,renameat,renameat2",
                          path),
              0);
    const std::vector<TracedCall> calls = ReadCalls(trace);
    std::remove(trace.c_str());
    ASSERT_GE(ReadVideo(path).DecodedFrames(), kFrames);

    std::size_t rename = calls.size();
    for (std::size_t i = 0; i < calls.size() && rename == calls.size(); ++i) {
        if (calls[i].name.rfind("rename", 0) == 0 && calls[i].succeeded &&
            calls[i].line.find("\"clip.") != std::string::npos &&
            calls[i].line.find(".unfinished-") != std::string::npos) {
            rename = i;
        }
    }
    ASSERT_LT(rename, calls.size()) << "the new file never took the name by a rename";

    // Until the rename the old file is never written: a power cut before it leaves it whole.
    // The new file's writes are all synced before the rename: a power cut after it leaves the
    // new file with every byte written up to it.
    std::map<std::string, bool> unsyncedWrites;  // by descriptor of the new file
    for (std::size_t i = 0; i < rename; ++i) {
        const TracedCall& call = calls[i];
        const auto [descriptor, file] = FirstDescriptor(call);
        const bool writes = call.name == "write" || call.name == "pwrite64" ||
                            call.name == "ftruncate" || call.name == "fallocate";
        if (writes && call.succeeded && file == path) {
            ADD_FAILURE() << "the old file was changed before the rename: " << call.line;
        }
        if (file.empty() || file == path || file.rfind(scratch.Path() + "/", 0) != 0) continue;
        if (writes) unsyncedWrites[descriptor] = true;
        if ((call.name == "fsync" || call.name == "fdatasync") && call.succeeded)
            unsyncedWrites[descriptor] = false;
    }
    for (const auto& [descriptor, unsynced] : unsyncedWrites) {
        EXPECT_FALSE(unsynced) << "descriptor " << descriptor
                               << " was written after its last sync before the rename";
    }
    EXPECT_FALSE(unsyncedWrites.empty()) << "nothing was written to the new file before the rename";
    // And the rename itself is synced, in the folder's entries.
    bool folderSynced = false;
    for (std::size_t i = rename + 1; i < calls.size() && !folderSynced; ++i) {
        folderSynced = calls[i].name == "fsync" && calls[i].succeeded &&
                       calls[i].line.find("<" + scratch.Path() + ">") != std::string::npos;
    }
    EXPECT_TRUE(folderSynced) << "the folder was not synced after the rename";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{std::string("clip.") + GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Containers, TracedReplacement,
                         ::testing::Values("mp4", "mkv", "ts", "avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace robustness
