// Parsing the benchmark's command line: a table of its options, each with what it sets.
#include "bench/BenchOptions.h"

#include "include/framewriter.h"

#include "include/framewriter.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <type_traits>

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
        height > FRAMEWRITER_MAX_FRAME_SIDE || width % 2 != 0 ||
        height % 2 != 0) {  // 4:2:0 needs even sizes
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

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// Each item of the comma-separated `text`, parsed by `parseItem` (false for an item it refuses),
// in place of what `items` held. False when an item is refused, or when there is none and
// `emptyAllowed` is not set.
template <typename Item, typename ParseItem>
bool ParseList(const std::string& text, std::vector<Item>& items, ParseItem parseItem,
               bool emptyAllowed = false) {
    items.clear();
    for (const std::string& word : SplitList(text)) {
        Item item{};
        if (!parseItem(word, item)) return false;
        items.push_back(item);
    }
    return emptyAllowed || !items.empty();
}

// What one option does with its value (empty for an option that takes none). False for a value
// it does not take: with `refusal` set when it says what is wrong itself, otherwise the refusal
// is "bad value for OPTION: VALUE".
using ApplyOption = bool (*)(const std::string& value, BenchOptions& options, std::string& refusal);

template <auto field>
bool SetFlag(const std::string&, BenchOptions& options, std::string&) {
    options.*field = true;
    return true;
}

template <auto field>
bool SetText(const std::string& value, BenchOptions& options, std::string&) {
    options.*field = value;
    return true;
}

// A whole number from `minimum` to `maximum`.
template <auto field, long minimum, long maximum = std::numeric_limits<long>::max()>
bool SetCount(const std::string& value, BenchOptions& options, std::string&) {
    long count = 0;
    if (!ParseCount(value, minimum, count) || count > maximum) return false;
    options.*field = static_cast<std::remove_reference_t<decltype(options.*field)>>(count);
    return true;
}

template <auto field>
bool SetSize(const std::string& value, BenchOptions& options, std::string&) {
    return ParseSize(value, options.*field);
}

template <auto field>
bool SetSizes(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.*field, ParseSize);
}

template <auto field>
bool SetContents(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.*field, ContentFromName);
}

bool SetRecorders(const std::string& value, BenchOptions& options, std::string& refusal) {
    return ParseList(value, options.recorders,
                     [&refusal](const std::string& name, RecorderKind& kind) {
                         if (RecorderFromName(name, kind)) return true;
                         refusal = "unknown recorder " + name;
                         return false;
                     });
}

// The rows --rows names, each by the switch that runs it.
struct RowName {
    const char* name;
    bool BenchOptions::*runs;
};

const RowName kRowNames[] = {
    {"throughput", &BenchOptions::throughputRows},
    {"paced", &BenchOptions::pacedRows},
    {"memory", &BenchOptions::memoryRows},
    {"uhd", &BenchOptions::uhdRow},
    {"pair", &BenchOptions::pairRows},
    {"sweep", &BenchOptions::sweepRows},
    {"long", &BenchOptions::longRows},
    {"codecs", &BenchOptions::codecRows},
};

// Only the rows named run: every other is switched off.
bool SetRows(const std::string& value, BenchOptions& options, std::string& refusal) {
    for (const RowName& row : kRowNames) options.*row.runs = false;
    for (const std::string& name : SplitList(value)) {
        const RowName* found = nullptr;
        for (const RowName& row : kRowNames) {
            if (name == row.name) found = &row;
        }
        if (!found) {
            refusal = "unknown row " + name;
            return false;
        }
        options.*found->runs = true;
    }
    return true;
}

bool SetPaced(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.paced, ParsePacedPlan);
}

bool SetSweepChoices(const std::string& value, BenchOptions& options, std::string& refusal) {
    return ParseList(value, options.sweepChoices,
                     [&refusal](const std::string& name, EncoderChoice& choice) {
                         if (EncoderChoiceFromName(name, choice)) return true;
                         refusal = "bad encoder setting " + name + " (PRESET[/X264-PARAMS][/no-b])";
                         return false;
                     });
}

bool SetCodecs(const std::string& value, BenchOptions& options, std::string& refusal) {
    return ParseList(value, options.codecs, [&refusal](const std::string& name, BenchCodec& codec) {
        if (CodecFromName(name, codec)) return true;
        std::string names;
        for (BenchCodec known : kAllCodecs)
            names += std::string(names.empty() ? "" : ", ") + CodecName(known);
        refusal = "unknown codec " + name + " (" + names + ")";
        return false;
    });
}

// Speeds of the library's scale: 0 the codec's default, 1 fastest to 9 smallest file.
bool SetCodecSpeeds(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.codecSpeeds, [](const std::string& text, int& speed) {
        long parsed = 0;
        if (!ParseCount(text, FRAMEWRITER_SPEED_DEFAULT, parsed) ||
            parsed > FRAMEWRITER_SPEED_SMALLEST)
            return false;
        speed = int(parsed);
        return true;
    });
}

bool SetCodecBitRate(const std::string& value, BenchOptions& options, std::string&) {
    return ParseBitRate(value, options.codecBitRate);
}

// Empty: no curve, SSIM at the one bit rate only.
bool SetCodecCurveRates(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.codecCurveRates, ParseBitRate, true);
}

// "SHORT,LONG": the frames of the short and of the long recording.
bool SetMemoryFrames(const std::string& value, BenchOptions& options, std::string&) {
    const std::vector<std::string> counts = SplitList(value);
    return counts.size() == 2 && ParseCount(counts[0], 1, options.memoryShortFrames) &&
           ParseCount(counts[1], 1, options.memoryLongFrames);
}

// Each from 1 to 600 minutes.
bool SetLongMinutes(const std::string& value, BenchOptions& options, std::string&) {
    return ParseList(value, options.longMinutes, [](const std::string& text, long& minutes) {
        return ParseCount(text, 1, minutes) && minutes <= 600;
    });
}

struct BenchOption {
    const char* name;
    bool takesValue;  // the next argument is its value
    ApplyOption apply;
};

// Every option, in the order of --help.
const BenchOption kOptions[] = {
    {"--help", false, SetFlag<&BenchOptions::help>},
    {"-h", false, SetFlag<&BenchOptions::help>},
    {"--library", true, SetText<&BenchOptions::libraryPath>},
    {"--ffmpeg", true, SetText<&BenchOptions::ffmpegPath>},
    {"--recorders", true, SetRecorders},
    {"--rows", true, SetRows},
    {"--sizes", true, SetSizes<&BenchOptions::sizes>},
    {"--contents", true, SetContents<&BenchOptions::contents>},
    {"--frames", true, SetCount<&BenchOptions::frames, 1>},
    {"--rounds", true, SetCount<&BenchOptions::rounds, 1>},
    {"--fps", true, SetCount<&BenchOptions::fps, 1, 240>},
    {"--paced", true, SetPaced},
    {"--paced-seconds", true, SetCount<&BenchOptions::pacedSeconds, 1>},
    {"--paced-frames", true, SetCount<&BenchOptions::pacedFrames, 1>},
    {"--pair-size", true, SetSize<&BenchOptions::pairSize>},
    {"--pair-frames", true, SetCount<&BenchOptions::pairFrames, 1>},
    {"--memory-size", true, SetSize<&BenchOptions::memorySize>},
    {"--memory-frames", true, SetMemoryFrames},
    {"--uhd-size", true, SetSize<&BenchOptions::uhdSize>},
    {"--uhd-frames", true, SetCount<&BenchOptions::uhdFrames, 1>},
    {"--pool", true, SetCount<&BenchOptions::poolFrames, 1>},
    {"--pool-megabytes", true, SetCount<&BenchOptions::poolMegabytes, 1>},
    {"--ssim-samples", true, SetCount<&BenchOptions::ssimSamples, 1>},
    {"--sweep", false, SetFlag<&BenchOptions::sweepRows>},
    {"--long", false, SetFlag<&BenchOptions::longRows>},
    {"--long-minutes", true, SetLongMinutes},
    {"--long-bit-rate", true, SetCount<&BenchOptions::longBitRate, 8000>},
    {"--long-host-file", true, SetCount<&BenchOptions::longHostFileMegabytes, 1>},
    {"--sweep-settings", true, SetSweepChoices},
    {"--sweep-sizes", true, SetSizes<&BenchOptions::sweepSizes>},
    {"--sweep-contents", true, SetContents<&BenchOptions::sweepContents>},
    {"--sweep-frames", true, SetCount<&BenchOptions::sweepFrames, 1>},
    {"--sweep-rounds", true, SetCount<&BenchOptions::sweepRounds, 1>},
    {"--rate-frames", true, SetCount<&BenchOptions::rateFrames, 0>},
    {"--codecs", true, SetCodecs},
    {"--codec-speeds", true, SetCodecSpeeds},
    {"--codec-sizes", true, SetSizes<&BenchOptions::codecSizes>},
    {"--codec-contents", true, SetContents<&BenchOptions::codecContents>},
    {"--codec-frames", true, SetCount<&BenchOptions::codecFrames, 1>},
    {"--codec-rounds", true, SetCount<&BenchOptions::codecRounds, 1>},
    {"--codec-bit-rate", true, SetCodecBitRate},
    {"--codec-curve-rates", true, SetCodecCurveRates},
    {"--work-dir", true, SetText<&BenchOptions::workDirectory>},
    {"--keep", false, SetFlag<&BenchOptions::keepRecordings>},
    {"--markdown", true, SetText<&BenchOptions::markdownPath>},
};

const BenchOption* FindOption(const std::string& name) {
    for (const BenchOption& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

}  // namespace

std::string SizeText(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool ParseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const BenchOption* option = FindOption(name);
        // A word that is no option is refused by its name, or, when it is the last, as missing
        // its value.
        std::string value;
        if (option == nullptr || option->takesValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (option == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        std::string refusal;
        if (!option->apply(value, options, refusal)) {
            error = refusal.empty() ? "bad value for " + name + ": " + value : refusal;
            return false;
        }
    }
    return true;
}

}  // namespace bench
