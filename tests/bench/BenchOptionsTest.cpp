// The benchmark's command line: each option's spelling, default and refusal.
#include "bench/BenchOptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

bool Parse(std::vector<std::string> arguments, bench::BenchOptions& options, std::string& error) {
    arguments.insert(arguments.begin(), "framewriter-bench");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    return bench::ParseBenchOptions(int(argv.size()), argv.data(), options, error);
}

TEST(BenchOptions, ATinyRunCanBeAskedFor) {
    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--sizes", "64x48,128x96", "--frames", "5", "--rounds", "1", "--rows", "paced,uhd",
               "--recorders", "library,floor", "--memory-frames", "4,8", "--uhd-size", "160x120"},
              options, error))
        << error;
    ASSERT_EQ(2u, options.sizes.size());
    EXPECT_EQ(128, options.sizes[1].width);
    EXPECT_EQ(96, options.sizes[1].height);
    EXPECT_EQ(5, options.frames);
    EXPECT_EQ(1, options.rounds);
    EXPECT_FALSE(options.throughputRows);
    EXPECT_TRUE(options.pacedRows);
    EXPECT_FALSE(options.memoryRows);
    EXPECT_TRUE(options.uhdRow);
    ASSERT_EQ(2u, options.recorders.size());
    EXPECT_EQ(bench::RecorderKind::EncoderFloor, options.recorders[1]);
    EXPECT_EQ(4, options.memoryShortFrames);
    EXPECT_EQ(8, options.memoryLongFrames);
    EXPECT_EQ(160, options.uhdSize.width);
}

TEST(BenchOptions, TheSweepAndThePacedHostsCanBeChosen) {
    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--sweep", "--sweep-settings", "veryfast,superfast/b-adapt=0/no-b", "--sweep-sizes",
               "640x360", "--sweep-contents", "noise,mandelbrot", "--sweep-frames", "90",
               "--sweep-rounds", "2", "--rate-frames", "0", "--contents", "noise", "--paced",
               "1920x1080@60,640x360@25", "--paced-seconds", "4"},
              options, error))
        << error;
    EXPECT_TRUE(options.sweepRows);
    EXPECT_TRUE(options.throughputRows) << "--sweep adds to the rows";
    ASSERT_EQ(2u, options.sweepChoices.size());
    EXPECT_EQ(bench::VeryfastChoice(), options.sweepChoices[0]);
    EXPECT_EQ("superfast/b-adapt=0/no-b", options.sweepChoices[1].Name());
    ASSERT_EQ(1u, options.sweepSizes.size());
    EXPECT_EQ(360, options.sweepSizes[0].height);
    ASSERT_EQ(2u, options.sweepContents.size());
    EXPECT_EQ(bench::Content::Mandelbrot, options.sweepContents[1]);
    EXPECT_EQ(90, options.sweepFrames);
    EXPECT_EQ(0, options.rateFrames) << "no longer recordings for the bit rate";
    EXPECT_EQ(2, options.sweepRounds);
    ASSERT_EQ(1u, options.contents.size());
    EXPECT_EQ(bench::Content::Noise, options.contents[0]);
    ASSERT_EQ(2u, options.paced.size());
    EXPECT_EQ(1920, options.paced[0].size.width);
    EXPECT_EQ(60, options.paced[0].fps);
    EXPECT_EQ(25, options.paced[1].fps);
    EXPECT_EQ(4, options.pacedSeconds);
}

TEST(BenchOptions, TheSweepIsARowOfItsOwn) {
    bench::BenchOptions defaults;
    EXPECT_FALSE(defaults.sweepRows) << "make bench asks for it";
    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--rows", "sweep"}, options, error)) << error;
    EXPECT_TRUE(options.sweepRows);
    EXPECT_FALSE(options.throughputRows);
    EXPECT_FALSE(options.pacedRows);
}

TEST(BenchOptions, TwoRecordingsAtOnceAreARowOfTheirOwn) {
    bench::BenchOptions defaults;
    EXPECT_TRUE(defaults.pairRows) << "make bench runs them";
    EXPECT_EQ(1280, defaults.pairSize.width);
    EXPECT_EQ(720, defaults.pairSize.height);

    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--rows", "pair", "--pair-size", "640x360", "--pair-frames", "90"}, options, error))
        << error;
    EXPECT_TRUE(options.pairRows);
    EXPECT_FALSE(options.throughputRows);
    EXPECT_FALSE(options.pacedRows);
    EXPECT_FALSE(options.memoryRows);
    EXPECT_FALSE(options.uhdRow);
    EXPECT_EQ(640, options.pairSize.width);
    EXPECT_EQ(360, options.pairSize.height);
    EXPECT_EQ(90, options.pairFrames);
    EXPECT_EQ(150, options.frames) << "the other rows keep their length";

    bench::BenchOptions others;
    ASSERT_TRUE(Parse({"--rows", "throughput,uhd"}, others, error)) << error;
    EXPECT_FALSE(others.pairRows) << "--rows names every row it wants";
}

TEST(BenchOptions, TheLongRecordingsAreOptIn) {
    bench::BenchOptions defaults;
    EXPECT_FALSE(defaults.longRows) << "make bench leaves out the 18 GB of the long recordings";
    EXPECT_EQ((std::vector<long>{1, 5, 20, 60}), defaults.longMinutes);
    EXPECT_EQ(20000000, defaults.longBitRate);

    bench::BenchOptions added;
    std::string error;
    ASSERT_TRUE(Parse(
        {"--long", "--long-minutes", "1,3", "--long-bit-rate", "8000000", "--long-host-file", "64"},
        added, error))
        << error;
    EXPECT_TRUE(added.longRows);
    EXPECT_TRUE(added.throughputRows) << "--long adds a row to the others";
    EXPECT_EQ((std::vector<long>{1, 3}), added.longMinutes);
    EXPECT_EQ(8000000, added.longBitRate);
    EXPECT_EQ(64, added.longHostFileMegabytes);

    bench::BenchOptions alone;
    ASSERT_TRUE(Parse({"--rows", "long"}, alone, error)) << error;
    EXPECT_TRUE(alone.longRows);
    EXPECT_FALSE(alone.throughputRows || alone.pacedRows || alone.memoryRows || alone.uhdRow ||
                 alone.pairRows);
}

TEST(BenchOptions, TheCodecsRowIsOptIn) {
    bench::BenchOptions defaults;
    EXPECT_FALSE(defaults.codecRows) << "make bench leaves it out";
    EXPECT_EQ(4u, defaults.codecs.size()) << "h264, hevc, av1, vp9";
    EXPECT_EQ(2u, defaults.codecSizes.size());
    EXPECT_EQ(5u, defaults.codecContents.size()) << "every content of the sweep";
    EXPECT_EQ(800000, defaults.codecBitRate) << "the library's default";

    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--rows", "codecs", "--codecs", "av1,vp9", "--codec-sizes", "640x360",
                       "--codec-contents", "noise,cuts", "--codec-frames", "60", "--codec-rounds",
                       "2", "--codec-bit-rate", "1.2M", "--codec-curve-rates", "400k,2000000",
                       "--codec-speeds", "0,1,9"},
                      options, error))
        << error;
    EXPECT_TRUE(options.codecRows);
    EXPECT_FALSE(options.throughputRows);
    EXPECT_FALSE(options.pacedRows);
    EXPECT_FALSE(options.memoryRows);
    EXPECT_FALSE(options.uhdRow);
    EXPECT_FALSE(options.pairRows);
    EXPECT_FALSE(options.sweepRows);
    ASSERT_EQ(2u, options.codecs.size());
    EXPECT_EQ(bench::BenchCodec::Av1, options.codecs[0]);
    EXPECT_EQ(bench::BenchCodec::Vp9, options.codecs[1]);
    ASSERT_EQ(1u, options.codecSizes.size());
    EXPECT_EQ(360, options.codecSizes[0].height);
    ASSERT_EQ(2u, options.codecContents.size());
    EXPECT_EQ(bench::Content::Cuts, options.codecContents[1]);
    EXPECT_EQ(60, options.codecFrames);
    EXPECT_EQ(2, options.codecRounds);
    EXPECT_EQ(1200000, options.codecBitRate);
    EXPECT_EQ((std::vector<int>{400000, 2000000}), options.codecCurveRates);
    EXPECT_EQ((std::vector<int>{0, 1, 9}), options.codecSpeeds);
    EXPECT_EQ((std::vector<int>{0}), defaults.codecSpeeds) << "each codec's default speed";

    bench::BenchOptions withOthers;
    ASSERT_TRUE(Parse({"--rows", "throughput,codecs"}, withOthers, error)) << error;
    EXPECT_TRUE(withOthers.codecRows);
    EXPECT_TRUE(withOthers.throughputRows);
    bench::BenchOptions others;
    ASSERT_TRUE(Parse({"--rows", "throughput"}, others, error)) << error;
    EXPECT_FALSE(others.codecRows);
}

TEST(BenchOptions, ARefusalNamesTheOptionAndWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"--frames", "0"}, "bad value for --frames: 0"},
        {{"--fps", "241"}, "bad value for --fps: 241"},
        {{"--codec-speeds", "0,10"}, "bad value for --codec-speeds: 0,10"},
        {{"--recorders", "library,gstreamer"}, "unknown recorder gstreamer"},
        {{"--rows", "throughput,speed"}, "unknown row speed"},
        {{"--codecs", "h264,libx264"}, "unknown codec libx264 (h264, hevc, av1, vp9)"},
        {{"--sweep-settings", "veryfast/fast"},
         "bad encoder setting veryfast/fast (PRESET[/X264-PARAMS][/no-b])"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--frames", "5", "--colour"}, "--colour needs a value"},
        {{"--pair-frames"}, "--pair-frames needs a value"},
    };
    for (const Case& refused : cases) {
        bench::BenchOptions options;
        std::string error;
        EXPECT_FALSE(Parse(refused.arguments, options, error)) << refused.error;
        EXPECT_EQ(refused.error, error);
    }
}

TEST(BenchOptions, TheFlagsTakeNoValue) {
    bench::BenchOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--keep", "--sweep", "--long", "--help", "--frames", "7"}, options, error))
        << error;
    EXPECT_TRUE(options.keepRecordings);
    EXPECT_TRUE(options.sweepRows);
    EXPECT_TRUE(options.longRows);
    EXPECT_TRUE(options.help);
    EXPECT_EQ(7, options.frames);
    EXPECT_TRUE(Parse({"-h"}, options, error)) << error;
}

class RefusedOptionsTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedOptionsTest, SaysWhatIsWrong) {
    bench::BenchOptions options;
    std::string error;
    EXPECT_FALSE(Parse(GetParam(), options, error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOptionsTest,
    testing::Values(std::vector<std::string>{"--sizes", "641x360"},  // odd: no 4:2:0
                    std::vector<std::string>{"--sizes", "640"},
                    std::vector<std::string>{"--frames", "0"},
                    std::vector<std::string>{"--frames", "12abc"},
                    std::vector<std::string>{"--memory-frames", "300"},
                    std::vector<std::string>{"--recorders", "library,gstreamer"},
                    std::vector<std::string>{"--rows", "speed"}, std::vector<std::string>{"--fps"},
                    std::vector<std::string>{"--colour", "red"},
                    std::vector<std::string>{"--contents", "testsrc"},
                    std::vector<std::string>{"--sweep-contents", ""},
                    std::vector<std::string>{"--sweep-settings", "veryfast/fast"},
                    std::vector<std::string>{"--sweep-sizes", "640x361"},
                    std::vector<std::string>{"--paced", "1280x720"},
                    std::vector<std::string>{"--paced", "1280x720@0"},
                    std::vector<std::string>{"--paced-seconds", "0"},
                    std::vector<std::string>{"--rows", "pairs"},
                    std::vector<std::string>{"--pair-size", "1280x721"},
                    std::vector<std::string>{"--pair-size", "1280"},
                    std::vector<std::string>{"--pair-frames", "0"},
                    std::vector<std::string>{"--pair-frames"},
                    std::vector<std::string>{"--long-minutes", "0"},
                    std::vector<std::string>{"--long-minutes", "1,x"},
                    std::vector<std::string>{"--long-minutes", "700"},
                    std::vector<std::string>{"--long-bit-rate", "0"},
                    std::vector<std::string>{"--long-host-file", "0"},
                    std::vector<std::string>{"--rate-frames", "-1"},
                    std::vector<std::string>{"--rows", "codec"},
                    std::vector<std::string>{"--codecs", "h264,h263"},
                    std::vector<std::string>{"--codecs", ","},
                    std::vector<std::string>{"--codec-sizes", "1920x1081"},
                    std::vector<std::string>{"--codec-contents", "testsrc2"},
                    std::vector<std::string>{"--codec-frames", "0"},
                    std::vector<std::string>{"--codec-rounds", "0"},
                    std::vector<std::string>{"--codec-bit-rate", "999"},
                    std::vector<std::string>{"--codec-bit-rate", "800q"},
                    std::vector<std::string>{"--codec-bit-rate", "k"},
                    std::vector<std::string>{"--codec-bit-rate", "200M"},
                    std::vector<std::string>{"--codec-curve-rates", "400k,abc"},
                    std::vector<std::string>{"--codec-speeds", "10"},
                    std::vector<std::string>{"--codec-speeds", "0,-1"},
                    std::vector<std::string>{"--codec-speeds", ""}),
    // The options, letters and digits kept: "--sizes 641x360" is sizes_641x360.
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
        std::string name;
        for (const std::string& argument : info.param) {
            for (const char c : argument) {
                if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                else if (!name.empty() && name.back() != '_') name += '_';
            }
            if (!name.empty() && name.back() != '_') name += '_';
        }
        while (!name.empty() && name.back() == '_') name.pop_back();
        return name;
    });

}  // namespace
