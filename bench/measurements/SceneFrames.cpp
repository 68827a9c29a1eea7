// Drawing the benchmark's five kinds of content, and the pool of ready frames.
#include "bench/measurements/SceneFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench {

namespace {

// Triangle wave of period 1: 0 at whole numbers, 1 half-way between.
double Triangle(double u) {
    double fraction = u - std::floor(u);
    return 1.0 - std::fabs(2.0 * fraction - 1.0);
}

uint8_t ClampToByte(int value) { return uint8_t(std::min(255, std::max(0, value))); }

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

uint32_t PackRgb32(int red, int green, int blue) {
    return uint32_t(ClampToByte(blue)) | uint32_t(ClampToByte(green)) << 8 |
           uint32_t(ClampToByte(red)) << 16 | 0xFF000000u;
}

// Where the zoom looks: a valley of spirals and filaments on the set's edge, fine detail at any
// scale, and little of the (flat, slow to compute) inside of the set in view.
constexpr double kZoomCentreReal = -0.743643887037151;
constexpr double kZoomCentreImaginary = 0.131825904205330;
constexpr double kZoomViewWidth = 0.012;  // of the whole frame at zoom 1, in the complex plane
constexpr int kMaxIterations = 160;

// The Mandelbrot set's picture of `width` x `height` pixels around the zoom's centre, the frame's
// view at twice its resolution, top row first. Points of the set are black; the others are
// coloured by their smoothed escape time, in bands that give every scale its edges.
std::vector<uint32_t> DrawFractal(int width, int height) {
    std::vector<uint32_t> pixels(std::size_t(width) * std::size_t(height));
    const double step = kZoomViewWidth / width;  // complex units per pixel
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < height; ++y) {
        const double imaginary = kZoomCentreImaginary - (y + 0.5 - height / 2.0) * step;
        for (int x = 0; x < width; ++x) {
            const double real = kZoomCentreReal + (x + 0.5 - width / 2.0) * step;
            double zr = 0, zi = 0, zr2 = 0, zi2 = 0;
            int iteration = 0;
            while (iteration < kMaxIterations && zr2 + zi2 <= 256.0) {
                zi = 2 * zr * zi + imaginary;
                zr = zr2 - zi2 + real;
                zr2 = zr * zr;
                zi2 = zi * zi;
                ++iteration;
            }
            uint32_t& pixel = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            if (iteration >= kMaxIterations) {
                pixel = PackRgb32(0, 0, 0);
                continue;
            }
            // Continuous escape time: the bands blend into each other instead of stepping.
            const double smooth = iteration + 1 - std::log2(std::log2(zr2 + zi2) / 2);
            const double band = smooth / 24.0;
            pixel = PackRgb32(int(127.5 + 127.5 * std::cos(2 * pi * band)),
                              int(127.5 + 127.5 * std::cos(2 * pi * (band + 0.33))),
                              int(127.5 + 127.5 * std::cos(2 * pi * (band + 0.67))));
        }
    }
    return pixels;
}

}  // namespace

const char* ContentName(Content content) {
    switch (content) {
    case Content::Scene: return "scene";
    case Content::Mandelbrot: return "mandelbrot";
    case Content::SlowZoom: return "slow-zoom";
    case Content::Cuts: return "cuts";
    case Content::Noise: return "noise";
    }
    return "?";
}

bool ContentFromName(const std::string& name, Content& content) {
    for (Content candidate : kAllContents) {
        if (name == ContentName(candidate)) {
            content = candidate;
            return true;
        }
    }
    return false;
}

bool IsHardContent(Content content) {
    // The cuts are half scene, where the encoder does not need the whole budget.
    return content != Content::Scene && content != Content::Cuts;
}

uint8_t Bt601LimitedLuma(int red, int green, int blue) {
    // Y' = 16 + 219 * (0.299 R + 0.587 G + 0.114 B) / 255, rounded.
    double luma = 16.0 + (65.481 * red + 128.553 * green + 24.966 * blue) / 255.0;
    return ClampToByte(int(std::lround(luma)));
}

SceneFrames::SceneFrames(int width, int height, int cycleLength, Content content)
    : width(width), height(height), cycleLength(std::max(1, cycleLength)), content(content) {
    if (content == Content::Mandelbrot || content == Content::SlowZoom ||
        content == Content::Cuts) {
        fractalPicture =
            std::make_shared<const std::vector<uint32_t>>(DrawFractal(2 * width, 2 * height));
    }
}

SceneFrames::FrameShape SceneFrames::ShapeOf(int index) const {
    index %= cycleLength;                              // the scene repeats, noise included
    const double phase = double(index) / cycleLength;  // 0..1 over one cycle
    const double pi = 3.14159265358979323846;

    FrameShape shape;
    shape.index = index;
    shape.phase = phase;
    // In over the first half of the cycle, out over the second: 1 at the ends, 2 half-way.
    // The slow zoom goes a sixteenth as far (by 2^(1/16), about 4 %, in and back out).
    shape.zoom = std::pow(2.0, Triangle(phase) / (content == Content::SlowZoom ? 16 : 1));
    shape.showsZoom = content == Content::Cuts && index * 4 / cycleLength % 2 == 1;
    if (content != Content::Scene && content != Content::Cuts) return shape;
    shape.redByColumn.resize(std::size_t(width));
    for (int x = 0; x < width; ++x) {
        shape.redByColumn[std::size_t(x)] =
            uint8_t(40 + int(170 * Triangle(double(x) / width + phase)));
    }
    shape.blueByDiagonal.resize(std::size_t(width) + std::size_t(height));
    for (int diagonal = 0; diagonal < width + height; ++diagonal) {
        shape.blueByDiagonal[std::size_t(diagonal)] =
            uint8_t(60 + int(120 * Triangle(double(diagonal) / (width + height) + 2 * phase)));
    }
    // A block a sixth of the picture wide travelling round an ellipse once a cycle.
    shape.blockWidth = std::max(1, width / 6);
    shape.blockHeight = std::max(1, height / 5);
    shape.blockLeft = int((width - shape.blockWidth) * (0.5 + 0.4 * std::cos(2 * pi * phase)));
    shape.blockTop = int((height - shape.blockHeight) * (0.5 + 0.4 * std::sin(2 * pi * phase)));
    return shape;
}

void SceneFrames::RenderRow(const FrameShape& shape, int pictureRow, uint32_t* row) const {
    switch (content) {
    case Content::Scene: RenderSceneRow(shape, pictureRow, row); return;
    case Content::Mandelbrot:
    case Content::SlowZoom: RenderZoomRow(shape, pictureRow, row); return;
    case Content::Noise: RenderNoiseRow(shape, pictureRow, row); return;
    case Content::Cuts:
        if (shape.showsZoom) {
            RenderZoomRow(shape, pictureRow, row);
        } else {
            RenderSceneRow(shape, pictureRow, row);
        }
        return;
    }
}

void SceneFrames::RenderNoiseRow(const FrameShape& shape, int pictureRow, uint32_t* row) const {
    uint32_t noiseState = RowSeed(shape.index, pictureRow);
    for (int x = 0; x < width; ++x) {
        // The top byte set, as the scene's: only the colour channels are random.
        row[x] = NextRandom(noiseState) | 0xFF000000u;
    }
}

void SceneFrames::RenderZoomRow(const FrameShape& shape, int pictureRow, uint32_t* row) const {
    // The fractal's picture holds the frame's view at zoom 1 at twice the resolution: at zoom z,
    // a frame pixel spans 2 / z of its pixels, around its centre. Bilinear between its pixels.
    const std::vector<uint32_t>& fractal = *fractalPicture;
    const int fractalWidth = 2 * width;
    const int fractalHeight = 2 * height;
    const double scale = 2.0 / shape.zoom;
    const double fy = fractalHeight / 2.0 + (pictureRow + 0.5 - height / 2.0) * scale - 0.5;
    const int y0 = std::min(fractalHeight - 2, std::max(0, int(std::floor(fy))));
    const double wy = std::min(1.0, std::max(0.0, fy - y0));
    const uint32_t* top = &fractal[std::size_t(y0) * std::size_t(fractalWidth)];
    const uint32_t* bottom = top + fractalWidth;
    for (int x = 0; x < width; ++x) {
        const double fx = fractalWidth / 2.0 + (x + 0.5 - width / 2.0) * scale - 0.5;
        const int x0 = std::min(fractalWidth - 2, std::max(0, int(std::floor(fx))));
        const double wx = std::min(1.0, std::max(0.0, fx - x0));
        int channels[3];
        for (int channel = 0; channel < 3; ++channel) {
            const int shift = 8 * channel;
            auto at = [shift](const uint32_t* line, int column) {
                return double(line[column] >> shift & 0xFF);
            };
            const double upper = at(top, x0) * (1 - wx) + at(top, x0 + 1) * wx;
            const double lower = at(bottom, x0) * (1 - wx) + at(bottom, x0 + 1) * wx;
            channels[channel] = int(std::lround(upper * (1 - wy) + lower * wy));
        }
        // The cuts' zoom has red and blue swapped: no frame of it is one of the zoom's own.
        row[x] = content == Content::Cuts ? PackRgb32(channels[0], channels[1], channels[2])
                                          : PackRgb32(channels[2], channels[1], channels[0]);
    }
}

void SceneFrames::RenderSceneRow(const FrameShape& shape, int pictureRow, uint32_t* row) const {
    const bool rowCrossesBlock =
        pictureRow >= shape.blockTop && pictureRow < shape.blockTop + shape.blockHeight;
    const int green = 40 + int(170 * Triangle(double(pictureRow) / height - shape.phase));
    uint32_t noiseState = RowSeed(shape.index, pictureRow);
    for (int x = 0; x < width; ++x) {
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
        row[x] = PackRgb32(red, g, blue);
    }
}

void SceneFrames::DrawBottomUpRgb32(int index, uint32_t* pixels) const {
    const FrameShape shape = ShapeOf(index);
    for (int pictureRow = 0; pictureRow < height; ++pictureRow) {
        uint32_t* memoryRow = pixels + std::size_t(height - 1 - pictureRow) * width;
        RenderRow(shape, pictureRow, memoryRow);
    }
}

void SceneFrames::DrawTopDownLuma(int index, uint8_t* luma) const {
    const FrameShape shape = ShapeOf(index);
    std::vector<uint32_t> row(static_cast<std::size_t>(width));
    for (int pictureRow = 0; pictureRow < height; ++pictureRow) {
        RenderRow(shape, pictureRow, row.data());
        uint8_t* lumaRow = luma + std::size_t(pictureRow) * width;
        for (int x = 0; x < width; ++x) {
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
    : scene(scene),
      count(scene.CycleLength()),
      wordsPerFrame(std::size_t(scene.Width()) * std::size_t(scene.Height())),
      pixels(wordsPerFrame * std::size_t(count)) {
    for (int index = 0; index < count; ++index) {
        scene.DrawBottomUpRgb32(index, pixels.data() + std::size_t(index) * wordsPerFrame);
    }
}

}  // namespace bench
