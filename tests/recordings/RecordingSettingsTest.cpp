// Whole recordings of each setting, decoded back: what the file says of its bit rate, quality
// and key frames, and that every pixel layout, row order and stride comes out the right way up
// in its colours.
#include "include/framewriter.h"
#include "platform/MediaPlatform.h"
#include "tests/support/ResultText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SettingsRecord.h"
#include "tests/support/TestPictures.h"
#include "tests/support/VideoReadBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace compattest {

using namespace testsupport;

namespace {

framewriter_settings Settings(int width, int height, unsigned rateNumerator = 30,
                              unsigned rateDenominator = 1) {
    return SettingsOf(width, height, rateNumerator, rateDenominator);
}

std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::string FileText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[65536];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            text.append(block, got);
        std::fclose(file);
    }
    return text;
}

// The options that the encoder wrote into its stream ("... rc=crf mbtree=1 crf=23.0 ..."): what
// the file says of its rate control and key frames.
std::string EncoderOptions(const std::string& path) {
    const std::string text = FileText(path);
    const std::size_t start = text.find("options: ");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\0', start) - start);
}

// The value of one "name=value" of the encoder's options, "" when it has none.
std::string EncoderOption(const std::string& options, const std::string& name) {
    const std::size_t at = options.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 2;
    return options.substr(start, options.find(' ', start) - start);
}

// ---- bit rate, quality, key frames -------------------------------------------------------------

struct BitRateCase {
    unsigned bitRate;  // bits per second
    unsigned rateNumerator, rateDenominator;
};

class BitRateSetting : public ::testing::TestWithParam<BitRateCase> {};

// Ten seconds of hard content (fresh noise over motion in every frame) come out at the bit rate
// given, and the stream says it holds it with the rate buffer of two seconds.
TEST_P(BitRateSetting, HoldsTheRateGivenOnHardContent) {
    const BitRateCase& c = GetParam();
    constexpr int kWidth = 640, kHeight = 360;
    const int frames = static_cast<int>(10.0 * c.rateNumerator / c.rateDenominator);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int n = 0; n < 16; ++n) pictures.push_back(Bytes(NoisyMotionPicture(kWidth, kHeight, n)));
    ScratchFolder scratch;
    const std::string path = scratch.File("hard.mp4");
    framewriter_settings settings = Settings(kWidth, kHeight, c.rateNumerator, c.rateDenominator);
    settings.bit_rate = c.bitRate;
    ASSERT_EQ(
        Hex(Record(path, settings, frames, [&](int n) { return pictures[n % pictures.size()]; })),
        Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(frames));
    const double seconds = frames * double(c.rateDenominator) / c.rateNumerator;
    const double bitRate = video.PacketBytes() * 8.0 / seconds;
    std::printf("average bit rate: %.0f bit/s (%.1f%% of %u)\n", bitRate,
                100.0 * bitRate / c.bitRate, c.bitRate);
    EXPECT_NEAR(bitRate, c.bitRate, 0.10 * c.bitRate);
    const std::string options = EncoderOptions(path);
    EXPECT_EQ(EncoderOption(options, "bitrate"), std::to_string(c.bitRate / 1000)) << options;
    EXPECT_EQ(EncoderOption(options, "vbv_bufsize"), std::to_string(2 * c.bitRate / 1000))
        << options;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rates, BitRateSetting,
                         ::testing::Values(BitRateCase{2000000, 30000, 1001}, BitRateCase{300000, 24000, 1001}),
                         [](const ::testing::TestParamInfo<BitRateCase>& info) {
                             return std::to_string(info.param.bitRate) + "_at_" + std::to_string(info.param.rateNumerator);
                         });
// clang-format on

// Below 1000 bit/s the settings' check refuses the rate, before the encoder (which refused it
// with MF_E_INVALIDMEDIATYPE, advice about sizes, three lines of its log on the host's standard
// error and some of its memory kept each time): E_INVALIDARG, and no file.
TEST(BitRateSetting, BelowAKilobitIsRefusedBeforeTheEncoder) {
    for (const std::uint32_t bitRate : {1u, 500u, 999u}) {
        ScratchFolder scratch;
        const std::string path = scratch.File("low.mp4");
        framewriter_settings settings = Settings(160, 120);
        settings.bit_rate = bitRate;
        framewriter_recording* recording = nullptr;
        EXPECT_EQ(Hex(framewriter_open(path.c_str(), &settings, &recording)), Hex(E_INVALIDARG))
            << bitRate;
        EXPECT_EQ(recording, nullptr);
        EXPECT_FALSE(FileExists(path)) << bitRate;
    }
}

// The ends of the bit rates the settings take, 1000 bit/s and 2^32 - 1: the encoder opens for
// both and the recording holds every frame (the rate below that is refused before the encoder).
TEST(BitRateSetting, TheLowestAndHighestTakenRecord) {
    constexpr int kWidth = 160, kHeight = 120, kFrames = 10;
    for (const std::uint32_t bitRate : {1000u, 4294967295u}) {
        ScratchFolder scratch;
        const std::string path = scratch.File("edge.mkv");
        framewriter_settings settings = Settings(kWidth, kHeight, 30, 1);
        settings.bit_rate = bitRate;
        EXPECT_EQ(Hex(Record(path, settings, kFrames,
                             [&](int n) { return Bytes(NoisyMotionPicture(kWidth, kHeight, n)); })),
                  Hex(0))
            << bitRate;
        EXPECT_EQ(ReadVideo(path).DecodedFrames(), kFrames) << bitRate;
    }
}

// A constant quality: the stream says so and the level it was given (as libx264's rate factor,
// 51 at quality 0 down to 0 at quality 100), holds no bit rate, and a higher level keeps more.
TEST(QualitySetting, IsTheStreamsRateFactorAndAHigherOneKeepsMore) {
    constexpr int kWidth = 320, kHeight = 180, kFrames = 30;
    ScratchFolder scratch;
    struct Level {
        unsigned quality;
        const char* rateFactor;
        long long bytes = 0;
    } levels[] = {{30, "35.7"}, {80, "10.2"}};
    for (Level& level : levels) {
        const std::string path = scratch.File("quality" + std::to_string(level.quality) + ".mkv");
        framewriter_settings settings = Settings(kWidth, kHeight);
        settings.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
        settings.quality = level.quality;
        ASSERT_EQ(Hex(Record(path, settings, kFrames,
                             [](int n) { return Bytes(NoisyMotionPicture(kWidth, kHeight, n)); })),
                  Hex(0));
        const std::string options = EncoderOptions(path);
        EXPECT_EQ(EncoderOption(options, "rc"), "crf") << options;
        EXPECT_EQ(EncoderOption(options, "crf"), level.rateFactor) << options;
        EXPECT_EQ(EncoderOption(options, "vbv_maxrate"), "") << "no rate buffer: " << options;
        const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
        ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
        level.bytes = video.PacketBytes();
    }
    EXPECT_GT(levels[1].bytes, 2 * levels[0].bytes) << "quality 80 keeps far more than quality 30";
}

struct KeyFrameCase {
    const char* extension;
    unsigned interval;  // frames
    bool optionsInOnePiece;
};

class KeyFrameSetting : public ::testing::TestWithParam<KeyFrameCase> {};

// Key frames come exactly every `interval` frames, also on content where every frame is a change
// of scene, and the stream says so.
TEST_P(KeyFrameSetting, ComeExactlyEveryIntervalFrames) {
    const KeyFrameCase& c = GetParam();
    constexpr int kWidth = 320, kHeight = 180, kFps = 30, kFrames = 75;  // 2.5 seconds
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("keys.") + c.extension);
    framewriter_settings settings = Settings(kWidth, kHeight, kFps);
    settings.key_frame_interval = c.interval;
    // Noise, and every eighth frame another picture altogether.
    ASSERT_EQ(Hex(Record(path, settings, kFrames,
                         [](int n) {
                             return Bytes(n % 8 == 7 ? MarkedPicture(kWidth, kHeight, n)
                                                     : NoisyMotionPicture(kWidth, kHeight, n));
                         })),
              Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::Probed());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    // The frame number of each packet is its place in presentation order (AVI gives its packets
    // a decoding time only: they are in that order).
    std::vector<std::pair<std::int64_t, bool>> shown;
    for (const testsupport::ReadPacket& packet : video.packets) {
        shown.emplace_back(packet.pts != INT64_MIN ? packet.pts : packet.dts, packet.keyframe);
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::int64_t> keyFrames;
    for (std::size_t n = 0; n < shown.size(); ++n) {
        if (shown[n].second) keyFrames.push_back(static_cast<std::int64_t>(n));
    }
    std::vector<std::int64_t> expected;
    for (int n = 0; n < kFrames; n += static_cast<int>(c.interval)) expected.push_back(n);
    EXPECT_EQ(keyFrames, expected);
    // A transport stream splits the encoder's text over its packets.
    if (c.optionsInOnePiece) {
        const std::string options = EncoderOptions(path);
        EXPECT_EQ(EncoderOption(options, "keyint"), std::to_string(c.interval)) << options;
        EXPECT_EQ(EncoderOption(options, "scenecut"), "0") << options;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Intervals, KeyFrameSetting,
                         ::testing::Values(KeyFrameCase{"mp4", 12, true}, KeyFrameCase{"mkv", 25, true},
                                           KeyFrameCase{"ts", 1, false}, KeyFrameCase{"avi", 30, true}),
                         [](const ::testing::TestParamInfo<KeyFrameCase>& info) {
                             return std::string(info.param.extension) + "_every_" + std::to_string(info.param.interval);
                         });
// clang-format on

// ---- the encoder's own settings ---------------------------------------------------------------

struct EncoderSettingsCase {
    const char* name;
    int width, height;
    const char* extension;
    // What the stream's options must say ("" for an option that must be absent).
    const char* bFrames;
    const char* adaptiveB;  // b_adapt
    const char* motionSearch;
    const char* tree;       // mbtree
    const char* sceneCuts;  // scenecut: the threshold, 0 for no search
};

class EncoderSettingsBySize : public ::testing::TestWithParam<EncoderSettingsCase> {};

// Pictures from 1920 x 1080 pixels on (either way round) are encoded with the cheaper settings
// that keep up with a live host on two processors, smaller ones with veryfast; in an .avi the
// large pictures' settings still leave out the B-frames.
TEST_P(EncoderSettingsBySize, AreTheSizesAndKeepTheContainersBFrames) {
    const EncoderSettingsCase& c = GetParam();
    ScratchFolder scratch;
    const std::string path = scratch.File(std::string("settings") + c.extension);
    ASSERT_EQ(Hex(Record(path, Settings(c.width, c.height), 3,
                         [&](int n) { return Bytes(NoisyMotionPicture(c.width, c.height, n)); })),
              Hex(0));
    const std::string options = EncoderOptions(path);
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(EncoderOption(options, "bframes"), c.bFrames) << options;
    EXPECT_EQ(EncoderOption(options, "b_adapt"), c.adaptiveB) << options;
    EXPECT_EQ(EncoderOption(options, "me"), c.motionSearch) << options;
    EXPECT_EQ(EncoderOption(options, "mbtree"), c.tree) << options;
    EXPECT_EQ(EncoderOption(options, "scenecut"), c.sceneCuts) << options;
}

// clang-format off
const EncoderSettingsCase kEncoderSettingsCases[] = {
    {"Small_mp4_veryfast", 1280, 720, ".mp4", "3", "1", "hex", "1", "40"},
    {"JustBelowLarge_mkv_veryfast", 1916, 1080, ".mkv", "3", "1", "hex", "1", "40"},
    {"Large_mp4", 1920, 1080, ".mp4", "2", "0", "dia", "1", "0"},
    {"LargeUpright_mkv", 1080, 1920, ".mkv", "2", "0", "dia", "1", "0"},
    {"Large_avi_without_B_frames", 1920, 1080, ".avi", "0", "", "dia", "1", "0"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderSettingsBySize, ::testing::ValuesIn(kEncoderSettingsCases),
                         [](const ::testing::TestParamInfo<EncoderSettingsCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- pixel layouts, row order, stride ----------------------------------------------------------

// BT.601 limited range, from 0..255 RGB.
std::uint8_t Luma(double r, double g, double b) {
    return static_cast<std::uint8_t>(
        std::lround(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256));
}
std::uint8_t ChromaU(double r, double g, double b) {
    return static_cast<std::uint8_t>(
        std::lround(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256));
}
std::uint8_t ChromaV(double r, double g, double b) {
    return static_cast<std::uint8_t>(
        std::lround(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256));
}

// The bottom-up B, G, R, X picture in `layout`, its rows `stride` bytes apart (0: back to
// back) and in `rowOrder`; padding bytes are 0xEE. The frame ends after the last row's pixels.
std::vector<std::uint8_t> InLayout(const std::vector<std::uint32_t>& bottomUp, int width,
                                   int height, int layout, int rowOrder, int stride) {
    // The picture row (0 the top) at memory row `memoryRow`.
    const auto pictureRow = [&](int memoryRow) {
        return rowOrder == FRAMEWRITER_ROWS_TOP_DOWN ? memoryRow : height - 1 - memoryRow;
    };
    const auto pixel = [&](int x, int row) {  // picture row, 0 the top: {r, g, b}
        const std::uint32_t word = bottomUp[static_cast<std::size_t>(height - 1 - row) * width + x];
        return std::vector<int>{int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF)};
    };
    const bool planar = layout == FRAMEWRITER_PIXELS_I420 || layout == FRAMEWRITER_PIXELS_NV12;
    const int bytesPerPixel =
        planar                                                                       ? 1
        : (layout == FRAMEWRITER_PIXELS_BGR24 || layout == FRAMEWRITER_PIXELS_RGB24) ? 3
                                                                                     : 4;
    const int rowBytes = bytesPerPixel * width;
    if (stride == 0) stride = rowBytes;
    std::vector<std::uint8_t> frame(
        static_cast<std::size_t>(stride) * height * (planar ? 3 : 2) / 2, 0xEE);
    if (!planar) {
        for (int memoryRow = 0; memoryRow < height; ++memoryRow) {
            std::uint8_t* row = frame.data() + static_cast<std::size_t>(memoryRow) * stride;
            for (int x = 0; x < width; ++x) {
                const std::vector<int> rgb = pixel(x, pictureRow(memoryRow));
                const bool redFirst = layout == FRAMEWRITER_PIXELS_RGBX ||
                                      layout == FRAMEWRITER_PIXELS_RGBA ||
                                      layout == FRAMEWRITER_PIXELS_RGB24;
                std::uint8_t* at = row + static_cast<std::size_t>(x) * bytesPerPixel;
                at[0] = static_cast<std::uint8_t>(redFirst ? rgb[0] : rgb[2]);
                at[1] = static_cast<std::uint8_t>(rgb[1]);
                at[2] = static_cast<std::uint8_t>(redFirst ? rgb[2] : rgb[0]);
                if (bytesPerPixel == 4) at[3] = static_cast<std::uint8_t>(x * 7);  // junk or alpha
            }
        }
    } else {
        for (int memoryRow = 0; memoryRow < height; ++memoryRow) {
            for (int x = 0; x < width; ++x) {
                const std::vector<int> rgb = pixel(x, pictureRow(memoryRow));
                frame[static_cast<std::size_t>(memoryRow) * stride + x] =
                    Luma(rgb[0], rgb[1], rgb[2]);
            }
        }
        std::uint8_t* colour = frame.data() + static_cast<std::size_t>(stride) * height;
        for (int memoryRow = 0; memoryRow < height / 2; ++memoryRow) {
            // The 2 x 2 block's picture rows.
            const int top = std::min(pictureRow(2 * memoryRow), pictureRow(2 * memoryRow + 1));
            for (int x = 0; x < width / 2; ++x) {
                double r = 0, g = 0, b = 0;
                for (const auto& [dx, dy] :
                     {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                    const std::vector<int> rgb = pixel(2 * x + dx, top + dy);
                    r += rgb[0] / 4.0, g += rgb[1] / 4.0, b += rgb[2] / 4.0;
                }
                if (layout == FRAMEWRITER_PIXELS_I420) {
                    colour[static_cast<std::size_t>(memoryRow) * (stride / 2) + x] =
                        ChromaU(r, g, b);
                    colour[static_cast<std::size_t>(stride / 2) * (height / 2) +
                           memoryRow * (stride / 2) + x] = ChromaV(r, g, b);
                } else {
                    colour[static_cast<std::size_t>(memoryRow) * stride + 2 * x] = ChromaU(r, g, b);
                    colour[static_cast<std::size_t>(memoryRow) * stride + 2 * x + 1] =
                        ChromaV(r, g, b);
                }
            }
        }
    }
    // Nothing after the last row's pixels: a read past them is a fault the sanitizers see.
    const int lastRowBytes = layout == FRAMEWRITER_PIXELS_I420 ? width / 2 : rowBytes;
    const int lastStride = layout == FRAMEWRITER_PIXELS_I420 ? stride / 2 : stride;
    frame.resize(frame.size() - (lastStride - lastRowBytes));
    return frame;
}

struct LayoutCase {
    const char* label;
    int layout;
    int rowOrder;
    int padding;  // bytes after each row's pixels
};

// clang-format off
const LayoutCase kLayoutCases[] = {
    {"Bgrx", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_BOTTOM_UP, 0},
    {"BgrxTopDownPadded", FRAMEWRITER_PIXELS_BGRX, FRAMEWRITER_ROWS_TOP_DOWN, 64},
    {"Rgbx", FRAMEWRITER_PIXELS_RGBX, FRAMEWRITER_ROWS_BOTTOM_UP, 0},
    {"RgbxTopDown", FRAMEWRITER_PIXELS_RGBX, FRAMEWRITER_ROWS_TOP_DOWN, 0},
    {"Bgra", FRAMEWRITER_PIXELS_BGRA, FRAMEWRITER_ROWS_BOTTOM_UP, 12},
    {"RgbaTopDown", FRAMEWRITER_PIXELS_RGBA, FRAMEWRITER_ROWS_TOP_DOWN, 0},
    {"Bgr24", FRAMEWRITER_PIXELS_BGR24, FRAMEWRITER_ROWS_BOTTOM_UP, 0},
    {"Bgr24TopDownPadded", FRAMEWRITER_PIXELS_BGR24, FRAMEWRITER_ROWS_TOP_DOWN, 4},
    {"Rgb24", FRAMEWRITER_PIXELS_RGB24, FRAMEWRITER_ROWS_TOP_DOWN, 0},
    {"Rgb24BottomUpPadded", FRAMEWRITER_PIXELS_RGB24, FRAMEWRITER_ROWS_BOTTOM_UP, 3},
    {"I420TopDown", FRAMEWRITER_PIXELS_I420, FRAMEWRITER_ROWS_TOP_DOWN, 0},
    {"I420BottomUpPadded", FRAMEWRITER_PIXELS_I420, FRAMEWRITER_ROWS_BOTTOM_UP, 32},
    {"Nv12TopDownPadded", FRAMEWRITER_PIXELS_NV12, FRAMEWRITER_ROWS_TOP_DOWN, 15},
    {"Nv12BottomUp", FRAMEWRITER_PIXELS_NV12, FRAMEWRITER_ROWS_BOTTOM_UP, 0},
};
// clang-format on

class PixelLayoutSetting : public ::testing::TestWithParam<LayoutCase> {};

void ExpectColour(const Rgb& found, Colour drawn, const char* where) {
    constexpr double kTolerance = 10;  // per channel, after 4:2:0 and H.264, on flat regions
    EXPECT_NEAR(found.red, drawn.red, kTolerance) << where << ": red";
    EXPECT_NEAR(found.green, drawn.green, kTolerance) << where << ": green";
    EXPECT_NEAR(found.blue, drawn.blue, kTolerance) << where << ": blue";
}

TEST_P(PixelLayoutSetting, ComesOutTheRightWayUpInItsColours) {
    const LayoutCase& c = GetParam();
    constexpr int kWidth = 160, kHeight = 120, kFrames = 6;
    const bool planar = c.layout == FRAMEWRITER_PIXELS_I420 || c.layout == FRAMEWRITER_PIXELS_NV12;
    const int bytesPerPixel =
        planar                                                                           ? 1
        : (c.layout == FRAMEWRITER_PIXELS_BGR24 || c.layout == FRAMEWRITER_PIXELS_RGB24) ? 3
                                                                                         : 4;
    framewriter_settings settings = Settings(kWidth, kHeight);
    settings.pixel_layout = c.layout;
    settings.row_order = c.rowOrder;
    settings.row_stride = c.padding != 0 ? bytesPerPixel * kWidth + c.padding : 0;
    ScratchFolder scratch;
    const std::string path = scratch.File("layout.mkv");
    ASSERT_EQ(Hex(Record(path, settings, kFrames,
                         [&](int n) {
                             return InLayout(MarkedPicture(kWidth, kHeight, n), kWidth, kHeight,
                                             c.layout, c.rowOrder, settings.row_stride);
                         })),
              Hex(0));

    const VideoReadBack video = ReadVideo(path, ReadOptions::ProbedWithPlanes());
    ASSERT_EQ(video.pictures.size(), static_cast<std::size_t>(kFrames));
    const std::size_t last = video.pictures.size() - 1;
    ExpectColour(video.ColourAt(last, kWidth / 2, kHeight / 4, 8), kTopColour, "top half");
    ExpectColour(video.ColourAt(last, kWidth / 2, kHeight * 5 / 8, 8), kBottomColour,
                 "bottom half");
    ExpectColour(video.ColourAt(last, kWidth / 32, kHeight / 2, 4), kStripColour, "left strip");
    for (std::size_t n = 0; n < video.pictures.size(); ++n) {
        EXPECT_EQ(FindBarSlot(video, n), static_cast<int>(n) % BarSlots(kWidth)) << "picture " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelLayoutSetting, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace compattest
