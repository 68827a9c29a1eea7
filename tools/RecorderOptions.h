// What the recorder's command line asks for, once parsed: the recording, its frames' source and
// what the program shows.
#ifndef FRAMEWRITER_TOOLS_RECORDEROPTIONS_H
#define FRAMEWRITER_TOOLS_RECORDEROPTIONS_H

#include <cstdint>
#include <string>

enum class ProgressDisplay {
    kAutomatic,  // progress and summary when standard error is a terminal
    kAlways,     // --progress
    kNever,      // --quiet
};

// What to do when OUTPUT is there already. Frames may come on standard input, so the recorder
// never asks: without -y or -n it refuses, as `ffmpeg` does when it cannot ask.
enum class ExistingOutput {
    kRefuse,   // neither -y nor -n: refused, with the advice to add -y
    kReplace,  // -y: replaced (from the first frame on, as the library replaces a file)
    kKeep,     // -n: never replaced; refused
};

enum class FrameSourceKind {
    kRawInput,     // raw frames from a file or standard input
    kTestPattern,  // --pattern SECONDS
};

struct RecorderOptions {
    std::string outputPath;            // as given, in the system's encoding (UTF-8)
    std::int32_t width = 0;            // pixels
    std::int32_t height = 0;           // pixels
    std::int32_t fps = 30;             // frames per second, rounded to a whole number (at least 1):
                                       // the test pattern's motion
    std::uint32_t rateNumerator = 30;  // frames per second = rateNumerator / rateDenominator
    std::uint32_t rateDenominator = 1;
    std::uint32_t bitRate = 0;           // -b: bits per second; 0 is the library's default
    std::uint32_t keyFrameInterval = 0;  // -g: frames from one key frame to the next; 0: default
    bool constantQuality = false;  // --quality or -crf: a constant quality instead of a bit rate
    std::uint32_t quality = 0;     // with constantQuality: 0 (smallest) to 100 (best)
    std::int32_t pixelLayout = 0;  // --pix-fmt: FRAMEWRITER_PIXELS_...; default B, G, R, X
    std::int32_t codec = 0;        // -c:v: FRAMEWRITER_CODEC_...; default H.264 (VP9 in .webm)
    std::int32_t chroma = 0;       // --chroma: FRAMEWRITER_CHROMA_...; default 4:2:0
    bool lossless = false;         // --lossless
    std::int32_t speed = 0;        // --speed: 1 fastest to 9 smallest file; 0 the codec's default
    FrameSourceKind source = FrameSourceKind::kRawInput;
    std::string inputPath = "-";     // "-" is standard input
    bool topDown = false;            // input rows are top-down: --top-down, or --pix-fmt without
                                     // --bottom-up (the rule --help states under Row order)
    std::int64_t patternFrames = 0;  // frames of the test pattern: round(seconds * fps)
    ProgressDisplay progress = ProgressDisplay::kAutomatic;
    ExistingOutput existingOutput = ExistingOutput::kRefuse;
    bool showHelp = false;         // --help: print UsageText() and stop
    bool showResultCodes = false;  // --result-codes: print the table and stop
};

#endif  // FRAMEWRITER_TOOLS_RECORDEROPTIONS_H
