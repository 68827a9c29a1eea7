#include "SceneFrames.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// Triangle wave of period 1: 0 at whole numbers, 1 half-way between.
double Triangle(double u) {
    double fraction = u - std::floor(u);
    return 1.0 - std::fabs(2.0 * fraction - 1.0);
}

uint8_t ClampToByte(int value) {
    return uint8_t(std::min(255, std::max(0, value)));
}

// A small, fast generator; the same seed gives the same noise in every process.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t RowSeed(int index, int pictureRow) {
    uint32_t seed = uint32_t(index) * 2654435761u ^ uint32_t(pictureRow) * 40503u ^ 0x9e3779b9u;
    return seed == 0 ? 1u : seed;
}

}  // namespace

uint8_t Bt601LimitedLuma(int red, int green, int blue) {
    // Y' = 16 + 219 * (0.299 R + 0.587 G + 0.114 B) / 255, rounded.
    double luma = 16.0 + (65.481 * red + 128.553 * green + 24.966 * blue) / 255.0;
    return ClampToByte(int(std::lround(luma)));
}

SceneFrames::SceneFrames(int width, int height, int cycleLength)
    : width_(width), height_(height), cycleLength_(std::max(1, cycleLength)) {}

SceneFrames::FrameShape SceneFrames::ShapeOf(int index) const {
    index %= cycleLength_;                              // the scene repeats, noise included
    const double phase = double(index) / cycleLength_;  // 0..1 over one cycle
    const double pi = 3.14159265358979323846;

    FrameShape shape;
    shape.index = index;
    shape.phase = phase;
    shape.redByColumn.resize(std::size_t(width_));
    for (int x = 0; x < width_; ++x) {
        shape.redByColumn[std::size_t(x)] =
            uint8_t(40 + int(170 * Triangle(double(x) / width_ + phase)));
    }
    shape.blueByDiagonal.resize(std::size_t(width_) + std::size_t(height_));
    for (int diagonal = 0; diagonal < width_ + height_; ++diagonal) {
        shape.blueByDiagonal[std::size_t(diagonal)] =
            uint8_t(60 + int(120 * Triangle(double(diagonal) / (width_ + height_) + 2 * phase)));
    }
    // A block a sixth of the picture wide travelling round an ellipse once a cycle.
    shape.blockWidth = std::max(1, width_ / 6);
    shape.blockHeight = std::max(1, height_ / 5);
    shape.blockLeft = int((width_ - shape.blockWidth) * (0.5 + 0.4 * std::cos(2 * pi * phase)));
    shape.blockTop = int((height_ - shape.blockHeight) * (0.5 + 0.4 * std::sin(2 * pi * phase)));
    return shape;
}

void SceneFrames::RenderRow(const FrameShape& shape, int pictureRow, uint32_t* row) const {
    const bool rowCrossesBlock =
        pictureRow >= shape.blockTop && pictureRow < shape.blockTop + shape.blockHeight;
    const int green = 40 + int(170 * Triangle(double(pictureRow) / height_ - shape.phase));
    uint32_t noiseState = RowSeed(shape.index, pictureRow);
    for (int x = 0; x < width_; ++x) {
        int red = shape.redByColumn[std::size_t(x)];
        int g = green;
        int blue = shape.blueByDiagonal[std::size_t(x + pictureRow)];
        if (rowCrossesBlock && x >= shape.blockLeft && x < shape.blockLeft + shape.blockWidth) {
            red = 230;
            g = 200;
            blue = 60;
        }
        // Light noise: -3..+4 on each channel, like a rendered scene's dithering or grain.
        uint32_t noise = NextRandom(noiseState);
        red += int(noise & 7) - 3;
        g += int((noise >> 3) & 7) - 3;
        blue += int((noise >> 6) & 7) - 3;
        row[x] = uint32_t(ClampToByte(blue)) | uint32_t(ClampToByte(g)) << 8 |
                 uint32_t(ClampToByte(red)) << 16 | 0xFF000000u;
    }
}

void SceneFrames::DrawBottomUpRgb32(int index, uint32_t* pixels) const {
    const FrameShape shape = ShapeOf(index);
    for (int pictureRow = 0; pictureRow < height_; ++pictureRow) {
        uint32_t* memoryRow = pixels + std::size_t(height_ - 1 - pictureRow) * width_;
        RenderRow(shape, pictureRow, memoryRow);
    }
}

void SceneFrames::DrawTopDownLuma(int index, uint8_t* luma) const {
    const FrameShape shape = ShapeOf(index);
    std::vector<uint32_t> row(static_cast<std::size_t>(width_));
    for (int pictureRow = 0; pictureRow < height_; ++pictureRow) {
        RenderRow(shape, pictureRow, row.data());
        uint8_t* lumaRow = luma + std::size_t(pictureRow) * width_;
        for (int x = 0; x < width_; ++x) {
            uint32_t pixel = row[std::size_t(x)];
            lumaRow[x] = Bt601LimitedLuma(int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF),
                                          int(pixel & 0xFF));
        }
    }
}

int PoolFrameCount(int width, int height, int wanted, std::size_t maxBytes) {
    std::size_t frameBytes = std::max<std::size_t>(1, std::size_t(width) * std::size_t(height) * 4);
    std::size_t fitting = maxBytes / frameBytes;
    return int(
        std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(1, wanted)), fitting)));
}

FramePool::FramePool(const SceneFrames& scene)
    : scene_(scene),
      count_(scene.cycleLength()),
      wordsPerFrame_(std::size_t(scene.width()) * std::size_t(scene.height())),
      pixels_(wordsPerFrame_ * std::size_t(count_)) {
    for (int index = 0; index < count_; ++index) {
        scene_.DrawBottomUpRgb32(index, pixels_.data() + std::size_t(index) * wordsPerFrame_);
    }
}

}  // namespace bench
