// What the recorder shows while it records and when it has finished.
#ifndef FRAMEWRITER_TOOLS_PROGRESSREPORT_H
#define FRAMEWRITER_TOOLS_PROGRESSREPORT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// "0:04.0" for 4 seconds, "12:03.5", "1:02:03" from an hour on.
std::string FormatElapsed(double seconds);

// "512 B", "1.5 kB", "3.25 MB", "1.07 GB" (decimal units, as file managers show them).
std::string FormatByteSize(std::uint64_t bytes);

// "812.3 kbit/s", "2.41 Mbit/s" (decimal units).
std::string FormatBitRate(double bitsPerSecond);

// "frames 120  29.9 fps  elapsed 0:04.0": frames added so far and the rate of adding them.
std::string ProgressLine(std::int64_t frames, double elapsedSeconds);

// "120 frames, 4.000 s at 30 fps, 401.2 kB, 802.4 kbit/s: demo.mp4". Duration is frames / fps;
// the bit rate is the file's size over that duration.
std::string SummaryLine(std::int64_t frames, double fps, std::uint64_t fileBytes,
                        const std::string& path);

// Shows ProgressLine on `output` while frames are added, a few times a second at most. On a
// terminal each update overwrites the last; elsewhere each is a line of its own. Once writing
// to `output` fails, nothing more is shown.
class ProgressMeter {
public:
    ProgressMeter(std::FILE* output, bool enabled, bool terminal);

    // Called after each frame; `frames` is the count added so far.
    void FrameAdded(std::int64_t frames);

    // Shows the final count and ends the line; later calls do nothing.
    void Finish(std::int64_t frames);

    double ElapsedSeconds() const;

private:
    // Writes the line, ended when `endLine`; turns the meter off when writing fails.
    void Show(std::int64_t frames, bool endLine);

    std::FILE* output_;
    bool enabled_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
    bool shownOnce_ = false;
    bool finished_ = false;
};

#endif  // FRAMEWRITER_TOOLS_PROGRESSREPORT_H
