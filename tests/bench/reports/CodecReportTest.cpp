// The codecs row: the ffmpeg command line it runs against the library, the file size at equal
// SSIM worked out from recordings at several bit rates, and the shape of its tables.
#include "bench/reports/CodecReport.h"
#include "bench/recorders/FfmpegCliRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The value after the last `option` in `arguments` (the output's, after the input's), or ""
// when the option is not there.
std::string ValueOf(const std::vector<std::string>& arguments, const std::string& option) {
    // The search runs backwards, so stepping the reverse iterator back by one moves forward to the
    // argument after the option. An option that is the last argument has nothing after it and is
    // found at rbegin(), where that step would leave the range; it gives "" as well.
    auto found = std::find(arguments.rbegin(), arguments.rend(), option);
    return found != arguments.rend() && found != arguments.rbegin() ? *(found - 1) : "";
}

// Matches a whole argument, not a part of one.
bool Has(const std::vector<std::string>& arguments, const std::string& value) {
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

// `withCodec` is left as it was constructed, so these settings describe a row other than the
// codecs row until a test sets it.
bench::RecordingSettings Settings(int width, int height) {
    bench::RecordingSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = 30;
    settings.outputPath = "out.mp4";
    settings.ffmpegPath = "ffmpeg";
    settings.encoder = bench::LibraryChoice(width, height);
    return settings;
}

// Without `withCodec`, ffmpeg gets the library's own choice of preset and parameters. The 1600k
// buffer is two seconds of the 800k rate, and the 60 frames between key frames are two seconds at
// 30 fps.
TEST(CodecsRowFfmpeg, TheOtherRowsKeepTheirCommandLine) {
    const std::vector<std::string> arguments =
        bench::FfmpegCliRecorder(Settings(1920, 1080)).Arguments();
    const bench::EncoderChoice library = bench::LibraryChoice(1920, 1080);
    EXPECT_EQ("libx264", ValueOf(arguments, "-c:v"));
    EXPECT_EQ(library.preset, ValueOf(arguments, "-preset"));
    EXPECT_EQ(library.parameters, ValueOf(arguments, "-x264-params"));
    EXPECT_EQ("800k", ValueOf(arguments, "-b:v"));
    EXPECT_EQ("800k", ValueOf(arguments, "-maxrate"));
    EXPECT_EQ("1600k", ValueOf(arguments, "-bufsize"));
    EXPECT_EQ("60", ValueOf(arguments, "-g"));
    // ffmpeg applies options to the file named after them, so the output path has to come last.
    EXPECT_EQ("out.mp4", arguments.back());
}

struct CodecCase {
    bench::BenchCodec codec;
    const char* name;
    const char* encoder;
    const char* speedOption;  // the option that carries the speed
};

class CodecsRowFfmpegTest : public testing::TestWithParam<CodecCase> {};

// The two sizes are there because LibraryChoice and SpeedText both take the size, so the expected
// preset may depend on it.
TEST_P(CodecsRowFfmpegTest, RunsTheLibrarysEncoderAtItsDefaultSpeedAndTheRowsBitRate) {
    const CodecCase& c = GetParam();
    bench::BenchCodec parsed;
    // An ASSERT, because `parsed` has no value of its own and is read on the next line.
    ASSERT_TRUE(bench::CodecFromName(c.name, parsed));
    EXPECT_EQ(c.codec, parsed);
    for (const bench::FrameSize size :
         {bench::FrameSize{1280, 720}, bench::FrameSize{1920, 1080}}) {
        bench::RecordingSettings settings = Settings(size.width, size.height);
        settings.withCodec = true;
        settings.codec = c.codec;
        // Twice the 800k the other rows are tested with, so a rate that was fixed in the command
        // line would show.
        settings.bitRate = 1600000;
        const std::vector<std::string> arguments = bench::FfmpegCliRecorder(settings).Arguments();
        EXPECT_EQ(c.encoder, ValueOf(arguments, "-c:v"));
        // ValueOf sees only the last -c:v, so an earlier, overridden one has to be counted here.
        EXPECT_EQ(1, std::count(arguments.begin(), arguments.end(), "-c:v")) << "one encoder";
        EXPECT_EQ("1600k", ValueOf(arguments, "-b:v"));
        EXPECT_EQ("1600k", ValueOf(arguments, "-maxrate"));
        EXPECT_EQ("3200k", ValueOf(arguments, "-bufsize")) << "two seconds of the rate";
        EXPECT_EQ("yuv420p", ValueOf(arguments, "-pix_fmt"));
        // This has to hold for the check of the text below to mean anything: find("") succeeds at
        // position 0 in any string, so a missing option would pass there.
        EXPECT_FALSE(ValueOf(arguments, c.speedOption).empty()) << c.speedOption;
        // The same words as the tables use for the default speed.
        const std::string text = bench::SpeedText(c.codec, size.width, size.height);
        EXPECT_NE(std::string::npos, text.find(ValueOf(arguments, c.speedOption))) << text;
        if (c.codec == bench::BenchCodec::H264) {
            const bench::EncoderChoice library = bench::LibraryChoice(size.width, size.height);
            EXPECT_EQ(library.parameters, ValueOf(arguments, "-x264-params"));
        } else {
            EXPECT_FALSE(Has(arguments, "-x264-params")) << "libx264's own settings stay out";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecsRowFfmpegTest,
    testing::Values(CodecCase{bench::BenchCodec::H264, "h264", "libx264", "-preset"},
                    CodecCase{bench::BenchCodec::Hevc, "hevc", "libx265", "-preset"},
                    CodecCase{bench::BenchCodec::Av1, "av1", "libaom-av1", "-cpu-used"},
                    CodecCase{bench::BenchCodec::Vp9, "vp9", "libvpx-vp9", "-cpu-used"}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// A speed of the scale other than the default: the encoder's own step for it, as the library
// records it, the same for every size.
struct SpeedCase {
    // The codec and speed together name the case, so a pair may stand in the table only once.
    bench::BenchCodec codec;
    int speed;
    const char* option;
    const char* value;
    const char* mode;  // -usage or -deadline, or "" for none
};

class CodecsRowSpeedTest : public testing::TestWithParam<SpeedCase> {};

// Calls the argument builder directly, with the speed as a parameter, and needs no recorder or
// settings. The height follows from the width at 16:9: 1280 gives 720 and 1920 gives 1080.
TEST_P(CodecsRowSpeedTest, TakesTheSpeedsStep) {
    const SpeedCase& c = GetParam();
    for (const int width : {1280, 1920}) {
        const std::vector<std::string> arguments =
            bench::FfmpegEncoderArguments(c.codec, width, width * 9 / 16, c.speed);
        EXPECT_EQ(c.value, ValueOf(arguments, c.option));
        // True unless the mode is "". The encoders name the option differently, -usage for libaom
        // and -deadline for libvpx; ValueOf gives "" for the one that is absent, which can't equal
        // a mode here.
        if (*c.mode) {
            EXPECT_TRUE(ValueOf(arguments, "-usage") == c.mode ||
                        ValueOf(arguments, "-deadline") == c.mode);
        }
        EXPECT_FALSE(Has(arguments, "-x264-params")) << "a speed's preset alone";
        EXPECT_NE(std::string::npos, bench::SpeedText(c.codec, width, width * 9 / 16, c.speed)
                                         .find("(speed " + std::to_string(c.speed) + ")"));
    }
    // The label is the codec's name and the speed, such as "av1 speed 3".
    EXPECT_EQ(std::string(bench::CodecName(c.codec)) + " speed " + std::to_string(c.speed),
              bench::CodecLabel(c.codec, c.speed));
}

// AV1 at speeds 3 and 4 has the same -cpu-used of 6 and differs only in realtime against good, so
// the step alone wouldn't tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Speeds, CodecsRowSpeedTest,
    testing::Values(SpeedCase{bench::BenchCodec::H264, 3, "-preset", "veryfast", ""},
                    SpeedCase{bench::BenchCodec::H264, 1, "-preset", "ultrafast", ""},
                    SpeedCase{bench::BenchCodec::Hevc, 1, "-preset", "ultrafast", ""},
                    SpeedCase{bench::BenchCodec::Hevc, 9, "-preset", "veryslow", ""},
                    SpeedCase{bench::BenchCodec::Av1, 3, "-cpu-used", "6", "realtime"},
                    SpeedCase{bench::BenchCodec::Av1, 4, "-cpu-used", "6", "good"},
                    SpeedCase{bench::BenchCodec::Vp9, 1, "-cpu-used", "8", "realtime"},
                    // The library's real time holds no frame: neither does ffmpeg's.
                    SpeedCase{bench::BenchCodec::Vp9, 4, "-lag-in-frames", "0", "realtime"},
                    SpeedCase{bench::BenchCodec::Vp9, 9, "-cpu-used", "0", "good"}),
    [](const testing::TestParamInfo<SpeedCase>& info) {
        return std::string(bench::CodecName(info.param.codec)) + "Speed" +
               std::to_string(info.param.speed);
    });

// Names match exactly and in lower case: "H264" is refused though "h264" is accepted, and "x265"
// names an encoder, not a codec. Only the return value counts; `codec` isn't read.
TEST(CodecsRowFfmpeg, RefusesUnknownCodecNames) {
    bench::BenchCodec codec;
    for (const char* name : {"", "h263", "H264", "x265", "ffv1"}) {
        EXPECT_FALSE(bench::CodecFromName(name, codec)) << name;
    }
}

// ---- File size at equal SSIM ---------------------------------------------------------------

struct SizeCase {
    const char* name;
    // Pairs of file size in bytes and SSIM, in any order.
    std::vector<bench::SizePoint> points;
    double target;
    bench::SizeAtSsim::Kind kind;
    double bytes;  // expected, when known or bounded
};

class SizeAtSsimTest : public testing::TestWithParam<SizeCase> {};

// Between two neighbouring recordings the SSIM is taken as linear in the logarithm of the size.
// For 0.91 between 0.90 at 100 bytes and 0.94 at 200, the share is 0.01 / 0.04 = 1/4, and the size
// 100 x 2^(1/4), about 118.9 bytes.
TEST_P(SizeAtSsimTest, InterpolatesBetweenTheRecordingsThatBracketTheTarget) {
    const SizeCase& c = GetParam();
    const bench::SizeAtSsim size = bench::SizeAtTargetSsim(c.points, c.target);
    EXPECT_EQ(int(c.kind), int(size.kind));
    // Flat and Unknown carry no size to compare. For AtMost and MoreThan the bytes are the bound:
    // the smallest or the largest recording.
    if (c.kind != bench::SizeAtSsim::Kind::Flat && c.kind != bench::SizeAtSsim::Kind::Unknown) {
        EXPECT_NEAR(c.bytes, size.bytes, 1e-6 * c.bytes);
    }
}

using Kind = bench::SizeAtSsim::Kind;
// In the curve that dips, 0.93 lies between 0.89 at 200 bytes and 0.95 at 400, so 4/6 of the way,
// about 317 bytes. The flat case wins over an exact hit: its target is one of its own points, but
// the whole curve spans only 0.0011. Dropping the empty file leaves a single point, which is no
// curve, so the result is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeAtSsimTest,
    testing::Values(
        // Half way in SSIM between 200 and 400 bytes: half way in the logarithm, 200 x sqrt(2).
        SizeCase{"HalfWayIsTheGeometricMean",
                 {{100, 0.90}, {200, 0.94}, {400, 0.96}},
                 0.95,
                 Kind::Known,
                 200 * std::sqrt(2.0)},
        SizeCase{"InAnyOrder",
                 {{400, 0.96}, {100, 0.90}, {200, 0.94}},
                 0.95,
                 Kind::Known,
                 200 * std::sqrt(2.0)},
        SizeCase{
            "OnAPointItsSize", {{100, 0.90}, {200, 0.94}, {400, 0.96}}, 0.94, Kind::Known, 200},
        SizeCase{"BetweenTheFirstTwo",
                 {{100, 0.90}, {200, 0.94}, {400, 0.96}},
                 0.91,
                 Kind::Known,
                 100 * std::pow(2.0, 0.25)},
        SizeCase{
            "TheSmallestAlreadyReachesIt", {{100, 0.90}, {200, 0.94}}, 0.85, Kind::AtMost, 100},
        SizeCase{"TheLargestFallsShort", {{100, 0.90}, {200, 0.94}}, 0.97, Kind::MoreThan, 200},
        // A curve that dips: the smallest file that reaches the target on the way up.
        SizeCase{"NotMonotone",
                 {{100, 0.90}, {200, 0.89}, {400, 0.95}, {800, 0.99}},
                 0.93,
                 Kind::Known,
                 200 * std::pow(2.0, 4.0 / 6.0)},
        SizeCase{
            "FlatLikeNoise", {{100, 0.0350}, {200, 0.0356}, {400, 0.0361}}, 0.0356, Kind::Flat, 0},
        SizeCase{"OneRecordingIsNoCurve", {{100, 0.90}}, 0.90, Kind::Unknown, 0},
        SizeCase{"EmptyFilesLeftOut", {{0, 0.5}, {100, 0.90}}, 0.90, Kind::Unknown, 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---- The tables ----------------------------------------------------------------------------

bench::RecorderResults Recording(bench::RecorderKind kind, bench::BenchCodec codec, int bitRate,
                                 double fps, long bytes, double ssim, int rounds = 1) {
    // Builds a finished recording without running an encoder. The rounds differ only in their
    // closing time; speed and quality are the same throughout, so that a test can tell which
    // figure a column shows.
    bench::RecorderResults results;
    results.kind = kind;
    results.withCodec = true;
    results.codec = codec;
    results.bitRate = bitRate;
    for (int round = 0; round < rounds; ++round) {
        bench::RunMeasurement run;
        run.succeeded = true;
        run.framesAdded = 90;
        run.framesPerSecond = fps;
        // At 80 fps the 90 frames take 1.125 seconds, and the processor time is set to twice that,
        // 2.25.
        run.seconds = 90 / fps;
        run.cpuSeconds = run.seconds * 2;
        // The close: 20, 40, 60 ms for the library (median 40), 100 ms more for ffmpeg.
        run.finishMs = 20.0 * (round + 1) + (kind == bench::RecorderKind::FfmpegCli ? 100 : 0);
        results.rounds.push_back(run);
    }
    results.qualityMeasured = true;
    results.quality.succeeded = true;
    results.quality.fileBytes = bytes;
    // The clip lasts 3 seconds, 90 frames at 30 fps, so 300,000 bytes come to 800 kbps, in line
    // with the bit rate asked for.
    results.quality.bitRateKbps = bytes * 8 / 3.0 / 1000;
    results.quality.ssim = ssim;
    return results;
}

// A clip at 1280x720 (or `width` x `height`): H.264 and AV1, the library faster than ffmpeg.
void AddClip(bench::BenchResults& results, bench::Content content, double av1Fps, int width = 1280,
             int height = 720) {
    using bench::BenchCodec;
    using bench::RecorderKind;
    bench::RowResults row;
    row.size = {width, height};
    row.content = content;
    row.frames = 90;
    // Tests reach into this list by position: index 2 is the library's AV1, which the test of
    // failed runs changes. A new entry belongs at the end.
    row.recorders = {
        Recording(RecorderKind::Library, BenchCodec::H264, 800000, 80, 300000, 0.95, 3),
        Recording(RecorderKind::FfmpegCli, BenchCodec::H264, 800000, 64, 300000, 0.95, 3),
        Recording(RecorderKind::Library, BenchCodec::Av1, 800000, av1Fps, 300000, 0.96, 3),
        Recording(RecorderKind::FfmpegCli, BenchCodec::Av1, 800000, av1Fps / 2, 300000, 0.96, 3)};
    // The copy keeps the size, content and frame count, and only the recorders are replaced. With
    // the row's own recordings these give each curve its two points, at 400k and 800k.
    bench::RowResults curve = row;
    curve.recorders = {
        Recording(RecorderKind::Library, BenchCodec::H264, 400000, 80, 150000, 0.91),
        Recording(RecorderKind::FfmpegCli, BenchCodec::H264, 400000, 64, 150000, 0.91),
        Recording(RecorderKind::Library, BenchCodec::Av1, 400000, av1Fps, 150000, 0.94),
        // ffmpeg's AV1 needs more bytes for the same SSIM here: 0.93 at 400k
        Recording(RecorderKind::FfmpegCli, BenchCodec::Av1, 400000, av1Fps / 2, 150000, 0.93)};
    // A clip goes into both lists, since the size at equal SSIM needs the points of both.
    results.codecs.push_back(row);
    results.codecCurves.push_back(curve);
}

// The rendered table's lines whose first cells are `first` and `second`, split into cells.
std::vector<std::vector<std::string>> Lines(const std::string& text, const std::string& first,
                                            const std::string& second) {
    // The second cell chooses the table as well as the line: with "scene" it finds lines by clip,
    // with "av1" those of the table on keeping up live, where the codec stands in that place.
    std::vector<std::vector<std::string>> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        std::vector<std::string> cells;
        std::istringstream cellStream(line);
        std::string cell;
        std::getline(cellStream, cell, '|');  // before the first bar
        // A line that ends with a bar leaves nothing to read after it, so the loop stops without
        // adding an empty cell, and back() is the last real column.
        while (std::getline(cellStream, cell, '|')) {
            const auto begin = cell.find_first_not_of(' ');
            const auto end = cell.find_last_not_of(' ');
            // A cell of spaces alone has no first character to cut from, so it becomes "".
            cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
        }
        // The size is checked before the cells are indexed, as blank lines and running text have
        // few cells or none.
        if (cells.size() > 2 && cells[0] == first && cells[1] == second) lines.push_back(cells);
    }
    return lines;
}

TEST(CodecReport, IsLeftOutWhenTheRowDidNotRun) {
    EXPECT_EQ("", bench::RenderCodecReport(bench::BenchResults()));
}

// The two clips differ only in content and AV1 speed, 45 and 25 fps, so the per-clip lines and the
// slowest figure can be told apart.
TEST(CodecReport, GivesEachCodecOfEachClipItsLineAndSaysWhatKeepsUpLive) {
    bench::BenchResults results;
    results.codecBitRate = 800000;
    results.codecRounds = 3;
    AddClip(results, bench::Content::Scene, 45);
    AddClip(results, bench::Content::Noise, 25);
    const std::string text = bench::RenderCodecReport(results);
    ASSERT_NE(std::string::npos, text.find("## Codecs")) << text;
    EXPECT_NE(std::string::npos, text.find("800k, 400k")) << "the bit rates of the curve";

    const auto scene = Lines(text, "1280x720", "scene");
    // An ASSERT, since the lines are indexed next. They follow the order of the row's recorders,
    // H.264 before AV1, with the library and ffmpeg sharing a line.
    ASSERT_EQ(2u, scene.size()) << text;
    EXPECT_EQ("h264", scene[0][2]);
    EXPECT_EQ("av1", scene[1][2]);
    const std::vector<std::string>& av1 = scene[1];
    EXPECT_EQ("45.0", av1[3]);
    EXPECT_EQ("22.5", av1[4]);
    EXPECT_EQ("2.00", av1[5]) << "(1)/(2) frames per second";
    EXPECT_EQ("40", av1[8]) << "the median of the library's closes";
    // ffmpeg's closes are 120, 140 and 160 ms.
    EXPECT_EQ("140", av1[9]) << "the median of ffmpeg's closes";
    EXPECT_EQ("0.9600", av1[12]);
    EXPECT_EQ("0.9500", av1[14]) << "the target is the library's H.264 at the row's rate";
    // The library's AV1 reaches 0.95 half way between 0.94 (150 kB) and 0.96 (300 kB): 212 kB;
    // ffmpeg's two thirds of the way from 0.93 to 0.96: 150 kB x 2^(2/3), 238 kB.
    EXPECT_EQ("212", av1[15]);
    EXPECT_EQ("238", av1[16]);
    // 212.1 / 238.1 = 0.891, so the library's file is the smaller one.
    EXPECT_EQ("0.89", av1[17]) << "(1)/(2) size at equal SSIM";
    EXPECT_EQ("0.71", av1[18]) << "against the library's H.264 at the target: 212 / 300";
    // The library's H.264 reaches 0.95 exactly with its 300 kB recording, so it is measured
    // against itself.
    EXPECT_EQ("1.00", scene[0][18]);

    // Slowest content: AV1 at 25 fps (noise) does not keep up with 30, H.264 at 80 with 60.
    const auto live = Lines(text, "1280x720", "av1");
    // Both contents come together in one line for each size and codec, so AV1 shows the lower of
    // 45 and 25, and ffmpeg's half of it.
    ASSERT_EQ(1u, live.size()) << text;
    EXPECT_EQ("25.0", live[0][3]);
    EXPECT_EQ("12.5", live[0][4]);
    EXPECT_EQ("no", live[0][5]);
    EXPECT_EQ("no", live[0][6]);
    const auto h264 = Lines(text, "1280x720", "h264");
    ASSERT_EQ(1u, h264.size());
    EXPECT_EQ("yes", h264[0][5]);
    EXPECT_EQ("yes", h264[0][6]);
}

// The 12 fps clip is there to show that a slower, larger size doesn't pull down the figure for
// 1280x720, where the lower of 45 and 25 counts.
TEST(CodecReport, SlowestFpsIsPerSize) {
    bench::BenchResults results;
    results.codecBitRate = 800000;
    AddClip(results, bench::Content::Scene, 45);
    AddClip(results, bench::Content::Noise, 25);
    AddClip(results, bench::Content::Scene, 12, 1920, 1080);
    double fps = 0;
    ASSERT_TRUE(bench::SlowestFps(results, {1280, 720}, bench::RecorderKind::Library,
                                  {bench::BenchCodec::Av1, 0}, fps));
    EXPECT_EQ(25, fps);
    ASSERT_TRUE(bench::SlowestFps(results, {1920, 1080}, bench::RecorderKind::Library,
                                  {bench::BenchCodec::Av1, 0}, fps));
    EXPECT_EQ(12, fps);
    // With no recording to take a figure from, the function returns false: here no clip has that
    // size, and below none has that codec.
    EXPECT_FALSE(bench::SlowestFps(results, {640, 360}, bench::RecorderKind::Library,
                                   {bench::BenchCodec::Av1, 0}, fps));
    EXPECT_FALSE(bench::SlowestFps(results, {1280, 720}, bench::RecorderKind::Library,
                                   {bench::BenchCodec::Vp9, 0}, fps));
}

TEST(CodecReport, AFurtherSpeedHasLinesOfItsOwn) {
    bench::BenchResults results;
    results.codecBitRate = 800000;
    AddClip(results, bench::Content::Scene, 45);
    bench::RecorderResults faster = Recording(bench::RecorderKind::Library, bench::BenchCodec::Av1,
                                              800000, 90, 330000, 0.955, 3);
    // Recording doesn't set a speed, so it is set here. Without it this entry would be a second
    // library AV1 at the default speed.
    faster.speed = 1;
    results.codecs[0].recorders.push_back(faster);
    const std::string text = bench::RenderCodecReport(results);
    const auto scene = Lines(text, "1280x720", "scene");
    ASSERT_EQ(3u, scene.size()) << text;
    EXPECT_EQ("av1 speed 1", scene[2][2]);
    EXPECT_EQ("90.0", scene[2][3]);
    EXPECT_EQ("–", scene[2][4]) << "no ffmpeg at that speed in the row";
    EXPECT_EQ("45.0", scene[1][3]) << "the default speed's figures stay its own";
    // The live table uses the full label as its key, so "av1" alone wouldn't match this line.
    const auto live = Lines(text, "1280x720", "av1 speed 1");
    ASSERT_EQ(1u, live.size());
    // 90 fps is enough for 60, though the default speed's 45 isn't.
    EXPECT_EQ("yes", live[0][6]);
}

TEST(CodecReport, AFailedRunIsShownAndNotCounted) {
    bench::BenchResults results;
    results.codecBitRate = 800000;
    AddClip(results, bench::Content::Scene, 45);
    // A reference, so that the changes below reach `results`; index 2 is the library's AV1.
    bench::RecorderResults& av1 = results.codecs[0].recorders[2];
    for (bench::RunMeasurement& run : av1.rounds) {
        // Only the flag and the message change: the rounds still hold 45 fps, so the dash expected
        // below has to come from the flag and not from a missing number.
        run.succeeded = false;
        std::snprintf(run.error, sizeof run.error, "framewriter_open returned 0xC00D36B4");
    }
    EXPECT_FALSE(results.AllSucceeded());
    const std::string text = bench::RenderCodecReport(results);
    const auto scene = Lines(text, "1280x720", "scene");
    ASSERT_EQ(2u, scene.size());
    EXPECT_EQ("–", scene[1][3]);
    // The error text stands in the last column of the codec's line.
    EXPECT_NE(std::string::npos, scene[1].back().find("0xC00D36B4")) << scene[1].back();
    const auto live = Lines(text, "1280x720", "av1");
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ("–", live[0][3]) << "no figure where no run succeeded";
}

}  // namespace
