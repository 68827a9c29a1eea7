// The recorder's command line: `framewriter-record [options] OUTPUT`.
#ifndef FRAMEWRITER_TOOLS_COMMANDLINE_H
#define FRAMEWRITER_TOOLS_COMMANDLINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    std::string outputPath;           // as given, in the system's encoding (UTF-8)
    std::int32_t width = 0;           // pixels
    std::int32_t height = 0;          // pixels
    std::int32_t fps = 30;            // frames per second, rounded to a whole number (at least 1):
                                      // the test pattern's motion
    std::uint32_t rateNumerator = 30;  // frames per second = rateNumerator / rateDenominator
    std::uint32_t rateDenominator = 1;
    std::uint32_t bitRate = 0;        // -b: bits per second; 0 is the library's default
    std::uint32_t keyFrameInterval = 0;  // -g: frames from one key frame to the next; 0: default
    bool constantQuality = false;     // --quality or -crf: a constant quality instead of a bit rate
    std::uint32_t quality = 0;        // with constantQuality: 0 (smallest) to 100 (best)
    std::int32_t pixelLayout = 0;     // --pix-fmt: FRAMEWRITER_PIXELS_...; default B, G, R, X
    std::int32_t codec = 0;           // -c:v: FRAMEWRITER_CODEC_...; default H.264 (VP9 in .webm)
    std::int32_t chroma = 0;          // --chroma: FRAMEWRITER_CHROMA_...; default 4:2:0
    bool lossless = false;            // --lossless
    std::int32_t speed = 0;           // --speed: 1 fastest to 9 smallest file; 0 the codec's default
    FrameSourceKind source = FrameSourceKind::kRawInput;
    std::string inputPath = "-";      // "-" is standard input
    bool topDown = false;             // input rows are top-down: --top-down, or --pix-fmt without
                                      // --bottom-up (the rule --help states under Row order)
    std::int64_t patternFrames = 0;   // frames of the test pattern: round(seconds * fps)
    ProgressDisplay progress = ProgressDisplay::kAutomatic;
    ExistingOutput existingOutput = ExistingOutput::kRefuse;
    bool showHelp = false;            // --help: print UsageText() and stop
    bool showResultCodes = false;     // --result-codes: print the table and stop
};

struct CommandLine {
    RecorderOptions options;
    std::string error;  // empty when the command line is valid; otherwise says what is wrong
};

// Parses the arguments that follow the program name. Never throws for bad input: a wrong
// command line comes back with `error` set. With --help or --result-codes nothing else is
// required.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the command line names one file as both the raw input and the output, by device and
// inode (so also through another spelling, a hard link or a symbolic link; for "-", standard
// input's descriptor `standardInput`): recording would empty the input before a frame is read.
// Returns what to say, or "" when they differ, the output is not an existing regular file or
// the frames are a test pattern. Looks at both names without opening either.
std::string InputIsOutputError(const RecorderOptions& options, int standardInput);

// Whether OUTPUT may be recorded to as -y / -n allow: "" when there is nothing at the name, or
// when -y is given and what is there is a file (or a link) the library can replace; otherwise
// what to say. Anything at the name counts, a symbolic link that points nowhere too (lstat);
// a folder is refused with -y as well. Looks at the name without opening it.
std::string ExistingOutputError(const RecorderOptions& options);

// The quality level that libx264's constant rate factor `rateFactor` (0 best to 51 smallest,
// as `ffmpeg -crf`) comes nearest to: round(100 x (51 - rateFactor) / 51). The library turns a
// quality level Q back into the rate factor 51 x (100 - Q) / 100, within 0.26 of `rateFactor`.
std::uint32_t QualityOfRateFactor(double rateFactor);

// Whether the library records frames of `width` x `height` pixels: even, each at most
// FRAMEWRITER_MAX_FRAME_SIDE, and at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16
// pixels (H.264's largest frame, 8192 x 4352).
bool IsRecordableFrameSize(std::int32_t width, std::int32_t height);

// FFmpeg's name of a pixel layout (its -pix_fmt: "bgr0", "yuv420p", ...) to FRAMEWRITER_PIXELS_...;
// false for a name the library has no layout for.
bool PixelLayoutOfName(const std::string& name, std::int32_t* layout);

// A codec by FFmpeg's name of it ("hevc", as -c:v and ffprobe say) or of its encoder ("libx265")
// to FRAMEWRITER_CODEC_...; false for a name the library records no codec of.
bool CodecOfName(const std::string& name, std::int32_t* codec);

// Bytes of one frame of `width` x `height` pixels in `layout`, rows back to back.
std::size_t FrameBytesOf(std::int32_t layout, std::int32_t width, std::int32_t height);

// The full --help text.
std::string UsageText();

#endif  // FRAMEWRITER_TOOLS_COMMANDLINE_H
