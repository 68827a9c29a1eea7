// Luma SSIM: identical planes, lost structure, small and strided planes.
#include "bench/measurements/LumaSsim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// A textured plane: a diagonal ramp with a checker, so windows have structure to lose.
std::vector<uint8_t> TexturedPlane(int width, int height) {
    std::vector<uint8_t> plane(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int checker = ((x / 4 + y / 4) % 2) * 60;
            plane[std::size_t(y) * width + x] = uint8_t(30 + (x + y) % 120 + checker);
        }
    }
    return plane;
}

std::vector<uint8_t> WithNoise(std::vector<uint8_t> plane, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (uint8_t& value : plane) value = uint8_t(std::min(255, std::max(0, value + noise(random))));
    return plane;
}

double Ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
    return bench::LumaSsim(a.data(), width, b.data(), width, width, height);
}

TEST(LumaSsim, IdenticalPlanesScoreOne) {
    std::vector<uint8_t> plane = TexturedPlane(64, 48);
    EXPECT_DOUBLE_EQ(1.0, Ssim(plane, plane, 64, 48));
}

TEST(LumaSsim, MoreNoiseScoresLowerAndOrderDoesNotMatter) {
    const int width = 96, height = 64;
    std::vector<uint8_t> reference = TexturedPlane(width, height);
    double light = Ssim(reference, WithNoise(reference, 3, 1), width, height);
    double heavy = Ssim(reference, WithNoise(reference, 40, 1), width, height);
    EXPECT_LT(light, 1.0);
    EXPECT_GT(light, 0.9);
    EXPECT_LT(heavy, light - 0.2);
    std::vector<uint8_t> noisy = WithNoise(reference, 10, 2);
    EXPECT_NEAR(Ssim(reference, noisy, width, height), Ssim(noisy, reference, width, height),
                1e-12);
}

TEST(LumaSsim, UpsideDownPictureScoresFarBelowTheRightWayUp) {
    // The fault the benchmark must catch: a recorder that flips the picture.
    const int width = 64, height = 48;
    std::vector<uint8_t> reference(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            reference[std::size_t(y) * width + x] = uint8_t(16 + y * 4 + (x % 8) * 3);
        }
    }
    std::vector<uint8_t> flipped(reference.size());
    for (int y = 0; y < height; ++y) {
        std::copy_n(&reference[std::size_t(height - 1 - y) * width], width,
                    &flipped[std::size_t(y) * width]);
    }
    EXPECT_LT(Ssim(reference, flipped, width, height), 0.5);
}

TEST(LumaSsim, HonoursStridesAndOnlyTheGivenWidth) {
    const int width = 40, height = 32, stride = 56;
    std::vector<uint8_t> packed = TexturedPlane(width, height);
    std::vector<uint8_t> padded(std::size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        std::copy_n(&packed[std::size_t(y) * width], width, &padded[std::size_t(y) * stride]);
        // Garbage beyond the width must not count.
        for (int x = width; x < stride; ++x) padded[std::size_t(y) * stride + x] = uint8_t(x * 37);
    }
    EXPECT_DOUBLE_EQ(1.0,
                     bench::LumaSsim(packed.data(), width, padded.data(), stride, width, height));
}

TEST(LumaSsim, PlanesSmallerThanAWindowAreOneWindow) {
    std::vector<uint8_t> a = {10, 20, 30, 40, 50, 60};
    std::vector<uint8_t> b = {10, 20, 30, 40, 50, 60};
    EXPECT_DOUBLE_EQ(1.0, Ssim(a, b, 3, 2));
    std::vector<uint8_t> c = {60, 50, 40, 30, 20, 10};
    EXPECT_LT(Ssim(a, c, 3, 2), 0.5);
    EXPECT_DOUBLE_EQ(1.0, bench::LumaSsim(nullptr, 0, nullptr, 0, 0, 0));
}

}  // namespace
