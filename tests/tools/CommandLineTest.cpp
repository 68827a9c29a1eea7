// The recorder's command line: what each spelling of the options means, and every refusal.
#include "tools/CommandLine.h"

#include "include/framewriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// One accepted command line and the options it must give. The expected values are written out for
// each row, defaults included (640x360 for the pattern, 30 fps, input "-"), so a changed default
// fails here as well as a misread option.
struct AcceptedCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* label;
    std::vector<std::string> arguments;
    FrameSourceKind source;
    std::int32_t width;
    std::int32_t height;
    // A whole number even where the rate is not: 1/60 and 0.5 frames a second both give 1 here.
    std::int32_t fps;
    // "-" stands for standard input. The pattern rows expect it too, although they read no input,
    // because the option is left at its default.
    std::string inputPath;
    bool topDown;
    // The frames of --pattern, 0 for raw input: seconds times the rate as it was written. 0.5 s at
    // 25 is 12.5 and rounds up to 13; 120 s at 1/60 is 2, where the fps of 1 above would have
    // given 120. It can only be worked out once the whole line is read: --pattern 1 followed later
    // by -r 60 expects 60 frames, not the 30 of the default rate.
    std::int64_t patternFrames;
    // The last of -q and --progress counts, so both in that order expect kAlways.
    ProgressDisplay progress;
    std::string outputPath;
};

// GoogleTest prints a parameter with this operator and would otherwise dump the struct's bytes. It
// is found through the argument's type, so it must stay in the same namespace as the struct.
std::ostream& operator<<(std::ostream& out, const AcceptedCase& c) { return out << c.label; }

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCommandLine, GivesTheOptions) {
    const AcceptedCase& expected = GetParam();
    const CommandLine parsed = ParseCommandLine(expected.arguments);
    // Stops at once on a refused line, where the comparisons below would only add misleading
    // failures. Comparing with an empty text makes the failure print the parser's message.
    ASSERT_EQ(parsed.error, "");
    const RecorderOptions& options = parsed.options;
    EXPECT_EQ(options.source, expected.source);
    EXPECT_EQ(options.width, expected.width);
    EXPECT_EQ(options.height, expected.height);
    EXPECT_EQ(options.fps, expected.fps);
    EXPECT_EQ(options.inputPath, expected.inputPath);
    EXPECT_EQ(options.topDown, expected.topDown);
    EXPECT_EQ(options.patternFrames, expected.patternFrames);
    EXPECT_EQ(options.progress, expected.progress);
    EXPECT_EQ(options.outputPath, expected.outputPath);
}

const auto kRaw = FrameSourceKind::kRawInput;
const auto kPattern = FrameSourceKind::kTestPattern;
const auto kAuto = ProgressDisplay::kAutomatic;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Spellings, AcceptedCommandLine,
    ::testing::Values(
        AcceptedCase{"demo_script_line", {"--pattern", "4", "-s", "640x360", "-r", "30", "demo.mp4"},
                     kPattern, 640, 360, 30, "-", false, 120, kAuto, "demo.mp4"},
        AcceptedCase{"pattern_default_size_and_rate", {"--pattern", "2", "out.mkv"},
                     kPattern, 640, 360, 30, "-", false, 60, kAuto, "out.mkv"},
        AcceptedCase{"pattern_seconds_rounded_to_frames", {"--pattern=0.5", "-r", "25", "out.mp4"},
                     kPattern, 640, 360, 25, "-", false, 13, kAuto, "out.mp4"},
        AcceptedCase{"rate_below_one_frame_per_second", {"--pattern", "120", "-r", "1/60", "slow.mp4"},
                     kPattern, 640, 360, 1, "-", false, 2, kAuto, "slow.mp4"},
        AcceptedCase{"rate_as_a_decimal_below_one", {"--pattern", "4", "-r", "0.5", "half.mkv"},
                     kPattern, 640, 360, 1, "-", false, 2, kAuto, "half.mkv"},
        AcceptedCase{"rate_after_pattern_still_counts", {"--pattern", "1", "out.mp4", "-r", "60"},
                     kPattern, 640, 360, 60, "-", false, 60, kAuto, "out.mp4"},
        AcceptedCase{"raw_from_stdin_by_default", {"-s", "320x240", "out.mp4"},
                     kRaw, 320, 240, 30, "-", false, 0, kAuto, "out.mp4"},
        AcceptedCase{"raw_from_file_long_forms", {"--size=1280X720", "--rate=24", "--input=in.raw", "--top-down", "o.mov"},
                     kRaw, 1280, 720, 24, "in.raw", true, 0, kAuto, "o.mov"},
        AcceptedCase{"attached_short_values", {"-s64x48", "-r15", "-iframes.bin", "o.mp4"},
                     kRaw, 64, 48, 15, "frames.bin", false, 0, kAuto, "o.mp4"},
        AcceptedCase{"stdin_named_explicitly", {"-i", "-", "-s", "2x2", "o.mp4"},
                     kRaw, 2, 2, 30, "-", false, 0, kAuto, "o.mp4"},
        AcceptedCase{"output_after_double_dash_may_start_with_dash", {"-s", "2x2", "--", "-odd.mp4"},
                     kRaw, 2, 2, 30, "-", false, 0, kAuto, "-odd.mp4"},
        AcceptedCase{"quiet", {"-q", "-s", "2x2", "o.mp4"},
                     kRaw, 2, 2, 30, "-", false, 0, ProgressDisplay::kNever, "o.mp4"},
        AcceptedCase{"progress_forced_last_word_wins", {"-q", "--progress", "-s", "2x2", "o.mp4"},
                     kRaw, 2, 2, 30, "-", false, 0, ProgressDisplay::kAlways, "o.mp4"},
        AcceptedCase{"lowest_rate", {"-r", "1", "-s", "2x2", "o.mp4"},
                     kRaw, 2, 2, 1, "-", false, 0, kAuto, "o.mp4"},
        AcceptedCase{"highest_rate", {"-r", "1000", "-s", "2x2", "o.mp4"},
                     kRaw, 2, 2, 1000, "-", false, 0, kAuto, "o.mp4"}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

// The codec, chroma, lossless and speed, in each spelling: FFmpeg's where it has one.
struct StreamCase {
    // One line of stream settings. The arguments leave out --pattern, which the test puts in
    // front, but must name the output.
    const char* label;
    std::vector<std::string> arguments;
    // H.264 is expected whenever no codec is named, even for an output ending in .webm; naming
    // H.264 for such an output is an error in the table of refusals.
    std::int32_t codec;
    std::int32_t chroma;
    bool lossless;
    std::int32_t speed;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.label; }

class StreamOptions : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamOptions, GiveTheSettings) {
    const StreamCase& expected = GetParam();
    // --pattern makes the line complete without a size, so a row holds only what it tests.
    std::vector<std::string> arguments = {"--pattern", "1"};
    arguments.insert(arguments.end(), expected.arguments.begin(), expected.arguments.end());
    const CommandLine parsed = ParseCommandLine(arguments);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.codec, expected.codec);
    EXPECT_EQ(parsed.options.chroma, expected.chroma);
    EXPECT_EQ(parsed.options.lossless, expected.lossless);
    // All four settings are compared in each row, so an option that disturbs another one's value
    // is caught too: --lossless with ffv1, for example, must leave chroma at 4:2:0 and speed at 0.
    EXPECT_EQ(parsed.options.speed, expected.speed);
}

// Taken from the library's header, so the options are held to its own numbers and not to a copy of
// them.
const std::int32_t kH264 = FRAMEWRITER_CODEC_H264, kHevc = FRAMEWRITER_CODEC_HEVC,
                   kAv1 = FRAMEWRITER_CODEC_AV1, kVp9 = FRAMEWRITER_CODEC_VP9,
                   kFfv1 = FRAMEWRITER_CODEC_FFV1;
const std::int32_t k420 = FRAMEWRITER_CHROMA_420, k444 = FRAMEWRITER_CHROMA_444;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Spellings, StreamOptions,
    ::testing::Values(
        StreamCase{"defaults", {"o.mp4"}, kH264, k420, false, 0},
        StreamCase{"webm_default_left_to_the_library", {"o.webm"}, kH264, k420, false, 0},
        StreamCase{"c_v_h264", {"-c:v", "h264", "o.mp4"}, kH264, k420, false, 0},
        StreamCase{"c_v_hevc", {"-c:v", "hevc", "o.mkv"}, kHevc, k420, false, 0},
        StreamCase{"c_v_av1", {"-c:v", "av1", "o.webm"}, kAv1, k420, false, 0},
        StreamCase{"c_v_vp9", {"-c:v", "vp9", "o.webm"}, kVp9, k420, false, 0},
        StreamCase{"c_v_ffv1", {"-c:v", "ffv1", "o.mkv"}, kFfv1, k420, false, 0},
        StreamCase{"codec_v", {"-codec:v", "hevc", "o.mp4"}, kHevc, k420, false, 0},
        StreamCase{"vcodec", {"-vcodec", "vp9", "o.mkv"}, kVp9, k420, false, 0},
        StreamCase{"long_codec", {"--codec", "av1", "o.mp4"}, kAv1, k420, false, 0},
        StreamCase{"long_codec_attached", {"--codec=hevc", "o.mp4"}, kHevc, k420, false, 0},
        StreamCase{"encoder_libx264", {"-c:v", "libx264", "o.mp4"}, kH264, k420, false, 0},
        StreamCase{"encoder_libx265", {"-c:v", "libx265", "o.mp4"}, kHevc, k420, false, 0},
        StreamCase{"encoder_libsvtav1", {"-c:v", "libsvtav1", "o.mkv"}, kAv1, k420, false, 0},
        StreamCase{"encoder_libaom_av1", {"-vcodec", "libaom-av1", "o.webm"}, kAv1, k420, false, 0},
        StreamCase{"encoder_libvpx_vp9", {"-c:v", "libvpx-vp9", "o.webm"}, kVp9, k420, false, 0},
        StreamCase{"last_codec_wins", {"-c:v", "hevc", "-c:v", "vp9", "o.mkv"}, kVp9, k420, false, 0},
        StreamCase{"chroma_444", {"--chroma", "444", "o.mp4"}, kH264, k444, false, 0},
        StreamCase{"chroma_420_attached", {"--chroma=420", "o.mp4"}, kH264, k420, false, 0},
        StreamCase{"lossless", {"--lossless", "-c:v", "ffv1", "o.mkv"}, kFfv1, k420, true, 0},
        StreamCase{"speed_fastest", {"--speed", "1", "o.mp4"}, kH264, k420, false, 1},
        StreamCase{"speed_smallest", {"--speed=9", "o.mp4"}, kH264, k420, false, 9},
        StreamCase{"speed_0_is_the_default", {"--speed", "0", "o.mp4"}, kH264, k420, false, 0},
        StreamCase{"all_together", {"-c:v", "libx265", "--chroma", "444", "--lossless", "--speed", "5", "o.mkv"},
                   kHevc, k444, true, 5},
        StreamCase{"h264_in_a_name_with_webm_inside", {"-c:v", "h264", "o.webm.mp4"}, kH264, k420, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

TEST(StreamOptionsWithRawInput, ChromaAndTheRgbLayouts) {
    // 4:4:4 needs input with a colour for each pixel. Both RGB forms pass here, the named layout
    // and the default one; yuv420p and nv12 with 444 are refused in the table below, whichever of
    // the two options comes first.
    const CommandLine rgb =
        ParseCommandLine({"-s", "16x16", "--pix-fmt", "rgb24", "--chroma", "444", "o.mp4"});
    EXPECT_EQ(rgb.error, "");
    EXPECT_EQ(rgb.options.chroma, k444);
    EXPECT_EQ(ParseCommandLine({"-s", "16x16", "--chroma", "444", "o.mp4"}).error,
              "");  // B, G, R, X
}

// One command line that must be refused, with a part of the message it must give.
struct RefusedCase {
    const char* label;
    // A value has to fit as a whole: 64x48p and 29.97.1 are refused rather than read as far as
    // they make sense, and a speed of 00 is refused although 0 is taken.
    std::vector<std::string> arguments;
    // Must not be empty, since an empty text is found in any message and the row would pass on an
    // accepted line. Several rows include the option as it was typed, -s wants against --size
    // wants or -crf wants against --crf wants, because the message has to repeat the user's
    // spelling.
    const char* errorMentions;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.label; }

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// The figures in the size rows come from rounding each side up to whole blocks of 16 pixels.
// 8194x4352 is 513 x 272 = 139536 blocks and 16384x2178 is 1024 x 137 = 140288, both above 139264,
// so two pixels more than an allowed size are enough for a refusal.
TEST_P(RefusedCommandLine, SaysWhatIsWrong) {
    const CommandLine parsed = ParseCommandLine(GetParam().arguments);
    // Also fails when the line is accepted, because error is then empty and contains none of the
    // texts. The options are not looked at, so nothing here fixes their values after an error.
    EXPECT_THAT(parsed.error, HasSubstr(GetParam().errorMentions));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Mistakes, RefusedCommandLine,
    ::testing::Values(
        RefusedCase{"nothing", {}, "no OUTPUT"},
        RefusedCase{"two_outputs", {"-s", "2x2", "a.mp4", "b.mp4"}, "'a.mp4' and 'b.mp4'"},
        RefusedCase{"raw_without_size", {"-i", "in.raw", "o.mp4"}, "-s WIDTHxHEIGHT"},
        RefusedCase{"size_without_x", {"-s", "640", "o.mp4"}, "not '640'"},
        RefusedCase{"size_zero", {"-s", "0x480", "o.mp4"}, "-s wants WIDTHxHEIGHT"},
        RefusedCase{"size_message_names_the_limits", {"-s", "0x480", "o.mp4"},
                    "width and height even, each at most 16384, and at most 139264 blocks of 16 x 16 pixels "
                    "together (8192 x 4352, for example)"},
        // Sizes the library refuses, told apart from the options, each saying what is wrong.
        RefusedCase{"size_odd_width", {"-s", "641x360", "o.mp4"}, "-s 641x360 is not a size the library records: "
                                                                    "641 is odd; it takes width and height even"},
        RefusedCase{"size_odd_height", {"--size", "640x361", "o.mp4"}, "--size 640x361 is not a size the library "
                                                                         "records: 361 is odd"},
        RefusedCase{"size_both_odd", {"-s", "63x47", "o.mp4"}, "63 and 47 are odd"},
        RefusedCase{"size_too_wide", {"-s", "16386x16", "o.mp4"}, "the width 16386 is above 16384"},
        RefusedCase{"size_too_tall", {"-s", "16x40000", "o.mp4"}, "the height 40000 is above 16384"},
        RefusedCase{"size_too_many_blocks", {"-s", "8194x4352", "o.mp4"}, "it is 139536 blocks of 16 x 16 pixels"},
        RefusedCase{"size_widest_one_row_of_blocks_too_many", {"-s", "16384x2178", "o.mp4"}, "140288 blocks"},
        RefusedCase{"size_of_the_pattern_too", {"--pattern", "1", "-s", "641x360", "o.mp4"}, "641 is odd"},
        RefusedCase{"replace_and_keep", {"-y", "-n", "-s", "2x2", "o.mp4"}, "-y replaces an existing OUTPUT and -n"},
        RefusedCase{"both_row_orders", {"--top-down", "--bottom-up", "-s", "2x2", "o.mp4"},
                    "--top-down and --bottom-up: give one of them"},
        RefusedCase{"pattern_with_bottom_up", {"--pattern", "1", "--bottom-up", "o.mp4"}, "--bottom-up is for input"},
        RefusedCase{"quality_above_100", {"--quality", "101", "-s", "2x2", "o.mp4"},
                    "--quality wants a quality from 0 (smallest file) to 100 (best picture), a whole number, not '101'"},
        RefusedCase{"quality_negative", {"--quality", "-5", "-s", "2x2", "o.mp4"}, "not '-5'"},
        RefusedCase{"quality_decimal", {"--quality=55.5", "-s", "2x2", "o.mp4"}, "not '55.5'"},
        RefusedCase{"quality_missing_value", {"-s", "2x2", "o.mp4", "--quality"}, "--quality needs a value"},
        RefusedCase{"rate_factor_above_51", {"-crf", "52", "-s", "2x2", "o.mp4"},
                    "-crf wants libx264's rate factor from 0 (best picture) to 51 (smallest file), e.g. 23 or 18.5, "
                    "not '52'"},
        RefusedCase{"rate_factor_negative", {"-crf", "-1", "-s", "2x2", "o.mp4"}, "not '-1'"},
        RefusedCase{"rate_factor_not_a_number", {"--crf=high", "-s", "2x2", "o.mp4"}, "--crf wants"},
        RefusedCase{"rate_factor_and_quality", {"-crf", "23", "--quality", "50", "-s", "2x2", "o.mp4"},
                    "--quality and -crf both set the quality"},
        RefusedCase{"quality_and_bit_rate", {"--quality", "50", "-b", "2M", "-s", "2x2", "o.mp4"},
                    "-b asks for an average bit rate and --quality for a constant quality"},
        RefusedCase{"rate_factor_and_bit_rate", {"-b", "2M", "-crf", "20", "-s", "2x2", "o.mp4"},
                    "and -crf for a constant quality"},
        RefusedCase{"single_dash_is_only_for_crf", {"-quality", "50", "-s", "2x2", "o.mp4"}, "-q takes no value"},
        RefusedCase{"size_negative", {"-s", "-64x48", "o.mp4"}, "not '-64x48'"},
        RefusedCase{"size_with_spaces", {"-s", "64 x 48", "o.mp4"}, "not '64 x 48'"},
        RefusedCase{"size_beyond_int32", {"--size", "2147483648x2", "o.mp4"}, "--size wants"},
        RefusedCase{"size_trailing_garbage", {"-s", "64x48p", "o.mp4"}, "not '64x48p'"},
        RefusedCase{"rate_zero", {"-r", "0", "-s", "2x2", "o.mp4"}, "from 1/21600 to 1000, not '0'"},
        RefusedCase{"rate_above_the_library_s", {"-r", "1001", "-s", "2x2", "o.mp4"}, "from 1/21600 to 1000, not '1001'"},
        RefusedCase{"rate_below_the_library_s", {"-r", "1/21601", "-s", "2x2", "o.mp4"}, "from 1/21600 to 1000, not '1/21601'"},
        RefusedCase{"largest_int32_rate", {"-r", "2147483647", "-s", "2x2", "o.mp4"}, "from 1/21600 to 1000"},
        RefusedCase{"rate_beyond_int32", {"-r", "4294967296", "-s", "2x2", "o.mp4"}, "not '4294967296'"},
        RefusedCase{"rate_with_two_points", {"-r", "29.97.1", "-s", "2x2", "o.mp4"}, "not '29.97.1'"},
        RefusedCase{"rate_missing_value", {"-s", "2x2", "o.mp4", "-r"}, "-r needs a value"},
        RefusedCase{"pattern_zero", {"--pattern", "0", "o.mp4"}, "not '0'"},
        RefusedCase{"pattern_negative", {"--pattern", "-1", "o.mp4"}, "not '-1'"},
        RefusedCase{"pattern_not_a_number", {"--pattern", "nan", "o.mp4"}, "not 'nan'"},
        RefusedCase{"pattern_shorter_than_a_frame", {"--pattern", "0.01", "-r", "30", "o.mp4"}, "shorter than one frame"},
        RefusedCase{"pattern_with_input", {"--pattern", "1", "-i", "in.raw", "o.mp4"}, "no --input"},
        RefusedCase{"pattern_with_top_down", {"--pattern", "1", "--top-down", "o.mp4"}, "--top-down"},
        RefusedCase{"empty_input_name", {"--input=", "-s", "2x2", "o.mp4"}, "--input wants a file name"},
        RefusedCase{"unknown_long", {"--fps", "30", "o.mp4"}, "unknown option --fps"},
        RefusedCase{"unknown_short", {"-x", "o.mp4"}, "unknown option -x"},
        RefusedCase{"flag_with_value", {"--top-down=yes", "-s", "2x2", "o.mp4"}, "--top-down takes no value"},
        RefusedCase{"codec_unknown", {"--pattern", "1", "-c:v", "h265", "o.mp4"},
                    "-c:v wants one of the codecs h264, hevc, av1, vp9, ffv1 (or FFmpeg's encoders libx264, libx265, "
                    "libsvtav1, libaom-av1, libvpx-vp9), not 'h265'"},
        RefusedCase{"codec_capitals", {"--pattern", "1", "-vcodec", "HEVC", "o.mp4"}, "-vcodec wants one of the codecs"},
        RefusedCase{"codec_missing_value", {"--pattern", "1", "o.mp4", "-c:v"}, "-c:v needs a value"},
        RefusedCase{"codec_audio_stream", {"--pattern", "1", "-c:a", "aac", "o.mp4"}, "unknown option -c"},
        RefusedCase{"h264_in_webm", {"--pattern", "1", "-c:v", "libx264", "o.webm"},
                    "the codec libx264 is H.264, and a .webm file holds VP9 or AV1 only"},
        RefusedCase{"h264_in_webm_capitals", {"--pattern", "1", "--codec", "h264", "O.WEBM"}, "a .webm file holds"},
        RefusedCase{"chroma_422", {"--pattern", "1", "--chroma", "422", "o.mp4"},
                    "--chroma wants 420 (one colour for each 2x2 pixels, the default) or 444"},
        RefusedCase{"chroma_as_pixel_format", {"--pattern", "1", "--chroma", "yuv444p", "o.mp4"}, "not 'yuv444p'"},
        RefusedCase{"chroma_444_of_yuv420p", {"-s", "16x16", "--pix-fmt", "yuv420p", "--chroma", "444", "o.mp4"},
                    "--chroma 444 is for RGB input"},
        RefusedCase{"chroma_444_of_nv12", {"-s", "16x16", "--chroma", "444", "--pix-fmt", "nv12", "o.mp4"},
                    "--chroma 444 is for RGB input"},
        RefusedCase{"lossless_with_value", {"--pattern", "1", "--lossless=1", "o.mp4"}, "--lossless takes no value"},
        RefusedCase{"speed_10", {"--pattern", "1", "--speed", "10", "o.mp4"},
                    "--speed wants 1 (fastest) to 9 (smallest file), or 0 for the codec's default, not '10'"},
        RefusedCase{"speed_negative", {"--pattern", "1", "--speed", "-1", "o.mp4"}, "not '-1'"},
        RefusedCase{"speed_as_a_preset", {"--pattern", "1", "--speed", "veryfast", "o.mp4"}, "not 'veryfast'"},
        RefusedCase{"speed_leading_zero_and_more", {"--pattern", "1", "--speed", "00", "o.mp4"}, "--speed wants"}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

TEST(CommandLineRequests, HelpAndResultCodesNeedNothingElse) {
    // None of these lines names an OUTPUT, which an empty command line is refused for in the table
    // above; asking for help or the result codes lifts that demand.
    EXPECT_EQ(ParseCommandLine({"--help"}).error, "");
    EXPECT_TRUE(ParseCommandLine({"-h"}).options.showHelp);
    const CommandLine codes = ParseCommandLine({"--result-codes"});
    EXPECT_EQ(codes.error, "");
    EXPECT_TRUE(codes.options.showResultCodes);
}

TEST(CommandLineRequests, HelpNamesEveryOptionAndExitStatus) {
    const std::string help = UsageText();
    // The comma in "-s,", "-r," and "-i," matters: -s alone would be found inside --size. The exit
    // statuses are searched for with the line break and spaces around them, as a bare 0 or 1 would
    // also be found inside other numbers.
    for (const char* mention :
         {"--size",     "-s,",        "--rate",     "-r,",     "--input",        "-i,",
          "--top-down", "--pattern",  "--progress", "--quiet", "--result-codes", "--help",
          "OUTPUT",     "bgr0",       "-c:v",       "--codec", "-vcodec",        "libx265",
          "--chroma",   "--lossless", "--speed",    "\n  0  ", "\n  1  ",        "\n  2  ",
          "\n  3  ",    "\n  130  "}) {
        EXPECT_THAT(help, HasSubstr(mention));
    }
    // The statuses of the other stop signals, 128 + each one's number.
    EXPECT_THAT(help, HasSubstr("\n  129, 138, 142, 143  "));
}

// One command line and the settings the other tables leave out: constant quality and the treatment
// of an output that is already there, together with the row order.
struct SettingCase {
    const char* label;
    std::vector<std::string> arguments;
    bool topDown;
    // True once --quality or one of the -crf spellings is given. It is a flag of its own because
    // quality 0 is a valid choice, the smallest file, and so cannot also mean that none was
    // chosen.
    bool constantQuality;
    // The rate factor rows follow the formula in the table: 23 gives 54.9 and so 55, 18.5 gives
    // 63.7 and so 64, 28 gives 45.1 and so 45. The scale is turned round, a low rate factor being
    // a high quality.
    std::uint32_t quality;
    // kRefuse without a flag, kReplace for -y and kKeep for -n. This is only the user's wish;
    // ExistingOutputError later weighs it against what is on the disk.
    ExistingOutput existingOutput;
};

std::ostream& operator<<(std::ostream& out, const SettingCase& c) { return out << c.label; }

class SettingCommandLine : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingCommandLine, GivesTheSettings) {
    const SettingCase& expected = GetParam();
    const CommandLine parsed = ParseCommandLine(expected.arguments);
    // For the size rows this is the real test: 8192x4352 and 16384x2176 come to exactly 139264
    // blocks (512 x 272 and 1024 x 136), the most that is allowed, and must not be refused.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.topDown, expected.topDown);
    EXPECT_EQ(parsed.options.constantQuality, expected.constantQuality);
    // With constant quality off, the 0 in the row is a filler and is not compared.
    if (expected.constantQuality) {
        EXPECT_EQ(parsed.options.quality, expected.quality);
    }
    EXPECT_EQ(parsed.options.existingOutput, expected.existingOutput);
}

const auto kRefuse = ExistingOutput::kRefuse;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Spellings, SettingCommandLine,
    ::testing::Values(
        SettingCase{"defaults", {"-s", "2x2", "o.mp4"}, false, false, 0, kRefuse},
        SettingCase{"replace", {"-y", "-s", "2x2", "o.mp4"}, false, false, 0, ExistingOutput::kReplace},
        SettingCase{"replace_long", {"--overwrite", "--pattern", "1", "o.mp4"}, false, false, 0,
                    ExistingOutput::kReplace},
        SettingCase{"keep", {"-n", "-s", "2x2", "o.mp4"}, false, false, 0, ExistingOutput::kKeep},
        SettingCase{"keep_long", {"--no-overwrite", "-s", "2x2", "o.mp4"}, false, false, 0, ExistingOutput::kKeep},
        SettingCase{"quality_lowest", {"--quality", "0", "-s", "2x2", "o.mp4"}, false, true, 0, kRefuse},
        SettingCase{"quality_highest", {"--quality=100", "-s", "2x2", "o.mp4"}, false, true, 100, kRefuse},
        SettingCase{"quality_with_key_frames", {"--quality", "70", "-g", "12", "-s", "2x2", "o.mp4"}, false, true, 70,
                    kRefuse},
        // -crf C is the quality round(100 x (51 - C) / 51).
        SettingCase{"rate_factor_x264_default", {"-crf", "23", "-s", "2x2", "o.mp4"}, false, true, 55, kRefuse},
        SettingCase{"rate_factor_best", {"-crf", "0", "-s", "2x2", "o.mp4"}, false, true, 100, kRefuse},
        SettingCase{"rate_factor_smallest", {"-crf", "51", "-s", "2x2", "o.mp4"}, false, true, 0, kRefuse},
        SettingCase{"rate_factor_decimal_long", {"--crf=18.5", "-s", "2x2", "o.mp4"}, false, true, 64, kRefuse},
        SettingCase{"rate_factor_attached", {"-crf=28", "-s", "2x2", "o.mp4"}, false, true, 45, kRefuse},
        SettingCase{"rate_factor_for_the_pattern", {"--pattern", "1", "-crf", "30", "o.mp4"}, false, true, 41,
                    kRefuse},
        // The largest sizes the library records.
        SettingCase{"size_largest_frame", {"-s", "8192x4352", "o.mp4"}, false, false, 0, kRefuse},
        SettingCase{"size_widest", {"-s", "16384x2176", "o.mp4"}, false, false, 0, kRefuse},
        SettingCase{"size_tallest", {"-s", "2176x16384", "o.mp4"}, false, false, 0, kRefuse},
        SettingCase{"size_smallest", {"-s", "2x2", "o.mp4"}, false, false, 0, kRefuse}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

// One row-order rule for every layout: --top-down or --bottom-up says it; without either a
// layout named by --pix-fmt is top-down (FFmpeg's rawvideo) and the input without --pix-fmt
// bottom-up (the library's own frames).
TEST(RowOrder, OneRuleForEveryLayout) {
    // The empty entry leaves --pix-fmt out of the line, which is not the same as naming bgr0: when
    // no order is given, the two expect opposite row orders.
    const std::vector<std::string> layouts = {"",      "bgr0",  "rgb0",    "bgra", "rgba",
                                              "bgr24", "rgb24", "yuv420p", "nv12"};
    for (const std::string& layout : layouts) {
        for (const std::string& order :
             {std::string(), std::string("--top-down"), std::string("--bottom-up")}) {
            std::vector<std::string> arguments = {"-s", "16x8"};
            if (!layout.empty()) arguments.insert(arguments.end(), {"--pix-fmt", layout});
            if (!order.empty()) arguments.push_back(order);
            arguments.push_back("o.mp4");
            const CommandLine parsed = ParseCommandLine(arguments);
            ASSERT_EQ(parsed.error, "") << layout << " " << order;
            // With no order given, rgb24 is expected top-down and a line without a layout
            // bottom-up. --top-down makes the first half true whatever the layout, and --bottom-up
            // makes both halves false.
            const bool expected = order == "--top-down" || (order.empty() && !layout.empty());
            EXPECT_EQ(parsed.options.topDown, expected) << "--pix-fmt " << layout << " " << order;
        }
    }
    // The order of the options does not matter.
    EXPECT_FALSE(ParseCommandLine({"--bottom-up", "--pix-fmt", "rgb24", "-s", "2x2", "o.mp4"})
                     .options.topDown);
}

// -crf maps onto the library's quality so that the rate factor it encodes with,
// 51 x (100 - quality) / 100, is the nearest the quality levels have to the one asked for.
TEST(RateFactor, TheQualityGivesBackTheNearestRateFactor) {
    // Steps of one half take in both ends of the range, 0 and 51, and make 103 rate factors.
    for (int halves = 0; halves <= 102; ++halves) {
        const double rateFactor = halves / 2.0;
        const std::uint32_t quality = QualityOfRateFactor(rateFactor);
        ASSERT_LE(quality, 100u);
        // For -crf 23 the quality is 55, and 51 x 45 / 100 = 22.95 is the rate factor it stands
        // for, 0.05 away from the request.
        const double encoded = 51.0 * (100.0 - quality) / 100.0;
        // One quality level is 0.51 of a rate factor, so the nearest level is at most half of
        // that, 0.255, away; the 1e-9 only allows for floating-point rounding.
        EXPECT_LE(std::fabs(encoded - rateFactor), 0.255 + 1e-9)
            << "-crf " << rateFactor << " is quality " << quality;
        // At quality 0 the subtraction wraps to the largest 32-bit number, and at 100 the sum is
        // 101; the check inside the loop skips both, so each end has one neighbour.
        for (const std::uint32_t neighbour : {quality - 1, quality + 1}) {
            if (neighbour > 100) continue;
            // For -crf 23 the levels 54 and 56 give 23.46 and 22.44, farther off than 22.95. Equal
            // distances do not occur at half steps, since 100 times a whole number is never an odd
            // multiple of 51, so no tolerance is needed.
            EXPECT_GE(std::fabs(51.0 * (100.0 - neighbour) / 100.0 - rateFactor),
                      std::fabs(encoded - rateFactor))
                << "-crf " << rateFactor;
        }
    }
}

// The recorder's size check is the library's: even, each side at most FRAMEWRITER_MAX_FRAME_SIDE,
// at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16 pixels.
TEST(FrameSize, TheRecordersRuleIsTheLibrarys) {
    // The rule written out a second time from the header's limits, so that the recorder's version
    // is checked against it and not against itself. The sides are 64 bits wide, so adding 15
    // cannot overflow for a 32-bit size.
    const auto libraryTakes = [](std::int64_t width, std::int64_t height) {
        if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return false;
        if (width > FRAMEWRITER_MAX_FRAME_SIDE || height > FRAMEWRITER_MAX_FRAME_SIDE) return false;
        // Adding 15 rounds up to whole blocks: 8192x4354 counts as 512 x 273 = 139776 blocks,
        // since the two extra pixel rows need a row of blocks to themselves.
        return static_cast<std::uint64_t>((width + 15) / 16) *
                   static_cast<std::uint64_t>((height + 15) / 16) <=
               FRAMEWRITER_MAX_FRAME_MACROBLOCKS;
    };
    const std::int32_t side = FRAMEWRITER_MAX_FRAME_SIDE;
    // Pairs on either side of each limit. side + 2 is even and, with a height of 2, has few
    // blocks, so only the side limit can refuse it; side x side keeps to the other rules and fails
    // on its blocks alone.
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
        {2, 2},        {1, 2},        {2, 1},        {641, 360},   {640, 361},   {side, 2},
        {side + 1, 2}, {side + 2, 2}, {2, side + 2}, {8192, 4352}, {8194, 4352}, {8192, 4354},
        {side, 2176},  {side, 2178},  {2176, side},  {2178, side}, {side, side}, {40000, 40000}};
    // Sweeps even widths around 8192, where the block columns go from 500 to 525 and the tallest
    // allowed height changes with them.
    for (std::int32_t width = 8000; width <= 8400; width += 2) {
        // Dividing first drops a part row of blocks. Width 8000 is 500 columns, 139264 / 500 = 278
        // rows and 278 x 16 = 4448 pixels; multiplying first would give 4456, which needs a 279th
        // row.
        const std::int32_t tallest =
            139264 / ((width + 15) / 16) * 16;  // whole rows of blocks that fit
        // The first height must be taken; two pixels more begin a new row of blocks and must be
        // refused.
        sizes.insert(sizes.end(), {{width, tallest}, {width, tallest + 2}});
    }
    for (const auto& [width, height] : sizes) {
        EXPECT_EQ(IsRecordableFrameSize(width, height), libraryTakes(width, height))
            << width << "x" << height;
        // The same size also goes through the whole parser, so that -s cannot follow a rule
        // different from IsRecordableFrameSize.
        const CommandLine parsed =
            ParseCommandLine({"-s", std::to_string(width) + "x" + std::to_string(height), "o.mp4"});
        EXPECT_EQ(parsed.error.empty(), libraryTakes(width, height))
            << width << "x" << height << ": " << parsed.error;
    }
}

TEST(CommandLineRequests, HelpStatesTheNewOptionsAndTheRowOrderRule) {
    const std::string help = UsageText();
    // The formula and the block limit are plain text in the help, so whoever changes either rule
    // has to change that text and this list together.
    for (const char* mention :
         {"-y, --overwrite", "-n, --no-overwrite", "--quality Q", "-crf, --crf CRF",
          "round(100 x (51 - CRF) / 51)", "--bottom-up", "Row order, one rule for every layout",
          "139264 blocks of 16 x 16 pixels", "OUTPUT exists without -y"}) {
        EXPECT_THAT(help, HasSubstr(mention));
    }
}

// An output at the name is refused without -y, and with -n; a folder always.
TEST(ExistingOutput, RefusedUnlessReplacingIsAsked) {
    // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer
    // to a literal. A fresh folder for each run keeps parallel runs apart.
    char folderTemplate[] = "/tmp/framewriter-existing-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string file = folder + "/there.mp4";
    std::FILE* made = std::fopen(file.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fputs("someone's video", made);
    std::fclose(made);
    // A link's target is read relative to the link's own folder. No nowhere.mp4 is made there, so
    // a check that follows links would take this name as free.
    ASSERT_EQ(symlink("nowhere.mp4", (folder + "/dangling.mp4").c_str()), 0);
    // Leads back to the temporary folder itself, so this output is seen to be a folder only by
    // following the link.
    ASSERT_EQ(symlink(".", (folder + "/folder-link").c_str()), 0);

    // flag is nullptr when neither -y nor -n is given. The first three rows share a name that must
    // stay free: if the check created the file, the -n row would be refused. Even -y does not get
    // past a folder, directly or through a link.
    const struct {
        std::string output;
        const char* flag;
        const char* refusal;  // nullptr: recorded
    } cases[] = {
        {folder + "/new.mp4", nullptr, nullptr},
        {folder + "/new.mp4", "-n", nullptr},
        {folder + "/new.mp4", "-y", nullptr},
        {file, nullptr, "exists: add -y to replace it"},
        {file, "-n", "exists, and -n keeps it"},
        {file, "-y", nullptr},
        {folder + "/dangling.mp4", nullptr,
         "exists: add -y"},  // the name is taken, if only by a link
        {folder + "/dangling.mp4", "-y", nullptr},
        {folder, "-y", "is a folder"},
        {folder + "/folder-link", "-y", "is a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--pattern", "1"};
        if (c.flag != nullptr) arguments.push_back(c.flag);
        arguments.push_back(c.output);
        const CommandLine parsed = ParseCommandLine(arguments);
        // The parser accepts each of these lines, existing output or not; the look at the disk is
        // left to ExistingOutputError, which has to be called separately.
        ASSERT_EQ(parsed.error, "");
        const std::string error = ExistingOutputError(parsed.options);
        const std::string label = c.output + " " + (c.flag != nullptr ? c.flag : "");
        if (c.refusal != nullptr) {
            EXPECT_THAT(error, HasSubstr(c.refusal)) << label;
            EXPECT_THAT(error, HasSubstr(c.output)) << label;
        } else {
            EXPECT_EQ(error, "") << label;
        }
    }
    // remove takes away the links themselves and not what they lead to. They have to go before the
    // folder, since rmdir removes only an empty one.
    for (const char* name : {"/there.mp4", "/dangling.mp4", "/folder-link"})
        std::remove((folder + name).c_str());
    rmdir(folder.c_str());
}

// One file as both input and output, by device and inode; what is told apart is left alone.
TEST(InputIsOutput, OneFileUnderAnyNameIsRefusedAndOnlyThat) {
    // The folder has to lie directly in /tmp: one row below cuts the first five characters,
    // "/tmp/", off its name to build a path that leaves the folder through .. and enters it again.
    char folderTemplate[] = "/tmp/framewriter-same-file-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string frames = folder + "/frames.mkv";
    const std::string other = folder + "/other.mkv";
    // Both files get the same contents, so a comparison of size or bytes could not tell them
    // apart; only the identity of the file can.
    for (const std::string& path : {frames, other}) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("frames", file);
        std::fclose(file);
    }
    // A second name for the same inode. Unlike the symbolic link after it, it has no target to
    // resolve, so comparing resolved paths would miss it.
    ASSERT_EQ(link(frames.c_str(), (folder + "/linked.mkv").c_str()), 0);
    ASSERT_EQ(symlink("frames.mkv", (folder + "/pointing.mkv").c_str()), 0);
    // Plays the part of standard input, as if a shell had redirected it from frames.mkv, and is
    // passed in as an argument, so the test process's own standard input is left alone.
    const int standardInput = open(frames.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(standardInput, 0);

    // The rows that expect a refusal all have the form -s SIZE -i INPUT OUTPUT, with the input at
    // index 3, and the failure message below relies on it. The last row has only three arguments,
    // so the other branch prints the output alone.
    const struct {
        std::vector<std::string> arguments;
        bool refused;
    } cases[] = {
        {{"-s", "16x8", "-i", frames, frames}, true},
        {{"-s", "16x8", "-i", frames, folder + "/../" + folder.substr(5) + "/frames.mkv"}, true},
        {{"-s", "16x8", "-i", frames, folder + "/linked.mkv"}, true},
        {{"-s", "16x8", "-i", folder + "/pointing.mkv", frames}, true},
        {{"-s", "16x8", "-i", "-", frames}, true},  // standard input is the file
        {{"-s", "16x8", "-i", frames, other}, false},
        {{"-s", "16x8", "-i", frames, folder + "/new.mkv"}, false},  // no file at the output yet
        {{"-s", "16x8", "-i", "-", other}, false},
        {{"--pattern", "1", frames}, false},  // no input is read
    };
    for (const auto& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        ASSERT_EQ(parsed.error, "");
        // The descriptor is handed over in each row but must count only when standard input is
        // read: in the --pattern row the output is the very file it has open, and that is still
        // allowed.
        const std::string error = InputIsOutputError(parsed.options, standardInput);
        if (c.refused) {
            EXPECT_THAT(error, HasSubstr("is the input"))
                << c.arguments[3] << " -> " << c.arguments.back();
        } else {
            EXPECT_EQ(error, "") << c.arguments.back();
        }
    }
    close(standardInput);
    // new.mkv is not listed because it is only named as an output and nothing is recorded here.
    for (const char* name : {"/frames.mkv", "/other.mkv", "/linked.mkv", "/pointing.mkv"}) {
        std::remove((folder + name).c_str());
    }
    rmdir(folder.c_str());
}

}  // namespace
