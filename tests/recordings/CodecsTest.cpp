// Recordings in each codec and container, read back by ffprobe and decoded: what the stream says
// of itself (codec, profile, chroma, colours), its frames, times and key frames; the pairings a
// container cannot hold refused; lossless recordings that give back every byte; 4:4:4 colour
// that keeps one-pixel lines.
#include "include/framewriter.h"
#include "platform/compat/encoding/EncoderThreads.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/NativeDecode.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

constexpr std::int32_t kInvalidMediaType = static_cast<std::int32_t>(0xC00D36B4u);
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);

// What ffprobe says of the first video stream, key by key ("codec_name", "profile", "pix_fmt",
// "color_space", "color_range", "color_primaries", "nb_read_frames").
std::map<std::string, std::string> Probe(const std::string& path) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,codec_tag_string,profile,pix_fmt,color_space,color_range,color_primaries,"
        "nb_read_frames -of default=noprint_wrappers=1 '" +
        path + "' 2>/dev/null";
    std::map<std::string, std::string> found;
    FILE* probe = popen(command.c_str(), "r");
    if (probe == nullptr) return found;
    char line[256];
    while (std::fgets(line, sizeof line, probe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) found[text.substr(0, equals)] = text.substr(equals + 1);
    }
    pclose(probe);
    return found;
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Noise that changes from frame to frame: every byte of it must survive a lossless recording.
std::vector<std::uint8_t> Noise(std::size_t bytes, int frameNumber) {
    std::vector<std::uint8_t> noise(bytes);
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(frameNumber) * 977u;
    for (std::uint8_t& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return noise;
}

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 12;
constexpr int kKeyInterval = 6;

// Moving bars in the picture's colours: something for the encoder to predict.
std::vector<std::uint8_t> BgrxPattern(int width, int height, int frameNumber) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            const int bar = ((x + 2 * frameNumber) / 8) % 4;
            pixel[0] = static_cast<std::uint8_t>(bar == 0 ? 230 : 20 + 3 * y);
            pixel[1] = static_cast<std::uint8_t>(bar == 1 ? 200 : 4 * x);
            pixel[2] = static_cast<std::uint8_t>(bar == 2 ? 250 : 10);
            pixel[3] = 255;
        }
    }
    return frame;
}

struct PairingCase {
    const char* name;       // the file's name: its extension chooses the container
    int codec;              // FRAMEWRITER_CODEC_...
    std::int32_t expected;  // framewriter_open's result
    const char* codecName;  // ffprobe's
    const char* profile;    // ffprobe's
};

void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.name; }

class CodecInContainer : public testing::TestWithParam<PairingCase> {};

// Each pairing records its codec, 4:2:0 in BT.601 limited range as the stream says, every frame
// at n / 30 s, a key frame every six; each refused pairing leaves no file.
TEST_P(CodecInContainer, RecordsItsCodecOrIsRefused) {
    const PairingCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
    settings.codec = c.codec;
    // The fastest speed, but H.264's measured default (what a default recording does).
    settings.speed =
        c.codec == FRAMEWRITER_CODEC_H264 ? FRAMEWRITER_SPEED_DEFAULT : FRAMEWRITER_SPEED_FASTEST;
    settings.key_frame_interval = kKeyInterval;
    const std::int32_t result =
        Record(path, settings, kFrames, [](int n) { return BgrxPattern(kWidth, kHeight, n); });
    ASSERT_EQ(Hex(result), Hex(c.expected));
    if (c.expected != 0) {
        EXPECT_FALSE(Exists(path)) << "a refused recording left a file";
        return;
    }
    const auto probed = Probe(path);
    ASSERT_FALSE(probed.empty()) << "ffprobe cannot read " << c.name;
    EXPECT_EQ(probed.at("codec_name"), c.codecName);
    EXPECT_EQ(probed.at("profile"), c.profile);
    EXPECT_EQ(probed.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(probed.at("color_space"), "smpte170m");
    EXPECT_EQ(probed.at("color_range"), "tv");
    EXPECT_EQ(probed.at("color_primaries"), "smpte170m");
    EXPECT_EQ(probed.at("nb_read_frames"), std::to_string(kFrames));
    // The MP4 family's sample entries, in the completed file: HEVC's the one every player takes.
    const std::string name = c.name;
    if (name.find(".mp4") != std::string::npos || name.find(".m4v") != std::string::npos ||
        name.find(".mov") != std::string::npos || name.find(".3gp") != std::string::npos) {
        const std::map<std::string, std::string> sampleEntries = {
            {"h264", "avc1"}, {"hevc", "hvc1"}, {"av1", "av01"}, {"vp9", "vp09"}};
        EXPECT_EQ(probed.at("codec_tag_string"), sampleEntries.at(c.codecName));
    }

    const VideoReadBack read = ReadVideo(path, ReadOptions::Probed());
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.DecodedFrames(), kFrames);
    // A transport stream's clock starts 1.4 s ahead of its first frame.
    const bool transportStream = std::string(c.name).find(".ts") != std::string::npos;
    const std::int64_t origin = transportStream ? 126000 : 0;  // 90 kHz
    std::vector<std::int64_t> expectedNumbers;
    for (int n = 0; n < kFrames; ++n) expectedNumbers.push_back(n);
    EXPECT_EQ(read.FrameNumbers(30, origin), expectedNumbers);
    std::vector<std::int64_t> keyNumbers;
    for (const std::int64_t pts : read.KeyPacketPts()) {
        keyNumbers.push_back(std::llround(static_cast<double>(pts - origin) *
                                          read.timeBaseNumerator * 30 / read.timeBaseDenominator));
    }
    EXPECT_EQ(keyNumbers, (std::vector<std::int64_t>{0, kKeyInterval})) << "key frames";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairings, CodecInContainer,
    testing::Values(
        PairingCase{"h264.mp4", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        PairingCase{"hevc.mp4", FRAMEWRITER_CODEC_HEVC, 0, "hevc", "Main"},
        PairingCase{"av1.mp4", FRAMEWRITER_CODEC_AV1, 0, "av1", "Main"},
        PairingCase{"vp9.mp4", FRAMEWRITER_CODEC_VP9, 0, "vp9", "Profile 0"},
        PairingCase{"hevc.m4v", FRAMEWRITER_CODEC_HEVC, 0, "hevc", "Main"},
        PairingCase{"av1.m4v", FRAMEWRITER_CODEC_AV1, 0, "av1", "Main"},
        PairingCase{"vp9.m4v", FRAMEWRITER_CODEC_VP9, 0, "vp9", "Profile 0"},
        PairingCase{"hevc.mov", FRAMEWRITER_CODEC_HEVC, 0, "hevc", "Main"},
        PairingCase{"h264.mkv", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        PairingCase{"hevc.mkv", FRAMEWRITER_CODEC_HEVC, 0, "hevc", "Main"},
        PairingCase{"av1.mkv", FRAMEWRITER_CODEC_AV1, 0, "av1", "Main"},
        PairingCase{"vp9.mkv", FRAMEWRITER_CODEC_VP9, 0, "vp9", "Profile 0"},
        PairingCase{"default.webm", FRAMEWRITER_CODEC_H264, 0, "vp9", "Profile 0"},
        PairingCase{"vp9.webm", FRAMEWRITER_CODEC_VP9, 0, "vp9", "Profile 0"},
        PairingCase{"av1.webm", FRAMEWRITER_CODEC_AV1, 0, "av1", "Main"},
        PairingCase{"hevc.ts", FRAMEWRITER_CODEC_HEVC, 0, "hevc", "Main"},
        PairingCase{"h264.ts", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        PairingCase{"h264.flv", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        PairingCase{"h264.mov", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        PairingCase{"h264.3gp", FRAMEWRITER_CODEC_H264, 0, "h264", "High"},
        // Refused: the container's format does not define the codec, or its muxer cannot write it.
        PairingCase{"hevc.webm", FRAMEWRITER_CODEC_HEVC, kInvalidMediaType, "", ""},
        PairingCase{"ffv1.webm", FRAMEWRITER_CODEC_FFV1, kInvalidMediaType, "", ""},
        PairingCase{"hevc.flv", FRAMEWRITER_CODEC_HEVC, kInvalidMediaType, "", ""},
        PairingCase{"vp9.flv", FRAMEWRITER_CODEC_VP9, kInvalidMediaType, "", ""},
        PairingCase{"vp9.avi", FRAMEWRITER_CODEC_VP9, kInvalidMediaType, "", ""},
        PairingCase{"hevc.avi", FRAMEWRITER_CODEC_HEVC, kInvalidMediaType, "", ""},
        PairingCase{"av1.avi", FRAMEWRITER_CODEC_AV1, kInvalidMediaType, "", ""},
        PairingCase{"av1.mov", FRAMEWRITER_CODEC_AV1, kInvalidMediaType, "", ""},
        PairingCase{"vp9.mov", FRAMEWRITER_CODEC_VP9, kInvalidMediaType, "", ""},
        PairingCase{"hevc.3gp", FRAMEWRITER_CODEC_HEVC, kInvalidMediaType, "", ""},
        PairingCase{"av1.3g2", FRAMEWRITER_CODEC_AV1, kInvalidMediaType, "", ""},
        PairingCase{"av1.ts", FRAMEWRITER_CODEC_AV1, kInvalidMediaType, "", ""},
        PairingCase{"vp9.ts", FRAMEWRITER_CODEC_VP9, kInvalidMediaType, "", ""},
        PairingCase{"ffv1.mp4", FRAMEWRITER_CODEC_FFV1, kInvalidMediaType, "", ""},
        PairingCase{"ffv1.avi", FRAMEWRITER_CODEC_FFV1, kInvalidMediaType, "", ""}),
    [](const testing::TestParamInfo<PairingCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        return name;
    });
// clang-format on

// A refused pairing leaves a file that was there as it was.
TEST(CodecInContainer, RefusalLeavesAnExistingFileAlone) {
    ScratchFolder scratch;
    const std::string path = scratch.File("kept.flv");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("kept", file);
    std::fclose(file);
    framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
    settings.codec = FRAMEWRITER_CODEC_HEVC;
    framewriter_recording* recording = nullptr;
    EXPECT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(kInvalidMediaType));
    EXPECT_EQ(recording, nullptr);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 4);
}

// Values that do not exist, and 4:4:4 from frames that have 4:2:0 colour only.
TEST(StreamSettings, OutOfRangeIsRefused) {
    ScratchFolder scratch;
    const std::string path = scratch.File("refused.mkv");
    const std::function<void(framewriter_settings&)> changes[] = {
        [](framewriter_settings& s) { s.codec = 5; },
        [](framewriter_settings& s) { s.codec = -1; },
        [](framewriter_settings& s) { s.chroma = 2; },
        [](framewriter_settings& s) { s.lossless = 2; },
        [](framewriter_settings& s) { s.speed = FRAMEWRITER_SPEED_SMALLEST + 1; },
        [](framewriter_settings& s) { s.speed = -1; },
        [](framewriter_settings& s) {
            s.chroma = FRAMEWRITER_CHROMA_444;
            s.pixel_layout = FRAMEWRITER_PIXELS_I420;
        },
        [](framewriter_settings& s) {
            s.chroma = FRAMEWRITER_CHROMA_444;
            s.pixel_layout = FRAMEWRITER_PIXELS_NV12;
        },
    };
    for (std::size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
        changes[i](settings);
        framewriter_recording* recording = nullptr;
        EXPECT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(kInvalidArgument))
            << "case " << i;
        EXPECT_FALSE(Exists(path)) << "case " << i;
    }
}

// A record of the size before the stream's fields records H.264 4:2:0 as before, even into a
// name of a container the newer fields would change nothing for.
TEST(StreamSettings, OlderRecordRecordsH264) {
    ScratchFolder scratch;
    const std::string path = scratch.File("older.mp4");
    framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
    settings.codec = FRAMEWRITER_CODEC_HEVC;  // beyond the older size: not read
    settings.size = offsetof(framewriter_settings, codec);
    ASSERT_EQ(Hex(Record(path, settings, 3, [](int n) { return BgrxPattern(kWidth, kHeight, n); })),
              Hex(0));
    EXPECT_EQ(Probe(path)["codec_name"], "h264");
}

// Frames at their own times, a long pause among them, keep their times in every codec.
TEST(CodecInContainer, FramesAtTheirOwnTimesKeepThem) {
    const struct {
        const char* name;
        int codec;
    } cases[] = {{"hevc.mp4", FRAMEWRITER_CODEC_HEVC}, {"av1.mp4", FRAMEWRITER_CODEC_AV1},
                 {"vp9.mp4", FRAMEWRITER_CODEC_VP9},   {"av1.webm", FRAMEWRITER_CODEC_AV1},
                 {"vp9.webm", FRAMEWRITER_CODEC_VP9},  {"ffv1.mkv", FRAMEWRITER_CODEC_FFV1}};
    const std::int64_t times[] = {0,        1000000,  1500000, 25000000,
                                  26000000, 26333333, 40000000};  // 100 ns
    ScratchFolder scratch;
    for (const auto& c : cases) {
        const std::string path = scratch.File(c.name);
        framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
        settings.codec = c.codec;
        settings.speed = FRAMEWRITER_SPEED_FASTEST;
        framewriter_recording* recording = nullptr;
        ASSERT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(0)) << c.name;
        for (std::size_t n = 0; n < sizeof times / sizeof times[0]; ++n) {
            const std::vector<std::uint8_t> frame =
                BgrxPattern(kWidth, kHeight, static_cast<int>(n));
            ASSERT_EQ(Hex(framewriter_add(recording, frame.data(), times[n])), Hex(0))
                << c.name << " frame " << n;
        }
        ASSERT_EQ(Hex(framewriter_close(recording)), Hex(0)) << c.name;
        const VideoReadBack read = ReadVideo(path, ReadOptions::Probed());
        ASSERT_EQ(read.DecodedFrames(), 7) << c.name;
        // To the container's clock: 1 ms in WebM and Matroska.
        const bool milliseconds = std::string(c.name).find(".mp4") == std::string::npos;
        for (std::size_t n = 0; n < read.pictures.size(); ++n) {
            const double seconds = static_cast<double>(read.pictures[n].pts) *
                                   read.timeBaseNumerator / read.timeBaseDenominator;
            EXPECT_NEAR(seconds, times[n] / 1e7, milliseconds ? 0.0005 : 1e-6)
                << c.name << " picture " << n;
        }
    }
}

// ---- Speed -------------------------------------------------------------------------------

long FileBytes(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// The speed reaches each encoder: at the same quality, the middle of the scale makes a smaller
// file than its fastest step (measured at 128 x 96 over 24 frames: H.264 90 kB at 1, 42 kB at
// 5; HEVC 51 and 48 kB; AV1 69 and 47 kB; VP9 86 and 69 kB); H.264's fastest is libx264's
// ultrafast, Constrained Baseline.
TEST(Speed, TheMiddleOfTheScaleMakesSmallerFilesThanTheFastest) {
    ScratchFolder scratch;
    for (const int codec : {FRAMEWRITER_CODEC_H264, FRAMEWRITER_CODEC_HEVC, FRAMEWRITER_CODEC_AV1,
                            FRAMEWRITER_CODEC_VP9}) {
        long bytes[2] = {0, 0};
        for (const int step : {0, 1}) {
            const std::string path = scratch.File("speed-" + std::to_string(codec) + "-" +
                                                  std::to_string(step) + ".mkv");
            framewriter_settings settings = SettingsOf(128, 96, 30);
            settings.codec = codec;
            settings.speed = step == 0 ? FRAMEWRITER_SPEED_FASTEST : 6;
            settings.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
            settings.quality = 60;
            ASSERT_EQ(
                Hex(Record(path, settings, 24, [](int n) { return BgrxPattern(128, 96, n); })),
                Hex(0));
            bytes[step] = FileBytes(path);
            if (codec == FRAMEWRITER_CODEC_H264) {
                EXPECT_EQ(Probe(path).at("profile"), step == 0 ? "Constrained Baseline" : "High");
            }
        }
        EXPECT_LT(bytes[1], bytes[0]) << "codec " << codec << ": speed 6 against speed 1";
    }
}

// ---- Lossless ---------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int layout;            // FRAMEWRITER_PIXELS_...
    int bytesPerPixel;     // of the packed layouts; 0 for the planar ones
    int red, green, blue;  // byte of each colour in a packed pixel
};

// clang-format off
const LayoutCase kLayouts[] = {
    {"bgrx", FRAMEWRITER_PIXELS_BGRX, 4, 2, 1, 0},  {"rgbx", FRAMEWRITER_PIXELS_RGBX, 4, 0, 1, 2},
    {"bgra", FRAMEWRITER_PIXELS_BGRA, 4, 2, 1, 0},  {"rgba", FRAMEWRITER_PIXELS_RGBA, 4, 0, 1, 2},
    {"bgr24", FRAMEWRITER_PIXELS_BGR24, 3, 2, 1, 0}, {"rgb24", FRAMEWRITER_PIXELS_RGB24, 3, 0, 1, 2},
    {"i420", FRAMEWRITER_PIXELS_I420, 0, 0, 0, 0},  {"nv12", FRAMEWRITER_PIXELS_NV12, 0, 0, 0, 0},
};
// clang-format on

struct LosslessCodec {
    const char* name;
    int codec;
    const char* rgbPixelFormat;  // the decoder's for RGB frames
};

// clang-format off
const LosslessCodec kLosslessCodecs[] = {
    {"h264", FRAMEWRITER_CODEC_H264, "gbrp"}, {"hevc", FRAMEWRITER_CODEC_HEVC, "gbrp"},
    {"av1", FRAMEWRITER_CODEC_AV1, "gbrp"},   {"vp9", FRAMEWRITER_CODEC_VP9, "gbrp"},
    {"ffv1", FRAMEWRITER_CODEC_FFV1, "bgr0"},
};
// clang-format on

// A frame of `layout`, top row first: noise, or the bar pattern in the layout's bytes (for the
// planar layouts the pattern's Y, U and V are made of its bytes directly).
std::vector<std::uint8_t> LayoutFrame(const LayoutCase& layout, bool noise, int n) {
    const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
    const std::size_t bytes =
        layout.bytesPerPixel != 0 ? pixels * layout.bytesPerPixel : pixels * 3 / 2;
    if (noise) return Noise(bytes, n);
    const std::vector<std::uint8_t> bgrx = BgrxPattern(kWidth, kHeight, n);
    std::vector<std::uint8_t> frame(bytes);
    if (layout.bytesPerPixel == 0) {
        for (std::size_t i = 0; i < bytes; ++i) frame[i] = bgrx[i % bgrx.size()];
        return frame;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* pixel = &frame[i * layout.bytesPerPixel];
        pixel[layout.red] = bgrx[i * 4 + 2];
        pixel[layout.green] = bgrx[i * 4 + 1];
        pixel[layout.blue] = bgrx[i * 4 + 0];
        if (layout.bytesPerPixel == 4) pixel[3] = 255;
    }
    return frame;
}

// How many bytes of the decoded frame `index` differ from the frame given (its colour bytes, or
// its Y, U and V planes).
int DifferingBytes(const NativeVideo& video, std::size_t index, const LayoutCase& layout,
                   const std::vector<std::uint8_t>& given) {
    int differing = 0;
    const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
    if (layout.bytesPerPixel != 0) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t rgb[3];
                video.RgbAt(index, x, y, rgb);
                const std::uint8_t* pixel =
                    &given[(static_cast<std::size_t>(y) * kWidth + x) * layout.bytesPerPixel];
                differing += (rgb[0] != pixel[layout.red]) + (rgb[1] != pixel[layout.green]) +
                             (rgb[2] != pixel[layout.blue]);
            }
        }
        return differing;
    }
    const NativePicture& picture = video.pictures[index];
    const std::size_t chroma = pixels / 4;
    for (std::size_t i = 0; i < pixels; ++i) differing += picture.planes[0][i] != given[i];
    for (std::size_t i = 0; i < chroma; ++i) {
        const std::uint8_t u =
            layout.layout == FRAMEWRITER_PIXELS_I420 ? given[pixels + i] : given[pixels + 2 * i];
        const std::uint8_t v = layout.layout == FRAMEWRITER_PIXELS_I420 ? given[pixels + chroma + i]
                                                                        : given[pixels + 2 * i + 1];
        differing += (picture.planes[1][i] != u) + (picture.planes[2][i] != v);
    }
    return differing;
}

class Lossless : public testing::TestWithParam<LosslessCodec> {};

// Every layout, noise and a pattern: every decoded frame equals the frame given, byte for byte,
// as RGB for the RGB layouts (the stream says RGB) and as its own 4:2:0 YUV for I420 and NV12.
TEST_P(Lossless, EveryLayoutComesBackByteForByte) {
    const LosslessCodec& codec = GetParam();
    constexpr int kLosslessFrames = 3;
    ScratchFolder scratch;
    for (const LayoutCase& layout : kLayouts) {
        for (const bool noise : {true, false}) {
            const std::string label =
                std::string(codec.name) + " " + layout.name + (noise ? " noise" : " pattern");
            const std::string path =
                scratch.File(std::string(layout.name) + (noise ? "-noise.mkv" : "-pattern.mkv"));
            framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
            settings.codec = codec.codec;
            settings.lossless = 1;
            settings.speed = FRAMEWRITER_SPEED_FASTEST;
            settings.pixel_layout = layout.layout;
            settings.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
            std::vector<std::vector<std::uint8_t>> given;
            for (int n = 0; n < kLosslessFrames; ++n)
                given.push_back(LayoutFrame(layout, noise, n));
            ASSERT_EQ(Hex(Record(path, settings, kLosslessFrames, [&](int n) { return given[n]; })),
                      Hex(0))
                << label;
            const NativeVideo video = DecodeNative(path);
            ASSERT_TRUE(video.opened) << label;
            ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kLosslessFrames)) << label;
            EXPECT_EQ(video.pixelFormat,
                      layout.bytesPerPixel != 0 ? codec.rgbPixelFormat : "yuv420p")
                << label;
            if (layout.bytesPerPixel != 0) {
                EXPECT_EQ(Probe(path)["color_space"], "gbr") << label;
            }
            for (int n = 0; n < kLosslessFrames; ++n) {
                EXPECT_EQ(DifferingBytes(video, static_cast<std::size_t>(n), layout, given[n]), 0)
                    << label << " frame " << n;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Lossless, testing::ValuesIn(kLosslessCodecs),
                         [](const testing::TestParamInfo<LosslessCodec>& info) {
                             return std::string(info.param.name);
                         });

// Lossless VP9 of RGB noise in pictures wide enough for two or three tile columns: libvpx 1.12
// in real time wrote past its buffers there, in its own threads (the process ended by SIGSEGV or
// the C library's heap check), whatever the threads. Recorded in a child, so that such an end
// fails the test rather than the suite; every frame comes back byte for byte.
TEST(Lossless, Vp9NoiseOfSeveralTileColumnsIsRecordedWhole) {
    constexpr int kFrames = 4;
    const std::pair<int, int> sizes[] = {{512, 288}, {640, 360}, {960, 540}};
    for (const auto& [width, height] : sizes) {
        const std::string label = std::to_string(width) + "x" + std::to_string(height);
        ScratchFolder scratch;
        const std::string path = scratch.File(label + ".webm");
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        const ChildOutcome outcome = RunInChild(
            [&](const ChildReport& report) {
                framewriter_settings settings = SettingsOf(width, height, 30);
                settings.codec = FRAMEWRITER_CODEC_VP9;
                settings.lossless = 1;
                settings.row_order = FRAMEWRITER_ROWS_TOP_DOWN;
                const std::int32_t result =
                    Record(path, settings, kFrames, [&](int n) { return Noise(bytes, n); });
                report.Add("result", Hex(result));
                return result == 0 ? 0 : 1;
            },
            120);
        ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0)
            << label << ": " << outcome.Describe();
        const NativeVideo video = DecodeNative(path);
        ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames)) << label;
        const std::vector<std::uint8_t> last = Noise(bytes, kFrames - 1);
        int differing = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t rgb[3];
                video.RgbAt(kFrames - 1, x, y, rgb);
                const std::uint8_t* pixel = &last[(static_cast<std::size_t>(y) * width + x) * 4];
                differing += (rgb[0] != pixel[2]) + (rgb[1] != pixel[1]) + (rgb[2] != pixel[0]);
            }
        }
        EXPECT_EQ(differing, 0) << label;
    }
}

// H.264's lossless RGB is libx264's RGB mode: High 4:4:4 Predictive.
TEST(Lossless, H264RgbIsHigh444Predictive) {
    ScratchFolder scratch;
    const std::string path = scratch.File("rgb.mp4");
    framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
    settings.lossless = 1;
    ASSERT_EQ(Hex(Record(path, settings, 2, [](int n) { return BgrxPattern(kWidth, kHeight, n); })),
              Hex(0));
    const auto probed = Probe(path);
    EXPECT_EQ(probed.at("profile"), "High 4:4:4 Predictive");
    EXPECT_EQ(probed.at("pix_fmt"), "gbrp");
    EXPECT_EQ(probed.at("color_space"), "gbr");
}

// ---- one description of the colours ---------------------------------------------------------

struct SignallingCase {
    const char* name;  // the file's name: its extension chooses the container
    int codec;
    bool lossless;
};

// Every container that carries AV1, lossy and lossless, beside the other codecs' lossless RGB.
const SignallingCase kSignallingCases[] = {
    {"av1.mp4", FRAMEWRITER_CODEC_AV1, false},      {"av1.mkv", FRAMEWRITER_CODEC_AV1, false},
    {"av1.webm", FRAMEWRITER_CODEC_AV1, false},     {"av1-rgb.mp4", FRAMEWRITER_CODEC_AV1, true},
    {"av1-rgb.mkv", FRAMEWRITER_CODEC_AV1, true},   {"av1-rgb.webm", FRAMEWRITER_CODEC_AV1, true},
    {"h264-rgb.mp4", FRAMEWRITER_CODEC_H264, true}, {"hevc-rgb.mkv", FRAMEWRITER_CODEC_HEVC, true},
    {"vp9-rgb.webm", FRAMEWRITER_CODEC_VP9, true},  {"vp9-rgb.mp4", FRAMEWRITER_CODEC_VP9, true},
};

void PrintTo(const SignallingCase& c, std::ostream* out) { *out << c.name; }

class ColourSignalling : public testing::TestWithParam<SignallingCase> {};

// The container states the colours (primaries, transfer, matrix, range) and states what the
// stream itself says, field for field: a player that reads one and not the other shows the same.
TEST_P(ColourSignalling, TheContainerSaysWhatTheStreamSays) {
    const SignallingCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(c.name);
    framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
    settings.codec = c.codec;
    settings.lossless = c.lossless ? 1 : 0;
    settings.speed = FRAMEWRITER_SPEED_FASTEST;
    ASSERT_EQ(Hex(Record(path, settings, 2, [](int n) { return BgrxPattern(kWidth, kHeight, n); })),
              Hex(0));
    const VideoReadBack video = ReadVideo(path);
    ASSERT_TRUE(video.opened);
    ASSERT_EQ(video.DecodedFrames(), 2);
    const ColourDescription& container = video.containerColours;
    const ColourDescription& stream = video.streamColours;
    const struct {
        const char* field;
        int inContainer, inStream, unspecified;
    } fields[] = {
        {"primaries", container.primaries, stream.primaries, AVCOL_PRI_UNSPECIFIED},
        {"transfer", container.transfer, stream.transfer, AVCOL_TRC_UNSPECIFIED},
        {"matrix", container.matrix, stream.matrix, AVCOL_SPC_UNSPECIFIED},
        {"range", container.range, stream.range, AVCOL_RANGE_UNSPECIFIED},
    };
    for (const auto& field : fields) {
        EXPECT_NE(field.inContainer, field.unspecified)
            << field.field << ": the container is silent";
        // A field the stream has not (VP9's primaries and transfer) the container alone states.
        if (field.inStream != field.unspecified) {
            EXPECT_EQ(field.inContainer, field.inStream)
                << field.field << ": the container says " << field.inContainer << ", the stream "
                << field.inStream;
        }
    }
    EXPECT_EQ(container.matrix, c.lossless ? AVCOL_SPC_RGB : AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(container.range, c.lossless ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ColourSignalling, testing::ValuesIn(kSignallingCases),
                         [](const testing::TestParamInfo<SignallingCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- 4:4:4 ------------------------------------------------------------------------------

// One-pixel lines of colour: red, green, blue and white columns in turn on black.
std::vector<std::uint8_t> ColourLines(int width, int height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    static const std::uint8_t kColours[4][3] = {
        {0, 0, 230}, {0, 220, 0}, {230, 0, 0}, {235, 235, 235}};  // B, G, R
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            const std::uint8_t* colour = kColours[x % 4];
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
            pixel[3] = 255;
        }
    }
    return frame;
}

// The mean difference per colour byte between the decoded first frame and the lines given.
double ColourError(const NativeVideo& video, const std::vector<std::uint8_t>& given) {
    double total = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t rgb[3];
            video.RgbOfYuvAt(0, x, y, rgb);
            const std::uint8_t* pixel = &given[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            total += std::abs(rgb[0] - pixel[2]) + std::abs(rgb[1] - pixel[1]) +
                     std::abs(rgb[2] - pixel[0]);
        }
    }
    return total / (3.0 * kWidth * kHeight);
}

struct FullColourCase {
    const char* name;
    int codec;
    const char* profile;  // ffprobe's, of the 4:4:4 stream
};

class FullColour : public testing::TestWithParam<FullColourCase> {};

// 4:4:4 keeps the colour of every pixel: one-pixel lines come back in their colours, where 4:2:0
// averages each pair of them into a smear.
TEST_P(FullColour, OnePixelLinesKeepTheirColours) {
    const FullColourCase& c = GetParam();
    ScratchFolder scratch;
    const std::vector<std::uint8_t> lines = ColourLines(kWidth, kHeight);
    double errors[2] = {0, 0};
    for (const int chroma : {FRAMEWRITER_CHROMA_420, FRAMEWRITER_CHROMA_444}) {
        const std::string path = scratch.File(
            std::string(c.name) + (chroma == FRAMEWRITER_CHROMA_444 ? "-444.mkv" : "-420.mkv"));
        framewriter_settings settings = SettingsOf(kWidth, kHeight, 30);
        settings.codec = c.codec;
        settings.chroma = chroma;
        settings.speed = FRAMEWRITER_SPEED_FASTEST;
        settings.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
        settings.quality = 95;
        ASSERT_EQ(Hex(Record(path, settings, 2, [&](int) { return lines; })), Hex(0));
        const NativeVideo video = DecodeNative(path);
        ASSERT_TRUE(video.opened);
        ASSERT_FALSE(video.pictures.empty());
        EXPECT_EQ(video.pixelFormat, chroma == FRAMEWRITER_CHROMA_444 ? "yuv444p" : "yuv420p");
        errors[chroma] = ColourError(video, lines);
        if (chroma == FRAMEWRITER_CHROMA_444) {
            const auto probed = Probe(path);
            EXPECT_EQ(probed.at("profile"), c.profile);
            EXPECT_EQ(probed.at("color_space"), "smpte170m");
            EXPECT_EQ(probed.at("color_range"), "tv");
        }
    }
    std::printf("%s: mean error per colour byte 4:2:0 %.1f, 4:4:4 %.1f\n", c.name, errors[0],
                errors[1]);
    // Measured with every codec: 4:2:0 misses by 55 per byte here, 4:4:4 by 0.5.
    EXPECT_LT(errors[FRAMEWRITER_CHROMA_444], 4.0) << "4:4:4";
    EXPECT_GT(errors[FRAMEWRITER_CHROMA_420], 30.0) << "4:2:0 smears";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Codecs, FullColour,
                         testing::Values(FullColourCase{"h264", FRAMEWRITER_CODEC_H264, "High 4:4:4 Predictive"},
                                         FullColourCase{"hevc", FRAMEWRITER_CODEC_HEVC, "Rext"},
                                         FullColourCase{"av1", FRAMEWRITER_CODEC_AV1, "High"},
                                         FullColourCase{"vp9", FRAMEWRITER_CODEC_VP9, "Profile 1"}),
                         [](const testing::TestParamInfo<FullColourCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---- Processors ---------------------------------------------------------------------------

// The thread that opens a recording is held to two of the process's processors; the recording's
// threads stay on them, whatever the encoder does (libx265 moves its pool onto every processor
// of the NUMA node as each thread starts: it ran on all of them before).
class ProcessorsOfTheHost : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        CPU_ZERO(&all_);
        ASSERT_EQ(sched_getaffinity(0, sizeof all_, &all_), 0);
        if (CPU_COUNT(&all_) < 4)
            GTEST_SKIP() << "needs four processors, to hold the host to two of them";
        CPU_ZERO(&two_);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two_) < 2; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) CPU_SET(cpu, &two_);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof two_, &two_), 0);
        pinned_ = true;
    }
    void TearDown() override {
        if (pinned_) sched_setaffinity(0, sizeof all_, &all_);
    }

    // The threads started since `before` that run on a processor outside the two, as "tid:count".
    std::string ThreadsOutside(const std::vector<pid_t>& before) const {
        std::string outside;
        for (const pid_t thread : compat::ThreadsOfThisProcess()) {
            if (std::binary_search(before.begin(), before.end(), thread)) continue;
            cpu_set_t current, shared;
            CPU_ZERO(&current);
            if (sched_getaffinity(thread, sizeof current, &current) != 0) continue;  // it has ended
            CPU_AND(&shared, &current, &two_);
            if (!CPU_EQUAL(&shared, &current))
                outside += " " + std::to_string(thread) + ":" + std::to_string(CPU_COUNT(&current));
        }
        return outside;
    }

    cpu_set_t all_, two_;
    bool pinned_ = false;
};

TEST_P(ProcessorsOfTheHost, HoldTheRecordingsThreads) {
    ScratchFolder scratch;
    const std::vector<pid_t> before = compat::ThreadsOfThisProcess();
    framewriter_settings settings = SettingsOf(320, 240, 30);
    settings.codec = GetParam();
    framewriter_recording* recording = nullptr;
    ASSERT_EQ(Hex(framewriter_open(scratch.File("held.mkv").c_str(), &settings, &recording)),
              Hex(0));
    // A second of frames first: every thread of the encoder has started, and moved if it does.
    std::string outside;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        ASSERT_EQ(
            Hex(framewriter_add(recording, BgrxPattern(320, 240, n).data(), FRAMEWRITER_NO_TIME)),
            Hex(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (n < 90) continue;
        outside = ThreadsOutside(before);
        if (outside.empty()) break;
    }
    EXPECT_EQ(outside, "")
        << "threads (id:processors) outside the two processors of the host's thread";
    EXPECT_EQ(Hex(framewriter_close(recording)), Hex(0));
}

std::string CodecName(const testing::TestParamInfo<int>& info) {
    const char* names[] = {"h264", "hevc", "av1", "vp9"};
    return names[info.param];
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Codecs, ProcessorsOfTheHost,
                         testing::Values(FRAMEWRITER_CODEC_H264, FRAMEWRITER_CODEC_HEVC, FRAMEWRITER_CODEC_AV1,
                                         FRAMEWRITER_CODEC_VP9),
                         CodecName);
// clang-format on

}  // namespace
}  // namespace compattest
