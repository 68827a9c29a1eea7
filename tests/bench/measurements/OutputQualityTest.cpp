// The quality check against recordings whose content is known: written with the benchmark's own
// encoder from the scene's luma, once the right way up and once upside down.
#include "bench/measurements/OutputQuality.h"
#include "bench/measurements/SceneFrames.h"
#include "bench/recorders/H264FileEncoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFps = 30;
constexpr int kCycle = 6;

class OutputQualityTest : public testing::Test {
protected:
    void SetUp() override {
        char made[] = "/tmp/framewriter-bench-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(made));
        folder = made;
    }
    void TearDown() override {
        for (const std::string& path : written) unlink(path.c_str());
        rmdir(folder.c_str());
    }

    // Records `frames` frames of the scene's luma (grey chroma), rows flipped if asked; or of
    // `paint`'s luma (top row first) when given.
    std::string Record(const std::string& name, int frames, bool upsideDown,
                       const bench::EncoderChoice& choice = bench::EncoderChoice(),
                       const std::function<void(int, uint8_t*)>& paint = nullptr) {
        std::string path = folder + "/" + name;
        written.push_back(path);
        bench::SceneFrames scene(kWidth, kHeight, kCycle);
        bench::H264FileEncoder encoder;
        EXPECT_TRUE(encoder.Open(path, kWidth, kHeight, kFps, choice)) << encoder.Error();
        AVFrame* picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = kWidth;
        picture->height = kHeight;
        EXPECT_EQ(0, av_frame_get_buffer(picture, 0));
        std::vector<uint8_t> luma(std::size_t(kWidth) * kHeight);
        for (int index = 0; index < frames; ++index) {
            EXPECT_EQ(0, av_frame_make_writable(picture));
            if (paint) {
                paint(index, luma.data());
            } else {
                scene.DrawTopDownLuma(index, luma.data());
            }
            for (int y = 0; y < kHeight; ++y) {
                int sourceRow = upsideDown ? kHeight - 1 - y : y;
                std::memcpy(picture->data[0] + y * picture->linesize[0],
                            &luma[std::size_t(sourceRow) * kWidth], kWidth);
            }
            for (int plane = 1; plane <= 2; ++plane) {
                for (int y = 0; y < kHeight / 2; ++y) {
                    std::memset(picture->data[plane] + y * picture->linesize[plane], 128,
                                kWidth / 2);
                }
            }
            EXPECT_TRUE(encoder.Encode(picture, index)) << encoder.Error();
        }
        EXPECT_TRUE(encoder.Finish()) << encoder.Error();
        av_frame_free(&picture);
        return path;
    }

    bench::QualityPlan Plan(const std::string& path, long frames) const {
        bench::QualityPlan plan;
        plan.path = path;
        plan.width = kWidth;
        plan.height = kHeight;
        plan.fps = kFps;
        plan.cycleLength = kCycle;
        plan.expectedFrames = frames;
        plan.ssimSamples = 5;
        return plan;
    }

    std::string folder;
    std::vector<std::string> written;
};

TEST_F(OutputQualityTest, CountsFramesAndScoresAFaithfulRecordingHigh) {
    const int frames = 20;
    bench::QualityMeasurement quality =
        bench::MeasureQuality(Plan(Record("right.mp4", frames, false), frames));
    ASSERT_TRUE(quality.succeeded) << quality.error;
    EXPECT_STREQ("h264", quality.codec);
    EXPECT_EQ(frames, quality.decodedFrames);
    EXPECT_EQ(kWidth, quality.width);
    EXPECT_EQ(kHeight, quality.height);
    EXPECT_EQ(5, quality.ssimFrames);
    EXPECT_GT(quality.ssim, 0.9);
    // file bytes * 8 / (20 / 30 s)
    EXPECT_NEAR(double(quality.fileBytes) * 8 * kFps / frames / 1000, quality.bitRateKbps, 1e-6);
}

TEST_F(OutputQualityTest, AnUpsideDownRecordingScoresFarLower) {
    const int frames = 12;
    bench::QualityMeasurement right =
        bench::MeasureQualityInChild(Plan(Record("right.mp4", frames, false), frames));
    bench::QualityMeasurement flipped =
        bench::MeasureQualityInChild(Plan(Record("flipped.mp4", frames, true), frames));
    ASSERT_TRUE(right.succeeded) << right.error;
    ASSERT_TRUE(flipped.succeeded) << flipped.error;
    EXPECT_LT(flipped.ssim, right.ssim - 0.3);
}

TEST_F(OutputQualityTest, ReadsTheSettingsTheEncoderWroteIntoTheStream) {
    const bench::EncoderChoice fixedBFrames{"superfast", "b-adapt=0", true};
    const bench::QualityMeasurement adaptive =
        bench::MeasureQuality(Plan(Record("veryfast.mp4", 8, false), 8));
    const bench::QualityMeasurement fixed =
        bench::MeasureQuality(Plan(Record("superfast.mkv", 8, false, fixedBFrames), 8));
    const bench::QualityMeasurement none = bench::MeasureQuality(
        Plan(Record("none.mp4", 8, false, bench::WithoutBFrames(fixedBFrames)), 8));
    ASSERT_TRUE(adaptive.succeeded && fixed.succeeded && none.succeeded);
    const std::string veryfastOptions = adaptive.encoderOptions;
    const std::string superfastOptions = fixed.encoderOptions;
    EXPECT_NE(std::string::npos, veryfastOptions.find("b_adapt=1")) << veryfastOptions;
    EXPECT_NE(std::string::npos, veryfastOptions.find("subme=2")) << veryfastOptions;
    EXPECT_NE(std::string::npos, superfastOptions.find("b_adapt=0")) << superfastOptions;
    EXPECT_NE(std::string::npos, superfastOptions.find("subme=1")) << superfastOptions;
    EXPECT_NE(std::string::npos, std::string(none.encoderOptions).find("bframes=0"))
        << none.encoderOptions;
    EXPECT_EQ(std::string(), bench::X264OptionsOf(folder + "/none-such.mp4"));
}

TEST_F(OutputQualityTest, TheSettledRateIsThatOfTheFramesAfterTheFirstTwoSeconds) {
    // Three seconds: flat grey costs next to nothing, fresh noise all the encoder may spend.
    const int frames = 3 * kFps;
    auto paintNoiseFrom = [](int firstNoisy, int lastNoisy) {
        return [firstNoisy, lastNoisy](int index, uint8_t* luma) {
            uint32_t state = 2463534242u + uint32_t(index);
            for (int i = 0; i < kWidth * kHeight; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                luma[i] =
                    index >= firstNoisy && index <= lastNoisy ? uint8_t(16 + state % 220) : 128;
            }
        };
    };
    const bench::QualityMeasurement noisyEnd = bench::MeasureQuality(Plan(
        Record("end.mp4", frames, false, bench::EncoderChoice(), paintNoiseFrom(2 * kFps, frames)),
        frames));
    const bench::QualityMeasurement noisyStart = bench::MeasureQuality(Plan(
        Record("start.mp4", frames, false, bench::EncoderChoice(), paintNoiseFrom(0, 2 * kFps - 1)),
        frames));
    ASSERT_TRUE(noisyEnd.succeeded) << noisyEnd.error;
    ASSERT_TRUE(noisyStart.succeeded) << noisyStart.error;
    EXPECT_GT(noisyEnd.settledBitRateKbps, 2 * noisyEnd.bitRateKbps);
    EXPECT_LT(noisyStart.settledBitRateKbps, noisyStart.bitRateKbps / 2);

    const int shortFrames = 2 * kFps;
    const bench::QualityMeasurement brief =
        bench::MeasureQuality(Plan(Record("two.mp4", shortFrames, false), shortFrames));
    ASSERT_TRUE(brief.succeeded) << brief.error;
    EXPECT_EQ(0, brief.settledBitRateKbps) << "no time after the first two seconds";
}

TEST_F(OutputQualityTest, AMissingOrWrongSizedFileIsAFailureNotACrash) {
    bench::QualityMeasurement missing = bench::MeasureQuality(Plan(folder + "/none.mp4", 1));
    EXPECT_FALSE(missing.succeeded);
    EXPECT_NE(std::string(), missing.error);

    bench::QualityPlan wrongSize = Plan(Record("right.mp4", 4, false), 4);
    wrongSize.width = kWidth * 2;
    bench::QualityMeasurement mismatch = bench::MeasureQuality(wrongSize);
    EXPECT_FALSE(mismatch.succeeded);
    EXPECT_NE(std::string::npos, std::string(mismatch.error).find("96x64")) << mismatch.error;
}

}  // namespace
