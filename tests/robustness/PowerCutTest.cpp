// Power cuts and kills at every moment of a recording, rebuilt from the log of its file
// operations: a host records in real time (through two periodic syncs) and closes, with every
// operation on its folder logged (hosts/FileOperationLog.cpp, preloaded); the states a kill or a
// power cut can leave are rebuilt from the log (CrashStates.h), and each must be the old file,
// or a new one that framewriter_finish completes (or finds complete) with at least the frames
// that were on stable storage at that moment.
//
// Frames are counted as a player decodes them (libavformat and libavcodec). The frames "synced"
// at a moment are those of the synced state once completed: the completion cuts back to the
// last whole fragment or cluster, and no power cut may cost a frame before it.
#include "include/framewriter.h"
#include "tests/robustness/CrashStates.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace robustness {

using namespace testsupport;
using powercut::CrashMoments;
using powercut::CrashState;
using powercut::NameContent;
using powercut::Operation;

namespace {

constexpr int kFps = 30;
// Four seconds in real time: two periodic syncs while recording, then the close's.
constexpr int kFrames = 120;

struct PowerCutCase {
    const char* name;  // the recording's file name: its extension chooses the container
    // Another recording at the name before, which stays the old state until the new one
    // replaces it.
    bool existingFile = false;
    // The codec (FRAMEWRITER_CODEC_'s number) recorded through framewriter_open; nullptr: the
    // three functions' H.264.
    const char* codec = nullptr;
};

void PrintTo(const PowerCutCase& c, std::ostream* out) { *out << c.name; }

std::string ExtensionOf(const std::string& name) { return name.substr(name.rfind('.')); }

// Runs the host `command` with `extraEnvironment` added to the test's; its exit status.
int RunHost(const std::vector<std::string>& command,
            const std::vector<std::string>& extraEnvironment) {
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    for (const std::string& variable : extraEnvironment)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    // The host's standard output is not read: its result is its exit status.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// What became of one crash state.
struct Outcome {
    bool old = false;         // the name holds what it held before the recording
    int framesRead = 0;       // decoded from the state as the crash left it
    std::int32_t finish = 0;  // framewriter_finish's result
    int framesFinished = -1;  // decoded after framewriter_finish succeeded
    bool untouched = true;    // a refused state left byte for byte
};

// Checks crash states in a file of the recording's extension, each distinct state once.
class StateChecker {
public:
    StateChecker(const std::string& folder, const std::string& extension, const NameContent& before)
        : path(folder + "/state" + extension), before(before) {}

    const Outcome& Check(const NameContent& content) {
        const std::string key(content.bytes.begin(), content.bytes.end());
        const std::string keyed = (content.present ? "1" : "0") + key;
        const auto known = outcomes.find(keyed);
        if (known != outcomes.end()) return known->second;
        Outcome& outcome = outcomes[keyed];
        // Nothing at a name that held nothing, or the empty file the open makes there (until
        // the recording replaces it with its first whole frames), is the old state; so is the
        // old file itself. A header without a frame is neither.
        outcome.old = before.present ? content.present && content.bytes == before.bytes
                                     : !content.present || content.bytes.empty();
        if (outcome.old) return outcome;
        WriteBytes(path, content.bytes);
        outcome.framesRead = ReadVideo(path).DecodedFrames();
        std::int32_t completed = 0;
        outcome.finish = framewriter_finish(path.c_str(), &completed);
        if (outcome.finish == 0) {
            outcome.framesFinished = ReadVideo(path).DecodedFrames();
        } else {
            outcome.untouched = ReadBytes(path) == content.bytes;
        }
        return outcome;
    }
    std::size_t DistinctStates() const { return outcomes.size(); }

private:
    std::string path;
    NameContent before;
    std::unordered_map<std::string, Outcome> outcomes;
};

// Why an outcome is neither the old file, nor completed to a readable one with at least the
// `syncedFrames`; "" when it is one of those.
std::string FaultOf(const Outcome& outcome, int syncedFrames) {
    char text[200];
    if (outcome.old) return "";
    if (outcome.finish == 0) {
        if (outcome.framesFinished >= std::max(syncedFrames, 1)) return "";
        std::snprintf(text, sizeof text, "completed, then %d frames read (%d synced, %d before)",
                      outcome.framesFinished, syncedFrames, outcome.framesRead);
        return text;
    }
    std::snprintf(text, sizeof text, "framewriter_finish %s%s (%d frames read, %d synced)",
                  Hex(outcome.finish).c_str(), outcome.untouched ? "" : ", the file changed",
                  outcome.framesRead, syncedFrames);
    return text;
}

// The states of each kind, how many failed, and the first that failed.
struct KindTally {
    int states = 0;
    int failed = 0;
    std::string firstFailure;
};

class PowerCut : public ::testing::TestWithParam<PowerCutCase> {};

TEST_P(PowerCut, LeavesTheOldFileOrOneTheCompletionMakesWhole) {
    const PowerCutCase& c = GetParam();
    ScratchFolder scratch;
    const std::string folder = scratch.File("recording");
    const std::string checks = scratch.File("checks");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(checks.c_str(), 0755), 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(folder.c_str(), resolved), nullptr);
    const std::string loggedFolder = resolved;
    const std::string name = loggedFolder + "/" + c.name;
    const std::string logPath = scratch.File("operations.log");

    NameContent before;  // nothing at the name, or the recording before
    struct stat beforeFile = {};
    if (c.existingFile) {
        ASSERT_EQ(RunHost({CLOSING_RECORDER_PATH, name, "10", std::to_string(kFps)}, {}), 0);
        before = {true, ReadBytes(name)};
        ASSERT_EQ(stat(name.c_str(), &beforeFile), 0);
    }
    std::vector<std::string> host = {CLOSING_RECORDER_PATH, name, std::to_string(kFrames),
                                     std::to_string(kFps), "--paced"};
    if (c.codec != nullptr) host.push_back(c.codec);
    ASSERT_EQ(RunHost(host, {"LD_PRELOAD=" FILE_OPERATION_LOG_PATH,
                             "FRAMEWRITER_TEST_OPERATION_LOG=" + logPath,
                             "FRAMEWRITER_TEST_LOGGED_FOLDER=" + loggedFolder}),
              0)
        << "the host did not record and close";
    std::vector<Operation> log;
    ASSERT_TRUE(powercut::ReadOperationLog(logPath, &log));

    // The log holds every change: replayed whole, it gives the file the close left, and that
    // file is the recording, whole.
    const std::vector<std::uint8_t> closed = ReadBytes(name);
    ASSERT_EQ(ReadVideo(name).DecodedFrames(), kFrames);
    const auto syncs = std::count_if(log.begin(), log.end(), [](const Operation& operation) {
        return operation.kind == powercut::OperationKind::SyncFile;
    });
    EXPECT_GE(syncs, 2) << "a periodic sync and the close's";
    NameContent last;
    CrashMoments moments;
    moments.everyOperation = std::getenv("FRAMEWRITER_TEST_EVERY_CRASH") != nullptr;
    StateChecker checker(checks, ExtensionOf(c.name), before);
    std::map<std::string, KindTally> tally;
    int syncedFrames = 0;
    int greatestSyncedFrames = 0;
    powercut::ForEachCrashState(
        log, name, before, beforeFile.st_ino, moments, [&](const CrashState& state) {
            if (state.operationsDone == log.size() && state.kind == "kill") last = state.content;
            const Outcome& outcome = checker.Check(state.content);
            if (state.kind == "synced") {
                syncedFrames = !outcome.old && outcome.finish == 0 ? outcome.framesFinished : 0;
                // What was on stable storage never loses frames to a later sync.
                EXPECT_GE(syncedFrames, greatestSyncedFrames) << state.what;
                greatestSyncedFrames = std::max(greatestSyncedFrames, syncedFrames);
            }
            KindTally& kind = tally[state.kind];
            ++kind.states;
            const std::string fault = FaultOf(outcome, syncedFrames);
            if (!fault.empty() && kind.failed++ == 0) kind.firstFailure = state.what + ": " + fault;
        });
    EXPECT_TRUE(last.present && last.bytes == closed) << "the log does not rebuild the closed file";
    EXPECT_EQ(greatestSyncedFrames, kFrames) << "the close's sync keeps every frame";

    std::printf("%s: %zu operations, %zu distinct states checked\n", c.name, log.size(),
                checker.DistinctStates());
    for (const auto& [kind, counts] : tally) {
        std::printf("  %-22s %5d states, %d failed\n", kind.c_str(), counts.states, counts.failed);
        EXPECT_EQ(counts.failed, 0)
            << c.name << ", " << kind << ": " << counts.failed << " of " << counts.states
            << " states fail, the first " << counts.firstFailure;
    }
    EXPECT_GT(tally["a page lost"].states, 0) << "no page was written between syncs";
}

// A row {"recording.mp4", true} records over another recording at the name: the old file must
// then stay until the new one replaces it.
INSTANTIATE_TEST_SUITE_P(
    Containers, PowerCut,
    ::testing::Values(PowerCutCase{"recording.mp4"}, PowerCutCase{"recording.mov"},
                      PowerCutCase{"recording.mkv"}, PowerCutCase{"recording.ts"},
                      PowerCutCase{"recording.mp4", true}, PowerCutCase{"recording.mkv", true},
                      PowerCutCase{"recording.ts", true},
                      PowerCutCase{"recording.webm", false, "3"},
                      PowerCutCase{"ffv1.mkv", false, "4"}),
    [](const ::testing::TestParamInfo<PowerCutCase>& info) {
        // "mkv" for recording.mkv, "ffv1_mkv" for ffv1.mkv.
        std::string name = info.param.name;
        const std::size_t dot = name.rfind('.');
        name = name.compare(0, dot, "recording") == 0 ? name.substr(dot + 1)
                                                      : name.replace(dot, 1, "_");
        return name + (info.param.existingFile ? "OverAnExistingFile" : "");
    });

}  // namespace

}  // namespace robustness
