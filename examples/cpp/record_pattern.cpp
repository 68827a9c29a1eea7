// A C++ host: records moving bars, with the recording held by an object that closes it.
//
//     record_pattern OUTPUT [FRAMES]      e.g. record_pattern bars.mkv 50
//
// Build against an installed framewriter with CMake: see examples/CMakeLists.txt.
#include <framewriter.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// One recording: started by the constructor, completed by Close() or else by the destructor.
class Recording {
public:
    Recording(const std::filesystem::path& path, int width, int height, int fps) {
        const std::int32_t result = InitMFSink(width, height, fps, path.u16string().c_str());
        if (result != 0) {
            CloseStream();  // releases what the failed start-up acquired
            Fail("InitMFSink", result);
        }
    }
    ~Recording() {
        if (open_) CloseStream();
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void Add(const std::vector<std::uint32_t>& pixels) {
        if (const std::int32_t result = AddFrame(pixels.data())) Fail("AddFrame", result);
    }
    void Close() {
        open_ = false;
        if (const std::int32_t result = CloseStream()) Fail("CloseStream", result);
    }

private:
    [[noreturn]] static void Fail(const char* call, std::int32_t result) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
        throw std::runtime_error(std::string(call) + " failed: " + hex);
    }
    bool open_ = true;
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [FRAMES]\n", argv[0]);
        return 2;
    }
    const int width = 256, height = 144, fps = 25;
    const int frames = argc > 2 ? std::stoi(argv[2]) : 2 * fps;
    try {
        Recording recording(argv[1], width, height, fps);
        std::vector<std::uint32_t> pixels(width * height);
        for (int frame = 0; frame < frames; ++frame) {
            for (int y = 0; y < height; ++y) {       // y = 0 is the bottom row
                for (int x = 0; x < width; ++x) {
                    const bool bar = ((x + 3 * frame) / 32) % 2 == 0;
                    pixels[y * width + x] = bar ? 0xFFE0E0E0u : 0xFF203080u;
                }
            }
            recording.Add(pixels);
        }
        recording.Close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
