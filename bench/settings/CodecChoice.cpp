// Each codec's encoder and what a speed of the library's scale stands for.
#include "bench/settings/CodecChoice.h"

#include "bench/settings/EncoderChoice.h"
#include "include/framewriter.h"
#include "platform/compat/encoding/EncoderParameters.h"
#include "tools/MediaNames.h"

#include <cstdint>

namespace bench {

// The name and the encoder name below both go through FramewriterCodecOf into the tables of
// tools/MediaNames.h, so this file keeps no spelling of its own that could drift from the
// recorder's command line.
const char* CodecName(BenchCodec codec) { return NameOfCodec(FramewriterCodecOf(codec)); }

// Compares against the names CodecName gives, so a codec added to kAllCodecs is parsed without a
// change here. The match is exact, case included, and `codec` is written only when one is found.
bool CodecFromName(const std::string& name, BenchCodec& codec) {
    for (BenchCodec candidate : kAllCodecs) {
        if (name == CodecName(candidate)) {
            codec = candidate;
            return true;
        }
    }
    return false;
}

int FramewriterCodecOf(BenchCodec codec) {
    switch (codec) {
    case BenchCodec::H264: return FRAMEWRITER_CODEC_H264;
    case BenchCodec::Hevc: return FRAMEWRITER_CODEC_HEVC;
    case BenchCodec::Av1: return FRAMEWRITER_CODEC_AV1;
    case BenchCodec::Vp9: return FRAMEWRITER_CODEC_VP9;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can still warn about a codec left out of it.
    return FRAMEWRITER_CODEC_H264;
}

const char* EncoderNameOf(BenchCodec codec) {
    return EncoderNameOfCodec(FramewriterCodecOf(codec));
}

int DefaultSpeedOf(BenchCodec codec, int width, int height) {
    return int(compat::DefaultSpeedOfCodec(FramewriterCodecOf(codec), std::uint32_t(width),
                                           std::uint32_t(height)));
}

std::vector<std::string> FfmpegEncoderArguments(BenchCodec codec, int width, int height,
                                                int chosenSpeed) {
    // Zero is resolved here, before the switch, because PresetOfSpeed, AomSpeedOf and VpxSpeedOf
    // are given a step of the scale and not the "default" marker.
    const std::uint32_t speed =
        std::uint32_t(chosenSpeed != 0 ? chosenSpeed : DefaultSpeedOf(codec, width, height));
    std::vector<std::string> arguments = {"-c:v", EncoderNameOf(codec)};
    switch (codec) {
    case BenchCodec::H264:
        // Tests chosenSpeed and not speed: H.264's default is a tuned set of x264 settings, so
        // naming the default speed's number explicitly gives other arguments than passing 0.
        if (chosenSpeed != 0) {
            // A speed of the scale: its preset alone, as the library records it.
            arguments.insert(arguments.end(), {"-preset", compat::PresetOfSpeed(speed)});
            break;
        }
        {
            // The library's own x264 settings for the size, as the other rows give ffmpeg.
            const EncoderChoice choice = LibraryChoice(width, height);
            arguments.insert(arguments.end(), {"-preset", choice.preset});
            if (!choice.parameters.empty()) {
                arguments.insert(arguments.end(), {"-x264-params", choice.parameters});
            }
            // Zero must still be passed on, since "-bf 0" is what turns B-frames off. Only
            // kPresetBFrames leaves the option out, so that the preset's own number holds.
            if (choice.bFrames != EncoderChoice::kPresetBFrames) {
                arguments.insert(arguments.end(), {"-bf", std::to_string(choice.bFrames)});
            }
            break;
        }
    case BenchCodec::Hevc:
        // x265 prints its own log besides FFmpeg's, so it is silenced through its own parameters.
        arguments.insert(arguments.end(), {"-preset", compat::PresetOfSpeed(speed), "-x265-params",
                                           "log-level=none"});
        break;
    case BenchCodec::Av1: {
        const compat::AomSpeed aom = compat::AomSpeedOf(speed);
        // libaom takes the realtime or good mode as "-usage", where libvpx below takes it as
        // "-deadline"; cpu-used counts within that mode, so the two go together.
        arguments.insert(arguments.end(),
                         {"-usage", aom.realtime ? "realtime" : "good", "-cpu-used",
                          std::to_string(aom.cpuUsed), "-row-mt", "1"});
        break;
    }
    case BenchCodec::Vp9: {
        const compat::VpxSpeed vpx = compat::VpxSpeedOf(speed);
        arguments.insert(arguments.end(),
                         {"-deadline", vpx.realtime ? "realtime" : "good", "-cpu-used",
                          std::to_string(vpx.cpuUsed), "-row-mt", "1"});
        // The library's lag at the benchmark's rates (30 frames per second and up).
        const int lag = compat::VpxLagInFrames(vpx, 30);
        // A negative lag adds no option and leaves the encoder's own default in force; 0 is a real
        // setting and is passed.
        if (lag >= 0) arguments.insert(arguments.end(), {"-lag-in-frames", std::to_string(lag)});
        break;
    }
    }
    return arguments;
}

// Only 0 gives the bare name: a speed given explicitly is always shown, even when it equals the
// codec's default for the size.
std::string CodecLabel(BenchCodec codec, int speed) {
    return speed == 0 ? std::string(CodecName(codec))
                      : std::string(CodecName(codec)) + " speed " + std::to_string(speed);
}

std::string SpeedText(BenchCodec codec, int width, int height, int chosenSpeed) {
    // The step printed is the resolved one, so a caller passing 0 still reads which speed was
    // used, as in "(speed 4)".
    const int speed = chosenSpeed != 0 ? chosenSpeed : DefaultSpeedOf(codec, width, height);
    const std::string encoder = std::string(EncoderNameOf(codec)) + " ";
    const std::string step = " (speed " + std::to_string(speed) + ")";
    switch (codec) {
    case BenchCodec::H264:
        if (chosenSpeed != 0) {
            return encoder + compat::PresetOfSpeed(std::uint32_t(speed)) + step;
        }
        // No speed is added here, because these settings are the library's own for the size and
        // not the preset of a step on the scale.
        return encoder + LibraryChoice(width, height).Name();
    case BenchCodec::Hevc: return encoder + compat::PresetOfSpeed(std::uint32_t(speed)) + step;
    case BenchCodec::Av1: {
        const compat::AomSpeed aom = compat::AomSpeedOf(std::uint32_t(speed));
        return encoder + (aom.realtime ? "realtime" : "good") + " cpu-used " +
               std::to_string(aom.cpuUsed) + step;
    }
    case BenchCodec::Vp9: {
        const compat::VpxSpeed vpx = compat::VpxSpeedOf(std::uint32_t(speed));
        return encoder + (vpx.realtime ? "realtime" : "good") + " cpu-used " +
               std::to_string(vpx.cpuUsed) + step;
    }
    }
    return "?";
}

}  // namespace bench
