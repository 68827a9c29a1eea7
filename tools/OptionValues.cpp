// Parsing the values of the recorder's options, and the library's rule for frame sizes.
#include "tools/OptionValues.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

// Turns the text of command-line options into checked numbers. The parsers refuse bad text by
// returning false, without printing, so the wording of errors is left to the caller. They filter
// the characters first and convert afterwards, which keeps signs, spaces, exponents and words such
// as "inf" away from the library conversions. Frame sizes pass through two stages: ParseFrameSize
// checks only the spelling, and FrameSizeFault applies the library's limits and names the first
// one broken. FrameSizeRule states those same limits in words, so the two must change together.
std::string FrameSizeRule() {
    return "width and height even, each at most " + std::to_string(FRAMEWRITER_MAX_FRAME_SIDE) +
           ", and at most " + std::to_string(FRAMEWRITER_MAX_FRAME_MACROBLOCKS) +
           " blocks of 16 x 16 pixels together (8192 x 4352, for example)";
}

namespace {

constexpr double kLongestPatternSeconds = 1e6;  // the longest test pattern --pattern takes

// Decimals written for the rates n x 1000/1001 (29.97, 23.976, 59.94) mean those rates when
// they are this close to one, in frames per second.
constexpr double kNtscTolerance = 0.0006;

// The lowest bit rate the library takes (its encoder counts whole kilobits per second).
constexpr double kLowestBitRate = 1000;

}  // namespace

bool ParsePositiveInt32(const std::string& text, std::int32_t* value) {
    // Ten digits are enough for 2147483647, and the largest ten-digit number still fits the 64-bit
    // sum, so the loop cannot overflow. Leading zeros count towards the ten.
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

// Splits at the first x or X, so "1280x720x3" fails on its second part, "720x3". When only the
// height is bad, *width has already been written, so use neither output after false.
bool ParseFrameSize(const std::string& text, std::int32_t* width, std::int32_t* height) {
    const auto separator = text.find_first_of("xX");
    if (separator == std::string::npos) return false;
    return ParsePositiveInt32(text.substr(0, separator), width) &&
           ParsePositiveInt32(text.substr(separator + 1), height);
}

bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    // strtod reports a value out of range through errno but does not clear it on success, so an
    // old error would otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The character filter lets "1.2.3" and "." through. strtod stops at the second point of the
    // first and converts nothing of the other, so in both cases the end does not match. ".5" and
    // "5." are accepted.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    if (!(value > 0.0) || value > kLongestPatternSeconds) return false;
    *seconds = value;
    return true;
}

// Unlike ParsePositiveInt32 this accepts 0, and the caller sets the upper limit, which is itself
// allowed.
bool ParseWholeNumberUpTo(const std::string& text, std::uint32_t highest, std::uint32_t* value) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most ten digits remain here, which fit 64 bits, so stoull has no reason to throw.
    const unsigned long long number = std::stoull(text);
    if (number > highest) return false;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

bool ParseDecimalUpTo(const std::string& text, double highest, double* value) {
    // Leaves digits with at most one point, and that inside the number: "18.5" passes; ".5", "5."
    // and "1.2.3" do not. strtod then reads the whole text, and twelve characters cannot overflow
    // a double, so no check of the end or of errno follows. The empty test must come first,
    // because front() and back() need a character.
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789.") != std::string::npos || text.front() == '.' ||
        text.back() == '.' || text.find('.') != text.rfind('.'))
        return false;
    const double number = std::strtod(text.c_str(), nullptr);
    if (!(number >= 0.0 && number <= highest)) return false;
    *value = number;
    return true;
}

// Returns an empty string when no limit is broken. Zero and negative sides are not looked for: 0 x
// 0 is even and has no blocks, so it comes back without a fault. IsRecordableFrameSize tests for
// positive sides itself.
std::string FrameSizeFault(std::int32_t width, std::int32_t height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (width % 2 != 0 && height % 2 != 0) return w + " and " + h + " are odd";
    if (width % 2 != 0) return w + " is odd";
    if (height % 2 != 0) return h + " is odd";
    const std::string largestSide = std::to_string(FRAMEWRITER_MAX_FRAME_SIDE);
    if (width > FRAMEWRITER_MAX_FRAME_SIDE) return "the width " + w + " is above " + largestSide;
    if (height > FRAMEWRITER_MAX_FRAME_SIDE) return "the height " + h + " is above " + largestSide;
    // Partly filled blocks count as whole ones: 1920x1080 is 120 x 68 = 8160 blocks, since 1080 /
    // 16 is 67.5. The side limits are tested before this, which keeps the + 15 from overflowing.
    const std::int64_t blocks = static_cast<std::int64_t>((width + 15) / 16) * ((height + 15) / 16);
    if (blocks > FRAMEWRITER_MAX_FRAME_MACROBLOCKS) {
        return "it is " + std::to_string(blocks) + " blocks of 16 x 16 pixels";
    }
    return {};
}

// Takes a fraction, a decimal or a whole number, and gives the rate in lowest terms. "0.5" becomes
// 5/10 and then 1/2; "60/2" becomes 30/1. The outputs are written only when every check has
// passed.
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
        // Four digits before the point and six after make at most ten, which stoull can convert
        // without overflow. Both parts must be present, so ".5" and "30." are refused.
        if (whole.empty() || decimals.empty() || decimals.size() > 6 || whole.size() > 4)
            return false;
        if ((whole + decimals).find_first_not_of("0123456789") != std::string::npos) return false;
        top = std::stoull(whole + decimals);
        for (std::size_t digit = 0; digit < decimals.size(); ++digit) bottom *= 10;
        const double value = static_cast<double>(top) / static_cast<double>(bottom);
        // Finds the nearest n whose rate n x 1000/1001 might be meant. For "29.97", 29.97 x 1.001
        // = 29.99997 gives n = 30, and 30000/1001 = 29.97003 is within the tolerance, so the rate
        // becomes 30000/1001. "25.00" also gives n = 25, but 24.975 is too far off, so it stays
        // 25.
        const double ntscMultiple = std::round(value * 1.001);
        // Without the test for n of at least 1, a slow rate such as 0.0005 would round to n = 0,
        // lie within the tolerance of zero and be refused below. The tolerance must stay under
        // 0.000999, the distance from 1.0 to 1000/1001, or "1.0" would be changed.
        if (ntscMultiple >= 1 && std::fabs(ntscMultiple * 1000 / 1001 - value) <= kNtscTolerance) {
            top = static_cast<std::uint64_t>(ntscMultiple) * 1000;
            bottom = 1001;
        }
    } else {
        std::int32_t whole = 0;
        if (!ParsePositiveInt32(text, &whole)) return false;
        top = static_cast<std::uint64_t>(whole);
    }
    // Compares by cross-multiplying in 64-bit integers, so a rate exactly on either limit is
    // accepted without rounding error.
    if (top == 0 || top * FRAMEWRITER_MAX_SECONDS_PER_FRAME < bottom ||
        top > bottom * FRAMEWRITER_MAX_FRAMES_PER_SECOND) {
        return false;
    }
    const std::uint64_t divisor = std::gcd(top, bottom);
    top /= divisor;
    bottom /= divisor;
    // Tested after reducing, because a ten-digit decimal may exceed 32 bits as written and fit
    // once the common divisor is gone.
    if (top > INT32_MAX || bottom > INT32_MAX) return false;
    *numerator = static_cast<std::uint32_t>(top);
    *denominator = static_cast<std::uint32_t>(bottom);
    return true;
}

// "800k" gives 800000 and "2.5M" gives 2500000. A small "m" is no suffix; it stays in the text and
// fails the digit test.
bool ParseBitRate(const std::string& text, std::uint32_t* bitsPerSecond) {
    if (text.empty()) return false;
    double scale = 1;
    std::string digits = text;
    if (digits.back() == 'k' || digits.back() == 'K') scale = 1e3;
    if (digits.back() == 'M') scale = 1e6;
    if (scale != 1) digits.pop_back();
    // Also catches a suffix on its own: "k" is empty once its letter is removed.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos ||
        digits[0] == '.' || digits.find('.') != digits.rfind('.'))
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end) * scale;
    if (errno != 0 || end != digits.c_str() + digits.size()) return false;
    const double rounded = std::round(value);
    // The limits apply to the rounded value, so "999.6" counts as 1000 and passes. The upper one
    // also keeps the conversion to 32 bits defined.
    if (rounded < kLowestBitRate || rounded > UINT32_MAX) return false;
    *bitsPerSecond = static_cast<std::uint32_t>(rounded);
    return true;
}

bool IsRecordableFrameSize(std::int32_t width, std::int32_t height) {
    // The sides are tested for being positive first, because FrameSizeFault finds nothing wrong
    // with 0 x 0.
    return width > 0 && height > 0 && FrameSizeFault(width, height).empty();
}

// A lower rate factor means better quality, so the scale is turned round. With the 100 and 51 of
// the help text, 23 gives 100 x 28 / 51 = 54.9, rounded to 55.
std::uint32_t QualityOfRateFactor(double rateFactor) {
    const double quality =
        std::round(kBestQuality * (kSmallestRateFactor - rateFactor) / kSmallestRateFactor);
    // Clamped before the cast, since a rate factor above kSmallestRateFactor can give a negative
    // quality, and converting that to an unsigned type is undefined.
    return static_cast<std::uint32_t>(std::clamp(quality, 0.0, static_cast<double>(kBestQuality)));
}
