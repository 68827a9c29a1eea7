// The benchmark's command line.
#ifndef FRAMEWRITER_BENCH_BENCHOPTIONS_H
#define FRAMEWRITER_BENCH_BENCHOPTIONS_H

#include "Recorder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct FrameSize {
    int width = 0;
    int height = 0;
};

struct BenchOptions {
    std::string libraryPath = "build/libframewriter.so";
    std::string ffmpegPath = "ffmpeg";
    std::vector<RecorderKind> recorders = {RecorderKind::Library, RecorderKind::FfmpegCli,
                                           RecorderKind::Swscale, RecorderKind::EncoderFloor};
    int fps = 30;

    // Rows of the table.
    bool throughputRows = true;  // every recorder as fast as it goes, at each size
    bool pacedRows = true;       // library and swscale fed at the frame rate
    bool memoryRows = true;      // library peak memory, short against long recording
    bool uhdRow = true;          // library and floor at 3840x2160, peak memory

    std::vector<FrameSize> sizes = {{1280, 720}, {1920, 1080}};
    long frames = 150;
    int rounds = 3;  // throughput runs per recorder; recorders take turns within a round

    FrameSize pacedSize = {1280, 720};
    long pacedFrames = 300;

    FrameSize memorySize = {640, 360};
    long memoryShortFrames = 300;
    long memoryLongFrames = 3000;

    FrameSize uhdSize = {3840, 2160};
    long uhdFrames = 60;

    int poolFrames = 60;              // distinct frames cycled
    std::size_t poolMegabytes = 512;  // fewer distinct frames when they would take more
    int ssimSamples = 30;             // frames of each recording compared with the source

    std::string workDirectory;  // where recordings go; empty: a new folder under $TMPDIR or /tmp
    bool keepRecordings = false;
    std::string markdownPath;  // also write the table here when not empty
    bool help = false;
};

// Parses argv into `options` (which holds the defaults on entry). Returns false with `error`
// set on an unknown option or a bad value.
bool ParseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& error);

std::string BenchUsage();

}  // namespace bench

#endif
