// The two floors do the same work but for the moment of the conversion: the same frames give
// the same file, byte for byte, whether they were converted before the clock or as they came.
#include "bench/measurements/SceneFrames.h"
#include "bench/recorders/EncoderFloorRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kCycle = 5;
constexpr long kFrames = 12;  // more than the pool: the pool's frames come round again

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>());
}

class FloorRecordersTest : public testing::TestWithParam<bench::Content> {
protected:
    void SetUp() override {
        char made[] = "/tmp/framewriter-floor-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(made));
        folder = made;
    }
    void TearDown() override {
        for (const std::string& path : written) unlink(path.c_str());
        rmdir(folder.c_str());
    }

    // Records the pool's frames through `recorder`, the steps in the benchmark's order.
    void Record(bench::Recorder& recorder, const bench::FramePool& pool) {
        ASSERT_TRUE(recorder.Prepare(pool)) << recorder.Error();
        ASSERT_TRUE(recorder.Start()) << recorder.Error();
        for (long index = 0; index < kFrames; ++index) {
            ASSERT_TRUE(recorder.AddFrame(index)) << recorder.Error();
        }
        ASSERT_TRUE(recorder.Finish()) << recorder.Error();
    }

    bench::RecordingSettings Settings(const std::string& name) {
        bench::RecordingSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.fps = 30;
        settings.outputPath = folder + "/" + name;
        // One thread: with frame threads, when a frame's neighbours finish decides the rate
        // control's next guess, and two runs of the same floor on noise already differ.
        settings.encoder = bench::LibraryChoice(kWidth, kHeight);
        settings.encoder.parameters +=
            settings.encoder.parameters.empty() ? "threads=1" : ":threads=1";
        written.push_back(settings.outputPath);
        return settings;
    }

    std::string folder;
    std::vector<std::string> written;
};

TEST_P(FloorRecordersTest, ConvertingAsFramesComeGivesTheFloorsFile) {
    const bench::FramePool pool(bench::SceneFrames(kWidth, kHeight, kCycle, GetParam()));
    bench::RecordingSettings before = Settings("converted-before.mp4");
    bench::RecordingSettings asTheyCome = Settings("converted-as-they-come.mp4");
    {
        bench::EncoderFloorRecorder floor(before);
        Record(floor, pool);
    }
    {
        bench::ConvertingFloorRecorder converting(asTheyCome);
        Record(converting, pool);
    }
    const std::vector<char> expected = FileBytes(before.outputPath);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(FileBytes(asTheyCome.outputPath) == expected)
        << "the converting floor's file differs from the floor's";
}

INSTANTIATE_TEST_SUITE_P(Contents, FloorRecordersTest,
                         testing::Values(bench::Content::Scene, bench::Content::Noise),
                         [](const testing::TestParamInfo<bench::Content>& info) {
                             return std::string(info.param == bench::Content::Scene ? "Scene"
                                                                                    : "Noise");
                         });

}  // namespace
