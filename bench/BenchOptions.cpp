#include "BenchOptions.h"

#include "include/framewriter.h"

#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

bool ParseCount(const std::string& text, long minimum, long& value) {
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < minimum) return false;
    value = parsed;
    return true;
}

bool ParseSize(const std::string& text, FrameSize& size) {
    std::size_t cross = text.find('x');
    long width = 0;
    long height = 0;
    if (cross == std::string::npos || !ParseCount(text.substr(0, cross), 2, width) ||
        !ParseCount(text.substr(cross + 1), 2, height) || width > FRAMEWRITER_MAX_FRAME_SIDE ||
        height > FRAMEWRITER_MAX_FRAME_SIDE || width % 2 != 0 || height % 2 != 0) {  // 4:2:0 needs even sizes
        return false;
    }
    size = FrameSize{int(width), int(height)};
    return true;
}

// "WxH@FPS", e.g. 1920x1080@60.
bool ParsePacedPlan(const std::string& text, PacedPlan& plan) {
    std::size_t at = text.find('@');
    long fps = 0;
    if (at == std::string::npos || !ParseSize(text.substr(0, at), plan.size) ||
        !ParseCount(text.substr(at + 1), 1, fps) || fps > 240) {
        return false;
    }
    plan.fps = int(fps);
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

bool ParseSizes(const std::string& text, std::vector<FrameSize>& sizes) {
    sizes.clear();
    for (const std::string& item : SplitList(text)) {
        FrameSize size;
        if (!ParseSize(item, size)) return false;
        sizes.push_back(size);
    }
    return !sizes.empty();
}

bool ParseContents(const std::string& text, std::vector<Content>& contents) {
    contents.clear();
    for (const std::string& item : SplitList(text)) {
        Content content;
        if (!ContentFromName(item, content)) return false;
        contents.push_back(content);
    }
    return !contents.empty();
}

// A bit rate in bits per second: "800000", "800k" or "1.6M"; at least 1000 (the library's
// least), at most 100 Mbit/s.
bool ParseBitRate(const std::string& text, int& bitRate) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str()) return false;
    const std::string unit = end;
    if (unit == "k" || unit == "K") {
        value *= 1e3;
    } else if (unit == "m" || unit == "M") {
        value *= 1e6;
    } else if (!unit.empty()) {
        return false;
    }
    if (!(value >= 1000 && value <= 100e6)) return false;
    bitRate = int(value + 0.5);
    return true;
}

}  // namespace

std::string BenchUsage() {
    return "Usage: framewriter-bench [options]\n"
           "Records the same in-memory frames with this library, the ffmpeg command line, an\n"
           "in-process swscale recorder and the bare encoder; prints a markdown table.\n"
           "  --library PATH          libframewriter.so to load (build/libframewriter.so)\n"
           "  --ffmpeg PATH           ffmpeg program (ffmpeg, from PATH)\n"
           "  --recorders LIST        of library,ffmpeg,swscale,floor,floor-veryfast,\n"
           "                          floor-converting (all)\n"
           "  --rows LIST             of throughput,paced,memory,uhd,pair,sweep,codecs\n"
           "                          (all but sweep and codecs)\n"
           "  --sizes WxH,...         throughput sizes (1280x720,1920x1080)\n"
           "  --contents LIST         throughput contents, of scene,mandelbrot,slow-zoom,noise\n"
           "                          (scene,noise)\n"
           "  --frames N              frames per throughput run (150)\n"
           "  --rounds N              throughput runs per recorder, medians quoted (5)\n"
           "  --fps N                 frame rate of the throughput and memory recordings (30)\n"
           "  --paced WxH@FPS,...     paced hosts (1280x720@30,1920x1080@60)\n"
           "  --paced-seconds N       length of each paced recording (10)\n"
           "  --paced-frames N        frames of each paced recording instead\n"
           "  --pair-size WxH         two recordings at once, each from its own thread:\n"
           "                          library and ffmpeg, two of each (1280x720)\n"
           "  --pair-frames N         frames of each of the two (150)\n"
           "  --memory-size WxH       (640x360)    --memory-frames SHORT,LONG (300,3000)\n"
           "  --uhd-size WxH          (3840x2160)  --uhd-frames N (60)\n"
           "  --pool N                distinct frames cycled (60)\n"
           "  --pool-megabytes N      at most this much of them (512)\n"
           "  --ssim-samples N        frames compared with the source per recording (30)\n"
           "  --sweep                 add the sweep of encoder settings to the rows\n"
           "  --long                  add the long recordings' close: in place against the\n"
           "                          old copy (packets synthesised, not encoded; writes\n"
           "                          about twice each recording to disk: 18 GB at 60 min)\n"
           "  --long-minutes LIST     their lengths in minutes (1,5,20,60)\n"
           "  --long-bit-rate BITS    their packets' rate, bits per second (20000000)\n"
           "  --long-host-file MB     the host's file read before each close (512)\n"
           "  --sweep-settings LIST   candidates, each PRESET[/X264-PARAMS][/no-b]\n"
           "                          (the built-in list, the library's settings in it)\n"
           "  --sweep-sizes WxH,...   (640x360,1280x720,1920x1080)\n"
           "  --sweep-contents LIST   (scene,mandelbrot,slow-zoom,noise)\n"
           "  --sweep-frames N        frames per sweep run (300)\n"
           "  --sweep-rounds N        sweep runs per candidate, medians quoted (3)\n"
           "  --rate-frames N         frames of the sweep's check of the bit rate: the\n"
           "                          library's settings on each hard clip (1800; 0: none)\n"
           "  --codecs LIST           the codecs row's codecs, of h264,hevc,av1,vp9 (all),\n"
           "                          each at its default speed: the library against the\n"
           "                          ffmpeg command line with the same encoder and settings\n"
           "  --codec-speeds LIST     speeds to record each codec at, 0 its default for the\n"
           "                          size, 1 fastest to 9 smallest file (0)\n"
           "  --codec-sizes WxH,...   (1280x720,1920x1080)\n"
           "  --codec-contents LIST   (scene,mandelbrot,slow-zoom,noise,cuts)\n"
           "  --codec-frames N        frames per codec run (90)\n"
           "  --codec-rounds N        codec runs at the bit rate, medians quoted (3)\n"
           "  --codec-bit-rate R      bits per second of the throughput and of SSIM at equal\n"
           "                          bit rate, e.g. 800k (800k, the library's default)\n"
           "  --codec-curve-rates LIST  further bit rates, each recorded once, for the file\n"
           "                          size at equal SSIM (400k,1600k)\n"
           "  --work-dir DIR          keep the recordings in DIR (default: a new folder in\n"
           "                          /tmp, removed afterwards)\n"
           "  --keep                  keep the default folder and its recordings\n"
           "  --markdown PATH         also write the table to PATH\n";
}

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--keep") {
            options.keepRecordings = true;
            continue;
        }
        if (option == "--sweep") {
            options.sweepRows = true;
            continue;
        }
        if (option == "--long") {
            options.longRows = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        long count = 0;
        bool valid = true;
        if (option == "--library") {
            options.libraryPath = value;
        } else if (option == "--ffmpeg") {
            options.ffmpegPath = value;
        } else if (option == "--recorders") {
            options.recorders.clear();
            for (const std::string& name : SplitList(value)) {
                RecorderKind kind;
                if (!RecorderFromName(name, kind)) {
                    error = "unknown recorder " + name;
                    return false;
                }
                options.recorders.push_back(kind);
            }
            valid = !options.recorders.empty();
        } else if (option == "--rows") {
            options.throughputRows = false;
            options.pacedRows = false;
            options.memoryRows = false;
            options.uhdRow = false;
            options.sweepRows = false;
            options.pairRows = false;
            options.longRows = false;
            options.codecRows = false;
            for (const std::string& row : SplitList(value)) {
                if (row == "throughput") {
                    options.throughputRows = true;
                } else if (row == "paced") {
                    options.pacedRows = true;
                } else if (row == "memory") {
                    options.memoryRows = true;
                } else if (row == "uhd") {
                    options.uhdRow = true;
                } else if (row == "pair") {
                    options.pairRows = true;
                } else if (row == "sweep") {
                    options.sweepRows = true;
                } else if (row == "long") {
                    options.longRows = true;
                } else if (row == "codecs") {
                    options.codecRows = true;
                } else {
                    error = "unknown row " + row;
                    return false;
                }
            }
        } else if (option == "--sizes") {
            valid = ParseSizes(value, options.sizes);
        } else if (option == "--contents") {
            valid = ParseContents(value, options.contents);
        } else if (option == "--frames") {
            valid = ParseCount(value, 1, options.frames);
        } else if (option == "--rounds") {
            valid = ParseCount(value, 1, count);
            options.rounds = int(count);
        } else if (option == "--fps") {
            valid = ParseCount(value, 1, count) && count <= 240;
            options.fps = int(count);
        } else if (option == "--paced") {
            options.paced.clear();
            for (const std::string& text : SplitList(value)) {
                PacedPlan plan;
                valid = valid && ParsePacedPlan(text, plan);
                options.paced.push_back(plan);
            }
            valid = valid && !options.paced.empty();
        } else if (option == "--paced-seconds") {
            valid = ParseCount(value, 1, count);
            options.pacedSeconds = int(count);
        } else if (option == "--paced-frames") {
            valid = ParseCount(value, 1, options.pacedFrames);
        } else if (option == "--sweep-settings") {
            options.sweepChoices.clear();
            for (const std::string& name : SplitList(value)) {
                EncoderChoice choice;
                if (!EncoderChoiceFromName(name, choice)) {
                    error = "bad encoder setting " + name + " (PRESET[/X264-PARAMS][/no-b])";
                    return false;
                }
                options.sweepChoices.push_back(choice);
            }
            valid = !options.sweepChoices.empty();
        } else if (option == "--sweep-sizes") {
            valid = ParseSizes(value, options.sweepSizes);
        } else if (option == "--sweep-contents") {
            valid = ParseContents(value, options.sweepContents);
        } else if (option == "--sweep-frames") {
            valid = ParseCount(value, 1, options.sweepFrames);
        } else if (option == "--sweep-rounds") {
            valid = ParseCount(value, 1, count);
            options.sweepRounds = int(count);
        } else if (option == "--rate-frames") {
            valid = ParseCount(value, 0, options.rateFrames);
        } else if (option == "--codecs") {
            options.codecs.clear();
            for (const std::string& name : SplitList(value)) {
                BenchCodec codec;
                if (!CodecFromName(name, codec)) {
                    error = "unknown codec " + name + " (h264, hevc, av1, vp9)";
                    return false;
                }
                options.codecs.push_back(codec);
            }
            valid = !options.codecs.empty();
        } else if (option == "--codec-speeds") {
            options.codecSpeeds.clear();
            for (const std::string& text : SplitList(value)) {
                long speed = 0;
                valid = valid && ParseCount(text, 0, speed) && speed <= 9;
                options.codecSpeeds.push_back(int(speed));
            }
            valid = valid && !options.codecSpeeds.empty();
        } else if (option == "--codec-sizes") {
            valid = ParseSizes(value, options.codecSizes);
        } else if (option == "--codec-contents") {
            valid = ParseContents(value, options.codecContents);
        } else if (option == "--codec-frames") {
            valid = ParseCount(value, 1, options.codecFrames);
        } else if (option == "--codec-rounds") {
            valid = ParseCount(value, 1, count);
            options.codecRounds = int(count);
        } else if (option == "--codec-bit-rate") {
            valid = ParseBitRate(value, options.codecBitRate);
        } else if (option == "--codec-curve-rates") {
            // Empty: no curve, SSIM at the one bit rate only.
            options.codecCurveRates.clear();
            for (const std::string& text : SplitList(value)) {
                int bitRate = 0;
                valid = valid && ParseBitRate(text, bitRate);
                options.codecCurveRates.push_back(bitRate);
            }
        } else if (option == "--pair-size") {
            valid = ParseSize(value, options.pairSize);
        } else if (option == "--pair-frames") {
            valid = ParseCount(value, 1, options.pairFrames);
        } else if (option == "--memory-size") {
            valid = ParseSize(value, options.memorySize);
        } else if (option == "--memory-frames") {
            std::vector<std::string> counts = SplitList(value);
            valid = counts.size() == 2 && ParseCount(counts[0], 1, options.memoryShortFrames) &&
                    ParseCount(counts[1], 1, options.memoryLongFrames);
        } else if (option == "--long-minutes") {
            options.longMinutes.clear();
            for (const std::string& text : SplitList(value)) {
                long minutes = 0;
                valid = valid && ParseCount(text, 1, minutes) && minutes <= 600;
                options.longMinutes.push_back(minutes);
            }
            valid = valid && !options.longMinutes.empty();
        } else if (option == "--long-bit-rate") {
            valid = ParseCount(value, 8000, options.longBitRate);
        } else if (option == "--long-host-file") {
            valid = ParseCount(value, 1, options.longHostFileMegabytes);
        } else if (option == "--uhd-size") {
            valid = ParseSize(value, options.uhdSize);
        } else if (option == "--uhd-frames") {
            valid = ParseCount(value, 1, options.uhdFrames);
        } else if (option == "--pool") {
            valid = ParseCount(value, 1, count);
            options.poolFrames = int(count);
        } else if (option == "--pool-megabytes") {
            valid = ParseCount(value, 1, count);
            options.poolMegabytes = std::size_t(count);
        } else if (option == "--ssim-samples") {
            valid = ParseCount(value, 1, count);
            options.ssimSamples = int(count);
        } else if (option == "--work-dir") {
            options.workDirectory = value;
        } else if (option == "--markdown") {
            options.markdownPath = value;
        } else {
            error = "unknown option " + option;
            return false;
        }
        if (!valid) {
            error = "bad value for " + option + ": " + value;
            return false;
        }
    }
    return true;
}

}  // namespace bench
