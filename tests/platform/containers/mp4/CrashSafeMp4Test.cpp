// The crash-safe MP4 module on its own: the fragmented file it has the muxer write, what a cut
// of that file still plays, and the ordinary MP4 it finishes it into.
#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/CutShortRecording.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/FragmentedRecording.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <tuple>

namespace robustness {

using namespace compat;  // the MP4 completion under test
using namespace testsupport;

namespace {

std::vector<Box> BoxesOfType(const std::vector<Box>& boxes, const std::string& type) {
    std::vector<Box> matching;
    for (const Box& box : boxes) {
        if (box.type == type) matching.push_back(box);
    }
    return matching;
}

// first, first + 1, ... first + count - 1: the frame numbers of a complete recording.
std::vector<std::int64_t> FirstFrameNumbers(std::int64_t count, std::int64_t first = 0) {
    std::vector<std::int64_t> numbers(static_cast<std::size_t>(count));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

// ---- which files are written crash-safe ------------------------------------------------------

TEST(CrashSafeMp4Path, ChoosesTheMp4FamilyByExtensionInAnyCase) {
    const struct {
        const char* path;
        bool crashSafe;
    } cases[] = {
        {"clip.mp4", true},   {"/videos/clip.MOV", true},
        {"a/b.M4v", true},    {"clip.mkv", false},
        {"clip.avi", false},  {"clip.ts", false},
        {"mp4", false},       {"clip.mp4.part", false},
        {"clip.mp4/", false}, {"folder.mp4/clip", false},
        {"", false},          {".mp4", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCrashSafeMp4Path(c.path), c.crashSafe) << c.path;
    }
}

// ---- while recording: a fragmented file ------------------------------------------------------

class FragmentedFile : public ::testing::Test {
protected:
    // Four seconds at 30 fps: keyframes at 0 s and 2 s, so only frag_duration can cut the
    // fragments in between.
    static constexpr int kFps = 30;
    static constexpr int kFrames = 120;

    void SetUp() override {
        path = scratch.File("recording.mp4");
        RecordingShape shape;
        shape.fps = kFps;
        shape.frames = kFrames;
        ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
        bytes = ReadWholeFile(path);
        boxes = TopLevelBoxes(bytes);
    }

    ScratchFolder scratch;
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::vector<Box> boxes;
};

TEST_F(FragmentedFile, StartsWithAnEmptyIndexAndHoldsShortFragments) {
    ASSERT_GE(boxes.size(), 4u) << BoxTypes(boxes);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[1].type, "moov") << "the index must come before the first fragment";
    EXPECT_EQ(BoxesOfType(boxes, "moov").size(), 1u) << BoxTypes(boxes);

    std::uint32_t samples = 0;
    const std::vector<Box> fragments = BoxesOfType(boxes, "moof");
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const std::uint32_t count = FragmentSampleCount(bytes, fragments[i]);
        EXPECT_GT(count, 0u) << "fragment " << i;
        EXPECT_LE(count,
                  static_cast<std::uint32_t>(kFps * kCrashSafeFragmentMicroseconds / 1000000))
            << "fragment " << i << " holds more time than a fragment may";
        samples += count;
    }
    EXPECT_GE(fragments.size(),
              static_cast<std::size_t>(kFrames / kFps * 1000000 / kCrashSafeFragmentMicroseconds))
        << BoxTypes(boxes);
    EXPECT_EQ(samples, static_cast<std::uint32_t>(kFrames));
    // Each fragment's samples follow it at once, so a cut after an mdat loses nothing before it.
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type == "moof") {
            EXPECT_EQ(boxes[i + 1].type, "mdat") << BoxTypes(boxes);
        }
    }
}

TEST_F(FragmentedFile, CutAnywhereStillPlaysEveryCompletedFragment) {
    // Where, within the fragment after the last complete one, the file is cut off. A killed
    // recording can only end where one write(2) ended: the muxer flushes each fragment from an
    // empty buffer, so its moof always leaves in the first write, whole. libavformat's reader
    // refuses a file whose last moof is cut in its track run (it reads every moof before the
    // first packet), so that cut is read the way a player follows a growing file.
    const struct {
        const char* where;
        double fractionOfMoof;  // of the next moof, 0 = cut exactly at the end of a fragment
        double fractionOfMdat;  // of the next mdat (used when the whole moof is kept)
        bool streamed;          // read fragment by fragment
    } cuts[] = {
        {"at a fragment's end", 0.0, -1, false},
        {"8 bytes into the next moof", -8, -1, false},
        {"in the middle of the next moof", 0.5, -1, true},
        {"after the next moof", 1.0, 0.0, false},
        {"in the middle of the next mdat", 1.0, 0.5, false},
        {"one byte before the next fragment's end", 1.0, -1.0, false},
        {"in the middle of the next mdat, streamed", 1.0, 0.5, true},
    };

    std::vector<Box> fragmentEnds;  // the mdat of every fragment
    std::vector<std::uint32_t> samplesBefore = {0};
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type != "moof") continue;
        fragmentEnds.push_back(boxes[i + 1]);
        samplesBefore.push_back(samplesBefore.back() + FragmentSampleCount(bytes, boxes[i]));
    }
    ASSERT_GE(fragmentEnds.size(), 3u);

    // Complete fragments 0..k-1, then a cut inside fragment k.
    for (std::size_t k = 0; k < fragmentEnds.size(); ++k) {
        const Box& moof = *std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) {
            return box.type == "moof" && box.End() == fragmentEnds[k].offset;
        });
        const Box& mdat = fragmentEnds[k];
        for (const auto& cut : cuts) {
            std::uint64_t length = moof.offset;
            if (cut.fractionOfMoof < 0) length += static_cast<std::uint64_t>(-cut.fractionOfMoof);
            else if (cut.fractionOfMoof < 1)
                length += static_cast<std::uint64_t>(cut.fractionOfMoof * moof.size);
            else if (cut.fractionOfMdat < 0) length = mdat.End() - 1;
            else length = mdat.offset + static_cast<std::uint64_t>(cut.fractionOfMdat * mdat.size);

            const std::string cutPath = scratch.File("cut.mp4");
            WriteWholeFile(cutPath, std::vector<std::uint8_t>(
                                        bytes.begin(), bytes.begin() + static_cast<long>(length)));
            ReadOptions options;
            options.streamed = cut.streamed;
            const VideoReadBack read = ReadVideo(cutPath, options);
            const std::string context = "cut " + std::string(cut.where) + " of fragment " +
                                        std::to_string(k) + " at byte " + std::to_string(length);
            // With no fragment complete there is nothing to play, and no index yet either.
            if (samplesBefore[k] == 0) continue;
            ASSERT_TRUE(read.opened) << context;
            EXPECT_GE(read.packets.size(), samplesBefore[k]) << context;
            EXPECT_GE(read.DecodedFrames(), static_cast<int>(samplesBefore[k])) << context;
            // What is read keeps its exact times: distinct whole frames of the recording.
            ASSERT_FALSE(read.packets.empty()) << context;
            const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps, read.packets[0].pts);
            for (std::size_t n = 0; n < numbers.size(); ++n) {
                EXPECT_GE(numbers[n], 0) << context << ": a time between frames";
                EXPECT_LT(numbers[n], kFrames) << context;
                if (n > 0) {
                    EXPECT_NE(numbers[n], numbers[n - 1]) << context << ": one time twice";
                }
            }
        }
    }
    // And the whole file reads completely.
    const VideoReadBack whole = ReadVideo(path);
    ASSERT_FALSE(whole.packets.empty());
    EXPECT_EQ(whole.FrameNumbers(kFps, whole.packets[0].pts), FirstFrameNumbers(kFrames));
    EXPECT_EQ(whole.DecodedFrames(), kFrames);
}

// ---- once finished: an ordinary MP4 ----------------------------------------------------------

struct FinishCase {
    const char* name;
    const char* muxer;  // null: chosen from the name, as the recording did
    int fps;
    int frames;
    int streamTimeBase;       // ticks per second
    std::int64_t firstFrame;  // the recording's first frame number
};

class FinishedFile : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishedFile, IsOneIndexOverEveryFrameAtItsExactTime) {
    const FinishCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    RecordingShape shape;
    shape.fps = c.fps;
    shape.frames = c.frames;
    shape.streamTimeBase = c.streamTimeBase;
    shape.muxer = c.muxer;
    shape.firstFrame = c.firstFrame;
    ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ReadOptions packetsOnly;
    packetsOnly.decode = false;
    const VideoReadBack fragmented = ReadVideo(path, packetsOnly);
    ASSERT_FALSE(fragmented.packets.empty());
    ASSERT_EQ(fragmented.timeBaseNumerator, 1);
    const std::vector<std::uint8_t> recorded = ReadWholeFile(path);
    const std::vector<Box> recordedBoxes = TopLevelBoxes(recorded);
    ASSERT_GE(recordedBoxes.size(), 3u);
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // In the time base the muxer settled on (it refines a coarse one).
    const std::int64_t firstFrameTime = c.firstFrame * fragmented.timeBaseDenominator / c.fps;

    ASSERT_EQ(FinishCrashSafeMp4(path, firstFrameTime, c.muxer), S_OK);

    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    const std::vector<Box> boxes = TopLevelBoxes(bytes);
    EXPECT_EQ(BoxesOfType(boxes, "moov").size(), 1u) << BoxTypes(boxes);
    EXPECT_TRUE(BoxesOfType(boxes, "moof").empty()) << BoxTypes(boxes);
    EXPECT_TRUE(BoxesOfType(boxes, "mfra").empty()) << BoxTypes(boxes);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().End(), bytes.size()) << "the last box must end with the file";
    // Completed in place: the fragments (and the samples in them) stay where they were, hidden
    // in one media box, and the index after them is all that the file gained.
    // (The muxer's 8-byte placeholder before its media box is "wide" in QuickTime files.)
    const std::string placeholder =
        std::string(c.name).find(".mov") != std::string::npos ? "wide" : "free";
    EXPECT_EQ(BoxTypes(boxes), "ftyp " + placeholder + " mdat moov");
    ASSERT_EQ(bytes.size(), recorded.size() + boxes.back().size);
    EXPECT_TRUE(std::equal(recorded.begin() + static_cast<long>(recordedBoxes[2].offset),
                           recorded.end(),
                           bytes.begin() + static_cast<long>(recordedBoxes[2].offset)))
        << "media data moved";
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not completed";

    const VideoReadBack finished = ReadVideo(path);
    ASSERT_TRUE(finished.opened);
    EXPECT_EQ(finished.codecName, "h264");
    EXPECT_EQ(finished.declaredFrameCount, c.frames);
    EXPECT_EQ(finished.DecodedFrames(), c.frames);
    EXPECT_EQ(finished.FrameNumbers(c.fps), FirstFrameNumbers(c.frames, c.firstFrame));
    // Duration: exactly frames / fps seconds.
    EXPECT_EQ(finished.streamDuration * finished.timeBaseNumerator * c.fps,
              std::int64_t{c.frames} * finished.timeBaseDenominator);
    EXPECT_EQ(finished.averageFrameRateNumerator, c.fps * finished.averageFrameRateDenominator);

    // The very packets of the recording, in the same order, their times moved by one amount.
    EXPECT_EQ(finished.timeBaseDenominator, fragmented.timeBaseDenominator);
    ASSERT_EQ(finished.packets.size(), fragmented.packets.size());
    const std::int64_t shift = fragmented.packets[0].pts - firstFrameTime;
    for (std::size_t i = 0; i < finished.packets.size(); ++i) {
        EXPECT_EQ(finished.packets[i].contentHash, fragmented.packets[i].contentHash)
            << "packet " << i;
        EXPECT_EQ(finished.packets[i].pts, fragmented.packets[i].pts - shift) << "packet " << i;
        EXPECT_EQ(finished.packets[i].dts, fragmented.packets[i].dts - shift) << "packet " << i;
        EXPECT_EQ(finished.packets[i].keyframe, fragmented.packets[i].keyframe) << "packet " << i;
    }

    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u)
        << "the finished file keeps the recording's permissions";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{c.name}) << "a temporary file was left";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, FinishedFile,
    ::testing::Values(FinishCase{"thirty.mp4", nullptr, 30, 75, 15360, 0},
                      FinishCase{"twentyfive.mov", nullptr, 25, 60, 12800, 0},
                      FinishCase{"sixty.m4v", nullptr, 60, 130, 60000, 0},
                      FinishCase{"named-muxer.m4v", "mp4", 24, 50, 24000, 0},
                      FinishCase{"coarse-time-base.mp4", nullptr, 30, 40, 30, 0},
                      FinishCase{"late-start.mp4", nullptr, 30, 40, 15360, 999990},
                      FinishCase{"start-inside-the-reordering.mov", nullptr, 30, 40, 15360, 1}),
    [](const ::testing::TestParamInfo<FinishCase>& info) {
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });
// clang-format on

TEST(FinishedFile, ThroughASymbolicLinkReplacesTheFileItNames) {
    ScratchFolder scratch;
    const std::string target = scratch.File("target.mp4");
    const std::string link = scratch.File("link.mp4");
    RecordingShape shape;
    shape.frames = 20;
    ASSERT_EQ(WriteFragmentedRecording(target, shape), "");
    ASSERT_EQ(symlink("target.mp4", link.c_str()), 0);

    ASSERT_EQ(FinishCrashSafeMp4(link, 0), S_OK);

    struct stat status = {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    const std::vector<Box> boxes = TopLevelBoxes(ReadWholeFile(target));
    EXPECT_TRUE(BoxesOfType(boxes, "moof").empty()) << BoxTypes(boxes);
    EXPECT_EQ(ReadVideo(link).DecodedFrames(), 20);
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"link.mp4", "target.mp4"}));
}

// ---- every moment of the close in place ----------------------------------------------------

// What the file holds at each moment of the close: the three steps are synced one after the
// other, so a kill or a power cut leaves one of these (the index's write cut short too).
struct CloseMoment {
    const char* name;
    // The file, from the fragmented recording and the finished one.
    std::vector<std::uint8_t> (*bytes)(const std::vector<std::uint8_t>& fragmented,
                                       const std::vector<std::uint8_t>& finished);
};

// The finished file's index, as the close appends it first: a box every reader skips.
std::vector<std::uint8_t> SkippedIndex(const std::vector<std::uint8_t>& fragmented,
                                       const std::vector<std::uint8_t>& finished) {
    std::vector<std::uint8_t> index(finished.begin() + static_cast<long>(fragmented.size()),
                                    finished.end());
    std::copy_n("free", 4, index.begin() + 4);
    return index;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b,
                                 std::size_t bBytes) {
    a.insert(a.end(), b.begin(), b.begin() + static_cast<long>(std::min(bBytes, b.size())));
    return a;
}

// clang-format off
const CloseMoment kCloseMoments[] = {
    {"Fragmented", [](const auto& fragmented, const auto&) { return fragmented; }},
    {"IndexHeaderOnly", [](const auto& fragmented, const auto& finished) {
         return Joined(fragmented, SkippedIndex(fragmented, finished), 8);
     }},
    {"HalfTheIndex", [](const auto& fragmented, const auto& finished) {
         const std::vector<std::uint8_t> index = SkippedIndex(fragmented, finished);
         return Joined(fragmented, index, index.size() / 2);
     }},
    {"IndexSkipped", [](const auto& fragmented, const auto& finished) {
         const std::vector<std::uint8_t> index = SkippedIndex(fragmented, finished);
         return Joined(fragmented, index, index.size());
     }},
    {"IndexNamed", [](const auto& fragmented, const auto& finished) {
         return Joined(fragmented, std::vector<std::uint8_t>(finished.begin() + static_cast<long>(fragmented.size()),
                                                             finished.end()),
                       finished.size());
     }},
    {"Finished", [](const auto&, const auto& finished) { return finished; }},
};
// clang-format on

// How a reader takes a file: libavformat walking it for its index, libavformat following it
// as it comes (as a player of a growing file), and the ffprobe command line counting frames.
enum class Reader { Indexed, Streamed, CommandLine };

using MomentAndReader = std::tuple<CloseMoment, Reader>;

class CloseInPlace : public ::testing::TestWithParam<MomentAndReader> {};

std::string MomentAndReaderName(const ::testing::TestParamInfo<MomentAndReader>& info) {
    static const char* const kReaders[] = {"Indexed", "Streamed", "CommandLine"};
    return std::string(std::get<0>(info.param).name) + "_" +
           kReaders[static_cast<int>(std::get<1>(info.param))];
}

TEST_P(CloseInPlace, EveryMomentLeavesAFileWithEveryFrame) {
    const CloseMoment& moment = std::get<0>(GetParam());
    const Reader reader = std::get<1>(GetParam());
    constexpr int kFrames = 75;
    ScratchFolder scratch;
    const std::string path = scratch.File("recording.mp4");
    RecordingShape shape;
    shape.frames = kFrames;
    ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
    const std::vector<std::uint8_t> fragmented = ReadWholeFile(path);
    ASSERT_EQ(FinishCrashSafeMp4(path, 0), S_OK);
    const std::vector<std::uint8_t> finished = ReadWholeFile(path);
    ASSERT_GT(finished.size(), fragmented.size());

    const std::string state = scratch.File(std::string("state-") + moment.name + ".mp4");
    WriteWholeFile(state, moment.bytes(fragmented, finished));
    if (reader == Reader::CommandLine) {
        if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe here";
        const std::string command =
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=nb_read_frames -of csv=p=0 '" +
            state + "'";
        FILE* output = popen(command.c_str(), "r");
        ASSERT_NE(output, nullptr);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, output) != nullptr;
        const int status = pclose(output);
        ASSERT_TRUE(read);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(std::atoi(line), kFrames) << line;
        return;
    }
    ReadOptions options;
    options.streamed = reader == Reader::Streamed;
    const VideoReadBack read = ReadVideo(state, options);
    ASSERT_TRUE(read.opened);
    // A reader that follows the file as it comes reads the fragments; in the finished file the
    // index comes after them, which such a reader has not seen before the media (as in any
    // ordinary MP4 with its index at the end): it is not asked to.
    if (reader == Reader::Streamed && std::string(moment.name) == "Finished") return;
    ASSERT_EQ(read.packets.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(read.DecodedFrames(), kFrames);
    EXPECT_EQ(read.FrameNumbers(30, read.packets[0].pts), FirstFrameNumbers(kFrames));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    MomentsAndReaders, CloseInPlace,
    ::testing::Combine(::testing::ValuesIn(kCloseMoments),
                       ::testing::Values(Reader::Indexed, Reader::Streamed, Reader::CommandLine)),
    MomentAndReaderName);
// clang-format on

// A recording of more than 4 GB: its samples lie beyond what 32-bit offsets reach, and its
// media box needs a 64-bit size. Made sparse: a small recording whose fragments come after a
// hole of 4.5 GB (their offsets count from each fragment's own start).
TEST(FinishedFile, AboveFourGigabytesUsesLargeOffsetsAndALargeMediaBox) {
    ScratchFolder scratch;
    const std::string small = scratch.File("small.mp4");
    RecordingShape shape;
    shape.frames = 40;
    ASSERT_EQ(WriteFragmentedRecording(small, shape), "");
    const std::vector<std::uint8_t> bytes = ReadWholeFile(small);
    const std::vector<Box> boxes = TopLevelBoxes(bytes);
    ASSERT_GE(boxes.size(), 3u);
    const std::uint64_t fragmentsAt = boxes[1].End();  // after ftyp and the leading index
    constexpr std::uint64_t kHole = 4500ull << 20;

    const std::string path = scratch.File("large.mp4");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    std::vector<std::uint8_t> start(bytes.begin(), bytes.begin() + static_cast<long>(fragmentsAt));
    // A skipped box over the hole, with a 64-bit size.
    const std::uint8_t skipped[16] = {0,
                                      0,
                                      0,
                                      1,
                                      'f',
                                      'r',
                                      'e',
                                      'e',
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(kHole >> 32),
                                      static_cast<std::uint8_t>(kHole >> 24),
                                      static_cast<std::uint8_t>(kHole >> 16),
                                      static_cast<std::uint8_t>(kHole >> 8),
                                      static_cast<std::uint8_t>(kHole)};
    start.insert(start.end(), skipped, skipped + 16);
    const bool written =
        pwrite(file, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
        pwrite(file, bytes.data() + fragmentsAt, bytes.size() - fragmentsAt,
               static_cast<off_t>(fragmentsAt + kHole)) ==
            static_cast<ssize_t>(bytes.size() - fragmentsAt);
    close(file);
    if (!written) GTEST_SKIP() << "this file system takes no sparse file of 4.5 GB";

    ASSERT_EQ(FinishCrashSafeMp4(path, 0), S_OK);

    // The start and the end of the file: ftyp, then a media box with a 64-bit size up to the
    // index, which uses 64-bit chunk offsets.
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const int reading = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    std::vector<std::uint8_t> head(64);
    ASSERT_EQ(pread(reading, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    const std::uint64_t indexAt = fragmentsAt + kHole + (bytes.size() - fragmentsAt);
    std::vector<std::uint8_t> index(static_cast<std::size_t>(status.st_size) - indexAt);
    ASSERT_EQ(pread(reading, index.data(), index.size(), static_cast<off_t>(indexAt)),
              static_cast<ssize_t>(index.size()));
    close(reading);
    const std::vector<Box> top = TopLevelBoxes(head);
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top[0].type, "ftyp");
    EXPECT_EQ(top[1].type, "mdat");
    EXPECT_EQ(top[1].End(), indexAt) << "the media box must reach the index";
    EXPECT_EQ(std::string(index.begin() + 4, index.begin() + 8), "moov");
    const std::string indexText(index.begin(), index.end());
    EXPECT_NE(indexText.find("co64"), std::string::npos)
        << "32-bit chunk offsets cannot reach the samples";

    const VideoReadBack read = ReadVideo(path);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.DecodedFrames(), 40);
    EXPECT_EQ(read.FrameNumbers(30), FirstFrameNumbers(40));
}

// Writes what libavformat gives it to a file, runs of zero bytes as holes: a recording of
// gigabytes of blank samples takes no disk and little time.
struct SparseWriter {
    int file = -1;
    std::int64_t position = 0;
    std::int64_t end = 0;

    static int Write(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<SparseWriter*>(opaque);
        constexpr int kBlock = 65536;
        for (int at = 0; at < size; at += kBlock) {
            const int length = std::min(kBlock, size - at);
            const bool blank = std::all_of(buffer + at, buffer + at + length,
                                           [](std::uint8_t b) { return b == 0; });
            if (!blank && pwrite(self->file, buffer + at, static_cast<std::size_t>(length),
                                 self->position + at) != length) {
                return AVERROR(EIO);
            }
        }
        self->position += size;
        self->end = std::max(self->end, self->position);
        return size;
    }
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<SparseWriter*>(opaque);
        if (whence & AVSEEK_SIZE) return self->end;
        if ((whence & ~AVSEEK_FORCE) == SEEK_SET) self->position = offset;
        else if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) self->position += offset;
        else if ((whence & ~AVSEEK_FORCE) == SEEK_END) self->position = self->end + offset;
        else return AVERROR(EINVAL);
        return self->position;
    }
};

// Samples that add up to more than 4 GB: the muxer itself then turns its placeholder and media
// box header into one 64-bit media box header, and the finished file must start with it.
TEST(FinishedFile, SamplesOfMoreThanFourGigabytesTakeTheMuxersLargeMediaBox) {
    ScratchFolder scratch;
    // The stream's parameters, from a real recording.
    const std::string small = scratch.File("small.mp4");
    RecordingShape shape;
    shape.frames = 10;
    ASSERT_EQ(WriteFragmentedRecording(small, shape), "");
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, small.c_str(), nullptr, nullptr), 0);

    const std::string path = scratch.File("large.mp4");
    SparseWriter sparse;
    sparse.file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(sparse.file, 0);
    AVFormatContext* muxer = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, "mp4", nullptr), 0);
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar), 0);
    avformat_close_input(&input);
    stream->time_base = AVRational{1, 15360};
    stream->avg_frame_rate = AVRational{30, 1};
    constexpr int kBufferBytes = 1 << 20;
    muxer->pb =
        avio_alloc_context(static_cast<unsigned char*>(av_malloc(kBufferBytes)), kBufferBytes, 1,
                           &sparse, nullptr, SparseWriter::Write, SparseWriter::Seek);
    ASSERT_NE(muxer->pb, nullptr);
    AVDictionary* options = nullptr;
    SetCrashSafeMp4Options(&options);
    ASSERT_GE(avformat_write_header(muxer, &options), 0);
    av_dict_free(&options);
    constexpr int kSamples = 4400;
    constexpr int kSampleBytes = 1000000;  // 4.4 GB in all
    AVPacket* packet = av_packet_alloc();
    for (int n = 0; n < kSamples; ++n) {
        ASSERT_EQ(av_new_packet(packet, kSampleBytes), 0);
        std::memset(packet->data, 0, kSampleBytes);
        const bool key = n % 60 == 0;
        const std::uint8_t start[5] = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
        std::memcpy(packet->data, start, sizeof start);
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        packet->pts = packet->dts = std::int64_t{n} * 512;
        packet->duration = 512;
        ASSERT_GE(av_write_frame(muxer, packet), 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(muxer), 0);
    avio_flush(muxer->pb);
    av_freep(&muxer->pb->buffer);
    avio_context_free(&muxer->pb);
    avformat_free_context(muxer);
    const bool sized = ftruncate(sparse.file, static_cast<off_t>(sparse.end)) == 0;
    close(sparse.file);
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    if (!sized || std::int64_t{status.st_blocks} * 512 > status.st_size / 4) {
        GTEST_SKIP() << "this file system keeps no sparse file";
    }
    const std::uint64_t recordedSize = static_cast<std::uint64_t>(status.st_size);

    ASSERT_EQ(FinishCrashSafeMp4(path, 0), S_OK);

    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const int reading = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    std::vector<std::uint8_t> head(64);
    ASSERT_EQ(pread(reading, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::uint8_t indexHeader[8] = {};
    ASSERT_EQ(pread(reading, indexHeader, sizeof indexHeader, static_cast<off_t>(recordedSize)), 8);
    close(reading);
    const std::vector<Box> top = TopLevelBoxes(head);
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top[0].type, "ftyp");
    EXPECT_EQ(top[1].type, "mdat");
    EXPECT_EQ(top[1].End(), recordedSize) << "the media box must reach the index";
    EXPECT_EQ(std::string(indexHeader + 4, indexHeader + 8), "moov");
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const std::string command =
            "ffprobe -v quiet -select_streams v:0 -show_entries stream=nb_frames "
            "-of csv=p=0 '" +
            path + "'";
        FILE* output = popen(command.c_str(), "r");
        ASSERT_NE(output, nullptr);
        int frames = -1;
        EXPECT_EQ(std::fscanf(output, "%d", &frames), 1);
        pclose(output);
        EXPECT_EQ(frames, kSamples);
    }
}

// ---- finishing that cannot be done leaves the recording as it was ---------------------------

TEST(FinishFailure, MissingFileIsFileNotFound) {
    ScratchFolder scratch;
    EXPECT_EQ(FinishCrashSafeMp4(scratch.File("never-recorded.mp4"), 0),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(scratch.Entries().empty());
}

TEST(FinishFailure, FileThatIsNoMp4IsLeftUntouched) {
    ScratchFolder scratch;
    const std::string path = scratch.File("garbage.mp4");
    const std::vector<std::uint8_t> garbage(5000, 0x5A);
    WriteWholeFile(path, garbage);
    EXPECT_TRUE(FAILED(FinishCrashSafeMp4(path, 0)));
    EXPECT_EQ(ReadWholeFile(path), garbage);
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"garbage.mp4"});
}

// A fragmented recording on a small file system, then a way to make finishing it fail.
class FinishOnSmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.Mounted()) GTEST_SKIP() << "no small file system: " << disk.WhyNot();
        path = disk.File("recording.mp4");
        RecordingShape shape;
        shape.frames = 60;
        shape.width = 256;
        shape.height = 192;
        ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
        recorded = ReadWholeFile(path);
        ASSERT_GT(recorded.size(), 16384u) << "the recording must be larger than the room left";
    }

    // The recording is still the complete fragmented file, and nothing else is left over.
    void ExpectRecordingUntouched(const std::vector<std::string>& expectedEntries) {
        EXPECT_EQ(ReadWholeFile(path), recorded);
        EXPECT_EQ(ReadVideo(path).DecodedFrames(), 60);
        EXPECT_EQ(disk.Entries(), expectedEntries) << "a temporary file was left";
    }

    SmallFileSystem disk{2 * 1024 * 1024};
    std::string path;
    std::vector<std::uint8_t> recorded;
};

// The close needs room for the index only: a disk with far less free space than the
// recording still closes.
TEST_F(FinishOnSmallDisk, LessRoomThanTheRecordingStillCloses) {
    ASSERT_TRUE(disk.FillLeaving(8192));
    ASSERT_EQ(FinishCrashSafeMp4(path, 0), S_OK);
    EXPECT_EQ(BoxTypes(TopLevelBoxes(ReadWholeFile(path))), "ftyp free mdat moov");
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), 60);
    EXPECT_EQ(disk.Entries(), (std::vector<std::string>{"filler", "recording.mp4"}));
}

// An index that does not fit either: the disk is full, and the recording stays fragmented,
// byte for byte.
TEST(FinishOnFullDisk, AnIndexThatDoesNotFitIsDiskFull) {
    SmallFileSystem disk{2 * 1024 * 1024};
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system: " << disk.WhyNot();
    const std::string path = disk.File("recording.mp4");
    RecordingShape shape;
    shape.frames = 900;  // an index larger than a page, which the file's last page cannot hide
    ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
    const std::vector<std::uint8_t> recorded = ReadWholeFile(path);
    ASSERT_TRUE(disk.FillLeaving(0));
    EXPECT_EQ(FinishCrashSafeMp4(path, 0), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(ReadWholeFile(path), recorded);
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), 900);
    EXPECT_EQ(disk.Entries(), (std::vector<std::string>{"filler", "recording.mp4"}));
}

TEST_F(FinishOnSmallDisk, ReadOnlyFolderIsAccessDenied) {
    ASSERT_TRUE(disk.MakeReadOnly());
    EXPECT_EQ(FinishCrashSafeMp4(path, 0), E_ACCESSDENIED);
    ExpectRecordingUntouched({"recording.mp4"});
}

// ---- completing a recording cut short -----------------------------------------------------

// A fragmented recording of 75 frames (five fragments) and the file its close makes, cut or
// changed into what a kill, a crash or a failed close can leave, and more.
class CutShortRecording : public ::testing::Test {
protected:
    static constexpr int kFps = 30;
    static constexpr int kFrames = 75;

    static void SetUpTestSuite() {
        ScratchFolder scratch;
        const std::string path = scratch.File("recording.mp4");
        RecordingShape shape;
        shape.frames = kFrames;
        ASSERT_EQ(WriteFragmentedRecording(path, shape), "");
        fragmented = ReadWholeFile(path);
        ASSERT_EQ(FinishCrashSafeMp4(path, 0), S_OK);
        finished = ReadWholeFile(path);
        const std::string other = scratch.File("other.mp4");
        shape.movflags = "+frag_keyframe+empty_moov";
        ASSERT_EQ(WriteFragmentedRecording(other, shape), "");
        othersFragmented = ReadWholeFile(other);
    }
    static std::vector<std::uint8_t> fragmented;
    static std::vector<std::uint8_t> finished;
    // The same frames as another program writes a fragmented file with libavformat: its own
    // options (frag_keyframe+empty_moov), each fragment's data offsets from the file's start.
    static std::vector<std::uint8_t> othersFragmented;
};
std::vector<std::uint8_t> CutShortRecording::fragmented;
std::vector<std::uint8_t> CutShortRecording::finished;
std::vector<std::uint8_t> CutShortRecording::othersFragmented;

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& bytes, std::uint64_t length) {
    return std::vector<std::uint8_t>(
        bytes.begin(),
        bytes.begin() + static_cast<long>(std::min<std::uint64_t>(length, bytes.size())));
}

// Where a file is cut: at or into the n-th box of a type (counted from 0), by a fraction of it
// or a number of bytes.
struct CutCase {
    const char* name;
    const char* boxType;  // null: the whole file, or the close's moment `moment`
    int nth;
    double fraction;     // of the box: 0 its start, 1 its end
    int bytesInto;       // added to that
    const char* moment;  // a moment of the close (kCloseMoments), instead of a cut
    HRESULT expected;
    int fragmentsKept;  // of the recording's, when completed; -1: the file is left as it was
};

// clang-format off
const CutCase kCutCases[] = {
    {"Empty", "ftyp", 0, 0, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"InsideTheFtyp", "ftyp", 0, 0.5, 0, nullptr, MF_E_INVALID_FILE_FORMAT, -1},
    {"AtTheFtypsEnd", "ftyp", 0, 1, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"InsideTheLeadingIndex", "moov", 0, 0.5, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"AtTheLeadingIndexsEnd", "moov", 0, 1, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"InsideTheFirstMoof", "moof", 0, 0.5, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"InsideTheFirstMdat", "mdat", 0, 0.5, 0, nullptr, MF_E_SINK_NO_SAMPLES_PROCESSED, -1},
    {"AtTheFirstFragmentsEnd", "mdat", 0, 1, 0, nullptr, S_OK, 1},
    {"EightBytesIntoAMoof", "moof", 2, 0, 8, nullptr, S_OK, 2},
    {"InsideAMoof", "moof", 2, 0.5, 0, nullptr, S_OK, 2},
    {"AtAMoofsEnd", "moof", 2, 1, 0, nullptr, S_OK, 2},
    {"InsideAnMdatsHeader", "mdat", 2, 0, 4, nullptr, S_OK, 2},
    {"InsideAnMdat", "mdat", 2, 0.5, 0, nullptr, S_OK, 2},
    {"OneByteBeforeAFragmentsEnd", "mdat", 2, 1, -1, nullptr, S_OK, 2},
    {"AtAFragmentBoundary", "mdat", 2, 1, 0, nullptr, S_OK, 3},
    {"BeforeTheRandomAccessIndex", "mfra", 0, 0, 0, nullptr, S_OK, 5},
    {"InsideTheRandomAccessIndex", "mfra", 0, 0.5, 0, nullptr, S_OK, 5},
    {"ClosedButNotCompleted", nullptr, 0, 0, 0, "Fragmented", S_OK, 5},
    {"CloseKilledAfterTheIndexHeader", nullptr, 0, 0, 0, "IndexHeaderOnly", S_OK, 5},
    {"CloseKilledInTheIndex", nullptr, 0, 0, 0, "HalfTheIndex", S_OK, 5},
    {"CloseKilledAfterTheIndex", nullptr, 0, 0, 0, "IndexSkipped", S_OK, 5},
    {"CloseKilledAfterNamingTheIndex", nullptr, 0, 0, 0, "IndexNamed", S_OK, 5},
    {"Completed", nullptr, 0, 0, 0, "Finished", S_FALSE, -1},
    {"CompletedThenCutInItsIndex", nullptr, 0, 0, -100, "Finished", MF_E_INVALID_FILE_FORMAT, -1},
};
// clang-format on

TEST_F(CutShortRecording, EachCutIsCompletedOrLeftAndNeverMadeUnreadable) {
    const std::vector<Box> boxes = TopLevelBoxes(fragmented);
    std::vector<int> samplesUpTo = {0};  // after each whole fragment
    for (const Box& box : boxes) {
        if (box.type == "moof")
            samplesUpTo.push_back(samplesUpTo.back() +
                                  static_cast<int>(FragmentSampleCount(fragmented, box)));
    }
    ASSERT_EQ(samplesUpTo.size(), 6u) << BoxTypes(boxes);
    ASSERT_EQ(samplesUpTo.back(), kFrames);
    const bool haveFfprobe = std::system("ffprobe -version >/dev/null 2>&1") == 0;

    for (const CutCase& c : kCutCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        if (c.moment != nullptr) {
            const auto moment =
                std::find_if(std::begin(kCloseMoments), std::end(kCloseMoments),
                             [&](const CloseMoment& m) { return std::string(m.name) == c.moment; });
            ASSERT_NE(moment, std::end(kCloseMoments));
            bytes = moment->bytes(fragmented, finished);
            if (c.bytesInto < 0) bytes.resize(bytes.size() + c.bytesInto);
        } else {
            const std::vector<Box> ofType = BoxesOfType(boxes, c.boxType);
            ASSERT_GT(ofType.size(), static_cast<std::size_t>(c.nth));
            const Box& box = ofType[static_cast<std::size_t>(c.nth)];
            std::uint64_t length =
                box.offset + static_cast<std::uint64_t>(c.fraction * box.size) + c.bytesInto;
            if (std::string(c.name) == "Empty") length = 0;
            bytes = Prefix(fragmented, length);
        }
        ScratchFolder scratch;
        const std::string path = scratch.File("cut.mp4");
        WriteWholeFile(path, bytes);
        const VideoReadBack before = ReadVideo(path);

        EXPECT_EQ(CompleteCutShortRecording(path), c.expected);

        const std::vector<std::uint8_t> after = ReadWholeFile(path);
        if (c.fragmentsKept < 0) {
            EXPECT_EQ(after, bytes) << "a file that could not be completed must be left as it was";
            continue;
        }
        const int frames = samplesUpTo[static_cast<std::size_t>(c.fragmentsKept)];
        EXPECT_EQ(BoxTypes(TopLevelBoxes(after)), "ftyp free mdat moov");
        const VideoReadBack read = ReadVideo(path);
        ASSERT_TRUE(read.opened);
        EXPECT_GE(read.DecodedFrames(),
                  before.opened ? std::min(before.DecodedFrames(), frames) : 0)
            << "frames that were readable are gone";
        EXPECT_EQ(read.DecodedFrames(), frames);
        // The frames kept are those of the whole fragments, in decoding order: with B-frames the
        // last of them may be shown after a frame that the cut took. Each is at its own time.
        const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), 0);
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                    std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
        EXPECT_LT(numbers.back(), kFrames);
        if (frames == kFrames) {
            EXPECT_EQ(numbers, FirstFrameNumbers(frames));
        }
        // The duration is the frames' own: one frame's duration for each frame kept.
        EXPECT_EQ(read.streamDuration * read.timeBaseNumerator * kFps,
                  std::int64_t{frames} * read.timeBaseDenominator)
            << "the duration is the frames' own";
        if (haveFfprobe) {
            EXPECT_EQ(FramesFfprobeReads(path), frames);
        }
        // Done twice, the second time finds it complete.
        EXPECT_EQ(CompleteCutShortRecording(path), S_FALSE);
        EXPECT_EQ(ReadWholeFile(path), after);
    }
}

TEST_F(CutShortRecording, RefusesWhatItDidNotRecordAndLeavesItAlone) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HRESULT expected;
    } cases[] = {
        {"garbage.mp4", std::vector<std::uint8_t>(5000, 0x5A), MF_E_INVALID_FILE_FORMAT},
        {"text.mov",
         std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
         MF_E_INVALID_FILE_FORMAT},
        {"matroska-named.mp4",
         std::vector<std::uint8_t>{0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01},
         MF_E_INVALID_FILE_FORMAT},
        {"mp4-named.mkv", fragmented, MF_E_INVALID_FILE_FORMAT},
        {"garbage.mkv", std::vector<std::uint8_t>(5000, 0x5A), MF_E_INVALID_FILE_FORMAT},
        {"empty.mkv", {}, MF_E_SINK_NO_SAMPLES_PROCESSED},
        {"garbage.webm", std::vector<std::uint8_t>(5000, 0x5A), MF_E_INVALID_FILE_FORMAT},
        {"mp4-named.webm", fragmented, MF_E_INVALID_FILE_FORMAT},
        {"empty.webm", {}, MF_E_SINK_NO_SAMPLES_PROCESSED},
        {"recording.avi", fragmented, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {"recording.flv", fragmented, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {"recording.mp4.part", fragmented, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {"packets.ts", std::vector<std::uint8_t>(188 * 3, 0x47), S_FALSE},
        {"garbage.ts", std::vector<std::uint8_t>(188 * 3, 0x5A), MF_E_INVALID_FILE_FORMAT},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const std::string path = scratch.File(c.name);
        WriteWholeFile(path, c.bytes);
        EXPECT_EQ(CompleteCutShortRecording(path), c.expected) << c.name;
        EXPECT_EQ(ReadWholeFile(path), c.bytes) << c.name;
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{c.name});
    }
    ScratchFolder scratch;
    EXPECT_EQ(CompleteCutShortRecording(scratch.File("none.mp4")),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CompleteCutShortRecording(scratch.File("none.mkv")),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(scratch.Entries().empty());
}

// A file that a recording holds (its lock) is not touched: it is still being written.
TEST_F(CutShortRecording, AFileBeingRecordedIsASharingViolation) {
    ScratchFolder scratch;
    const std::string path = scratch.File("recording.mp4");
    const std::vector<std::uint8_t> cut = Prefix(fragmented, fragmented.size() - 300);
    WriteWholeFile(path, cut);
    const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CompleteCutShortRecording(path),
              HRESULT_FROM_WIN32(0x20));  // ERROR_SHARING_VIOLATION
    EXPECT_EQ(ReadWholeFile(path), cut);
    close(holder);
    EXPECT_EQ(CompleteCutShortRecording(path), S_OK);
}

// ---- damaged and hostile files: refused, and left byte for byte -----------------------------

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Get32At(const Bytes& bytes, std::uint64_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}
void Put32At(Bytes* bytes, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
void Put64At(Bytes* bytes, std::uint64_t at, std::uint64_t value) {
    Put32At(bytes, at, static_cast<std::uint32_t>(value >> 32));
    Put32At(bytes, at + 4, static_cast<std::uint32_t>(value));
}

// The `n`-th fragment header of `bytes` (from 0; -1: the last), and the box of `type` in its
// track fragment (traf itself for "traf").
Box FragmentPart(const Bytes& bytes, int n, const std::string& type) {
    const std::vector<Box> fragments = BoxesOfType(TopLevelBoxes(bytes), "moof");
    const Box& moof = fragments.at(n < 0 ? fragments.size() - 1 : static_cast<std::size_t>(n));
    const Box traf = BoxesOfType(BoxesInside(bytes, moof), "traf").at(0);
    return type == "traf" ? traf : BoxesOfType(BoxesInside(bytes, traf), type).at(0);
}

// Where a field of the track fragment header `tfhd` is, by the flag that puts it there
// (0x000001 the base data offset, 0x000008 the default sample duration, 0x000010 the default
// sample size).
std::uint64_t HeaderFieldAt(const Bytes& bytes, const Box& tfhd, std::uint32_t field) {
    const std::uint32_t flags = Get32At(bytes, tfhd.offset + 8) & 0xFFFFFF;
    EXPECT_TRUE(flags & field) << "no such field";
    std::uint64_t at = tfhd.offset + 16;  // after version, flags and the track's ID
    const std::pair<std::uint32_t, int> fields[] = {
        {0x000001, 8}, {0x000002, 4}, {0x000008, 4}, {0x000010, 4}, {0x000020, 4}};
    for (const auto& f : fields) {
        if (f.first == field) break;
        if (flags & f.first) at += f.second;
    }
    return at;
}

// Where a field of the track run `trun` is: its sample count (0), its data offset (0x000001),
// or a field of its sample `sample` (0x000200 the size, 0x000800 the composition offset).
std::uint64_t RunFieldAt(const Bytes& bytes, const Box& trun, std::uint32_t field,
                         std::uint32_t sample = 0) {
    const std::uint32_t flags = Get32At(bytes, trun.offset + 8) & 0xFFFFFF;
    if (field == 0) return trun.offset + 12;
    if (field == 0x000001) return trun.offset + 16;
    EXPECT_TRUE(flags & field) << "no such field";
    const std::uint64_t at =
        trun.offset + 16 + (flags & 0x000001 ? 4 : 0) + (flags & 0x000004 ? 4 : 0);
    int perSample = 0;
    int before = 0;
    for (const std::uint32_t f : {0x000100u, 0x000200u, 0x000400u, 0x000800u}) {
        if (f == field) before = perSample;
        if (flags & f) perSample += 4;
    }
    return at + std::uint64_t{sample} * perSample + before;
}

// The table `type` (stts, stsc, stsz, stco, ...) of the leading index's sample table.
Box LeadingSampleTable(const Bytes& bytes, const std::string& type) {
    Box box = BoxesOfType(TopLevelBoxes(bytes), "moov").at(0);
    for (const std::string inside : {"trak", "mdia", "minf", "stbl"})
        box = BoxesOfType(BoxesInside(bytes, box), inside).at(0);
    return BoxesOfType(BoxesInside(bytes, box), type).at(0);
}

// The recording whose leading index claims `count` entries in its table `type`, in the field
// `fieldAt` bytes into the box (12: the entry count after version and flags; 16: stsz's sample
// count, after the size of every sample).
Bytes WithLeadingTableCount(Bytes bytes, const std::string& type, int fieldAt,
                            std::uint32_t count) {
    Put32At(&bytes, LeadingSampleTable(bytes, type).offset + fieldAt, count);
    return bytes;
}

// The decoding time of fragment `n` (its tfdt), and the same recording with it set to `ticks`.
std::uint64_t FragmentTime(const Bytes& bytes, int n) {
    const Box tfdt = FragmentPart(bytes, n, "tfdt");
    if (bytes[tfdt.offset + 8] != 1) return Get32At(bytes, tfdt.offset + 12);
    return std::uint64_t{Get32At(bytes, tfdt.offset + 12)} << 32 | Get32At(bytes, tfdt.offset + 16);
}
Bytes WithFragmentTime(Bytes bytes, int n, std::uint64_t ticks) {
    const Box tfdt = FragmentPart(bytes, n, "tfdt");
    if (bytes[tfdt.offset + 8] == 1) Put64At(&bytes, tfdt.offset + 12, ticks);
    else Put32At(&bytes, tfdt.offset + 12, static_cast<std::uint32_t>(ticks));
    return bytes;
}

// The data offset of fragment `n`'s track run, moved by `bytesLater`.
Bytes WithDataOffsetMoved(Bytes bytes, int n, std::int64_t bytesLater) {
    const std::uint64_t at = RunFieldAt(bytes, FragmentPart(bytes, n, "trun"), 0x000001);
    Put32At(&bytes, at, static_cast<std::uint32_t>(Get32At(bytes, at) + bytesLater));
    return bytes;
}

// The recording up to the end of its `n`-th fragment (from 1), without what follows.
Bytes UpToFragment(const Bytes& bytes, int n) {
    const std::vector<Box> boxes = TopLevelBoxes(bytes);
    return Prefix(bytes, BoxesOfType(boxes, "mdat").at(static_cast<std::size_t>(n - 1)).End());
}

// The recording with its box at `at` (20 bytes or less, its version and flags first) made a table
// of chunk offsets claiming 2^32 - 1 entries, in place.
Bytes WithChunkOffsetsAt(Bytes bytes, std::uint64_t at) {
    Put32At(&bytes, at + 4, 0x7374636F);  // stco
    Put32At(&bytes, at + 12, 0xFFFFFFFF);
    return bytes;
}

// The recording with `box` put between its `n`-th fragment (from 1) and the next. Each fragment's
// offsets count from its own moof: the fragments still describe their samples.
Bytes WithBoxAfterFragment(const Bytes& bytes, int n, const Bytes& box) {
    Bytes result = UpToFragment(bytes, n);
    result.insert(result.end(), box.begin(), box.end());
    result.insert(result.end(), bytes.begin() + static_cast<long>(UpToFragment(bytes, n).size()),
                  bytes.end());
    return result;
}

// The time of the first frame on screen, which the completion moves to 0: the first sample's
// decoding time and composition offset.
std::uint64_t FirstShownTime(const Bytes& bytes) {
    const Box trun = FragmentPart(bytes, 0, "trun");
    return FragmentTime(bytes, 0) + Get32At(bytes, RunFieldAt(bytes, trun, 0x000800));
}

struct DamagedFile {
    const char* name;
    bool others;  // the file another program wrote (othersFragmented), else this library's
    Bytes (*damage)(Bytes recording);  // the recording as its close left it, its mfra at the end
};

// clang-format off
const DamagedFile kDamagedFiles[] = {
    {"TimeGoesBackInTheLastFragment", false, [](Bytes b) {
         return WithFragmentTime(b, -1, FragmentTime(b, 1));
     }},
    {"TimeGoesBackBeforeAFragmentCutShort", false, [](Bytes b) {
         const Bytes back = WithFragmentTime(b, 3, 0);
         return Prefix(back, UpToFragment(back, 5).size() - 100);
     }},
    {"TimeStandsStillInAFragment", false, [](Bytes b) {
         Put32At(&b, HeaderFieldAt(b, FragmentPart(b, 2, "tfhd"), 0x000008), 0);
         return b;
     }},
    {"SamplesOverlapTheFragmentBefore", false, [](Bytes b) {
         const Box moof = BoxesOfType(TopLevelBoxes(b), "moof").at(2);
         return WithDataOffsetMoved(b, 2, -static_cast<std::int64_t>(moof.size) - 200);
     }},
    {"SamplesInTheirOwnFragmentHeader", false, [](Bytes b) {
         return WithDataOffsetMoved(b, 2, -100);
     }},
    {"ARunPastTheEnd", false, [](Bytes b) { return WithDataOffsetMoved(b, -1, 0x7FFF0000); }},
    {"ARunOfMoreSamplesThanItsBoxHolds", false, [](Bytes b) {
         Put32At(&b, RunFieldAt(b, FragmentPart(b, -1, "trun"), 0), 0xFFFFFFFF);
         return b;
     }},
    // Times that no file holds: 2^63 ticks, read as the earliest time there is once the first
    // frame is moved to 0, and a time that passes the latest as the samples add up.
    {"ADecodingTimeOfTwoToTheSixtyThird", false, [](Bytes b) {
         return WithFragmentTime(b, -1, (std::uint64_t{1} << 63) + FirstShownTime(b));
     }},
    {"ADecodingTimeNearTheLatest", false, [](Bytes b) {
         return WithFragmentTime(b, -1, INT64_MAX - 100);
     }},
    {"OthersFileWithTimeGoingBackInItsLastFragment", true, [](Bytes b) {
         return WithFragmentTime(b, -1, FragmentTime(b, 0));
     }},
    // The leading index describes no sample: tables that claim entries (2^32 - 1 of them, or
    // one) are not a fragmented recording's, and no count they claim is allocated for.
    {"ALeadingIndexWhoseTimesClaimTwoToTheThirtyTwoEntries", false, [](Bytes b) {
         return WithLeadingTableCount(b, "stts", 12, 0xFFFFFFFF);
     }},
    {"ALeadingIndexWhoseChunksClaimTwoToTheThirtyTwoEntries", false, [](Bytes b) {
         return WithLeadingTableCount(b, "stsc", 12, 0xFFFFFFFF);
     }},
    {"ALeadingIndexWhoseSizesClaimTwoToTheThirtyTwoSamples", false, [](Bytes b) {
         return WithLeadingTableCount(b, "stsz", 16, 0xFFFFFFFF);
     }},
    {"OthersFileWithALeadingIndexWhoseOffsetsClaimOneEntry", true, [](Bytes b) {
         return WithLeadingTableCount(b, "stco", 12, 1);
     }},
    // Between the fragments, a box that only an index holds: a table of sample times claiming
    // 2^32 - 1 entries, which libavformat's reader takes for its track's.
    {"ATableOfSampleTimesBetweenTheFragments", false, [](Bytes b) {
         return WithBoxAfterFragment(b, 2, {0, 0, 0, 16, 's', 't', 't', 's', 0, 0, 0, 0,
                                            0xFF, 0xFF, 0xFF, 0xFF});
     }},
    // The same table in the index outside its sample table (for its video header, vmhd), and in
    // a fragment (for its header, mfhd): libavformat's reader reads a box by its type, wherever
    // it is.
    {"ATableOfChunkOffsetsOutsideTheSampleTable", false, [](Bytes b) {
         Box box = BoxesOfType(TopLevelBoxes(b), "moov").at(0);
         for (const std::string inside : {"trak", "mdia", "minf", "vmhd"})
             box = BoxesOfType(BoxesInside(b, box), inside).at(0);
         return WithChunkOffsetsAt(b, box.offset);
     }},
    {"ATableOfChunkOffsetsInAFragment", false, [](Bytes b) {
         const Box moof = BoxesOfType(TopLevelBoxes(b), "moof").at(1);
         return WithChunkOffsetsAt(b, BoxesOfType(BoxesInside(b, moof), "mfhd").at(0).offset);
     }},
    {"OthersFileWithABaseOffsetNearTheLargest", true, [](Bytes b) {
         Put64At(&b, HeaderFieldAt(b, FragmentPart(b, -1, "tfhd"), 0x000001), INT64_MAX - 10);
         return b;
     }},
};
// clang-format on

// Undamaged, both recordings complete: what refuses the damaged files below is their damage.
TEST_F(CutShortRecording, ThisLibrarysAndAnotherProgramsFragmentedFilesComplete) {
    for (const Bytes* recording : {&fragmented, &othersFragmented}) {
        ScratchFolder scratch;
        const std::string path = scratch.File("whole.mp4");
        WriteWholeFile(path, *recording);
        ASSERT_EQ(Hex(CompleteCutShortRecording(path)), Hex(S_OK));
        EXPECT_EQ(ReadVideo(path).DecodedFrames(), kFrames);
    }
}

class DamagedRecording : public CutShortRecording,
                         public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedRecording, IsRefusedAndLeftByteForByte) {
    const DamagedFile& c = GetParam();
    const Bytes& recording = c.others ? othersFragmented : fragmented;
    const Bytes bytes = c.damage(recording);
    ASSERT_NE(bytes, recording);
    ScratchFolder scratch;
    const std::string path = scratch.File("damaged.mp4");
    WriteWholeFile(path, bytes);

    EXPECT_EQ(Hex(CompleteCutShortRecording(path)), Hex(MF_E_INVALID_FILE_FORMAT));

    EXPECT_TRUE(ReadWholeFile(path) == bytes)
        << "a file that could not be completed must be left as it was";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"damaged.mp4"});
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRecording, ::testing::ValuesIn(kDamagedFiles),
                         [](const ::testing::TestParamInfo<DamagedFile>& info) {
                             return std::string(info.param.name);
                         });

// ---- the completion's memory: bounded by the file's own size ---------------------------------

// The peak of this process's resident memory (VmHWM), in kB.
long long PeakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

// Completes the file at `path` in a child held to 256 MB of address space beyond what it has,
// which reports what the completion returned ("result") and how far the peak of its resident
// memory grew ("grown kB").
ChildOutcome CompleteInLittleMemory(const std::string& path) {
    return RunInChild(
        [&](const ChildReport& report) {
            const rlim_t bytes = AddressSpaceBytes() + (256u << 20);
            const rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                report.Add("skip", "setrlimit(RLIMIT_AS) refused");
                return 0;
            }
            const long long before = PeakResidentKilobytes();
            report.Add("result", Hex(CompleteCutShortRecording(path)));
            report.Add("grown kB", PeakResidentKilobytes() - before);
            return 0;
        },
        120);
}

// A file of `bytes` whose numbers claim more than it holds: refused as no file to complete,
// the completion's memory grown by less than 16 MB, the file as it was. (A child the address
// space cannot be limited in skips the test.)
void ExpectRefusedInLittleMemory(const Bytes& bytes) {
    ScratchFolder scratch;
    const std::string path = scratch.File("claims.mp4");
    WriteWholeFile(path, bytes);

    const ChildOutcome child = CompleteInLittleMemory(path);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
    EXPECT_EQ(child.Get("result"), Hex(MF_E_INVALID_FILE_FORMAT)) << child.Describe();
    EXPECT_LT(std::stoll(child.Get("grown kB")), 16 * 1024) << child.Describe();
    EXPECT_TRUE(ReadWholeFile(path) == bytes) << "the file was changed";
}

// A track run that claims 2^32 - 1 samples of no bytes (no size of its own, a default size of
// 0): a count its box and the file cannot hold, refused before anything is allocated for it.
TEST_F(CutShortRecording, ARunOfMoreSamplesThanTheFileHoldsIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    Bytes bytes = fragmented;
    Put32At(&bytes, HeaderFieldAt(bytes, FragmentPart(bytes, -1, "tfhd"), 0x000010), 0);
    const Box trun = FragmentPart(bytes, -1, "trun");
    Put32At(&bytes, trun.offset + 8, 0x000001);  // a data offset, no field of each sample
    Put32At(&bytes, RunFieldAt(bytes, trun, 0), 0xFFFFFFFF);
    ExpectRefusedInLittleMemory(bytes);
}

// A sample entry and its codec configuration (the first box after the entry's own fields) that
// claim 1 GB, in a sample description of a few hundred bytes: refused before libavformat's
// reader allocates the configuration it claims (up to 1 GB).
TEST_F(CutShortRecording, ASampleDescriptionClaimingMoreThanItsBoxIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    constexpr std::uint32_t kSampleEntryFields = 8 + 78;  // its header, then a visual entry's
    Bytes bytes = fragmented;
    const std::uint64_t entryAt = LeadingSampleTable(bytes, "stsd").offset + 16;
    Put32At(&bytes, entryAt, 0x40000000 + kSampleEntryFields);
    Put32At(&bytes, entryAt + kSampleEntryFields, 0x40000000);
    ExpectRefusedInLittleMemory(bytes);
}

// One sample of 2.1 GB in a sparse file: a size the file holds, completed without memory of
// that size (the muxer is given its size, not its bytes).
TEST_F(CutShortRecording, ASampleOfTwoGigabytesIsCompletedInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    constexpr std::uint32_t kLargeSample = 2100000000;
    Bytes bytes = UpToFragment(fragmented, 5);
    const Box moof = BoxesOfType(TopLevelBoxes(bytes), "moof").back();
    const Box mdat = TopLevelBoxes(bytes).back();
    const Box trun = FragmentPart(bytes, -1, "trun");
    const std::uint32_t count = Get32At(bytes, RunFieldAt(bytes, trun, 0));
    const std::uint64_t lastSize = RunFieldAt(bytes, trun, 0x000200, count - 1);
    const std::uint32_t grown = kLargeSample - Get32At(bytes, lastSize);
    Put32At(&bytes, lastSize, kLargeSample);
    Put32At(&bytes, mdat.offset, static_cast<std::uint32_t>(mdat.size + grown));
    ASSERT_EQ(mdat.offset, moof.End());
    ScratchFolder scratch;
    const std::string path = scratch.File("large-sample.mp4");
    WriteWholeFile(path, bytes);
    const std::uint64_t sparseSize = bytes.size() + grown;
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(sparseSize)), 0);
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    if (std::int64_t{status.st_blocks} * 512 > status.st_size / 4) {
        GTEST_SKIP() << "this file system keeps no sparse file";
    }

    const ChildOutcome child = CompleteInLittleMemory(path);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skip")) GTEST_SKIP() << child.Get("skip");
    EXPECT_EQ(child.Get("result"), Hex(S_OK)) << child.Describe();
    EXPECT_LT(std::stoll(child.Get("grown kB")), 32 * 1024) << child.Describe();
    // The index, after the samples, states the sample's size (in its stsz).
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const std::uint64_t indexBytes = static_cast<std::uint64_t>(status.st_size) - sparseSize;
    ASSERT_GT(indexBytes, 8u);
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(sparseSize));
    Bytes index(indexBytes);
    file.read(reinterpret_cast<char*>(index.data()), static_cast<std::streamsize>(indexBytes));
    EXPECT_EQ(std::string(index.begin() + 4, index.begin() + 8), "moov");
    const std::uint8_t large[4] = {0x7D, 0x2B, 0x75, 0x00};  // 2100000000, big-endian
    EXPECT_NE(std::search(index.begin(), index.end(), large, large + 4), index.end());
}

}  // namespace
}  // namespace robustness
