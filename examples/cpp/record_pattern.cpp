// A C++ host: records moving bars through framewriter.hpp, the recording an object that opens
// in its constructor and completes the file in close() (or else in its destructor).
//
//     record_pattern OUTPUT [FRAMES]      e.g. record_pattern bars.mkv 50
//
// OUTPUT is a UTF-8 name, as the command line gives it; a failure is printed in the library's
// own words (its code's name and advice) and the program exits with 1.
//
// Build against an installed framewriter with CMake (see examples/CMakeLists.txt), or with
// pkg-config:
//     c++ -std=c++17 record_pattern.cpp $(pkg-config --cflags --libs framewriter)
//         -Wl,-rpath,$(pkg-config --variable=libdir framewriter) -o record_pattern
#include <framewriter.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [FRAMES]\n", argv[0]);
        return 2;
    }
    const int width = 256, height = 144;
    const int frames = argc > 2 ? std::stoi(argv[2]) : 50;
    try {
        framewriter::Recording recording(argv[1], framewriter::Settings()
                                                      .size(width, height)
                                                      .frame_rate(25)
                                                      .quality(60)
                                                      .row_order(framewriter::RowOrder::top_down));
        std::vector<std::uint32_t> pixels(std::size_t(width) * height);  // B, G, R, X words
        for (int frame = 0; frame < frames; ++frame) {
            for (int y = 0; y < height; ++y) {  // y = 0 is the top row
                for (int x = 0; x < width; ++x) {
                    const bool bar = ((x + 3 * frame) / 32) % 2 == 0;
                    pixels[std::size_t(y) * width + x] = bar ? 0xFFE0E0E0u : 0xFF203080u;
                }
            }
            recording.add(pixels);  // a frame too small for the settings is refused, never read
        }
        recording.close();  // the destructor would close it too, but could not say if that failed
    } catch (const framewriter::Error& failure) {
        // failure.code(), .name(), .advice() and .function() are there for a program to read.
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
