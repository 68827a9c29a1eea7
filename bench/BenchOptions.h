// The benchmark's command line: what it asks for, with the defaults of a full run.
#ifndef FRAMEWRITER_BENCH_BENCHOPTIONS_H
#define FRAMEWRITER_BENCH_BENCHOPTIONS_H

#include "bench/measurements/SceneFrames.h"
#include "bench/recorders/Recorder.h"
#include "bench/settings/CodecChoice.h"
#include "bench/settings/EncoderChoice.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

struct FrameSize {
    int width = 0;
    int height = 0;
};

// "1280x720", as the options and the tables write a size.
std::string SizeText(FrameSize size);

// A host that hands frames over at their due time: its frame size and rate.
struct PacedPlan {
    FrameSize size;
    int fps = 30;
};

struct BenchOptions {
    std::string libraryPath = "build/libframewriter.so";
    std::string ffmpegPath = "ffmpeg";
    std::vector<RecorderKind> recorders = {
        RecorderKind::Library,      RecorderKind::FfmpegCli,     RecorderKind::Swscale,
        RecorderKind::EncoderFloor, RecorderKind::VeryfastFloor, RecorderKind::ConvertingFloor};
    int fps = 30;

    // Rows of the table.
    bool throughputRows = true;  // every recorder as fast as it goes, at each size and content
    bool pacedRows = true;       // library and swscale fed at the frame rate
    bool memoryRows = true;      // library peak memory, short against long recording
    bool uhdRow = true;          // library and floor at 3840x2160, peak memory
    bool sweepRows = false;      // the encoder floor at each candidate setting (--sweep)
    bool pairRows = true;        // two recordings at once: library against ffmpeg, two of each
    // The close of long recordings of the MP4 family, in place against a copy (--long):
    // opt-in, it writes about twice the recordings' size to disk (18 GB for 60 minutes).
    bool longRows = false;
    bool codecRows = false;  // each codec, library against ffmpeg (--rows codecs)

    std::vector<FrameSize> sizes = {{1280, 720}, {1920, 1080}};
    std::vector<Content> contents = {Content::Scene, Content::Noise};
    long frames = 150;
    // Throughput runs per recorder, recorders taking turns within a round: on a shared machine
    // the median of three per-round ratios still moved by 5 % from run to run.
    int rounds = 5;

    std::vector<PacedPlan> paced = {{{1280, 720}, 30}, {{1920, 1080}, 60}};
    int pacedSeconds = 10;  // each paced recording is this long at its frame rate
    long pacedFrames = 0;   // when not 0, the frames of every paced recording instead

    // The sweep of encoder settings: the encoder floor (frames converted beforehand) at every
    // candidate, on every content and size, the candidates taking turns within a round.
    std::vector<EncoderChoice> sweepChoices = SweepCandidates();
    std::vector<FrameSize> sweepSizes = {{640, 360}, {1280, 720}, {1920, 1080}};
    std::vector<Content> sweepContents = {std::begin(kAllContents), std::end(kAllContents)};
    // Ten seconds at 30 fps: the rate buffer holds two seconds, so the bit rate from 2 s on
    // only settles to within a few per cent of the target over clips this long.
    long sweepFrames = 300;
    int sweepRounds = 3;
    // The bit rate is checked on a minute of each hard clip at the library's settings: over ten
    // seconds what the rate buffer lends at the start is still being spent (0 leaves it out).
    long rateFrames = 1800;

    // Two recordings at once, each from a thread of its own, --rounds times (scene).
    FrameSize pairSize = {1280, 720};
    long pairFrames = 150;  // of each recording

    // The codecs row: each codec at its default speed, the library (framewriter_open) against
    // the ffmpeg command line with the same encoder and settings, on every content of the
    // sweep. Throughput and SSIM at codecBitRate (--codec-rounds rounds, the two taking turns);
    // each further bit rate recorded once by both, for the file size at equal SSIM.
    std::vector<BenchCodec> codecs = {std::begin(kAllCodecs), std::end(kAllCodecs)};
    // Speeds of the scale each codec is recorded at: 0 its default for the size.
    std::vector<int> codecSpeeds = {0};
    std::vector<FrameSize> codecSizes = {{1280, 720}, {1920, 1080}};
    std::vector<Content> codecContents = {std::begin(kAllContents), std::end(kAllContents)};
    long codecFrames = 90;  // three seconds at 30 fps
    int codecRounds = 3;
    int codecBitRate = 800000;  // the library's default
    std::vector<int> codecCurveRates = {400000, 1600000};

    FrameSize memorySize = {640, 360};
    long memoryShortFrames = 300;
    long memoryLongFrames = 3000;

    std::vector<long> longMinutes = {1, 5, 20, 60};  // lengths of the long recordings
    long longBitRate = 20000000;                     // bits per second of their packets
    long longHostFileMegabytes = 512;                // the host's file read before each close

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

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_BENCHOPTIONS_H
