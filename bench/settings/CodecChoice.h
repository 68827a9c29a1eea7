// The codecs the benchmark's codecs row compares, each at the library's default speed for the
// picture's size: the library records through framewriter_open with the codec and a bit rate,
// the ffmpeg command line with the same encoder and the options that speed stands for (read from
// the platform's header, so that both always run at what the library records with).
#ifndef FRAMEWRITER_BENCH_SETTINGS_CODECCHOICE_H
#define FRAMEWRITER_BENCH_SETTINGS_CODECCHOICE_H

#include <string>
#include <vector>

namespace bench {

enum class BenchCodec { H264, Hevc, Av1, Vp9 };

// Every codec of the row, in the order of its tables.
constexpr BenchCodec kAllCodecs[] = {BenchCodec::H264, BenchCodec::Hevc, BenchCodec::Av1,
                                     BenchCodec::Vp9};

// Names on the command line and in the tables: h264, hevc, av1, vp9 (the ffmpeg command line's,
// as the recorder's command line takes them: tools/MediaNames.h).
const char* CodecName(BenchCodec codec);
// False when `name` is none of those.
bool CodecFromName(const std::string& name, BenchCodec& codec);
// The settings record's FRAMEWRITER_CODEC_... value.
int FramewriterCodecOf(BenchCodec codec);
// libavcodec's encoder of the codec, as the library uses it for 4:2:0 that is not lossless.
const char* EncoderNameOf(BenchCodec codec);

// The library's default speed (1 fastest to 9 smallest file) for pictures of `width` x `height`.
int DefaultSpeedOf(BenchCodec codec, int width, int height);

// The ffmpeg command line's arguments that choose the encoder and the settings the library
// records `speed` with (0: its default for the size), from "-c:v" on (the rate control and key
// frames are not among them), e.g. {"-c:v", "libvpx-vp9", "-deadline", "realtime",
// "-cpu-used", "5", "-row-mt", "1"}.
std::vector<std::string> FfmpegEncoderArguments(BenchCodec codec, int width, int height,
                                                int speed = 0);

// What a speed (0: the default for the size) stands for, as the tables state it: "libvpx-vp9
// realtime cpu-used 5 (speed 4)"; H.264's default names the library's x264 settings for the size.
std::string SpeedText(BenchCodec codec, int width, int height, int speed = 0);

// The codec as the tables name it: "hevc" at its default speed, "hevc speed 1" at another.
std::string CodecLabel(BenchCodec codec, int speed);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_SETTINGS_CODECCHOICE_H
