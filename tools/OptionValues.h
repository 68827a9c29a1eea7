// The values the recorder's options take, as text: sizes, frame rates, bit rates, seconds,
// qualities. Each parser takes plain decimal text (no sign, no spaces, no exponent) and returns
// false, leaving its output alone, for text it does not take.
#ifndef FRAMEWRITER_TOOLS_OPTIONVALUES_H
#define FRAMEWRITER_TOOLS_OPTIONVALUES_H

#include "include/framewriter.h"

#include <cstdint>
#include <string>

// The frame sizes and rates the library records are framewriter.h's: even, each side at most
// FRAMEWRITER_MAX_FRAME_SIDE pixels, at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16
// pixels (H.264's largest frame, 8192 x 4352); from one frame in
// FRAMEWRITER_MAX_SECONDS_PER_FRAME seconds to FRAMEWRITER_MAX_FRAMES_PER_SECOND.
// The size rule, as the refusals of a size state it.
std::string FrameSizeRule();
constexpr std::uint32_t kBestQuality = 100;
constexpr double kSmallestRateFactor = 51.0;  // libx264's (and `ffmpeg -crf`'s) worst for 8 bits

// A whole number above zero that fits in int32, in plain decimal digits (no sign, no spaces).
bool ParsePositiveInt32(const std::string& text, std::int32_t* value);

// "1280x720" (or "1280X720") into width and height, each a whole number above zero; whether the
// library records that size is FrameSizeFault's to say.
bool ParseFrameSize(const std::string& text, std::int32_t* width, std::int32_t* height);

// Seconds as a decimal number above zero and at most a million, for example "4" or "0.5".
bool ParseSeconds(const std::string& text, double* seconds);

// A whole number from 0 to `highest`, in plain decimal digits.
bool ParseWholeNumberUpTo(const std::string& text, std::uint32_t highest, std::uint32_t* value);

// A decimal number from 0 to `highest`, such as "23" or "18.5" (no sign, no exponent).
bool ParseDecimalUpTo(const std::string& text, double highest, double* value);

// Frames per second as a fraction: "30", "30000/1001", or a decimal ("29.97", "12.5"). A decimal
// within 0.0006 frames per second of n x 1000/1001 is that rate (29.97, 23.976, 59.94); any
// other is taken exactly. The rate is from 1/FRAMEWRITER_MAX_SECONDS_PER_FRAME to
// FRAMEWRITER_MAX_FRAMES_PER_SECOND frames per second, its terms in lowest terms at most 2^31 - 1.
bool ParseFrameRate(const std::string& text, std::uint32_t* numerator, std::uint32_t* denominator);

// Bits per second: "800000", "800k", "2M", "1.5M" (k is 1000, M 1000000, as FFmpeg counts bit
// rates), from 1000 to 2^32 - 1.
bool ParseBitRate(const std::string& text, std::uint32_t* bitsPerSecond);

// What is wrong with a frame size the library does not record ("641 is odd", "the width 16386
// is above 16384", ...); "" for one it does.
std::string FrameSizeFault(std::int32_t width, std::int32_t height);

// Whether the library records frames of `width` x `height` pixels: even, each at most
// FRAMEWRITER_MAX_FRAME_SIDE, and at most FRAMEWRITER_MAX_FRAME_MACROBLOCKS blocks of 16 x 16
// pixels (H.264's largest frame, 8192 x 4352).
bool IsRecordableFrameSize(std::int32_t width, std::int32_t height);

// The quality level that libx264's constant rate factor `rateFactor` (0 best to 51 smallest,
// as `ffmpeg -crf`) comes nearest to: round(100 x (51 - rateFactor) / 51). The library turns a
// quality level Q back into the rate factor 51 x (100 - Q) / 100, within 0.26 of `rateFactor`.
std::uint32_t QualityOfRateFactor(double rateFactor);

#endif  // FRAMEWRITER_TOOLS_OPTIONVALUES_H
