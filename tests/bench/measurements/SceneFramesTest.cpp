// The source frames: the same in every process, each content as described.
#include "bench/measurements/SceneFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

namespace {

// Channels and luma are plain ints: channels run from 0 to 255, and the luma in the cases below
// stays between 16 for black and 235 for white.
struct LumaCase {
    int red, green, blue;
    int luma;
};

class Bt601LimitedLumaTest : public testing::TestWithParam<LumaCase> {};

// Pure green is the case that tells rounding from truncation: 16 + 128.553 = 144.553, so 145 and
// not 144. Mid grey does too: 16 + 219 x 128 / 255 = 125.93 gives 126.
TEST_P(Bt601LimitedLumaTest, MatchesTheLimitedRangeFormula) {
    const LumaCase& c = GetParam();
    EXPECT_EQ(c.luma, bench::Bt601LimitedLuma(c.red, c.green, c.blue));
}

// 16 + (65.481 R + 128.553 G + 24.966 B) / 255, rounded.
INSTANTIATE_TEST_SUITE_P(Colours, Bt601LimitedLumaTest,
                         testing::Values(LumaCase{0, 0, 0, 16}, LumaCase{255, 255, 255, 235},
                                         LumaCase{255, 0, 0, 81}, LumaCase{0, 255, 0, 145},
                                         LumaCase{0, 0, 255, 41}, LumaCase{128, 128, 128, 126}),
                         [](const testing::TestParamInfo<LumaCase>& info) {
                             // GoogleTest wants a distinct name for each case, of letters, digits
                             // and underscores. The three channels together give one, such as
                             // R255G0B0.
                             return "R" + std::to_string(info.param.red) + "G" +
                                    std::to_string(info.param.green) + "B" +
                                    std::to_string(info.param.blue);
                         });

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; the top byte is ignored.
// The shift binds tighter than the mask, so 0xFFFF0000 gives red 255 and a luma of 81.
uint8_t LumaOf(uint32_t pixel) {
    return bench::Bt601LimitedLuma(int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF),
                                   int(pixel & 0xFF));
}

class ContentTest : public testing::TestWithParam<bench::Content> {};

// Ties the two drawing methods together: each luma value has to be what the formula gives for the
// RGB pixel at the same place in the picture. Width and height differ, so swapped dimensions would
// show.
TEST_P(ContentTest, LumaIsTheDrawnPixelsReadTopRowFirst) {
    const int width = 48, height = 30;
    bench::SceneFrames scene(width, height, 8, GetParam());
    for (int index : {0, 5}) {
        std::vector<uint32_t> pixels(std::size_t(width) * height);
        std::vector<uint8_t> luma(std::size_t(width) * height);
        scene.DrawBottomUpRgb32(index, pixels.data());
        scene.DrawTopDownLuma(index, luma.data());
        for (int pictureRow = 0; pictureRow < height; ++pictureRow) {
            // The RGB buffer holds the bottom row first and the luma buffer the top row first, so
            // one of the two has to be read in reverse. With 30 rows, picture row 0 is memory row
            // 29, which starts at pixel 29 x 48 = 1392.
            const uint32_t* memoryRow = &pixels[std::size_t(height - 1 - pictureRow) * width];
            for (int x = 0; x < width; ++x) {
                // An ASSERT ends the test at the first wrong pixel; an EXPECT could report up to
                // 1440 failures for each frame.
                ASSERT_EQ(LumaOf(memoryRow[x]), luma[std::size_t(pictureRow) * width + x])
                    << "frame " << index << " row " << pictureRow << " column " << x;
            }
        }
    }
}

// With a cycle of 6, frame 7 is frame 1 again (7 - 6), while frame 2 lies inside the same cycle
// and has to differ.
TEST_P(ContentTest, RepeatsEveryCycleAndMovesWithinIt) {
    const int width = 32, height = 24;
    bench::SceneFrames scene(width, height, 6, GetParam());
    std::vector<uint32_t> first(std::size_t(width) * height), again(first.size()),
        next(first.size());
    scene.DrawBottomUpRgb32(1, first.data());
    scene.DrawBottomUpRgb32(7, again.data());
    scene.DrawBottomUpRgb32(2, next.data());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, next);
    // The top byte has to be 0xFF in every pixel, whatever the content.
    for (uint32_t pixel : first) ASSERT_EQ(0xFF000000u, pixel & 0xFF000000u);
}

// Each scene is a temporary that is gone at the end of its statement, so the second drawing can't
// lean on anything kept in the first object.
TEST_P(ContentTest, TwoScenesOfTheSameKindAgreeAndKindsDiffer) {
    const int width = 40, height = 24;
    std::vector<uint32_t> one(std::size_t(width) * height), other(one.size());
    bench::SceneFrames(width, height, 10, GetParam()).DrawBottomUpRgb32(3, one.data());
    bench::SceneFrames(width, height, 10, GetParam()).DrawBottomUpRgb32(3, other.data());
    EXPECT_EQ(one, other) << "drawn again in another process, a frame must be the same";
    for (bench::Content kind : bench::kAllContents) {
        // A kind compared with itself would fail the check for a difference. The size, cycle and
        // frame index stay the same, so that only the kind can make the pictures differ.
        if (kind == GetParam()) continue;
        bench::SceneFrames(width, height, 10, kind).DrawBottomUpRgb32(3, other.data());
        EXPECT_NE(one, other) << bench::ContentName(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentTest, testing::ValuesIn(bench::kAllContents),
                         [](const testing::TestParamInfo<bench::Content>& info) {
                             // Content names may contain hyphens, which GoogleTest doesn't accept
                             // in a test name, hence the underscores.
                             std::string name = bench::ContentName(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The zoom is a mirror around the middle of its cycle: of 12 frames, frame 2 equals frame 10, and
// frame 6 is the deepest. Comparing frame 0 with frame 6 keeps a picture that stands still from
// passing.
TEST(MandelbrotZoom, GoesInAndComesBackOutWithoutAJump) {
    const int width = 64, height = 36, cycle = 12;
    bench::SceneFrames zoom(width, height, cycle, bench::Content::Mandelbrot);
    std::vector<uint32_t> in(std::size_t(width) * height), out(in.size()), start(in.size()),
        deepest(in.size());
    zoom.DrawBottomUpRgb32(2, in.data());
    zoom.DrawBottomUpRgb32(cycle - 2, out.data());
    EXPECT_EQ(in, out) << "on the way out, the frames of the way in";
    zoom.DrawBottomUpRgb32(0, start.data());
    zoom.DrawBottomUpRgb32(cycle / 2, deepest.data());
    EXPECT_NE(start, deepest);
}

TEST(SlowZoom, MovesLessThanTheZoomFromFrameToFrame) {
    const int width = 64, height = 36, cycle = 12;
    // The mean absolute difference of the green channel between frames 3 and 4.
    auto motion = [&](bench::Content kind) {
        bench::SceneFrames frames(width, height, cycle, kind);
        std::vector<uint32_t> one(std::size_t(width) * height), next(one.size());
        frames.DrawBottomUpRgb32(3, one.data());
        frames.DrawBottomUpRgb32(4, next.data());
        double sum = 0;
        for (std::size_t i = 0; i < one.size(); ++i) {
            // The masked channels are unsigned, so they become ints before the subtraction: 10 -
            // 20 has to be -10, with 10 as its absolute value, and not a huge wrapped number.
            sum += std::abs(int(one[i] >> 8 & 0xFF) - int(next[i] >> 8 & 0xFF));
        }
        return sum / double(one.size());
    };
    const double slow = motion(bench::Content::SlowZoom);
    EXPECT_GT(slow, 0.0) << "it still moves";
    // The slow zoom has to move by less than a quarter of what the Mandelbrot zoom does between
    // the same two frames.
    EXPECT_LT(slow * 4, motion(bench::Content::Mandelbrot));
}

TEST(CutsContent, ChangesTheWholePictureEveryQuarterCycleAndOnlyThere) {
    const int width = 128, height = 72, cycle = 64;
    bench::SceneFrames cuts(width, height, cycle, bench::Content::Cuts);
    // The share of pixels whose green differs by more than 32 between frames `a` and `b`.
    auto changed = [&](int a, int b) {
        std::vector<uint32_t> one(std::size_t(width) * height), other(one.size());
        cuts.DrawBottomUpRgb32(a, one.data());
        cuts.DrawBottomUpRgb32(b, other.data());
        std::size_t count = 0;
        for (std::size_t i = 0; i < one.size(); ++i) {
            // Small changes of up to 32 levels don't count, so gentle motion inside a shot stays
            // apart from a new picture.
            if (std::abs(int(one[i] >> 8 & 0xFF) - int(other[i] >> 8 & 0xFF)) > 32) ++count;
        }
        return double(count) / double(one.size());
    };
    // Cuts come every 64 / 4 = 16 frames. The last one, at 64, is the step from the end of the
    // cycle back to its start.
    for (int cut : {16, 32, 48, 64}) {
        // For the cut at 16, `across` compares frames 15 and 16, and `within` compares 14 and 15,
        // both in the shot before it. If 60% of the pixels change across the cut, fewer than 20%
        // may change within.
        const double across = changed(cut - 1, cut), within = changed(cut - 2, cut - 1);
        EXPECT_GT(across, 0.3) << "a cut before frame " << cut;
        EXPECT_GT(across, 3 * within) << "no cut before frame " << cut - 1;
    }
}

TEST(NoiseContent, EveryPixelIsNewInEveryFrame) {
    const int width = 64, height = 48;
    bench::SceneFrames noise(width, height, 4, bench::Content::Noise);
    std::vector<uint32_t> one(std::size_t(width) * height), next(one.size());
    noise.DrawBottomUpRgb32(0, one.data());
    noise.DrawBottomUpRgb32(1, next.data());
    std::size_t same = 0, sameAsLeft = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (one[i] == next[i]) ++same;
        // The index runs through the buffer without regard to rows, so the first pixel of a row is
        // compared with the last one of the row before it in memory.
        if (i > 0 && one[i] == one[i - 1]) ++sameAsLeft;
    }
    // There are 64 x 48 = 3072 pixels, and the integer division gives 30, so at most 29 may match
    // by chance.
    EXPECT_LT(same, one.size() / 100) << "nothing to take from the previous frame";
    EXPECT_LT(sameAsLeft, one.size() / 100) << "nothing to take from the neighbour";
}

TEST(Contents, AreNamedOnTheCommandLine) {
    for (bench::Content kind : bench::kAllContents) {
        // Starts as a real kind, so for any kind but Scene a parser that returned true without
        // setting it would fail.
        bench::Content parsed = bench::Content::Scene;
        ASSERT_TRUE(bench::ContentFromName(bench::ContentName(kind), parsed));
        EXPECT_EQ(kind, parsed);
    }
    bench::Content parsed;
    EXPECT_FALSE(bench::ContentFromName("testsrc", parsed));
    EXPECT_FALSE(bench::IsHardContent(bench::Content::Scene));
    EXPECT_TRUE(bench::IsHardContent(bench::Content::Noise));
}

// The pool has one frame for each of the 4 in the cycle, and an index past its end comes round: 6
// lands on 2.
TEST(FramePool, CyclesOneSceneCycleFramesAreTheScenes) {
    bench::SceneFrames scene(16, 8, 4);
    bench::FramePool pool(scene);
    ASSERT_EQ(4, pool.Size());
    std::vector<uint32_t> expected(16 * 8);
    scene.DrawBottomUpRgb32(2, expected.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pool.Frame(2)));
    // Compares what Frame returns, not the pixels behind it: both indexes have to lead to the same
    // stored frame, not to an equal copy.
    EXPECT_EQ(pool.Frame(2), pool.Frame(6));
}

// At 4 bytes a pixel a 1280x720 frame takes 3,686,400 bytes, so all 60 fit in 512 MiB. At
// 3840x2160 it is 33,177,600 bytes, and 536,870,912 divided by that is 16.18, so 16. The count
// doesn't fall below one, even for a budget of one byte or a cycle of no frames.
TEST(PoolFrameCount, KeepsThePoolWithinItsBudget) {
    const std::size_t megabyte = 1024 * 1024;
    EXPECT_EQ(60, bench::PoolFrameCount(1280, 720, 60, 512 * megabyte));
    EXPECT_EQ(16, bench::PoolFrameCount(3840, 2160, 60, 512 * megabyte));  // 31.6 MiB a frame
    EXPECT_EQ(1, bench::PoolFrameCount(3840, 2160, 60, 1));
    EXPECT_EQ(1, bench::PoolFrameCount(64, 48, 0, 512 * megabyte));
}

}  // namespace
