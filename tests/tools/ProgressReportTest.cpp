// The figures the recorder shows: elapsed time, sizes, bit rates, the progress line and summary.
#include "tools/ProgressReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

TEST(ProgressReport, ElapsedTime) {
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{0, "0:00.0"},     {-1, "0:00.0"},     {4.04, "0:04.0"},  {4.06, "0:04.1"},
                 {59.96, "1:00.0"}, {723.5, "12:03.5"}, {3723, "1:02:03"}, {36000, "10:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.seconds), c.shown) << c.seconds;
}

TEST(ProgressReport, ByteSizesAndBitRatesInDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* shown;
    } sizes[] = {{0, "0 B"},           {999, "999 B"},         {1000, "1.00 kB"},
                 {1500, "1.50 kB"},    {401234, "401.2 kB"},   {999999, "1.00 MB"},
                 {3250000, "3.25 MB"}, {1070000000, "1.07 GB"}};
    for (const auto& c : sizes) EXPECT_EQ(FormatByteSize(c.bytes), c.shown) << c.bytes;

    const struct {
        double bitsPerSecond;
        const char* shown;
    } rates[] = {
        {0, "0 bit/s"}, {800000, "800.0 kbit/s"}, {2410000, "2.41 Mbit/s"}, {12345, "12.3 kbit/s"}};
    for (const auto& c : rates)
        EXPECT_EQ(FormatBitRate(c.bitsPerSecond), c.shown) << c.bitsPerSecond;
}

TEST(ProgressReport, ProgressLineShowsFramesRateAndTime) {
    EXPECT_EQ(ProgressLine(120, 4.0), "frames 120  30.0 fps  elapsed 0:04.0");
    EXPECT_EQ(ProgressLine(0, 0.0), "frames 0  0.0 fps  elapsed 0:00.0");
}

TEST(ProgressReport, SummaryGivesDurationSizeAndBitRateOfTheFile) {
    // 120 frames at 30 fps are 4 s; 400000 bytes over 4 s are 800 kbit/s.
    EXPECT_EQ(SummaryLine(120, 30, 400000, "demo.mp4"),
              "120 frames, 4.000 s at 30 fps, 400.0 kB, 800.0 kbit/s: demo.mp4");
    EXPECT_EQ(SummaryLine(1, 25, 1000, "a.mkv"),
              "1 frame, 0.040 s at 25 fps, 1.00 kB, 200.0 kbit/s: a.mkv");
    EXPECT_EQ(SummaryLine(0, 30, 0, "b.mp4"), "0 frames, 0.000 s at 30 fps, 0 B, 0 bit/s: b.mp4");
}

TEST(ProgressReport, MeterShowsNothingWhenDisabledAndFinishesOnce) {
    char text[512] = {};
    std::FILE* output = fmemopen(text, sizeof text - 1, "w");
    ASSERT_NE(output, nullptr);
    {
        ProgressMeter quiet(output, false, false);
        quiet.FrameAdded(1);
        quiet.Finish(1);
    }
    ProgressMeter meter(output, true, false);
    meter.FrameAdded(1);  // the first frame is always shown
    meter.Finish(3);
    meter.Finish(3);
    std::fclose(output);
    const std::string shown = text;
    EXPECT_EQ(shown.find("frames 1 "), 0u) << shown;
    EXPECT_NE(shown.find("\nframes 3 "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("frames 3 "), shown.rfind("frames 3 ")) << "finished twice: " << shown;
    EXPECT_EQ(shown.find('\r'), std::string::npos) << "no carriage returns off a terminal";
}

// An output whose every write fails, as a pipe does once its reader has gone (EPIPE, with
// SIGPIPE ignored): the meter stops showing after the first failure.
TEST(ProgressReport, MeterStopsOnceItsOutputFails) {
    int writes = 0;
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char*, size_t) -> ssize_t {
        ++*static_cast<int*>(cookie);
        errno = EPIPE;
        return -1;
    };
    std::FILE* output = fopencookie(&writes, "w", functions);
    ASSERT_NE(output, nullptr);
    ProgressMeter meter(output, true, false);
    meter.FrameAdded(1);
    ASSERT_EQ(writes, 1);
    meter.Finish(2);  // shown whatever the time since the last line, were the output still read
    EXPECT_EQ(writes, 1);
    std::fclose(output);
}

}  // namespace
