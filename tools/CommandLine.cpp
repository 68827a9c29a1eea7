// Parsing the recorder's command line: its table of options, each option's value, and the
// checks that only the options together can make.
#include "tools/CommandLine.h"

#include "include/framewriter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr std::int32_t kPatternDefaultWidth = 640;
constexpr std::int32_t kPatternDefaultHeight = 360;

// FFmpeg's spellings of its video codec option: one dash, then a word.
const char* const kFfmpegCodecSpellings[] = {"-c:v", "-codec:v", "-vcodec"};

enum class Option {
    kSize,
    kRate,
    kBitRate,
    kKeyFrames,
    kPixelFormat,
    kInput,
    kTopDown,
    kPattern,
    kProgress,
    kQuiet,
    kResultCodes,
    kHelp,
    kQuality,
    kRateFactor,
    kBottomUp,
    kReplace,
    kKeep,
    kCodec,
    kChroma,
    kLossless,
    kSpeed
};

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
    std::string sizeSpelling;     // "-s 641x360", as given, for a refusal of the size
    std::string qualitySpelling;  // "--quality" or "-crf", the last given
    int qualityOptionsGiven = 0;
    std::string codecGiven;  // the name given for the codec, if any
    double patternSeconds = 0.0;
    std::vector<std::string> positionals;
};

// Applies one option; returns an error message, or an empty string.
std::string Apply(const OptionSpelling& spelling, const std::string& shownName,
                  const std::string& value, RecorderOptions& options, Gathered& gathered) {
    switch (spelling.option) {
    case Option::kSize:
        // The even sizes and their limits are the library's to check; it names them too.
        if (!ParseFrameSize(value, &options.width, &options.height))
            return shownName + " wants WIDTHxHEIGHT in pixels, e.g. 1280x720, with " +
                   FrameSizeRule() + "; not '" + value + "'";
        gathered.sizeGiven = true;
        gathered.sizeSpelling = shownName + " " + value;
        return {};
    case Option::kRate:
        if (!ParseFrameRate(value, &options.rateNumerator, &options.rateDenominator))
            return shownName + " wants frames per second from 1/" +
                   std::to_string(FRAMEWRITER_MAX_SECONDS_PER_FRAME) + " to " +
                   std::to_string(FRAMEWRITER_MAX_FRAMES_PER_SECOND) + ", not '" + value +
                   "' (a whole number, a fraction such as 30000/1001 or 1/60, or a decimal such as 29.97)";
        options.fps = static_cast<std::int32_t>(std::max<long long>(
            1, std::llround(static_cast<double>(options.rateNumerator) / options.rateDenominator)));
        return {};
    case Option::kBitRate:
        if (!ParseBitRate(value, &options.bitRate))
            return shownName +
                   " wants bits per second, e.g. 800000, 800k or 2M (k is 1000, M 1000000), "
                   "from 1000 (1k) to 4294967295, not '" +
                   value + "'";
        gathered.bitRateGiven = true;
        return {};
    case Option::kKeyFrames: {
        std::int32_t frames = 0;
        if (!ParsePositiveInt32(value, &frames))
            return shownName +
                   " wants the frames from one key frame to the next, a whole number from 1, not '" +
                   value + "'";
        options.keyFrameInterval = static_cast<std::uint32_t>(frames);
        return {};
    }
    case Option::kPixelFormat:
        if (!PixelLayoutOfName(value, &options.pixelLayout))
            return shownName + " wants one of FFmpeg's pixel formats " + PixelLayoutNamesText() +
                   ", not '" + value + "'";
        gathered.pixelFormatGiven = true;
        return {};
    case Option::kCodec:
        if (!CodecOfName(value, &options.codec))
            return shownName + " wants one of the codecs " + CodecNamesText() +
                   " (or FFmpeg's encoders " + EncoderNamesText() + "), not '" + value + "'";
        gathered.codecGiven = value;
        return {};
    case Option::kChroma:
        if (!ChromaOfName(value, &options.chroma))
            return shownName +
                   " wants 420 (one colour for each 2x2 pixels, the default) or 444 (every pixel's "
                   "colour), not '" +
                   value + "'";
        return {};
    case Option::kLossless: options.lossless = true; return {};
    case Option::kSpeed: {
        std::int32_t speed = 0;
        const bool isZero = value == "0";
        if (!isZero && (!ParsePositiveInt32(value, &speed) || speed > FRAMEWRITER_SPEED_SMALLEST))
            return shownName +
                   " wants 1 (fastest) to 9 (smallest file), or 0 for the codec's default, not '" +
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
    case Option::kBottomUp: gathered.bottomUpGiven = true; return {};
    case Option::kQuality:
        if (!ParseWholeNumberUpTo(value, kBestQuality, &options.quality))
            return shownName +
                   " wants a quality from 0 (smallest file) to 100 (best picture), a whole number, not '" +
                   value + "'";
        options.constantQuality = true;
        gathered.qualitySpelling = shownName;
        ++gathered.qualityOptionsGiven;
        return {};
    case Option::kRateFactor: {
        double rateFactor = 0.0;
        if (!ParseDecimalUpTo(value, kSmallestRateFactor, &rateFactor))
            return shownName +
                   " wants libx264's rate factor from 0 (best picture) to 51 (smallest file), e.g. 23 "
                   "or 18.5, not '" +
                   value + "'";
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
            return shownName + " wants a number of seconds above 0, e.g. 4 or 0.5, not '" + value +
                   "'";
        gathered.patternGiven = true;
        return {};
    case Option::kProgress: options.progress = ProgressDisplay::kAlways; return {};
    case Option::kQuiet: options.progress = ProgressDisplay::kNever; return {};
    case Option::kResultCodes: options.showResultCodes = true; return {};
    case Option::kHelp: options.showHelp = true; return {};
    }
    return "unknown option " + shownName;
}

// The refusal of a frame size the library would refuse at the start, naming the rule; "" for a
// size it records. Checked here so that the command line says what is wrong, not the library's
// general words for a media type it refuses.
std::string SizeRefusal(const RecorderOptions& options, const Gathered& gathered) {
    const std::string fault = FrameSizeFault(options.width, options.height);
    if (fault.empty()) return {};
    return gathered.sizeSpelling + " is not a size the library records: " + fault + "; it takes " +
           FrameSizeRule();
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
    if (gathered.qualityOptionsGiven > 1)
        return "--quality and -crf both set the quality: give one of them, once";
    if (options.constantQuality && gathered.bitRateGiven)
        return "-b asks for an average bit rate and " + gathered.qualitySpelling +
               " for a constant quality: give one of them";
    if (gathered.topDownGiven && gathered.bottomUpGiven)
        return "--top-down and --bottom-up: give one of them";
    // The library records a .webm file as VP9 when the codec is left at H.264, its default.
    if (options.codec == FRAMEWRITER_CODEC_H264 && !gathered.codecGiven.empty() &&
        NamesWebmFile(options.outputPath))
        return "the codec " + gathered.codecGiven +
               " is H.264, and a .webm file holds VP9 or AV1 only (VP9 when "
               "no codec is given)";
    if (options.chroma == FRAMEWRITER_CHROMA_444 && gathered.pixelFormatGiven &&
        (options.pixelLayout == FRAMEWRITER_PIXELS_I420 ||
         options.pixelLayout == FRAMEWRITER_PIXELS_NV12))
        return "--chroma 444 is for RGB input: --pix-fmt yuv420p and nv12 frames carry 4:2:0 colour already";

    if (gathered.patternGiven) {
        if (gathered.inputGiven) return "--pattern draws its own frames: it takes no --input";
        if (options.topDown) return "--top-down is for input frames, not for --pattern";
        if (gathered.bottomUpGiven) return "--bottom-up is for input frames, not for --pattern";
        if (gathered.pixelFormatGiven)
            return "--pix-fmt is for input frames: --pattern draws its own";
        options.source = FrameSourceKind::kTestPattern;
        if (!gathered.sizeGiven) {
            options.width = kPatternDefaultWidth;
            options.height = kPatternDefaultHeight;
        }
        if (const std::string refusal = SizeRefusal(options, gathered); !refusal.empty())
            return refusal;
        options.patternFrames =
            std::llround(gathered.patternSeconds * options.rateNumerator / options.rateDenominator);
        if (options.patternFrames < 1) return "--pattern is shorter than one frame at this rate";
        return {};
    }
    options.source = FrameSourceKind::kRawInput;
    // The row order, the same rule for every layout: --top-down or --bottom-up says it. Without
    // either, a layout named with --pix-fmt is FFmpeg's rawvideo, top row first; the input
    // without --pix-fmt is the library's own frames (AddFrame's), bottom row first: each read
    // the way its writer wrote it.
    if (gathered.bottomUpGiven) {
        options.topDown = false;
    } else if (gathered.pixelFormatGiven) {
        options.topDown = true;
    }
    if (!gathered.sizeGiven) return "raw input needs the frame size: -s WIDTHxHEIGHT";
    return SizeRefusal(options, gathered);
}

}  // namespace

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
        const bool ffmpegCodec =
            std::find(std::begin(kFfmpegCodecSpellings), std::end(kFfmpegCodecSpellings),
                      argument) != std::end(kFfmpegCodecSpellings);
        if (ffmpegCodec) {  // -c:v NAME, as FFmpeg spells it
            shownName = argument;
            spelling = FindLong("codec");
        } else if (argument[1] == '-') {  // --name or --name=value
            const auto equals = argument.find('=');
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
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
