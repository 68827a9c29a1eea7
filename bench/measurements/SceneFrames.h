// The benchmark's source pictures, the same for every recorder, in one of five kinds of content:
//   scene       a moving gradient with a moving block and light noise, like a rendered scene;
//   mandelbrot  a zoom into the Mandelbrot set: fine detail everywhere, moving as a zoom does;
//   slow-zoom   the same picture zooming a sixteenth as far: fine detail that hardly moves, as
//               a slow camera or a screen does, where what a frame keeps for the next counts;
//   noise       every pixel random in every frame: nothing to predict, the hardest content;
//   cuts        the scene and the zoom (its colours turned round) in turn, a hard cut from one
//               to the other every quarter of the cycle: how an encoder copes with new scenes.
//
// Frame n of a scene is fully determined by (width, height, cycleLength, content,
// n % cycleLength), so the pixels that a recorder is fed and the luma that its output is compared
// against can be produced in different processes and still agree exactly. The motion repeats
// every `cycleLength` frames, so a pool of that many frames can be cycled without a jump (the
// zoom goes in over the first half of the cycle and back out over the second).
#ifndef FRAMEWRITER_BENCH_MEASUREMENTS_SCENEFRAMES_H
#define FRAMEWRITER_BENCH_MEASUREMENTS_SCENEFRAMES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class Content { Scene, Mandelbrot, SlowZoom, Noise, Cuts };

// Every kind, in the order of the tables.
constexpr Content kAllContents[] = {Content::Scene, Content::Mandelbrot, Content::SlowZoom,
                                    Content::Noise, Content::Cuts};

// Names on the command line and in the tables: scene, mandelbrot, slow-zoom, noise, cuts.
const char* ContentName(Content content);
// False when `name` is none of those.
bool ContentFromName(const std::string& name, Content& content);
// Whether the encoder spends all of its bit budget on the content (at 800 kbit/s, from 640x360
// up), so that the output's bit rate shows how well the rate control holds the average.
bool IsHardContent(Content content);

// BT.601 limited-range luma (16..235) of one RGB pixel.
uint8_t Bt601LimitedLuma(int red, int green, int blue);

class SceneFrames {
public:
    SceneFrames(int width, int height, int cycleLength, Content content = Content::Scene);

    int Width() const { return width; }
    int Height() const { return height; }
    int CycleLength() const { return cycleLength; }
    Content ContentKind() const { return content; }
    std::size_t FrameBytes() const { return std::size_t(width) * std::size_t(height) * 4; }

    // Draws frame `index` as the library takes it: 32-bit words B,G,R,X (blue in the lowest
    // byte), rows back to back, the first row in memory being the BOTTOM of the picture.
    // `pixels` holds width * height words.
    void DrawBottomUpRgb32(int index, uint32_t* pixels) const;

    // The BT.601 limited-range luma of frame `index`, top row first, `width` bytes a row.
    void DrawTopDownLuma(int index, uint8_t* luma) const;

private:
    // What one frame's rows share: its place in the cycle, the gradients along x and along the
    // diagonal, and where the moving block is (scene); the zoom factor (mandelbrot).
    struct FrameShape {
        int index = 0;     // within the cycle
        double phase = 0;  // 0..1 over the cycle
        std::vector<uint8_t> redByColumn;
        std::vector<uint8_t> blueByDiagonal;  // indexed by x + pictureRow
        int blockLeft = 0, blockTop = 0, blockWidth = 1, blockHeight = 1;
        double zoom = 1;         // 1..2: how far into the fractal's picture, 2 at half the cycle
        bool showsZoom = false;  // cuts: the zoom in this quarter of the cycle, else the scene
    };
    FrameShape ShapeOf(int index) const;
    // Row `pictureRow` (0 = top of the picture) of the frame, as RGB32 words.
    void RenderRow(const FrameShape& shape, int pictureRow, uint32_t* row) const;
    void RenderSceneRow(const FrameShape& shape, int pictureRow, uint32_t* row) const;
    void RenderNoiseRow(const FrameShape& shape, int pictureRow, uint32_t* row) const;
    void RenderZoomRow(const FrameShape& shape, int pictureRow, uint32_t* row) const;

    int width;
    int height;
    int cycleLength;
    Content content;
    // Mandelbrot: the fractal drawn once at twice the frame's width and height (RGB32, top row
    // first); each frame is a part of it scaled to the frame, which costs far less than drawing
    // the fractal again for every frame. Shared by the copies of this object.
    std::shared_ptr<const std::vector<uint32_t>> fractalPicture;
};

// How many distinct frames of width x height to cycle: `wanted`, fewer if they would take more
// than `maxBytes`, at least 1. Use it as the scene's cycle length.
int PoolFrameCount(int width, int height, int wanted, std::size_t maxBytes);

// A pool of one cycle of ready frames, drawn before any clock starts; frame n of a recording is
// scene frame n % cycleLength. Owns its pixels.
class FramePool {
public:
    explicit FramePool(const SceneFrames& scene);

    const SceneFrames& Scene() const { return scene; }
    int Size() const { return count; }
    // Bottom-up RGB32 pixels of recording frame `index`; valid while the pool lives.
    const uint32_t* Frame(long index) const {
        return pixels.data() + std::size_t(index % count) * wordsPerFrame;
    }

private:
    SceneFrames scene;
    int count;
    std::size_t wordsPerFrame;
    std::vector<uint32_t> pixels;
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_MEASUREMENTS_SCENEFRAMES_H
