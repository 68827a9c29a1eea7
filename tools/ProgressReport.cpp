// Progress lines and the closing summary of a recording.
#include "tools/ProgressReport.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>

namespace {

constexpr auto kUpdateInterval = std::chrono::milliseconds(250);

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Two or three significant digits after scaling into a decimal unit.
std::string Scaled(double value, const char* const units[], int unitCount) {
    int unit = 0;
    while (unit + 1 < unitCount && value >= 999.95) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return Printed("%.0f %s", value, units[0]);
    if (value < 10.0) return Printed("%.2f %s", value, units[unit]);
    return Printed("%.1f %s", value, units[unit]);
}

}  // namespace

std::string FormatElapsed(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    const auto tenths = static_cast<std::int64_t>(std::llround(seconds * 10.0));
    const std::int64_t wholeSeconds = tenths / 10;
    const std::int64_t hours = wholeSeconds / 3600;
    const std::int64_t minutes = wholeSeconds / 60 % 60;
    if (hours > 0) {
        return Printed("%" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes, wholeSeconds % 60);
    }
    return Printed("%" PRId64 ":%02" PRId64 ".%" PRId64, minutes, wholeSeconds % 60, tenths % 10);
}

std::string FormatByteSize(std::uint64_t bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    return Scaled(static_cast<double>(bytes), units, 5);
}

std::string FormatBitRate(double bitsPerSecond) {
    static const char* const units[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s"};
    return Scaled(bitsPerSecond, units, 4);
}

std::string ProgressLine(std::int64_t frames, double elapsedSeconds) {
    const double rate = elapsedSeconds > 0.0 ? static_cast<double>(frames) / elapsedSeconds : 0.0;
    return Printed("frames %" PRId64 "  %.1f fps  elapsed %s", frames, rate,
                   FormatElapsed(elapsedSeconds).c_str());
}

std::string SummaryLine(std::int64_t frames, double fps, std::uint64_t fileBytes,
                        const std::string& path) {
    const double duration = fps > 0 ? static_cast<double>(frames) / fps : 0.0;
    const double bitRate = duration > 0.0 ? static_cast<double>(fileBytes) * 8.0 / duration : 0.0;
    // "30" for a whole rate, "29.97" for 30000/1001: at most three decimals, no trailing zeros.
    std::string rate = Printed("%.3f", fps);
    rate.erase(rate.find_last_not_of('0') + 1);
    if (rate.back() == '.') rate.pop_back();
    return Printed("%" PRId64 " frame%s, %.3f s at %s fps, %s, %s: %s", frames,
                   frames == 1 ? "" : "s", duration, rate.c_str(),
                   FormatByteSize(fileBytes).c_str(), FormatBitRate(bitRate).c_str(), path.c_str());
}

ProgressMeter::ProgressMeter(std::FILE* output, bool enabled, bool terminal)
    : output_(output),
      enabled_(enabled),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()),
      lastShown_(start_) {}

double ProgressMeter::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressMeter::FrameAdded(std::int64_t frames) {
    if (!enabled_ || finished_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shownOnce_ && now - lastShown_ < kUpdateInterval) return;
    lastShown_ = now;
    shownOnce_ = true;
    Show(frames, !terminal_);
}

void ProgressMeter::Finish(std::int64_t frames) {
    if (!enabled_ || finished_) return;
    finished_ = true;
    Show(frames, true);
}

void ProgressMeter::Show(std::int64_t frames, bool endLine) {
    // On a terminal the line is rewritten in place; \033[K clears what a longer line left.
    std::fprintf(output_, "%s%s%s%s", terminal_ ? "\r" : "",
                 ProgressLine(frames, ElapsedSeconds()).c_str(), terminal_ ? "\033[K" : "",
                 endLine ? "\n" : "");
    std::fflush(output_);
    // Nobody reads it any more (a closed pipe: EPIPE): the recording goes on without it.
    if (std::ferror(output_)) enabled_ = false;
}
