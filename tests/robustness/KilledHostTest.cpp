// A host killed in the middle of a recording (SIGKILL: no CloseStream, no clean-up of any kind)
// leaves a file that plays everything but the last second or so.
#include "include/framewriter.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kFps = 30;
constexpr int kFramesBeforeKill = 300;  // ten seconds, handed over in real time

// A running paced_recorder whose standard output the test reads.
struct Host {
    pid_t pid = -1;
    FILE* output = nullptr;
};

// `codec`: FRAMEWRITER_CODEC_'s number, recorded through framewriter_open; null: the three
// functions. `width` and `height` (with a codec): the pixels of a moving gradient; null: 64 x 48
// of noise.
Host StartHost(const std::string& path, int framesBeforeKill = kFramesBeforeKill,
               const char* codec = nullptr, const char* width = nullptr,
               const char* height = nullptr, int framesPerSecond = kFps) {
    Host host;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return host;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string frames = std::to_string(framesBeforeKill);
    const std::string fps = std::to_string(framesPerSecond);
    char* arguments[] = {const_cast<char*>(PACED_RECORDER_PATH),
                         const_cast<char*>(path.c_str()),
                         const_cast<char*>(frames.c_str()),
                         const_cast<char*>(fps.c_str()),
                         const_cast<char*>(codec),
                         const_cast<char*>(width),
                         const_cast<char*>(height),
                         nullptr};
    if (posix_spawn(&host.pid, PACED_RECORDER_PATH, &actions, nullptr, arguments, environ) != 0)
        host.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    host.output = fdopen(pipeEnds[0], "r");
    return host;
}

// Waits for the host's report of its last frame; false if it ended before.
bool WaitForLastFrame(Host& host, int framesBeforeKill = kFramesBeforeKill) {
    const std::string last = "added " + std::to_string(framesBeforeKill);
    char line[64];
    while (std::fgets(line, sizeof line, host.output) != nullptr) {
        if (std::string(line).rfind(last, 0) == 0) return true;
    }
    return false;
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
    const double secondsPerTick =
        static_cast<double>(read.timeBaseNumerator) / read.timeBaseDenominator;
    const double seconds = pts * secondsPerTick - originSeconds;
    const std::int64_t n = std::llround(seconds * kFps);
    return std::abs(seconds - static_cast<double>(n) / kFps) <= 0.5 * secondsPerTick + 1e-9 ? n
                                                                                            : -1;
}

TEST(KilledHost, LeavesAFileWithAllButTheLastSecond) {
    // Laid out by hand: three containers a row, then two codecs a row.
    // clang-format off
    const KillCase cases[] = {
        {"killed.mp4", 270, 0},  {"killed.mov", 270, 0}, {"killed.m4v", 270, 0},
        {"killed.3gp", 270, 0},  {"killed.3g2", 270, 0}, {"killed.mkv", 270, 0},
        {"killed.ts", 270, 1.4}, {"killed.avi", 270, 0}, {"killed.flv", 270, 0},
        // Each codec at its default speed in the MP4 family, Matroska and WebM. libx265 holds
        // more frames than the others (its lookahead and frame threads), and a kill costs it
        // those too: 269 frames measured in Matroska on 15 processors, 267 in MP4 on two loaded
        // processors under the sanitizers.
        {"killed-hevc.mp4", 260, 0, "1"}, {"killed-av1.mp4", 270, 0, "2"},
        {"killed-vp9.mp4", 270, 0, "3"},  {"killed-hevc.mkv", 260, 0, "1"},
        {"killed-av1.mkv", 270, 0, "2"},  {"killed-vp9.mkv", 270, 0, "3"},
        {"killed-ffv1.mkv", 270, 0, "4"}, {"killed.webm", 270, 0, "3"},
        {"killed-av1.webm", 270, 0, "2"}, {"killed-hevc.ts", 260, 1.4, "1"},
    };
    // clang-format on
    ScratchFolder scratch;
    std::vector<Host> hosts;
    for (const KillCase& c : cases) {  // the hosts run side by side: ten seconds for all
        hosts.push_back(StartHost(scratch.File(c.name), kFramesBeforeKill, c.codec));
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
        for (std::size_t n = 0;
             n < read.pictures.size() && n < static_cast<std::size_t>(c.leastFrames); ++n) {
            const std::int64_t number = FrameNumberAt(read, read.pictures[n].pts, c.startSeconds);
            EXPECT_EQ(number, static_cast<std::int64_t>(n))
                << c.name << ": picture " << n << " at " << read.pictures[n].pts << " ticks";
            if (number != static_cast<std::int64_t>(n)) break;
        }
    }
}

// ---- a kill while the host is idle ---------------------------------------------------------

struct IdleKillCase {
    const char* name;
    const char* codec;  // as KillCase's
    int processors;     // the host runs on the first this many of the test's; 0: on all of them
    int fps = kFps;     // four seconds of frames at this rate
    const char* width = "640";  // pixels
    const char* height = "360";
};

// Starts the host of `c` on the first c.processors processors this process may use (0: all):
// the test takes that affinity for a moment, and the host inherits it.
Host StartHostOn(const IdleKillCase& c, const std::string& path) {
    const int processors = c.processors;
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    if (processors > 0) sched_setaffinity(0, sizeof some, &some);
    Host host = StartHost(path, 4 * c.fps, c.codec, c.width, c.height, c.fps);
    if (processors > 0) sched_setaffinity(0, sizeof all, &all);
    return host;
}

// A host that records four seconds at 30 frames per second (one at 10), then hands over nothing
// for half a second, and is killed: its file keeps all but at most a second of the frames,
// before and after it is completed, on two processors and on all of them. The encoder holds no more
// than a second of the rate's frames whatever the processors (libx264 runs more frame threads on
// more of them, each holding a frame), and once the host pauses what the muxer holds of whole runs
// goes to the file.
TEST(KilledHost, WhileIdleLosesAtMostASecond) {
    // clang-format off
    const IdleKillCase cases[] = {
        {"h264-2.mp4", "0", 2},   {"h264-all.mp4", "0", 0},
        {"h264-720p.mp4", "0", 0, kFps, "1280", "720"},  {"h264-10fps.mp4", "0", 0, 10},
        {"hevc-2.mp4", "1", 2},   {"hevc-all.mp4", "1", 0}, {"hevc-10fps.mp4", "1", 0, 10},
        {"hevc-15fps.mp4", "1", 0, 15}, {"av1-all.mp4", "2", 0},
        {"vp9-2.mp4", "3", 2},    {"vp9-all.mp4", "3", 0},  {"vp9-10fps.mp4", "3", 0, 10},
        {"h264-all.mkv", "0", 0},
    };
    // clang-format on
    ScratchFolder scratch;
    std::vector<Host> hosts;
    for (const IdleKillCase& c : cases) {  // side by side: four seconds and a half for all
        hosts.push_back(StartHostOn(c, scratch.File(c.name)));
        ASSERT_GT(hosts.back().pid, 0) << "paced_recorder did not start";
    }
    std::vector<bool> reachedTheEnd;
    for (std::size_t i = 0; i < hosts.size(); ++i)
        reachedTheEnd.push_back(WaitForLastFrame(hosts[i], 4 * cases[i].fps));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the host is idle
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        kill(hosts[i].pid, SIGKILL);
        waitpid(hosts[i].pid, nullptr, 0);
        std::fclose(hosts[i].output);
        ASSERT_TRUE(reachedTheEnd[i])
            << cases[i].name << ": the host stopped before its last frame";
    }
    for (const IdleKillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File(c.name);
        const int killed = ReadVideo(path).DecodedFrames();
        const int frames = 4 * c.fps;
        EXPECT_GE(killed, frames - c.fps) << "frames lost to the kill: " << frames - killed;
        ASSERT_EQ(framewriter_finish(path.c_str(), nullptr), 0);
        EXPECT_EQ(FramesFfprobeReads(path), killed) << "completed";
        // The fragment that ended at the pause did not know the next frame's time: completed,
        // its last frame still lasts a frame of the rate.
        const VideoReadBack completed = ReadVideo(path);
        if (completed.streamDuration > 0) {
            EXPECT_NEAR(static_cast<double>(completed.streamDuration) *
                            completed.timeBaseNumerator / completed.timeBaseDenominator,
                        static_cast<double>(killed) / c.fps, 0.001);
        }
    }
}

// ---- completing what the kill left ---------------------------------------------------------

// A top-level element of a Matroska segment: its ID and where it starts and ends.
struct MatroskaElement {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
};

// EBML's variable-length integer at `at`: its value (the ID keeps its marker) and length.
bool Vint(const std::vector<std::uint8_t>& bytes, std::uint64_t at, bool keepMarker,
          std::uint64_t* value, int* length) {
    if (at >= bytes.size() || bytes[at] == 0) return false;
    int width = 1;
    while (!(bytes[at] & (0x80 >> (width - 1)))) ++width;
    if (at + width > bytes.size()) return false;
    std::uint64_t result = keepMarker ? bytes[at] : bytes[at] & (0xFF >> width);
    for (int i = 1; i < width; ++i) result = result << 8 | bytes[at + i];
    *value = result;
    *length = width;
    return true;
}

// The elements of the segment (after the EBML header) that `bytes` holds whole, in order.
std::vector<MatroskaElement> SegmentElements(const std::vector<std::uint8_t>& bytes) {
    std::vector<MatroskaElement> elements;
    std::uint64_t id = 0, size = 0;
    int idLength = 0, sizeLength = 0;
    if (!Vint(bytes, 0, true, &id, &idLength) || !Vint(bytes, idLength, false, &size, &sizeLength))
        return elements;
    std::uint64_t at = idLength + sizeLength + size;  // the segment's header
    if (!Vint(bytes, at, true, &id, &idLength) ||
        !Vint(bytes, at + idLength, false, &size, &sizeLength))
        return elements;
    for (at += idLength + sizeLength; at < bytes.size();) {
        if (!Vint(bytes, at, true, &id, &idLength) ||
            !Vint(bytes, at + idLength, false, &size, &sizeLength))
            break;
        const std::uint64_t end = at + idLength + sizeLength + size;
        if (end > bytes.size()) break;
        elements.push_back({static_cast<std::uint32_t>(id), at, end});
        at = end;
    }
    return elements;
}

constexpr std::uint32_t kMatroskaCluster = 0x1F43B675;

struct FinishKillCase {
    const char* name;
    bool mp4;
    const char* codec = nullptr;  // as KillCase's
};

// A host killed while it records: its file is refused while the host holds it, then completed
// in place with every frame of its whole fragments (or clusters) and the duration they make.
TEST(KilledHost, FinishCompletesWhatTheKillLeft) {
    constexpr int kFrames = 150;  // five seconds
    const FinishKillCase cases[] = {
        {"killed.mp4", true},        {"killed.mov", true},  {"killed.m4v", true},
        {"killed.3gp", true},        {"killed.mkv", false}, {"killed-vp9.mp4", true, "3"},
        {"killed.webm", false, "3"},
    };
    ScratchFolder scratch;
    std::vector<Host> hosts;
    for (const FinishKillCase& c : cases) {
        hosts.push_back(StartHost(scratch.File(c.name), kFrames, c.codec));
        ASSERT_GT(hosts.back().pid, 0) << "paced_recorder did not start";
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const bool reachedTheEnd = WaitForLastFrame(hosts[i], kFrames);
        // Still recording: the file is the host's.
        const std::string path = scratch.File(cases[i].name);
        const std::vector<std::uint8_t> recording = ReadWholeFile(path);
        EXPECT_EQ(framewriter_finish(path.c_str(), nullptr), static_cast<std::int32_t>(0x80070020u))
            << cases[i].name;
        kill(hosts[i].pid, SIGKILL);
        int status = 0;
        waitpid(hosts[i].pid, &status, 0);
        std::fclose(hosts[i].output);
        ASSERT_TRUE(reachedTheEnd) << cases[i].name;
        EXPECT_TRUE(std::equal(recording.begin(), recording.end(), ReadWholeFile(path).begin()))
            << cases[i].name << ": the file was changed while recorded";
    }
    for (const FinishKillCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File(c.name);
        const std::vector<std::uint8_t> killed = ReadWholeFile(path);
        int expected = 0;
        if (c.mp4) {
            expected = FramesOfWholeFragments(killed);
        } else {
            const std::vector<MatroskaElement> elements = SegmentElements(killed);
            const auto lastCluster =
                std::find_if(elements.rbegin(), elements.rend(),
                             [](const MatroskaElement& e) { return e.id == kMatroskaCluster; });
            ASSERT_NE(lastCluster, elements.rend());
            const std::string whole = scratch.File(std::string("whole-clusters-") + c.name);
            WriteWholeFile(
                whole, std::vector<std::uint8_t>(
                           killed.begin(), killed.begin() + static_cast<long>(lastCluster->end)));
            expected = ReadVideo(whole).DecodedFrames();
        }
        ASSERT_GE(expected, kFrames - 45) << "the kill took more than the last second and a half";
        const VideoReadBack before = ReadVideo(path);
        if (!c.mp4) {
            EXPECT_LT(before.containerDurationMicroseconds, 0) << "a killed .mkv tells no duration";
        }

        std::int32_t completed = 0;
        ASSERT_EQ(framewriter_finish(path.c_str(), &completed), 0);
        EXPECT_EQ(completed, 1);

        const VideoReadBack read = ReadVideo(path);
        ASSERT_TRUE(read.opened);
        EXPECT_EQ(read.DecodedFrames(), expected);
        EXPECT_GE(read.DecodedFrames(), std::min(before.DecodedFrames(), expected));
        EXPECT_EQ(FramesFfprobeReads(path), expected);
        if (c.mp4) {
            EXPECT_EQ(BoxTypes(TopLevelBoxes(ReadWholeFile(path))).find("moof"), std::string::npos);
            EXPECT_EQ(read.streamDuration * read.timeBaseNumerator * kFps,
                      std::int64_t{expected} * read.timeBaseDenominator);
        } else {
            // Milliseconds: Matroska's clock.
            EXPECT_NEAR(read.containerDurationMicroseconds, expected * 1000000.0 / kFps, 1000.0);
        }
        // Completed once: a second time leaves it as it is.
        const std::vector<std::uint8_t> finishedBytes = ReadWholeFile(path);
        EXPECT_EQ(framewriter_finish(path.c_str(), &completed), 0);
        EXPECT_EQ(completed, 0) << "a complete file was completed again";
        EXPECT_EQ(ReadWholeFile(path), finishedBytes);
    }
}

// A killed .mkv cut at each kind of place: completed from its whole clusters, or left as it is
// when it holds none or lacks its header; never made unreadable.
TEST(KilledHost, FinishTakesAMatroskaFileCutAnywhere) {
    constexpr int kFrames = 90;
    ScratchFolder scratch;
    const std::string recorded = scratch.File("killed.mkv");
    Host host = StartHost(recorded, kFrames);
    ASSERT_GT(host.pid, 0);
    const bool reachedTheEnd = WaitForLastFrame(host, kFrames);
    kill(host.pid, SIGKILL);
    waitpid(host.pid, nullptr, 0);
    std::fclose(host.output);
    ASSERT_TRUE(reachedTheEnd);
    const std::vector<std::uint8_t> killed = ReadWholeFile(recorded);
    const std::vector<MatroskaElement> elements = SegmentElements(killed);
    std::vector<MatroskaElement> clusters;
    for (const MatroskaElement& e : elements) {
        if (e.id == kMatroskaCluster) clusters.push_back(e);
    }
    ASSERT_GE(clusters.size(), 3u);
    const MatroskaElement& info = elements[1];  // after the SeekHead's room
    ASSERT_EQ(info.id, 0x1549A966u);

    const struct {
        const char* name;
        std::uint64_t length;
        std::int32_t expected;
        int wholeClusters;  // kept; -1: left as it is
    } cuts[] = {
        {"InsideTheInfo", info.offset + 20, static_cast<std::int32_t>(0xC00D36BEu), -1},
        {"BeforeTheFirstCluster", clusters[0].offset, static_cast<std::int32_t>(0xC00D4A44u), -1},
        {"InsideTheFirstCluster", clusters[0].offset + 40, static_cast<std::int32_t>(0xC00D4A44u),
         -1},
        {"AtAClusterBoundary", clusters[2].offset, 0, 2},
        {"InsideACluster", (clusters[1].offset + clusters[1].end) / 2, 0, 1},
        {"EightBytesIntoACluster", clusters[2].offset + 8, 0, 2},
        {"AsKilled", killed.size(), 0, static_cast<int>(clusters.size())},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::string path = scratch.File(std::string(cut.name) + ".mkv");
        const std::vector<std::uint8_t> bytes(killed.begin(),
                                              killed.begin() + static_cast<long>(cut.length));
        WriteWholeFile(path, bytes);
        const VideoReadBack before = ReadVideo(path);
        EXPECT_EQ(framewriter_finish(path.c_str(), nullptr), cut.expected);
        if (cut.wholeClusters < 0) {
            EXPECT_EQ(ReadWholeFile(path), bytes);
            continue;
        }
        const std::string whole = scratch.File("whole.mkv");
        WriteWholeFile(whole,
                       std::vector<std::uint8_t>(
                           killed.begin(),
                           killed.begin() +
                               static_cast<long>(
                                   clusters[static_cast<std::size_t>(cut.wholeClusters) - 1].end)));
        const int frames = ReadVideo(whole).DecodedFrames();
        const VideoReadBack read = ReadVideo(path);
        ASSERT_TRUE(read.opened);
        EXPECT_EQ(read.DecodedFrames(), frames);
        EXPECT_GE(read.DecodedFrames(), std::min(before.DecodedFrames(), frames));
        EXPECT_EQ(FramesFfprobeReads(path), frames);
        EXPECT_NEAR(read.containerDurationMicroseconds, frames * 1000000.0 / kFps, 1000.0);
    }
}

// A recording closed as it should be is complete: left as it is.
TEST(KilledHost, FinishLeavesAClosedRecordingAsItIs) {
    ScratchFolder scratch;
    for (const char* name : {"closed.mp4", "closed.mkv", "closed.mov", "closed.ts"}) {
        const std::string path = scratch.File(name);
        const std::u16string utf16(path.begin(), path.end());
        ASSERT_EQ(InitMFSink(64, 48, kFps, utf16.c_str()), 0);
        std::vector<std::uint32_t> frame(64 * 48, 0x00808080u);
        for (int n = 0; n < 20; ++n) ASSERT_EQ(AddFrame(frame.data()), 0);
        ASSERT_EQ(CloseStream(), 0);
        const std::vector<std::uint8_t> closed = ReadWholeFile(path);
        std::int32_t completed = 1;
        EXPECT_EQ(framewriter_finish(path.c_str(), &completed), 0) << name;
        EXPECT_EQ(completed, 0) << name;
        EXPECT_EQ(ReadWholeFile(path), closed) << name;
    }
}

}  // namespace
}  // namespace robustness
