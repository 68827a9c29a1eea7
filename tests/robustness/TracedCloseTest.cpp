// The close of a recording watched from outside, in a host process run under strace: killed
// while the close waits for the disk, it leaves the recording and nothing else; and success
// comes only after the file and its folder entry are on stable storage.
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kFps = 30;

// A command whose standard output the test reads line by line.
class Process {
public:
    explicit Process(const std::vector<std::string>& command) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::vector<char*> arguments;
        for (const std::string& argument : command)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        output = fdopen(pipeEnds[0], "r");
    }
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
        if (output != nullptr) std::fclose(output);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid > 0 && output != nullptr; }
    // The next line that starts with `prefix` (without it and the newline); false at the end.
    bool WaitForLine(const std::string& prefix, std::string* rest) {
        char line[256];
        while (std::fgets(line, sizeof line, output) != nullptr) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.rfind(prefix, 0) == 0) {
                *rest = text.substr(prefix.size());
                return true;
            }
        }
        return false;
    }
    int Wait() {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

// Whether strace runs here and can delay a system call (it needs ptrace, which a container may
// refuse); the reason when not.
std::string WhyNoStrace() {
    const int status = std::system(
        "strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=1 true >/dev/null 2>&1");
    if (status != 0) return "strace is missing or may not trace here (scripts/deps.sh installs it)";
    return "";
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// ---- killed during the close ---------------------------------------------------------------

struct SlowSync {
    const char* call;  // the system call made slow
    int nth;           // which of its calls, counted from the host's start
};

class KilledWhileClosing : public ::testing::TestWithParam<SlowSync> {};

// The host records three seconds and closes; its n-th sync (the appended index's, the one after
// naming it, the file's once its start is an ordinary file's, then the folder's; past the last
// one the close simply finishes) takes three seconds, and the host is killed in the middle of it.
TEST_P(KilledWhileClosing, LeavesTheRecordingAndNothingElse) {
    const std::string whyNot = WhyNoStrace();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const SlowSync slowSync = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File("big.mp4");
    // Laid out by hand: each option beside its value.
    // clang-format off
    Process host({"strace", "-f", "-o", "/dev/null",
                  "-e", std::string("trace=") + slowSync.call,
                  "-e", std::string("inject=") + slowSync.call + ":delay_enter=3s:when=" +
                            std::to_string(slowSync.nth),
                  CLOSING_RECORDER_PATH, path, std::to_string(3 * kFps), std::to_string(kFps)});
    // clang-format on
    ASSERT_TRUE(host.Started());
    std::string pid;
    ASSERT_TRUE(host.WaitForLine("closing ", &pid)) << "the host did not reach its close";
    usleep(1500 * 1000);  // in the middle of the slow sync
    kill(std::stoi(pid), SIGKILL);
    host.Wait();

    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.mp4"}) << "a temporary was left";
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), 3 * kFps) << "every frame, fragmented or finished";
}

// The data syncs after appending the index and after naming it, then the file's sync after its
// start was rewritten and the folder's.
INSTANTIATE_TEST_SUITE_P(EachSyncOfTheClose, KilledWhileClosing,
                         ::testing::Values(SlowSync{"fdatasync", 1}, SlowSync{"fdatasync", 2},
                                           SlowSync{"fsync", 1}, SlowSync{"fsync", 2},
                                           SlowSync{"fsync", 3}),
                         [](const ::testing::TestParamInfo<SlowSync>& info) {
                             return std::string(info.param.call) + std::to_string(info.param.nth);
                         });

// ---- synced before success -----------------------------------------------------------------

struct SyncCase {
    const char* name;
    bool paced;  // real time, long enough for the syncs made while recording
};

class SyncedBeforeSuccess : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncedBeforeSuccess, FileAndFolderEntryAreSyncedBeforeCloseStreamReturns) {
    const std::string whyNot = WhyNoStrace();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const SyncCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    const std::string trace = scratch.Path() + ".trace";
    const int frames = c.paced ? 5 * kFps : kFps;
    // Laid out by hand: each option beside its value.
    // clang-format off
    std::vector<std::string> command = {"strace", "-f", "-y", "-o", trace,
                                        "-e", "trace=fsync,fdatasync,write", "-e", "signal=none",
                                        CLOSING_RECORDER_PATH, path, std::to_string(frames),
                                        std::to_string(kFps)};
    // clang-format on
    if (c.paced) command.push_back("--paced");
    {
        Process host(command);
        ASSERT_TRUE(host.Started());
        std::string result;
        ASSERT_TRUE(host.WaitForLine("closed ", &result));
        EXPECT_EQ(result, "0x00000000");
        host.Wait();
    }
    const std::vector<std::string> lines = ReadLines(trace);
    std::remove(trace.c_str());

    // Each sync names its descriptor's file (strace -y): the recording, its folder, or the
    // unnamed copy that replaces the recording ("folder/#inode (deleted)").
    const std::string folder = scratch.Path();
    bool syncedWhileRecording = false;
    bool fileSynced = false;
    bool folderSynced = false;
    bool closingSeen = false;
    bool closedSeen = false;
    for (const std::string& line : lines) {
        if (line.find("\"closing ") != std::string::npos) closingSeen = true;
        if (line.find("\"closed ") != std::string::npos) {
            closedSeen = true;
            break;
        }
        const bool sync = line.find("fsync(") != std::string::npos ||
                          line.find("fdatasync(") != std::string::npos;
        if (!sync || line.find("= 0") == std::string::npos) continue;
        const bool ofFile = line.find("<" + path + ">") != std::string::npos ||
                            line.find("<" + folder + "/#") != std::string::npos;
        if (ofFile && !closingSeen) syncedWhileRecording = true;
        if (ofFile && closingSeen) fileSynced = true;
        if (line.find("<" + folder + ">") != std::string::npos && closingSeen) folderSynced = true;
    }
    ASSERT_TRUE(closedSeen) << "the trace has no close";
    EXPECT_TRUE(fileSynced) << "the file's data were not synced before CloseStream returned";
    EXPECT_TRUE(folderSynced) << "the folder entry was not synced before CloseStream returned";
    if (c.paced) {
        EXPECT_TRUE(syncedWhileRecording) << "five seconds of recording without a sync";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SyncedBeforeSuccess,
    ::testing::Values(SyncCase{"synced.mp4", false}, SyncCase{"synced.mov", false},
                      SyncCase{"synced.mkv", false}, SyncCase{"synced.avi", false},
                      SyncCase{"synced.ts", false}, SyncCase{"synced.flv", false},
                      SyncCase{"synced.3gp", false}, SyncCase{"paced.mp4", true},
                      SyncCase{"paced.mkv", true}),
    [](const ::testing::TestParamInfo<SyncCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    });

}  // namespace
}  // namespace robustness
