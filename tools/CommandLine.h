// The recorder's command line: `framewriter-record [options] OUTPUT`.
#ifndef FRAMEWRITER_TOOLS_COMMANDLINE_H
#define FRAMEWRITER_TOOLS_COMMANDLINE_H

#include <cstdint>
#include <string>
#include <vector>

enum class ProgressDisplay {
    kAutomatic,  // progress and summary when standard error is a terminal
    kAlways,     // --progress
    kNever,      // --quiet
};

enum class FrameSourceKind {
    kRawInput,     // raw RGB32 frames from a file or standard input
    kTestPattern,  // --pattern SECONDS
};

struct RecorderOptions {
    std::string outputPath;           // as given, in the system's encoding (UTF-8)
    std::int32_t width = 0;           // pixels
    std::int32_t height = 0;          // pixels
    std::int32_t fps = 30;            // frames per second
    FrameSourceKind source = FrameSourceKind::kRawInput;
    std::string inputPath = "-";      // "-" is standard input
    bool topDown = false;             // input rows are top-down: flip them before recording
    std::int64_t patternFrames = 0;   // frames of the test pattern: round(seconds * fps)
    ProgressDisplay progress = ProgressDisplay::kAutomatic;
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

// The full --help text.
std::string UsageText();

#endif  // FRAMEWRITER_TOOLS_COMMANDLINE_H
