// A host killed in the middle of a recording (SIGKILL: no CloseStream, no clean-up of any kind)
// leaves a file that plays everything but the last second or so.
#include "support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace robustness {

using testsupport::ReadOptions;
using testsupport::ReadVideo;
using testsupport::VideoReadBack;

namespace {

constexpr int kFps = 30;
constexpr int kFramesBeforeKill = 300;  // ten seconds, handed over in real time

// A running paced_recorder whose standard output the test reads.
struct Host {
    pid_t pid = -1;
    FILE* output = nullptr;
};

Host StartHost(const std::string& path, const char* codec) {
    Host host;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return host;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string frames = std::to_string(kFramesBeforeKill);
    const std::string fps = std::to_string(kFps);
    char* arguments[] = {const_cast<char*>(PACED_RECORDER_PATH), const_cast<char*>(path.c_str()),
                         const_cast<char*>(frames.c_str()), const_cast<char*>(fps.c_str()), const_cast<char*>(codec),
                         nullptr};
    if (posix_spawn(&host.pid, PACED_RECORDER_PATH, &actions, nullptr, arguments, environ) != 0) host.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    host.output = fdopen(pipeEnds[0], "r");
    return host;
}

// Waits for the host's report of its last frame; false if it ended before.
bool WaitForLastFrame(Host& host) {
    const std::string last = "added " + std::to_string(kFramesBeforeKill);
    char line[64];
    while (std::fgets(line, sizeof line, host.output) != nullptr) {
        if (std::string(line).rfind(last, 0) == 0) return true;
    }
    return false;
}

// The frames ffprobe decodes from the file, or -1 when it cannot read it.
int FramesFfprobeReads(const std::string& path) {
    const std::string command = "ffprobe -v error -select_streams v:0 -count_frames "
                                "-show_entries stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) return -1;
    int frames = -1;
    if (std::fscanf(probe, "%d", &frames) != 1) frames = -1;
    pclose(probe);
    return frames;
}

struct KillCase {
    const char* name;
    int leastFrames;      // frames that must survive of the 300 handed over
    double startSeconds;  // where frame 0 is shown: a transport stream's clock starts 1.4 s ahead
    const char* codec = nullptr;  // FRAMEWRITER_CODEC_'s number through framewriter_open; null:
                                  // InitMFSink's H.264
};

// The frame number of a presentation time (stream time base) counted from `originSeconds`: frame
// n is at n / fps, to the nearest tick of the time base; -1 for any other time.
std::int64_t FrameNumberAt(const VideoReadBack& read, std::int64_t pts, double originSeconds) {
    const double secondsPerTick = static_cast<double>(read.timeBaseNumerator) / read.timeBaseDenominator;
    const double seconds = pts * secondsPerTick - originSeconds;
    const std::int64_t n = std::llround(seconds * kFps);
    return std::abs(seconds - static_cast<double>(n) / kFps) <= 0.5 * secondsPerTick + 1e-9 ? n : -1;
}

TEST(KilledHost, LeavesAFileWithAllButTheLastSecond) {
    const KillCase cases[] = {{"killed.mp4", 270, 0}, {"killed.mov", 270, 0}, {"killed.m4v", 270, 0},
                              {"killed.3gp", 270, 0}, {"killed.3g2", 270, 0}, {"killed.mkv", 270, 0},
                              {"killed.ts", 270, 1.4}, {"killed.avi", 270, 0}, {"killed.flv", 270, 0},
                              // Each codec at its default speed in the MP4 family, Matroska and WebM.
                              // libx265 holds a frame or two more than libx264 (its lookahead and
                              // frame threads), beyond a Matroska cluster of half a second: 269
                              // frames measured on 15 processors.
                              {"killed-hevc.mp4", 270, 0, "1"}, {"killed-av1.mp4", 270, 0, "2"},
                              {"killed-vp9.mp4", 270, 0, "3"},  {"killed-hevc.mkv", 260, 0, "1"},
                              {"killed-av1.mkv", 270, 0, "2"},  {"killed-vp9.mkv", 270, 0, "3"},
                              {"killed-ffv1.mkv", 270, 0, "4"}, {"killed.webm", 270, 0, "3"},
                              {"killed-av1.webm", 270, 0, "2"}, {"killed-hevc.ts", 270, 1.4, "1"}};
    ScratchFolder scratch;
    std::vector<Host> hosts;
    for (const KillCase& c : cases) {  // the hosts run side by side: ten seconds for all
        hosts.push_back(StartHost(scratch.File(c.name), c.codec));
        ASSERT_GT(hosts.back().pid, 0) << "paced_recorder did not start";
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const bool reachedTheEnd = WaitForLastFrame(hosts[i]);
        kill(hosts[i].pid, SIGKILL);
        int status = 0;
        waitpid(hosts[i].pid, &status, 0);
        std::fclose(hosts[i].output);
        ASSERT_TRUE(reachedTheEnd) << cases[i].name << ": the host stopped before its last frame";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << cases[i].name;
    }
    for (const KillCase& c : cases) {
        const std::string path = scratch.File(c.name);
        const int probed = FramesFfprobeReads(path);
        EXPECT_GE(probed, c.leastFrames) << c.name << ": ffprobe reads " << probed << " frames";
        const VideoReadBack read = ReadVideo(path, ReadOptions::Probed());
        EXPECT_GE(read.DecodedFrames(), c.leastFrames) << c.name;
        // The frames kept are the first ones, in order, frame 0 at the start, each at its own
        // time (the very last may still miss a reordered neighbour, so only the guaranteed ones
        // are checked).
        for (std::size_t n = 0; n < read.pictures.size() && n < static_cast<std::size_t>(c.leastFrames); ++n) {
            const std::int64_t number = FrameNumberAt(read, read.pictures[n].pts, c.startSeconds);
            EXPECT_EQ(number, static_cast<std::int64_t>(n)) << c.name << ": picture " << n << " at "
                                                            << read.pictures[n].pts << " ticks";
            if (number != static_cast<std::int64_t>(n)) break;
        }
    }
}

}  // namespace
}  // namespace robustness
