// What a recording that ends abruptly leaves: a copy of the file taken while the recording is
// still open (what a crash at that moment leaves on disk), in each codec also once
// framewriter_finish has completed it, and a finished Matroska file cut short (Matroska needs no
// index at the end).
#include "include/framewriter.h"
#include "tests/support/HostFrames.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace robustness {

using namespace testsupport;

namespace {

constexpr int kWidth = 64;  // pixels
constexpr int kHeight = 48;
constexpr int kFps = 30;

struct OpenFileCase {
    const char* name;
    int frames;       // handed over before the copy is taken
    int leastFrames;  // of those, playable in the copy
};

class OpenRecording : public ::testing::TestWithParam<OpenFileCase> {
protected:
    void SetUp() override { CloseStream(); }
    void TearDown() override { CloseStream(); }
};

TEST_P(OpenRecording, IsPlayableUpToTheLastSecondBeforeItCloses) {
    const OpenFileCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < c.frames; ++n) {
        ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, n).data())), Hex(0)) << "frame " << n;
    }
    const std::string copy = scratch.File(std::string("copy-of-") + c.name);
    WriteWholeFile(copy, ReadWholeFile(path));

    const VideoReadBack read = ReadVideo(copy);
    ASSERT_TRUE(read.opened) << "the open recording is not readable";
    EXPECT_GE(read.DecodedFrames(), c.leastFrames);
    ASSERT_FALSE(read.packets.empty());
    const std::vector<std::int64_t> numbers = read.FrameNumbers(kFps, read.packets[0].pts);
    for (int n = 0; n < c.leastFrames && n < static_cast<int>(numbers.size()); ++n) {
        ASSERT_EQ(numbers[static_cast<std::size_t>(n)], n) << "frame " << n << " out of place";
    }

    ASSERT_EQ(Hex(CloseStream()), Hex(0));
    EXPECT_EQ(ReadVideo(path).DecodedFrames(), c.frames) << "the finished file";
}

// Five seconds handed over; the fragment not yet complete, plus what the queue and the encoder
// still hold, may be missing from the copy: about a second.
INSTANTIATE_TEST_SUITE_P(Containers, OpenRecording,
                         ::testing::Values(OpenFileCase{"open.mp4", 150, 90},
                                           OpenFileCase{"open.mov", 150, 90},
                                           OpenFileCase{"open.m4v", 150, 90}),
                         [](const ::testing::TestParamInfo<OpenFileCase>& info) {
                             std::string name = info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

struct FinishCodecCase {
    const char* name;  // the file's name, which chooses its container
    std::int32_t codec;
    std::int32_t chroma;
    std::int32_t lossless;
    const char* sampleEntry;  // the type of the stream's sample entry in the MP4 family
};

void PrintTo(const FinishCodecCase& c, std::ostream* out) { *out << c.name; }

// A gradient that moves a pixel a frame: every codec, lossless ones too, keeps up with it (VP9's
// lossless encoder at its speed fails on noise).
std::vector<std::uint32_t> MovingGradient(int frameNumber) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t red = static_cast<std::uint32_t>((x + frameNumber) * 4) & 0xFF;
            const std::uint32_t green = static_cast<std::uint32_t>(y * 5) & 0xFF;
            const std::uint32_t blue = static_cast<std::uint32_t>(frameNumber * 3) & 0xFF;
            frame[static_cast<std::size_t>(y) * kWidth + x] = red << 16 | green << 8 | blue;
        }
    }
    return frame;
}

// Records five seconds into `path` with `settings` and closes the recording, leaving in `*copy`
// what a kill leaves: the file as it was while the recording was open, once two seconds of
// frames were in whole fragments (the encoder runs behind the host), cut inside its last
// fragment.
void RecordCopyingWhileOpen(const std::string& path, const framewriter_settings& settings,
                            std::vector<std::uint8_t>* copy) {
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    constexpr int kFrames = 150;
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(Hex(framewriter_add(recording, MovingGradient(n).data(), FRAMEWRITER_NO_TIME)),
                  Hex(0))
            << "frame " << n << ": " << framewriter_last_failure();
    }
    for (int attempt = 0; attempt < 3000; ++attempt) {
        *copy = ReadWholeFile(path);
        if (FramesOfWholeFragments(*copy) >= 2 * kFps) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
    const std::vector<Box> boxes = TopLevelBoxes(*copy);
    std::size_t lastMedia = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].type == "mdat" && boxes[i].End() <= copy->size()) lastMedia = i;
    }
    ASSERT_LT(lastMedia, boxes.size()) << BoxTypes(boxes);
    copy->resize(boxes[lastMedia].offset + boxes[lastMedia].size / 2);
    ASSERT_GE(FramesOfWholeFragments(*copy), kFps) << BoxTypes(boxes);
}

framewriter_settings SettingsOfCodec(std::int32_t codec, std::int32_t chroma,
                                     std::int32_t lossless) {
    framewriter_settings settings = SettingsOf(kWidth, kHeight, kFps);
    settings.codec = codec;
    settings.chroma = chroma;
    settings.lossless = lossless;
    return settings;
}

class CopyOfAnOpenRecording : public ::testing::TestWithParam<FinishCodecCase> {};

// A copy of an open recording, cut inside its last fragment, completed by framewriter_finish:
// every frame of its whole fragments decodes, and its sample entry describes the stream in the
// very words of the close of the same recording (for VP9 the vpcC box: its profile, level, bit
// depth, chroma, range and colours, which the packets alone do not tell).
TEST_P(CopyOfAnOpenRecording, IsCompletedWithTheConfigurationTheCloseWrites) {
    const FinishCodecCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    std::vector<std::uint8_t> open;
    ASSERT_NO_FATAL_FAILURE(
        RecordCopyingWhileOpen(path, SettingsOfCodec(c.codec, c.chroma, c.lossless), &open));
    const int kept = FramesOfWholeFragments(open);
    const std::string killed = scratch.File(std::string("killed-") + c.name);
    WriteWholeFile(killed, open);

    std::int32_t completed = 0;
    ASSERT_EQ(Hex(framewriter_finish(killed.c_str(), &completed)), Hex(0));
    EXPECT_EQ(completed, 1);

    const CodecConfiguration closed = FirstCodecConfiguration(ReadWholeFile(path));
    EXPECT_EQ(closed.entryType, c.sampleEntry);
    ASSERT_FALSE(closed.box.empty()) << "the closed recording has no configuration box";
    EXPECT_EQ(FirstCodecConfiguration(open).box, closed.box)
        << "the close describes the stream as the recording did";
    const CodecConfiguration finished = FirstCodecConfiguration(ReadWholeFile(killed));
    EXPECT_EQ(finished.entryType, closed.entryType);
    EXPECT_EQ(finished.box, closed.box);

    const VideoReadBack whole = ReadVideo(path, ReadOptions::Probed());
    const VideoReadBack read = ReadVideo(killed, ReadOptions::Probed());
    ASSERT_TRUE(read.opened) << "the completed copy is not readable";
    EXPECT_EQ(read.codecName, whole.codecName);
    EXPECT_EQ(read.pixelFormat, whole.pixelFormat);
    EXPECT_EQ(read.DecodedFrames(), kept);
    ASSERT_EQ(read.packets.size(), static_cast<std::size_t>(kept));
    ASSERT_GE(whole.packets.size(), read.packets.size());
    for (std::size_t i = 0; i < read.packets.size(); ++i) {
        EXPECT_EQ(read.packets[i].contentHash, whole.packets[i].contentHash) << "packet " << i;
    }
    EXPECT_EQ(FramesFfprobeReads(killed), kept);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Codecs, CopyOfAnOpenRecording,
    ::testing::Values(
        FinishCodecCase{"h264.mp4", FRAMEWRITER_CODEC_H264, FRAMEWRITER_CHROMA_420, 0, "avc1"},
        FinishCodecCase{"h264-lossless.mov", FRAMEWRITER_CODEC_H264, FRAMEWRITER_CHROMA_420, 1,
                        "avc1"},
        FinishCodecCase{"hevc.mp4", FRAMEWRITER_CODEC_HEVC, FRAMEWRITER_CHROMA_420, 0, "hvc1"},
        FinishCodecCase{"hevc-444.mov", FRAMEWRITER_CODEC_HEVC, FRAMEWRITER_CHROMA_444, 0, "hvc1"},
        FinishCodecCase{"av1.mp4", FRAMEWRITER_CODEC_AV1, FRAMEWRITER_CHROMA_420, 0, "av01"},
        FinishCodecCase{"av1-lossless.mp4", FRAMEWRITER_CODEC_AV1, FRAMEWRITER_CHROMA_420, 1,
                        "av01"},
        FinishCodecCase{"vp9.mp4", FRAMEWRITER_CODEC_VP9, FRAMEWRITER_CHROMA_420, 0, "vp09"},
        FinishCodecCase{"vp9-444.m4v", FRAMEWRITER_CODEC_VP9, FRAMEWRITER_CHROMA_444, 0, "vp09"},
        FinishCodecCase{"vp9-lossless.mp4", FRAMEWRITER_CODEC_VP9, FRAMEWRITER_CHROMA_420, 1,
                        "vp09"}),
    [](const ::testing::TestParamInfo<FinishCodecCase>& info) {
        std::string name = info.param.name;
        for (char& character : name) {
            if (character == '.' || character == '-') character = '_';
        }
        return name;
    });
// clang-format on

// A VP9 recording whose vpcC states a bit depth that no pixel format has: its index cannot be
// made to say the same, and the file is left byte for byte, cut short as it is.
TEST(CopyOfAnOpenRecording, WhoseVp9ConfigurationNamesNoPixelFormatIsLeftAsItIs) {
    ScratchFolder scratch;
    const std::string path = scratch.File("vp9.mp4");
    std::vector<std::uint8_t> open;
    ASSERT_NO_FATAL_FAILURE(RecordCopyingWhileOpen(
        path, SettingsOfCodec(FRAMEWRITER_CODEC_VP9, FRAMEWRITER_CHROMA_420, 0), &open));
    const std::string type = "vpcC";
    const auto vpcc = std::search(open.begin(), open.end(), type.begin(), type.end());
    ASSERT_NE(vpcc, open.end());
    // After the type: version and flags, profile, level, then the bit depth's four bits.
    std::uint8_t& depthAndChroma = *(vpcc + 4 + 4 + 2);
    ASSERT_EQ(depthAndChroma >> 4, 8);
    depthAndChroma = static_cast<std::uint8_t>((depthAndChroma & 0x0F) | 9 << 4);
    const std::string killed = scratch.File("killed-vp9.mp4");
    WriteWholeFile(killed, open);

    std::int32_t completed = 1;
    EXPECT_EQ(Hex(framewriter_finish(killed.c_str(), &completed)), Hex(0xC00D36BE));
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(ReadWholeFile(killed), open);
}

// ---- what a kill leaves with reordered frames -----------------------------------------------

struct KeptRunCase {
    const char* name;  // the file's name, which chooses its container
    std::int32_t codec;
};

void PrintTo(const KeptRunCase& c, std::ostream* out) { *out << c.name; }

// The frames of `bytes`, a recording's file, as frame numbers counted from its first frame, in
// the order shown; a run from 0 with no gap is what a player can play through.
std::vector<std::int64_t> FrameNumbersOfFile(ScratchFolder& scratch,
                                             const std::vector<std::uint8_t>& bytes,
                                             const std::string& name) {
    const std::string path = scratch.File(name);
    WriteWholeFile(path, bytes);
    const VideoReadBack read = ReadVideo(path);
    std::int64_t first = INT64_MAX;
    for (const ReadPacket& packet : read.packets) first = std::min(first, packet.pts);
    return read.FrameNumbers(kFps, first);
}

// The frame numbers from a little before the first out of place.
std::string RunText(const std::vector<std::int64_t>& numbers) {
    std::size_t from = 0;
    while (from < numbers.size() && numbers[from] == static_cast<std::int64_t>(from)) ++from;
    std::string text = std::to_string(numbers.size()) + " frames: ...";
    for (std::size_t i = from < 3 ? 0 : from - 3; i < numbers.size(); ++i)
        text += " " + std::to_string(numbers[i]);
    return text;
}

bool IsRunFromZero(const std::vector<std::int64_t>& numbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != static_cast<std::int64_t>(i)) return false;
    }
    return true;
}

// The bytes of a file another thread writes, read twice alike: a read that meets one of the
// writes part of the way is read again (the states checked are those between two writes).
std::vector<std::uint8_t> SettledBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<std::uint8_t> again = ReadWholeFile(path);
        if (again == bytes) break;
        bytes.swap(again);
    }
    return bytes;
}

class KilledRecording : public ::testing::TestWithParam<KeptRunCase> {};

// Each state the file of an open recording passes through (copied whenever it has grown) is
// what a kill at that moment leaves on disk. Where the encoder reorders frames (B-frames, and
// libx265's leading frames of an open key frame), a fragment or cluster that ended after a
// packet whose earlier-shown neighbours were still to come would leave holes just before the
// last frame kept: each state must hold the first frames with no gap, also once completed.
TEST_P(KilledRecording, KeepsTheFirstFramesWithNoGap) {
    const KeptRunCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    framewriter_settings settings = SettingsOf(kWidth, kHeight, kFps);
    settings.codec = c.codec;
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0));
    constexpr int kFrames = 120;
    std::vector<std::vector<std::uint8_t>> states;
    for (int n = 0; n < kFrames; ++n) {
        ASSERT_EQ(Hex(framewriter_add(recording, MovingGradient(n).data(), FRAMEWRITER_NO_TIME)),
                  Hex(0))
            << "frame " << n;
        const std::vector<std::uint8_t> state = SettledBytes(path);
        if (states.empty() || state.size() != states.back().size()) states.push_back(state);
    }
    ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0));
    ASSERT_EQ(FrameNumbersOfFile(scratch, ReadWholeFile(path), "closed").size(),
              static_cast<std::size_t>(kFrames));

    int statesWithFrames = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i) + " of " + std::to_string(states.size()) + ", " +
                     std::to_string(states[i].size()) + " bytes");
        const std::string name = std::string("state-") + c.name;
        const std::vector<std::int64_t> killed = FrameNumbersOfFile(scratch, states[i], name);
        EXPECT_TRUE(IsRunFromZero(killed)) << "killed: " << RunText(killed);
        if (killed.empty()) continue;
        ++statesWithFrames;
        ASSERT_EQ(Hex(framewriter_finish(scratch.File(name).c_str(), nullptr)), Hex(0));
        const std::vector<std::int64_t> finished =
            FrameNumbersOfFile(scratch, ReadWholeFile(scratch.File(name)), "finished-" + name);
        EXPECT_TRUE(IsRunFromZero(finished)) << "finished: " << RunText(finished);
        EXPECT_GE(finished.size(), killed.size() / 2);
    }
    EXPECT_GE(statesWithFrames, 3) << "too few states to tell";
}

// H.264 and HEVC reorder at their default speeds (VP9 and AV1 keep their hidden frames inside
// the packets they show; AVI and FLV carry no reordered frames).
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, KilledRecording,
    ::testing::Values(KeptRunCase{"hevc.mp4", FRAMEWRITER_CODEC_HEVC},
                      KeptRunCase{"h264.mp4", FRAMEWRITER_CODEC_H264},
                      KeptRunCase{"hevc.mov", FRAMEWRITER_CODEC_HEVC},
                      KeptRunCase{"hevc.mkv", FRAMEWRITER_CODEC_HEVC},
                      KeptRunCase{"h264.mkv", FRAMEWRITER_CODEC_H264},
                      KeptRunCase{"hevc.ts", FRAMEWRITER_CODEC_HEVC},
                      KeptRunCase{"h264.ts", FRAMEWRITER_CODEC_H264}),
    [](const ::testing::TestParamInfo<KeptRunCase>& info) {
        std::string name = info.param.name;
        for (char& character : name) {
            if (character == '.') character = '_';
        }
        return name;
    });
// clang-format on

TEST(MatroskaCutShort, StillPlaysEveryFrameWrittenBeforeTheCut) {
    CloseStream();
    ScratchFolder scratch;
    const std::string path = scratch.File("whole.mkv");
    constexpr int kFrames = 90;
    ASSERT_EQ(Hex(InitMFSink(kWidth, kHeight, kFps, Utf16(path).c_str())), Hex(0));
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(Hex(AddFrame(NoiseFrame(kWidth, kHeight, n).data())), Hex(0));
    ASSERT_EQ(Hex(CloseStream()), Hex(0));

    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    const VideoReadBack whole = ReadVideo(path);
    ASSERT_EQ(whole.DecodedFrames(), kFrames);
    const double fractions[] = {0.2, 0.5, 0.75, 0.95, 1.0};
    for (const double fraction : fractions) {
        const std::size_t length =
            fraction < 1.0 ? static_cast<std::size_t>(fraction * bytes.size()) : bytes.size() - 1;
        int complete = 0;  // packets whose bytes all lie before the cut
        for (const ReadPacket& packet : whole.packets) {
            if (packet.endOffset >= 0 && static_cast<std::size_t>(packet.endOffset) <= length)
                ++complete;
        }
        const std::string cut = scratch.File("cut.mkv");
        WriteWholeFile(cut, std::vector<std::uint8_t>(bytes.begin(),
                                                      bytes.begin() + static_cast<long>(length)));
        const VideoReadBack read = ReadVideo(cut);
        ASSERT_TRUE(read.opened) << "cut at " << length << " of " << bytes.size();
        EXPECT_GE(read.DecodedFrames(), complete) << "cut at " << length << " of " << bytes.size();
        EXPECT_GT(complete, 0) << "cut at " << length << ": no packet before it?";
    }
}

}  // namespace
}  // namespace robustness
