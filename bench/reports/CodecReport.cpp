// The codecs row's tables: speed, SSIM, file size at equal SSIM, and live sizes.
#include "bench/reports/CodecReport.h"

#include "bench/reports/ReportTable.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// Compares codecs by speed, by quality at one bit rate and by the file size needed for equal
// quality. For each clip RenderCodecReport takes a target SSIM from a reference recording of the
// library, CurveOf gathers the size and SSIM of a recorder's files at several bit rates, and
// SizeAtTargetSsim interpolates the size at the target. SizeCell and Ratio then print the outcome,
// keeping exact sizes apart from mere bounds. A second table takes the slowest clip of each size
// from SlowestFps to tell whether live recording keeps up. Missing recordings and failed
// measurements travel as null pointers, false returns or an Unknown size, and end as dashes.
bool QualityKnown(const RecorderResults* results) {
    return results && results->qualityMeasured && results->quality.succeeded;
}

double Fps(const RunMeasurement& run) { return run.framesPerSecond; }

double FinishMs(const RunMeasurement& run) { return run.finishMs; }

// The curve of one recorder and codec on one clip: its recording at the row's bit rate and
// those at the further rates.
std::vector<SizePoint> CurveOf(const RowResults& row, const RowResults* curveRow, RecorderKind kind,
                               const CodecAtSpeed& codec) {
    // Bit rates are deliberately not compared here, since the points at different rates are what
    // make up the curve. The points come out in recording order; SizeAtTargetSsim does the
    // sorting.
    std::vector<SizePoint> points;
    auto add = [&points](const RecorderResults& results) {
        // A recording without a passed quality check has no usable SSIM, and a size of zero has no
        // logarithm, so neither becomes a point.
        if (QualityKnown(&results) && results.quality.fileBytes > 0) {
            points.push_back({double(results.quality.fileBytes), results.quality.ssim});
        }
    };
    for (const RowResults* source : {&row, curveRow}) {
        // Without a row of further rates the curve is left with what the main row holds. A single
        // point there gives an Unknown size and so a dash.
        if (!source) continue;
        for (const RecorderResults& results : source->recorders) {
            if (results.withCodec && results.kind == kind && results.codec == codec.codec &&
                results.speed == codec.speed) {
                add(results);
            }
        }
    }
    return points;
}

const RowResults* CurveRowOf(const BenchResults& results, const RowResults& row) {
    return RowLike(results.codecCurves, row);
}

// A kB is 1000 bytes here, not 1024: 1250000 bytes print as 1250.
std::string Kilobytes(double bytes) { return Fixed(bytes / 1000, 0); }

// Marks a bound as such, so a size that was only limited from one side cannot be read as an
// interpolated one: 400000 bytes print as "400" when Known and as "≤ 400" when AtMost.
std::string SizeCell(const SizeAtSsim& size) {
    switch (size.kind) {
    case SizeAtSsim::Kind::Known: return Kilobytes(size.bytes);
    case SizeAtSsim::Kind::AtMost: return "≤ " + Kilobytes(size.bytes);
    case SizeAtSsim::Kind::MoreThan: return "> " + Kilobytes(size.bytes);
    case SizeAtSsim::Kind::Flat: return "(flat)";
    case SizeAtSsim::Kind::Unknown: break;
    }
    return "–";
}

// Divides only two interpolated sizes. A bound on either side would give a ratio that looks exact
// but is not, so it gives a dash, as does a divisor that is not positive. For example, 900000 over
// 1200000 bytes gives 0.75.
std::string Ratio(const SizeAtSsim& top, const SizeAtSsim& bottom) {
    if (top.kind != SizeAtSsim::Kind::Known || bottom.kind != SizeAtSsim::Kind::Known ||
        bottom.bytes <= 0) {
        return "–";
    }
    return Fixed(top.bytes / bottom.bytes, 2);
}

// Reports a failed round before a failed quality check, and names the recorder because one line of
// the table covers two of them. The "not run" for a null recorder is compared as text in
// RenderCodecReport, so both places must change together.
std::string FirstFailure(const RecorderResults* results) {
    if (!results) return "not run";
    for (const RunMeasurement& run : results->rounds) {
        if (!run.succeeded)
            return std::string(RecorderName(results->kind)) + " failed: " + run.error;
    }
    if (results->qualityMeasured && !results->quality.succeeded) {
        return std::string(RecorderName(results->kind)) +
               " quality check failed: " + results->quality.error;
    }
    return "";
}

// Collects the pairs of codec and speed over all clips, each once and in the order first met. Both
// tables and the list of default speeds loop over this result, so it sets the order of their
// lines.
std::vector<CodecAtSpeed> CodecsOf(const BenchResults& results) {
    std::vector<CodecAtSpeed> codecs;
    for (const RowResults& row : results.codecs) {
        for (const RecorderResults& recorder : row.recorders) {
            const CodecAtSpeed codec = {recorder.codec, recorder.speed};
            if (recorder.withCodec &&
                std::find(codecs.begin(), codecs.end(), codec) == codecs.end()) {
                codecs.push_back(codec);
            }
        }
    }
    return codecs;
}

// Several clips can share a size, so a size is added only if no earlier one has the same width and
// height. The order of first appearance is kept.
std::vector<FrameSize> SizesOf(const BenchResults& results) {
    std::vector<FrameSize> sizes;
    for (const RowResults& row : results.codecs) {
        if (std::none_of(sizes.begin(), sizes.end(), [&row](FrameSize size) {
                return size.width == row.size.width && size.height == row.size.height;
            })) {
            sizes.push_back(row.size);
        }
    }
    return sizes;
}

// The library's recording the clip's target SSIM is taken from: its H.264 at the row's bit rate,
// or its first codec there.
const RecorderResults* ReferenceOf(const RowResults& row, int bitRate) {
    // Speed 0 is the default speed, so an H.264 recording at one of the further speeds is not
    // picked by this lookup.
    if (const RecorderResults* h264 =
            row.FindCodec(RecorderKind::Library, BenchCodec::H264, bitRate, 0)) {
        return h264;
    }
    // Without that recording, the first one the library made with a codec at this bit rate is
    // used, whatever its codec and speed. The caller must therefore read both from the result and
    // not assume H.264.
    for (const RecorderResults& results : row.recorders) {
        if (results.withCodec && results.kind == RecorderKind::Library &&
            results.bitRate == bitRate) {
            return &results;
        }
    }
    return nullptr;
}

}  // namespace

// Takes the points by value because it filters and sorts its own copy. The checks run from the
// least usable data to the most: too few points, a flat curve, a target below the range, a target
// inside it, and last a target above it.
SizeAtSsim SizeAtTargetSsim(std::vector<SizePoint> points, double target) {
    SizeAtSsim result;
    // Sizes go through a logarithm below, so they must be positive. Written as a negated
    // comparison, the test also drops a size that is not a number.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const SizePoint& point) { return !(point.bytes > 0); }),
                 points.end());
    if (points.size() < 2) return result;
    std::sort(points.begin(), points.end(),
              [](const SizePoint& a, const SizePoint& b) { return a.bytes < b.bytes; });
    // Looks for the extremes of SSIM over all points, because after sorting by size the first and
    // last need not have the lowest and highest SSIM.
    const auto [lowest, highest] =
        std::minmax_element(points.begin(), points.end(),
                            [](const SizePoint& a, const SizePoint& b) { return a.ssim < b.ssim; });
    // Must come before the comparison with the target: in a flat curve, whether a point reaches
    // the target is down to noise. A curve from 0.9801 to 0.9815 moves by 0.0014, less than 0.002,
    // and ends here.
    if (highest->ssim - lowest->ssim < kFlatSsim) {
        result.kind = SizeAtSsim::Kind::Flat;
        return result;
    }
    // Past this check the smallest file is known to be below the target, which the search for a
    // crossing and the final result both depend on.
    if (points.front().ssim >= target) {
        result.kind = SizeAtSsim::Kind::AtMost;
        result.bytes = points.front().bytes;
        return result;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const SizePoint& below = points[i];
        const SizePoint& above = points[i + 1];
        // Takes the first crossing if noise makes the curve cross the target more than once. One
        // side is strictly below and the other at or above, so the division that follows cannot be
        // by zero.
        if (below.ssim < target && above.ssim >= target) {
            const double share = (target - below.ssim) / (above.ssim - below.ssim);
            result.kind = SizeAtSsim::Kind::Known;
            // Interpolates the logarithm of the size. With 100 kB at 0.96, 400 kB at 0.98 and a
            // target of 0.97 the share is 0.5 and the result is 200 kB, where a straight line
            // between the sizes would give 250 kB.
            result.bytes = std::exp(std::log(below.bytes) +
                                    share * (std::log(above.bytes) - std::log(below.bytes)));
            return result;
        }
    }
    // Reached only when no segment crosses the target. As the first point was below it, every
    // point is, and the largest file is merely a lower bound.
    result.kind = SizeAtSsim::Kind::MoreThan;
    result.bytes = points.back().bytes;
    return result;
}

// Leaves the target untouched when it returns false, so the caller must check the result before
// using it.
bool TargetSsimOf(const RowResults& row, int bitRate, double& target) {
    const RecorderResults* reference = ReferenceOf(row, bitRate);
    if (!QualityKnown(reference)) return false;
    target = reference->quality.ssim;
    return true;
}

bool SlowestFps(const BenchResults& results, FrameSize size, RecorderKind kind,
                const CodecAtSpeed& codec, double& fps) {
    bool found = false;
    for (const RowResults& row : results.codecs) {
        if (row.size.width != size.width || row.size.height != size.height) continue;
        const RecorderResults* recorder =
            row.FindCodec(kind, codec.codec, results.codecBitRate, codec.speed);
        double median = 0;
        // A clip without this recording or without a usable median is passed over and does not
        // count as zero, so the answer covers the measured clips alone.
        if (!recorder || !MedianOfRounds(*recorder, Fps, median)) continue;
        // The first median is taken as it is, so the caller's starting value plays no part. Clips
        // at 120 and 85 frames per second give 85.
        fps = found ? std::min(fps, median) : median;
        found = true;
    }
    return found;
}

std::string RenderCodecReport(const BenchResults& results) {
    // This return also protects the code below, which reads the first clip of the list without
    // another check.
    if (results.codecs.empty()) return "";
    const int rate = results.codecBitRate;
    std::string rates = std::to_string(rate / 1000) + "k";
    // Reads the further rates from the first curve row alone, for the explanation's wording.
    // Several codecs are recorded at the same rate, so a rate already in the text is not added
    // again.
    for (const RecorderResults& recorder : results.codecCurves.empty()
                                               ? std::vector<RecorderResults>{}
                                               : results.codecCurves.front().recorders) {
        const std::string named = std::to_string(recorder.bitRate / 1000) + "k";
        if (rates.find(named) == std::string::npos) rates += ", " + named;
    }
    const bool hasH264 =
        results.codecs.front().FindCodec(RecorderKind::Library, BenchCodec::H264, rate) != nullptr;
    std::string text = "## Codecs\n\n";
    text +=
        "Each codec at the library's default speed for the size (and at the further speeds of "
        "--codec-speeds, \"speed N\"): (1) the library, a recording "
        "with settings (framewriter_open with the codec, the bit rate and the speed), against (2) "
        "the ffmpeg command line fed through a pipe with the same encoder and settings, into "
        ".mp4, on the same frames: medians of " +
        std::to_string(results.codecRounds) + " round(s) of " +
        std::to_string(results.codecs.front().frames) + " frames at " +
        std::to_string(rate / 1000) + " kbit/s (VBV " + std::to_string(rate / 1000) + "k/" +
        std::to_string(2 * rate / 1000) +
        "k, a key frame every 2 s), the two taking turns. "
        "\"(1)/(2)\" is the median of the per-round ratios. \"CPU\" is the processor time of "
        "every thread per frame (ffmpeg's for (2)). SSIM is the luma's against the source at "
        "that bit rate (equal bit rate). \"kB at target\" is the file size at which the "
        "recordings reach the clip's target SSIM, " +
        std::string(hasH264 ? "the SSIM of the library's H.264"
                            : "the SSIM of the library's first codec") +
        " at " + std::to_string(rate / 1000) + " kbit/s: each recorder recorded the clip at " +
        rates +
        " (the further rates once), and the size is interpolated between the two recordings "
        "whose SSIM brackets the target, linearly in SSIM against the logarithm of the size; "
        "\"≤\" when even the smallest file reached it, \">\" when even the largest fell short, "
        "\"(flat)\" when SSIM moves by less than " +
        Fixed(kFlatSsim, 3) +
        " over the range (noise). \"size / reference\" is that size over the library's own at the "
        "target (its H.264's, or its first codec's).\n\n";
    text += "Default speeds:";
    for (FrameSize size : SizesOf(results)) {
        text += " " + SizeText(size) + ":";
        bool first = true;
        for (const CodecAtSpeed& codec : CodecsOf(results)) {
            // The sentence is about default speeds, which are stored as 0, so entries with a
            // chosen speed are skipped.
            if (codec.speed != 0) continue;
            text +=
                std::string(first ? " " : "; ") + SpeedText(codec.codec, size.width, size.height);
            first = false;
        }
        text += ".";
    }
    text += "\n\n";

    // clang-format off
    ReportTable table({"Size", "Content", "Codec", "fps (1)", "fps (2)", "(1)/(2) fps",
                       "CPU ms/frame (1)", "CPU ms/frame (2)", "close ms (1)", "close ms (2)",
                       "kbit/s (1)", "kbit/s (2)", "SSIM (1)", "SSIM (2)", "target SSIM",
                       "kB at target (1)", "kB at target (2)", "(1)/(2) size",
                       "size / reference (1)", "note"});
    // clang-format on
    for (const RowResults& row : results.codecs) {
        const RowResults* curveRow = CurveRowOf(results, row);
        double target = 0;
        const bool targetKnown = TargetSsimOf(row, rate, target);
        // Stays Unknown when the clip has no target, which makes Ratio print a dash in the "size /
        // reference" column.
        SizeAtSsim reference;
        if (targetKnown) {
            // Cannot be null here: TargetSsimOf made the same lookup and returned true only for a
            // recording with a known quality.
            const RecorderResults* referenceRecording = ReferenceOf(row, rate);
            // Builds the reference size just as the table's own sizes are built, so the line of
            // the reference codec itself shows 1.00 whenever its size is Known.
            reference =
                SizeAtTargetSsim(CurveOf(row, curveRow, RecorderKind::Library,
                                         {referenceRecording->codec, referenceRecording->speed}),
                                 target);
        }
        for (const CodecAtSpeed& codec : CodecsOf(results)) {
            const RecorderResults* library =
                row.FindCodec(RecorderKind::Library, codec.codec, rate, codec.speed);
            const RecorderResults* cli =
                row.FindCodec(RecorderKind::FfmpegCli, codec.codec, rate, codec.speed);
            // The codecs are pooled over all clips, so a clip may lack one entirely. With just one
            // recorder present the line is kept, with dashes on the other side.
            if (!library && !cli) continue;
            // The cells pushed from here on must follow the 20 headings in order. Each loop over
            // the library and then ffmpeg fills a pair of columns, (1) before (2).
            std::vector<std::string> cells = {SizeText(row.size), ContentName(row.content),
                                              CodecLabel(codec.codec, codec.speed)};
            double fps = 0, ratio = 0, cpu = 0;
            for (const RecorderResults* recorder : {library, cli}) {
                // The variable is shared by both recorders, but it is printed only if the call
                // that fills it succeeded, so the library's figure cannot turn up in ffmpeg's
                // column.
                cells.push_back(recorder && MedianOfRounds(*recorder, Fps, fps) ? Fixed(fps, 1)
                                                                                : "–");
            }
            // Pairs the rounds before taking the median, so the cell need not equal the quotient
            // of the two fps cells. Rounds of 100/50, 90/60 and 80/20 have a median ratio of 2.00,
            // while their medians give 90/50, or 1.80.
            cells.push_back(
                library && cli && MedianFpsRatio(*library, *cli, ratio) ? Fixed(ratio, 2) : "–");
            for (const RecorderResults* recorder : {library, cli}) {
                cells.push_back(recorder && MedianOfRounds(*recorder, CpuMsPerFrame, cpu)
                                    ? Fixed(cpu, 1)
                                    : "–");
            }
            double closeMs = 0;
            for (const RecorderResults* recorder : {library, cli}) {
                cells.push_back(recorder && MedianOfRounds(*recorder, FinishMs, closeMs)
                                    ? Fixed(closeMs, 0)
                                    : "–");
            }
            for (const RecorderResults* recorder : {library, cli}) {
                cells.push_back(QualityKnown(recorder) ? Fixed(recorder->quality.bitRateKbps, 0)
                                                       : "–");
            }
            for (const RecorderResults* recorder : {library, cli}) {
                cells.push_back(QualityKnown(recorder) ? Fixed(recorder->quality.ssim, 4) : "–");
            }
            cells.push_back(targetKnown ? Fixed(target, 4) : "–");
            // Both sizes start as Unknown and stay so without a target, which prints dashes. The
            // kinds are visited in the same order as the columns, so index 0 is the library's
            // size.
            SizeAtSsim sizes[2];
            int index = 0;
            for (RecorderKind kind : {RecorderKind::Library, RecorderKind::FfmpegCli}) {
                if (targetKnown)
                    sizes[index] = SizeAtTargetSsim(CurveOf(row, curveRow, kind, codec), target);
                cells.push_back(SizeCell(sizes[index]));
                ++index;
            }
            cells.push_back(Ratio(sizes[0], sizes[1]));
            cells.push_back(Ratio(sizes[0], reference));
            std::string note = FirstFailure(library);
            if (note.empty()) note = FirstFailure(cli);
            // A recorder that is simply absent from the row is no failure, so its marker is not
            // printed. If the library failed and ffmpeg is absent, the library's error was taken
            // first and stays.
            if (note == "not run") note.clear();
            cells.push_back(note);
            table.AddRow(cells);
        }
    }
    text += table.Render() + "\n";

    text += "### Live on these cores\n\nThe frame rate of the slowest content at each size (the "
            "medians above, recording as fast as the frames come): a live host at 30 or 60 frames "
            "per second is kept up with where the library's is at least that.\n\n";
    ReportTable live({"Size", "Codec", "settings", "slowest fps (1)", "slowest fps (2)",
                      "live at 30 fps", "live at 60 fps"});
    for (FrameSize size : SizesOf(results)) {
        for (const CodecAtSpeed& codec : CodecsOf(results)) {
            // Each size is paired with each codec, even where no clip has that combination;
            // SlowestFps then returns false and the cells become dashes.
            double library = 0, cli = 0;
            const bool libraryKnown =
                SlowestFps(results, size, RecorderKind::Library, codec, library);
            const bool cliKnown = SlowestFps(results, size, RecorderKind::FfmpegCli, codec, cli);
            // The two live columns judge the library alone. They compare the median itself and not
            // the printed figure, so 29.96 counts as "no" for 30 fps even where the cell is
            // rounded to 30.0.
            live.AddRow({SizeText(size), CodecLabel(codec.codec, codec.speed),
                         SpeedText(codec.codec, size.width, size.height, codec.speed),
                         libraryKnown ? Fixed(library, 1) : "–", cliKnown ? Fixed(cli, 1) : "–",
                         libraryKnown ? (library >= 30 ? "yes" : "no") : "–",
                         libraryKnown ? (library >= 60 ? "yes" : "no") : "–"});
        }
    }
    text += live.Render();
    const double minutes = results.codecSeconds / 60;
    // No duration on record leaves the sentence out. Otherwise 90 seconds read as 1.5 minutes.
    if (results.codecSeconds > 0) {
        text += "\nThe codecs row took " + Fixed(minutes, 1) + " minutes.\n";
    }
    text += "\n";
    return text;
}

}  // namespace bench
