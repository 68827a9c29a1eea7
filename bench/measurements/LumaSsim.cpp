// Mean luma SSIM over overlapping 8x8 windows.
#include "bench/measurements/LumaSsim.h"

#include <cstddef>
#include <vector>

namespace bench {

namespace {

// Sums over one block of pixels, from which means, variances and covariance follow.
struct BlockSums {
    uint64_t reference = 0;
    uint64_t test = 0;
    uint64_t referenceSquares = 0;
    uint64_t testSquares = 0;
    uint64_t products = 0;

    void Add(const BlockSums& other) {
        reference += other.reference;
        test += other.test;
        referenceSquares += other.referenceSquares;
        testSquares += other.testSquares;
        products += other.products;
    }
};

BlockSums SumBlock(const uint8_t* reference, int referenceStride, const uint8_t* test,
                   int testStride, int left, int top, int blockWidth, int blockHeight) {
    BlockSums sums;
    for (int y = top; y < top + blockHeight; ++y) {
        const uint8_t* referenceRow = reference + std::ptrdiff_t(y) * referenceStride;
        const uint8_t* testRow = test + std::ptrdiff_t(y) * testStride;
        for (int x = left; x < left + blockWidth; ++x) {
            uint32_t a = referenceRow[x];
            uint32_t b = testRow[x];
            sums.reference += a;
            sums.test += b;
            sums.referenceSquares += a * a;
            sums.testSquares += b * b;
            sums.products += a * b;
        }
    }
    return sums;
}

double WindowSsim(const BlockSums& sums, double pixelCount) {
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    double meanReference = double(sums.reference) / pixelCount;
    double meanTest = double(sums.test) / pixelCount;
    double varianceReference =
        double(sums.referenceSquares) / pixelCount - meanReference * meanReference;
    double varianceTest = double(sums.testSquares) / pixelCount - meanTest * meanTest;
    double covariance = double(sums.products) / pixelCount - meanReference * meanTest;
    return ((2 * meanReference * meanTest + c1) * (2 * covariance + c2)) /
           ((meanReference * meanReference + meanTest * meanTest + c1) *
            (varianceReference + varianceTest + c2));
}

}  // namespace

double LumaSsim(const uint8_t* reference, int referenceStride, const uint8_t* test, int testStride,
                int width, int height) {
    if (width <= 0 || height <= 0) return 1.0;
    if (width < 8 || height < 8) {
        BlockSums whole =
            SumBlock(reference, referenceStride, test, testStride, 0, 0, width, height);
        return WindowSsim(whole, double(width) * height);
    }

    // Sums of every 4x4 block, one row of blocks at a time; a window is 2x2 neighbouring blocks.
    const int blockColumns = width / 4;
    const int blockRows = height / 4;
    auto sumBlockRow = [&](int blockRow) {
        std::vector<BlockSums> row(static_cast<std::size_t>(blockColumns));
        for (int column = 0; column < blockColumns; ++column) {
            row[std::size_t(column)] = SumBlock(reference, referenceStride, test, testStride,
                                                column * 4, blockRow * 4, 4, 4);
        }
        return row;
    };

    double total = 0;
    long windows = 0;
    std::vector<BlockSums> upper = sumBlockRow(0);
    for (int blockRow = 1; blockRow < blockRows; ++blockRow) {
        std::vector<BlockSums> lower = sumBlockRow(blockRow);
        for (int column = 0; column + 1 < blockColumns; ++column) {
            BlockSums window = upper[std::size_t(column)];
            window.Add(upper[std::size_t(column) + 1]);
            window.Add(lower[std::size_t(column)]);
            window.Add(lower[std::size_t(column) + 1]);
            total += WindowSsim(window, 64.0);
            ++windows;
        }
        upper.swap(lower);
    }
    return total / double(windows);
}

}  // namespace bench
