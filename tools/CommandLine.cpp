// Parsing the recorder's command line, and its --help text.
#include "tools/CommandLine.h"

#include "include/framewriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numeric>
#include <sys/stat.h>

namespace {

constexpr std::int32_t kPatternDefaultWidth = 640;
constexpr std::int32_t kPatternDefaultHeight = 360;
constexpr double kLongestPatternSeconds = 1e6;
// The frame sizes and rates the library records are framewriter.h's: even, each side at most
// FRAMEWRITER_MAX_FRAME_SIDE pixels, at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16
// pixels (H.264's largest frame, 8192 x 4352); from one frame in
// FRAMEWRITER_MAX_SECONDS_PER_FRAME seconds to FRAMEWRITER_MAX_FRAMES_PER_SECOND.
// The size rule, as the refusals of a size state it.
const std::string kFrameSizeRule = "width and height even, each at most " +
                                   std::to_string(FRAMEWRITER_MAX_FRAME_SIDE) + ", and at most " +
                                   std::to_string(FRAMEWRITER_MAX_FRAME_MACROBLOCKS) +
                                   " blocks of 16 x 16 pixels together (8192 x 4352, for example)";
constexpr std::uint32_t kBestQuality = 100;
constexpr double kSmallestRateFactor = 51.0;  // libx264's (and `ffmpeg -crf`'s) worst for 8 bits

// A whole number above zero that fits in int32, in plain decimal digits (no sign, no spaces).
bool ParsePositiveInt32(const std::string& text, std::int32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    std::int64_t number = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        number = number * 10 + (digit - '0');
    }
    if (number < 1 || number > std::numeric_limits<std::int32_t>::max()) return false;
    *value = static_cast<std::int32_t>(number);
    return true;
}

// "1280x720" (or "1280X720") into width and height.
bool ParseFrameSize(const std::string& text, std::int32_t* width, std::int32_t* height) {
    const auto separator = text.find_first_of("xX");
    if (separator == std::string::npos) return false;
    return ParsePositiveInt32(text.substr(0, separator), width) &&
           ParsePositiveInt32(text.substr(separator + 1), height);
}

// Seconds as a decimal number above zero, for example "4" or "0.5".
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    if (!(value > 0.0) || value > kLongestPatternSeconds) return false;
    *seconds = value;
    return true;
}

// A whole number from 0 to `highest`, in plain decimal digits.
bool ParseWholeNumberUpTo(const std::string& text, std::uint32_t highest, std::uint32_t* value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long number = std::stoull(text);
    if (number > highest) return false;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// A decimal number from 0 to `highest`, such as "23" or "18.5" (no sign, no exponent).
bool ParseDecimalUpTo(const std::string& text, double highest, double* value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.front() == '.' || text.back() == '.' || text.find('.') != text.rfind('.'))
        return false;
    const double number = std::strtod(text.c_str(), nullptr);
    if (!(number >= 0.0 && number <= highest)) return false;
    *value = number;
    return true;
}

// What is wrong with a frame size the library does not record; "" for one it does.
std::string FrameSizeFault(std::int32_t width, std::int32_t height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (width % 2 != 0 && height % 2 != 0) return w + " and " + h + " are odd";
    if (width % 2 != 0) return w + " is odd";
    if (height % 2 != 0) return h + " is odd";
    const std::string largestSide = std::to_string(FRAMEWRITER_MAX_FRAME_SIDE);
    if (width > FRAMEWRITER_MAX_FRAME_SIDE) return "the width " + w + " is above " + largestSide;
    if (height > FRAMEWRITER_MAX_FRAME_SIDE) return "the height " + h + " is above " + largestSide;
    const std::int64_t blocks = static_cast<std::int64_t>((width + 15) / 16) * ((height + 15) / 16);
    if (blocks > FRAMEWRITER_MAX_FRAME_MACROBLOCKS) {
        return "it is " + std::to_string(blocks) + " blocks of 16 x 16 pixels";
    }
    return {};
}

// Decimals written for the rates n x 1000/1001 (29.97, 23.976, 59.94) mean those rates when
// they are this close to one, in frames per second.
constexpr double kNtscTolerance = 0.0006;


// Frames per second as a fraction: "30", "30000/1001", or a decimal ("29.97", "12.5"). A decimal
// within kNtscTolerance of n x 1000/1001 is that rate; any other is taken exactly. The rate is
// from 1/FRAMEWRITER_MAX_SECONDS_PER_FRAME to FRAMEWRITER_MAX_FRAMES_PER_SECOND frames per second,
// its terms in lowest terms at most 2^31 - 1.
bool ParseFrameRate(const std::string& text, std::uint32_t* numerator, std::uint32_t* denominator) {
    std::uint64_t top = 0, bottom = 1;
    const auto slash = text.find('/');
    const auto point = text.find('.');
    if (slash != std::string::npos) {
        std::int32_t parsedTop = 0, parsedBottom = 0;
        if (!ParsePositiveInt32(text.substr(0, slash), &parsedTop) ||
            !ParsePositiveInt32(text.substr(slash + 1), &parsedBottom))
            return false;
        top = static_cast<std::uint64_t>(parsedTop);
        bottom = static_cast<std::uint64_t>(parsedBottom);
    } else if (point != std::string::npos) {
        const std::string whole = text.substr(0, point), decimals = text.substr(point + 1);
        if (whole.empty() || decimals.empty() || decimals.size() > 6 || whole.size() > 4) return false;
        if ((whole + decimals).find_first_not_of("0123456789") != std::string::npos) return false;
        top = std::stoull(whole + decimals);
        for (std::size_t digit = 0; digit < decimals.size(); ++digit) bottom *= 10;
        const double value = static_cast<double>(top) / static_cast<double>(bottom);
        const double ntscMultiple = std::round(value * 1.001);
        if (ntscMultiple >= 1 && std::fabs(ntscMultiple * 1000 / 1001 - value) <= kNtscTolerance) {
            top = static_cast<std::uint64_t>(ntscMultiple) * 1000;
            bottom = 1001;
        }
    } else {
        std::int32_t whole = 0;
        if (!ParsePositiveInt32(text, &whole)) return false;
        top = static_cast<std::uint64_t>(whole);
    }
    if (top == 0 || top * FRAMEWRITER_MAX_SECONDS_PER_FRAME < bottom ||
        top > bottom * FRAMEWRITER_MAX_FRAMES_PER_SECOND) {
        return false;
    }
    const std::uint64_t divisor = std::gcd(top, bottom);
    top /= divisor;
    bottom /= divisor;
    if (top > INT32_MAX || bottom > INT32_MAX) return false;
    *numerator = static_cast<std::uint32_t>(top);
    *denominator = static_cast<std::uint32_t>(bottom);
    return true;
}

// The lowest bit rate the library takes (its encoder counts whole kilobits per second).
constexpr double kLowestBitRate = 1000;

// Bits per second: "800000", "800k", "2M", "1.5M" (k is 1000, M 1000000, as FFmpeg counts bit
// rates), from 1000 to 2^32 - 1.
bool ParseBitRate(const std::string& text, std::uint32_t* bitsPerSecond) {
    if (text.empty()) return false;
    double scale = 1;
    std::string digits = text;
    if (digits.back() == 'k' || digits.back() == 'K') scale = 1e3;
    if (digits.back() == 'M') scale = 1e6;
    if (scale != 1) digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos || digits[0] == '.' ||
        digits.find('.') != digits.rfind('.'))
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end) * scale;
    if (errno != 0 || end != digits.c_str() + digits.size()) return false;
    const double rounded = std::round(value);
    if (rounded < kLowestBitRate || rounded > UINT32_MAX) return false;
    *bitsPerSecond = static_cast<std::uint32_t>(rounded);
    return true;
}

struct PixelLayoutName {
    const char* name;  // FFmpeg's -pix_fmt
    std::int32_t layout;
    std::size_t pixelBytes;  // 0: planar 4:2:0, 1.5 bytes a pixel
};

const PixelLayoutName kPixelLayoutNames[] = {
    {"bgr0", FRAMEWRITER_PIXELS_BGRX, 4},    {"rgb0", FRAMEWRITER_PIXELS_RGBX, 4},
    {"bgra", FRAMEWRITER_PIXELS_BGRA, 4},    {"rgba", FRAMEWRITER_PIXELS_RGBA, 4},
    {"bgr24", FRAMEWRITER_PIXELS_BGR24, 3},  {"rgb24", FRAMEWRITER_PIXELS_RGB24, 3},
    {"yuv420p", FRAMEWRITER_PIXELS_I420, 0}, {"nv12", FRAMEWRITER_PIXELS_NV12, 0},
};

struct CodecName {
    const char* name;  // FFmpeg's name of the codec (-c:v, ffprobe's codec_name) or of an encoder of it
    std::int32_t codec;
};

// The codec names first, as the refusal lists them; then the encoders' names, whichever of a
// codec's encoders the library records with.
const CodecName kCodecNames[] = {
    {"h264", FRAMEWRITER_CODEC_H264},        {"hevc", FRAMEWRITER_CODEC_HEVC},
    {"av1", FRAMEWRITER_CODEC_AV1},          {"vp9", FRAMEWRITER_CODEC_VP9},
    {"ffv1", FRAMEWRITER_CODEC_FFV1},        {"libx264", FRAMEWRITER_CODEC_H264},
    {"libx265", FRAMEWRITER_CODEC_HEVC},     {"libsvtav1", FRAMEWRITER_CODEC_AV1},
    {"libaom-av1", FRAMEWRITER_CODEC_AV1},   {"libvpx-vp9", FRAMEWRITER_CODEC_VP9},
};
constexpr std::size_t kCodecsWithOwnNames = 5;  // h264 to ffv1

// FFmpeg's spellings of its video codec option: one dash, then a word.
const char* const kFfmpegCodecSpellings[] = {"-c:v", "-codec:v", "-vcodec"};

// Whether the output's name ends in .webm, in any case: a WebM file, which holds no H.264.
bool NamesWebmFile(const std::string& path) {
    const std::string extension = ".webm";
    if (path.size() < extension.size()) return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char unit = path[path.size() - extension.size() + i];
        if (unit >= 'A' && unit <= 'Z') unit = static_cast<char>(unit - 'A' + 'a');
        if (unit != extension[i]) return false;
    }
    return true;
}

enum class Option { kSize, kRate, kBitRate, kKeyFrames, kPixelFormat, kInput, kTopDown, kPattern, kProgress,
                    kQuiet, kResultCodes, kHelp, kQuality, kRateFactor, kBottomUp, kReplace, kKeep, kCodec,
                    kChroma, kLossless, kSpeed };

struct OptionSpelling {
    const char* longName;  // without the leading "--"
    char shortName;        // 0 when there is none
    bool takesValue;
    Option option;
};

const OptionSpelling kOptions[] = {
    {"size", 's', true, Option::kSize},
    {"rate", 'r', true, Option::kRate},
    {"bit-rate", 'b', true, Option::kBitRate},
    {"key-frames", 'g', true, Option::kKeyFrames},
    {"pix-fmt", 0, true, Option::kPixelFormat},
    {"codec", 0, true, Option::kCodec},  // also FFmpeg's -c:v, -codec:v and -vcodec
    {"chroma", 0, true, Option::kChroma},
    {"lossless", 0, false, Option::kLossless},
    {"speed", 0, true, Option::kSpeed},
    {"input", 'i', true, Option::kInput},
    {"top-down", 0, false, Option::kTopDown},
    {"pattern", 0, true, Option::kPattern},
    {"progress", 0, false, Option::kProgress},
    {"quiet", 'q', false, Option::kQuiet},
    {"result-codes", 0, false, Option::kResultCodes},
    {"help", 'h', false, Option::kHelp},
    {"quality", 0, true, Option::kQuality},
    {"crf", 0, true, Option::kRateFactor},
    {"bottom-up", 0, false, Option::kBottomUp},
    {"overwrite", 'y', false, Option::kReplace},
    {"no-overwrite", 'n', false, Option::kKeep},
};

// Long options that also take FFmpeg's spelling with a single dash: -crf 23.
const char* const kSingleDashNames[] = {"crf"};

bool IsSingleDashName(const std::string& name) {
    for (const char* known : kSingleDashNames) {
        if (name == known) return true;
    }
    return false;
}

const OptionSpelling* FindLong(const std::string& name) {
    for (const OptionSpelling& spelling : kOptions) {
        if (name == spelling.longName) return &spelling;
    }
    return nullptr;
}

const OptionSpelling* FindShort(char name) {
    for (const OptionSpelling& spelling : kOptions) {
        if (spelling.shortName != 0 && spelling.shortName == name) return &spelling;
    }
    return nullptr;
}

// What the options said, before the checks that look at several of them together.
struct Gathered {
    bool sizeGiven = false;
    bool inputGiven = false;
    bool patternGiven = false;
    bool pixelFormatGiven = false;
    bool topDownGiven = false;
    bool bottomUpGiven = false;
    bool bitRateGiven = false;
    bool replaceGiven = false;
    bool keepGiven = false;
    std::string sizeSpelling;  // "-s 641x360", as given, for a refusal of the size
    std::string qualitySpelling;  // "--quality" or "-crf", the last given
    int qualityOptionsGiven = 0;
    std::string codecGiven;  // the name given for the codec, if any
    double patternSeconds = 0.0;
    std::vector<std::string> positionals;
};

// Applies one option; returns an error message, or an empty string.
std::string Apply(const OptionSpelling& spelling, const std::string& shownName, const std::string& value,
                  RecorderOptions& options, Gathered& gathered) {
    switch (spelling.option) {
    case Option::kSize:
        // The even sizes and their limits are the library's to check; it names them too.
        if (!ParseFrameSize(value, &options.width, &options.height))
            return shownName + " wants WIDTHxHEIGHT in pixels, e.g. 1280x720, with " + kFrameSizeRule + "; not '" +
                   value + "'";
        gathered.sizeGiven = true;
        gathered.sizeSpelling = shownName + " " + value;
        return {};
    case Option::kRate:
        if (!ParseFrameRate(value, &options.rateNumerator, &options.rateDenominator))
            return shownName + " wants frames per second from 1/" + std::to_string(FRAMEWRITER_MAX_SECONDS_PER_FRAME) +
                   " to " + std::to_string(FRAMEWRITER_MAX_FRAMES_PER_SECOND) + ", not '" + value +
                   "' (a whole number, a fraction such as 30000/1001 or 1/60, or a decimal such as 29.97)";
        options.fps = static_cast<std::int32_t>(
            std::max<long long>(1, std::llround(static_cast<double>(options.rateNumerator) / options.rateDenominator)));
        return {};
    case Option::kBitRate:
        if (!ParseBitRate(value, &options.bitRate))
            return shownName + " wants bits per second, e.g. 800000, 800k or 2M (k is 1000, M 1000000), "
                               "from 1000 (1k) to 4294967295, not '" + value + "'";
        gathered.bitRateGiven = true;
        return {};
    case Option::kKeyFrames: {
        std::int32_t frames = 0;
        if (!ParsePositiveInt32(value, &frames))
            return shownName + " wants the frames from one key frame to the next, a whole number from 1, not '" +
                   value + "'";
        options.keyFrameInterval = static_cast<std::uint32_t>(frames);
        return {};
    }
    case Option::kPixelFormat:
        if (!PixelLayoutOfName(value, &options.pixelLayout)) {
            std::string names;
            for (const PixelLayoutName& entry : kPixelLayoutNames) names += std::string(names.empty() ? "" : ", ") + entry.name;
            return shownName + " wants one of FFmpeg's pixel formats " + names + ", not '" + value + "'";
        }
        gathered.pixelFormatGiven = true;
        return {};
    case Option::kCodec:
        if (!CodecOfName(value, &options.codec)) {
            std::string names, encoders;
            for (std::size_t index = 0; index < sizeof kCodecNames / sizeof kCodecNames[0]; ++index) {
                std::string& list = index < kCodecsWithOwnNames ? names : encoders;
                list += std::string(list.empty() ? "" : ", ") + kCodecNames[index].name;
            }
            return shownName + " wants one of the codecs " + names + " (or FFmpeg's encoders " + encoders +
                   "), not '" + value + "'";
        }
        gathered.codecGiven = value;
        return {};
    case Option::kChroma:
        if (value == "420") {
            options.chroma = FRAMEWRITER_CHROMA_420;
        } else if (value == "444") {
            options.chroma = FRAMEWRITER_CHROMA_444;
        } else {
            return shownName + " wants 420 (one colour for each 2x2 pixels, the default) or 444 (every pixel's "
                               "colour), not '" + value + "'";
        }
        return {};
    case Option::kLossless:
        options.lossless = true;
        return {};
    case Option::kSpeed: {
        std::int32_t speed = 0;
        const bool isZero = value == "0";
        if (!isZero && (!ParsePositiveInt32(value, &speed) || speed > FRAMEWRITER_SPEED_SMALLEST))
            return shownName + " wants 1 (fastest) to 9 (smallest file), or 0 for the codec's default, not '" +
                   value + "'";
        options.speed = speed;
        return {};
    }
    case Option::kInput:
        if (value.empty()) return shownName + " wants a file name, or - for standard input";
        options.inputPath = value;
        gathered.inputGiven = true;
        return {};
    case Option::kTopDown:
        options.topDown = true;
        gathered.topDownGiven = true;
        return {};
    case Option::kBottomUp:
        gathered.bottomUpGiven = true;
        return {};
    case Option::kQuality:
        if (!ParseWholeNumberUpTo(value, kBestQuality, &options.quality))
            return shownName + " wants a quality from 0 (smallest file) to 100 (best picture), a whole number, not '" +
                   value + "'";
        options.constantQuality = true;
        gathered.qualitySpelling = shownName;
        ++gathered.qualityOptionsGiven;
        return {};
    case Option::kRateFactor: {
        double rateFactor = 0.0;
        if (!ParseDecimalUpTo(value, kSmallestRateFactor, &rateFactor))
            return shownName + " wants libx264's rate factor from 0 (best picture) to 51 (smallest file), e.g. 23 "
                               "or 18.5, not '" + value + "'";
        options.quality = QualityOfRateFactor(rateFactor);
        options.constantQuality = true;
        gathered.qualitySpelling = shownName;
        ++gathered.qualityOptionsGiven;
        return {};
    }
    case Option::kReplace:
        options.existingOutput = ExistingOutput::kReplace;
        gathered.replaceGiven = true;
        return {};
    case Option::kKeep:
        options.existingOutput = ExistingOutput::kKeep;
        gathered.keepGiven = true;
        return {};
    case Option::kPattern:
        if (!ParseSeconds(value, &gathered.patternSeconds))
            return shownName + " wants a number of seconds above 0, e.g. 4 or 0.5, not '" + value + "'";
        gathered.patternGiven = true;
        return {};
    case Option::kProgress:
        options.progress = ProgressDisplay::kAlways;
        return {};
    case Option::kQuiet:
        options.progress = ProgressDisplay::kNever;
        return {};
    case Option::kResultCodes:
        options.showResultCodes = true;
        return {};
    case Option::kHelp:
        options.showHelp = true;
        return {};
    }
    return "unknown option " + shownName;
}

// The refusal of a frame size the library would refuse at the start, naming the rule; "" for a
// size it records. Checked here so that the command line says what is wrong, not the library's
// general words for a media type it refuses.
std::string SizeRefusal(const RecorderOptions& options, const Gathered& gathered) {
    const std::string fault = FrameSizeFault(options.width, options.height);
    if (fault.empty()) return {};
    return gathered.sizeSpelling + " is not a size the library records: " + fault + "; it takes " + kFrameSizeRule;
}

// Checks what only the options together can tell, and fills in what follows from them.
std::string Complete(RecorderOptions& options, const Gathered& gathered) {
    if (gathered.positionals.empty()) return "no OUTPUT file given";
    if (gathered.positionals.size() > 1)
        return "one OUTPUT file only, but got '" + gathered.positionals[0] + "' and '" +
               gathered.positionals[1] + "'";
    options.outputPath = gathered.positionals[0];
    if (gathered.replaceGiven && gathered.keepGiven)
        return "-y replaces an existing OUTPUT and -n never does: give one of them";
    if (gathered.qualityOptionsGiven > 1) return "--quality and -crf both set the quality: give one of them, once";
    if (options.constantQuality && gathered.bitRateGiven)
        return "-b asks for an average bit rate and " + gathered.qualitySpelling +
               " for a constant quality: give one of them";
    if (gathered.topDownGiven && gathered.bottomUpGiven) return "--top-down and --bottom-up: give one of them";
    // The library records a .webm file as VP9 when the codec is left at H.264, its default.
    if (options.codec == FRAMEWRITER_CODEC_H264 && !gathered.codecGiven.empty() && NamesWebmFile(options.outputPath))
        return "the codec " + gathered.codecGiven + " is H.264, and a .webm file holds VP9 or AV1 only (VP9 when "
               "no codec is given)";
    if (options.chroma == FRAMEWRITER_CHROMA_444 && gathered.pixelFormatGiven &&
        (options.pixelLayout == FRAMEWRITER_PIXELS_I420 || options.pixelLayout == FRAMEWRITER_PIXELS_NV12))
        return "--chroma 444 is for RGB input: --pix-fmt yuv420p and nv12 frames carry 4:2:0 colour already";

    if (gathered.patternGiven) {
        if (gathered.inputGiven) return "--pattern draws its own frames: it takes no --input";
        if (options.topDown) return "--top-down is for input frames, not for --pattern";
        if (gathered.bottomUpGiven) return "--bottom-up is for input frames, not for --pattern";
        if (gathered.pixelFormatGiven) return "--pix-fmt is for input frames: --pattern draws its own";
        options.source = FrameSourceKind::kTestPattern;
        if (!gathered.sizeGiven) {
            options.width = kPatternDefaultWidth;
            options.height = kPatternDefaultHeight;
        }
        if (const std::string refusal = SizeRefusal(options, gathered); !refusal.empty()) return refusal;
        options.patternFrames = std::llround(gathered.patternSeconds * options.rateNumerator / options.rateDenominator);
        if (options.patternFrames < 1) return "--pattern is shorter than one frame at this rate";
        return {};
    }
    options.source = FrameSourceKind::kRawInput;
    // The row order, the same rule for every layout: --top-down or --bottom-up says it. Without
    // either, a layout named with --pix-fmt is FFmpeg's rawvideo, top row first; the input
    // without --pix-fmt is the library's own frames (AddFrame's), bottom row first. Both were
    // so before --bottom-up existed, and command lines that name neither record as they did.
    if (gathered.bottomUpGiven) {
        options.topDown = false;
    } else if (gathered.pixelFormatGiven) {
        options.topDown = true;
    }
    if (!gathered.sizeGiven) return "raw input needs the frame size: -s WIDTHxHEIGHT";
    return SizeRefusal(options, gathered);
}

}  // namespace

bool CodecOfName(const std::string& name, std::int32_t* codec) {
    for (const CodecName& entry : kCodecNames) {
        if (name == entry.name) {
            *codec = entry.codec;
            return true;
        }
    }
    return false;
}

bool PixelLayoutOfName(const std::string& name, std::int32_t* layout) {
    for (const PixelLayoutName& entry : kPixelLayoutNames) {
        if (name == entry.name) {
            *layout = entry.layout;
            return true;
        }
    }
    return false;
}

std::size_t FrameBytesOf(std::int32_t layout, std::int32_t width, std::int32_t height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (const PixelLayoutName& entry : kPixelLayoutNames) {
        if (entry.layout == layout) return entry.pixelBytes == 0 ? pixels * 3 / 2 : pixels * entry.pixelBytes;
    }
    return pixels * 4;
}

bool IsRecordableFrameSize(std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0 && FrameSizeFault(width, height).empty();
}

std::uint32_t QualityOfRateFactor(double rateFactor) {
    const double quality = std::round(kBestQuality * (kSmallestRateFactor - rateFactor) / kSmallestRateFactor);
    return static_cast<std::uint32_t>(std::clamp(quality, 0.0, static_cast<double>(kBestQuality)));
}

std::string ExistingOutputError(const RecorderOptions& options) {
    const std::string& path = options.outputPath;
    struct stat existing {};
    // Nothing at the name (or a name the system cannot look at, which the library then reports).
    if (::lstat(path.c_str(), &existing) != 0) return {};
    struct stat target = existing;
    const bool folder = S_ISDIR(existing.st_mode) ||
                        (S_ISLNK(existing.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    if (folder) return "the output " + path + " is a folder: name a video file (in it, for example)";
    switch (options.existingOutput) {
    case ExistingOutput::kReplace:
        return {};
    case ExistingOutput::kKeep:
        return "the output " + path + " exists, and -n keeps it: nothing was recorded";
    case ExistingOutput::kRefuse:
        break;
    }
    return "the output " + path + " exists: add -y to replace it (frames may come on standard input, so " +
           "the recorder does not ask)";
}

std::string InputIsOutputError(const RecorderOptions& options, int standardInput) {
    if (options.source != FrameSourceKind::kRawInput) return {};
    struct stat output {};
    if (::stat(options.outputPath.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return {};
    struct stat input {};
    const bool fromStandardInput = options.inputPath == "-";
    const int found = fromStandardInput ? ::fstat(standardInput, &input) : ::stat(options.inputPath.c_str(), &input);
    if (found != 0 || input.st_dev != output.st_dev || input.st_ino != output.st_ino) return {};
    return "the output " + options.outputPath + " is the input " +
           (fromStandardInput ? std::string("(standard input)") : options.inputPath) +
           " itself: recording would empty it before reading a frame; record to another file";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    Gathered gathered;
    bool optionsEnded = false;

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            gathered.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }

        const OptionSpelling* spelling = nullptr;
        std::string shownName;
        std::string value;
        bool valueAttached = false;
        const std::string singleDashName = argument.substr(1, argument.find('=') - 1);
        const bool ffmpegCodec = std::find(std::begin(kFfmpegCodecSpellings), std::end(kFfmpegCodecSpellings),
                                           argument) != std::end(kFfmpegCodecSpellings);
        if (ffmpegCodec) {  // -c:v NAME, as FFmpeg spells it
            shownName = argument;
            spelling = FindLong("codec");
        } else if (argument[1] == '-') {  // --name or --name=value
            const auto equals = argument.find('=');
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            shownName = "--" + name;
            spelling = FindLong(name);
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                valueAttached = true;
            }
        } else if (IsSingleDashName(singleDashName)) {  // FFmpeg's -name (or -name=value)
            shownName = "-" + singleDashName;
            spelling = FindLong(singleDashName);
            if (argument.size() > shownName.size()) {
                value = argument.substr(shownName.size() + 1);
                valueAttached = true;
            }
        } else {  // -x or -xVALUE
            shownName = argument.substr(0, 2);
            spelling = FindShort(argument[1]);
            if (argument.size() > 2) {
                value = argument.substr(2);
                valueAttached = true;
            }
        }
        if (spelling == nullptr) {
            result.error = "unknown option " + shownName + " (see --help)";
            return result;
        }
        if (spelling->takesValue && !valueAttached) {
            if (index + 1 >= arguments.size()) {
                result.error = shownName + " needs a value (see --help)";
                return result;
            }
            value = arguments[++index];
        } else if (!spelling->takesValue && valueAttached) {
            result.error = shownName + " takes no value";
            return result;
        }
        result.error = Apply(*spelling, shownName, value, result.options, gathered);
        if (!result.error.empty()) return result;
    }

    if (result.options.showHelp || result.options.showResultCodes) return result;
    result.error = Complete(result.options, gathered);
    return result;
}

std::string UsageText() {
    return R"(Usage: framewriter-record [options] OUTPUT
       framewriter-record --finish FILE...

Records a video (H.264 unless told) into OUTPUT through the framewriter library. The container
follows OUTPUT's extension (.mp4, .mkv, .mov, .m4v, .avi, .ts, .3gp, .3g2, .flv, .webm). The
frames are either raw frames read from a file or standard input, or a moving test pattern. An
OUTPUT that exists is refused unless -y is given: frames may come on standard input, so nothing
is asked.

Output:
  -y, --overwrite          replace OUTPUT if it exists (its old content stays until the first
                           frame is recorded)
  -n, --no-overwrite       never replace OUTPUT: exit with status 2 if it exists

Frames:
  -s, --size WIDTHxHEIGHT  frame size in pixels, e.g. 1280x720 (required for raw input;
                           the test pattern defaults to 640x360): width and height even,
                           each at most )" + std::to_string(FRAMEWRITER_MAX_FRAME_SIDE) + ", and at most " +
           std::to_string(FRAMEWRITER_MAX_FRAME_MACROBLOCKS) + R"( blocks of 16 x 16 pixels
                           together (8192 x 4352, for example)
  -r, --rate FPS           frames per second from 1/)" + std::to_string(FRAMEWRITER_MAX_SECONDS_PER_FRAME) +
           " (a frame in six hours) to " + std::to_string(FRAMEWRITER_MAX_FRAMES_PER_SECOND) + R"(
                           (default 30): a whole number, a fraction (30000/1001, 1/60) or a
                           decimal (29.97, 23.976 and 59.94 are 30000/1001, 24000/1001 and
                           60000/1001; 0.5 is 1/2)
  -b, --bit-rate BITS      bits per second on average, e.g. 800000, 800k or 2M (k is 1000,
                           M 1000000), from 1k to 4294967295 (default 800k)
      --quality Q          a constant quality instead of a bit rate, the bit rate following
                           the content: 0 (smallest file) to 100 (best picture; lossless, in
                           a profile not every player decodes), e.g. 55
  -crf, --crf CRF          the same by libx264's rate factor, as `ffmpeg -crf`: 0 (best) to
                           51 (smallest), e.g. 23 or 18.5; it is --quality
                           round(100 x (51 - CRF) / 51), and the library encodes with the
                           rate factor 51 x (100 - Q) / 100 of that quality, within 0.26 of
                           CRF (-crf 23 is --quality 55, rate factor 22.95)
  -g, --key-frames FRAMES  frames from one key frame to the next, exactly (default: a key
                           frame at least every two seconds)
  -c:v, --codec NAME       the codec: h264 (the default), hevc, av1, vp9 (the default in
                           .webm, which holds VP9 and AV1 only) or ffv1 (lossless, .mkv only);
                           also FFmpeg's encoder names libx264, libx265, libsvtav1, libaom-av1,
                           libvpx-vp9, and its spellings -codec:v and -vcodec. A codec the
                           container cannot hold fails with MF_E_INVALIDMEDIATYPE
      --chroma 420|444     the colour's resolution: 420 (the default, one colour for each 2x2
                           pixels) or 444 (every pixel's colour: text, plots; RGB input only)
      --lossless           every decoded pixel equals the input's (RGB input recorded as RGB,
                           yuv420p and nv12 in their own YUV): large files
      --speed N            1 (fastest) to 9 (smallest file), one scale for every codec; 0 (the
                           default) is the codec's own default for the size
      --pix-fmt NAME       the input's pixel format, by FFmpeg's name: bgr0, rgb0, bgra,
                           rgba (alpha is not recorded), bgr24, rgb24, yuv420p or nv12
                           (rows top-down unless --bottom-up: see Row order below)
  -i, --input FILE         read raw frames from FILE; - reads standard input (the default)
      --top-down           the input's first row is the top of the picture, for any layout
      --bottom-up          the input's first row is the bottom of the picture (as Windows
                           bitmaps and the library's AddFrame), for any layout
      --pattern SECONDS    record a moving test pattern of SECONDS seconds instead of input,
                           e.g. 4 or 0.5 (round(SECONDS x FPS) frames)

Display:
      --progress           show progress and the summary even when standard error is not a
                           terminal (on a terminal they are shown anyway)
  -q, --quiet              show neither, only errors
      --result-codes       list the library's result codes, what each means and what to do
  -h, --help               show this text

Completing:
      --finish FILE...     complete recordings whose recorder was killed or whose close
                           failed, in place (framewriter_finish): the MP4 family cut back
                           to its last whole fragment and given its index, an .mkv its
                           duration; status 0 when each is complete, 1 when one is refused

Raw input: frames of WIDTH x HEIGHT pixels, rows back to back with no padding. Without
--pix-fmt, 4 bytes a pixel: blue, green, red and one ignored byte (the library's own frames,
FFmpeg's bgr0 layout); with --pix-fmt NAME, FFmpeg's layout of that name:
`ffmpeg ... -f rawvideo -pix_fmt NAME -` pipes straight in. The input must end on a frame
boundary: a partial frame at the end is an error (the whole frames before it are recorded and
the file is completed).

Row order, one rule for every layout: --top-down or --bottom-up says which row comes first.
Without either, a layout named by --pix-fmt (bgr0 too) is FFmpeg's rawvideo, top row first,
and the input without --pix-fmt is the library's own frames, bottom row first. So
`--pix-fmt bgr0` and `--top-down` read the same bytes the same way; give --top-down or
--bottom-up to say it whatever the layout.

While it records on a terminal it shows the frames so far, frames per second and the elapsed
time; at the end a summary: frames, duration, file size and bit rate.

Exit status:
  0  the video was recorded and completed
  1  the library failed; the message names the call and its result code, e.g.
     "error: framewriter_open failed: 0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE"
  2  the command line was wrong, OUTPUT exists without -y (or with -n), or one file was
     named as both input and output (nothing was recorded, OUTPUT was left as it was)
  3  the input could not be read (standard input closed, for example) or ended inside a
     frame
  130  stopped by Ctrl-C (SIGINT) or SIGTERM: the frames so far are in a completed file
       (a second Ctrl-C while it records ends the program at once; once it shows
       "finishing…" it completes the file and ignores Ctrl-C and SIGTERM)
  When the file could not be completed (framewriter_close failed), the status is 1.

Examples:
  framewriter-record --pattern 4 -s 640x360 -r 30 demo.mp4
  framewriter-record -s 320x240 -r 25 -i frames.raw video.mkv
  framewriter-record --pattern 4 -c:v av1 --speed 1 demo.webm
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt bgr0 - | framewriter-record -s 1280x720 -r 30 --top-down -i - copy.mp4
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt rgb24 - | framewriter-record -y -s 1280x720 --pix-fmt rgb24 -crf 20 copy.mp4
  ffmpeg -i input.mp4 -f rawvideo -pix_fmt yuv420p - |
      framewriter-record -s 1920x1080 -r 30000/1001 -b 6M -g 60 --pix-fmt yuv420p copy.mp4
)";
}
