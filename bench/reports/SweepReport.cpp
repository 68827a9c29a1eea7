// The sweep of encoder settings: its tables and its check against veryfast.
#include "bench/reports/SweepReport.h"

#include "bench/recorders/Recorder.h"
#include "bench/reports/ReportTable.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace bench {

namespace {

// Dividing by a floating-point 1000 turns bit/s into kbit/s without dropping a fraction.
double TargetKbps() { return EncoderSettings::kBitRate / 1000.0; }

// Takes null, so the result of a lookup can be passed straight in. A true result also tells the
// caller that the pointer may be dereferenced.
bool QualityKnown(const RecorderResults* results) {
    return results && results->qualityMeasured && results->quality.succeeded;
}

// Fixed already writes the minus of a negative value, so only the plus is added here. Zero counts
// as positive: 0 with four decimals gives "+0.0000".
std::string Signed(double value, int decimals) {
    return (value >= 0 ? "+" : "") + Fixed(value, decimals);
}

// What the library uses a setting for, when it does.
std::string LibraryUse(const EncoderChoice& choice, const FrameSize& size) {
    // The library's choice depends on the frame size, so the same setting can be in use on one row
    // and not on another. The first match wins: a setting that is both the library's and
    // veryfast's is labelled as the library's.
    const EncoderChoice library = LibraryChoice(size.width, size.height);
    if (choice == library) return "library (.mp4 .mkv .ts …)";
    if (choice == WithoutBFrames(library)) return "library (.avi .flv)";
    if (choice == VeryfastChoice()) return "reference";
    if (choice == WithoutBFrames(VeryfastChoice())) return "reference (no B)";
    return "";
}

}  // namespace

const RowResults* RateRowOf(const BenchResults& results, const RowResults& row) {
    return RowLike(results.rate, row);
}

const RecorderResults* VeryfastReference(const RowResults& row, const EncoderChoice& choice) {
    // Settings without B-frames are held against a reference that lacks them too, so the
    // comparison shows the cost of the setting and not that of dropping B-frames. Both the speed
    // ratio and the quality check go through here, which keeps them on the same reference.
    if (choice.bFrames == 0) {
        if (const RecorderResults* withoutB = row.FindChoice(WithoutBFrames(VeryfastChoice()))) {
            return withoutB;
        }
    }
    return row.FindChoice(VeryfastChoice());
}

QualityCheck CheckAgainstVeryfast(const RowResults& row, const EncoderChoice& choice,
                                  const RowResults* rateRow) {
    QualityCheck check;
    const RecorderResults* candidate = row.FindChoice(choice);
    const RecorderResults* reference = VeryfastReference(row, choice);
    // Returning here leaves `known` false, which makes Held() false as well. Callers must look at
    // `known` first to tell an unmeasured clip from a failed one.
    if (!QualityKnown(candidate) || !QualityKnown(reference)) return check;
    check.known = true;
    check.ssimDifference = candidate->quality.ssim - reference->quality.ssim;
    // The limit is one-sided: a difference of -0.008 holds and -0.012 does not, while a gain of
    // whatever size passes.
    check.ssimHeld = check.ssimDifference >= -QualityLimits::kMaxSsimLoss;
    // Only the bit rate comes from the longer recording. The SSIM difference above stays that of
    // the sweep's own clip, where the reference was recorded as well.
    const RecorderResults* longer = rateRow ? rateRow->FindChoice(choice) : nullptr;
    // A longer recording that failed its quality check or has no settled rate is passed over, and
    // the clip's own rate is used. QualityKnown also covers a null `longer`, so the flag being
    // true means that the pointer is set.
    check.rateOfLongerRecording = QualityKnown(longer) && longer->quality.settledBitRateKbps > 0;
    const double settledKbps = check.rateOfLongerRecording ? longer->quality.settledBitRateKbps
                                                           : candidate->quality.settledBitRateKbps;
    // Without hard content or a settled rate this step is skipped and `rateHeld` keeps its initial
    // true, so Held() then rests on the SSIM alone.
    if (IsHardContent(row.content) && settledKbps > 0) {
        check.rateChecked = true;
        // The deviation is a signed fraction and the limit works both ways. Against 800 kbit/s,
        // 836 gives 0.045 and holds; 848 gives 0.06 and 752 gives -0.06, and neither holds.
        check.rateDeviation = (settledKbps - TargetKbps()) / TargetKbps();
        check.rateHeld = std::fabs(check.rateDeviation) <= QualityLimits::kMaxBitRateDeviation;
    }
    return check;
}

std::string RenderSweepReport(const BenchResults& results) {
    // The introduction reads the first row's frame count with front(), so an empty sweep has to
    // leave here.
    if (results.sweep.empty()) return "";
    std::string text = "## Encoder settings\n\n";
    text +=
        "The encoder floor (frames converted beforehand, then libx264 and the muxer alone) at "
        "each candidate setting, on each clip: medians of " +
        std::to_string(results.sweepRounds) + " round(s) of " +
        std::to_string(results.sweep.front().frames) +
        " frames, the candidates taking turns within each round. \"× veryfast\" is the median of "
        "the per-round frame-rate ratios to veryfast (to veryfast without B-frames for settings "
        "without them); \"cores\" is CPU time over wall time. The rate control is the same for "
        "all: 800 kbit/s average, VBV 800k/1600k, a key frame every 2 s. \"kbit/s\" is the "
        "file's over the whole clip, \"settled kbit/s\" the stream's from 2 s on (the rate "
        "buffer lets the first two seconds take up to 1.6 Mbit more than the average), and "
        "\"vs target\" compares that with 800 kbit/s. The library records with " +
        LibraryChoicesText() + " (without B-frames in .avi and .flv).\n\n";
    // The cells of a row are pushed one after another in the order of these fourteen headings. A
    // new column needs its push at the matching place in both branches of the quality figures, or
    // the later cells move under the wrong heading.
    ReportTable table({"Size", "Content", "Setting", "fps", "× veryfast", "cores", "CPU ms/frame",
                       "kbit/s", "settled kbit/s", "vs target", "SSIM", "Δ SSIM", "use", "note"});
    for (const RowResults& row : results.sweep) {
        for (const RecorderResults& candidate : row.recorders) {
            std::vector<std::string> cells = {SizeText(row.size), ContentName(row.content),
                                              candidate.choice.Name()};
            double fps = 0, cores = 0, cpu = 0, ratio = 0;
            // Whether the frame rate has a median decides for the cores and CPU columns too; the
            // results of the two calls below are not looked at.
            const bool known = MedianOfRounds(
                candidate, [](const RunMeasurement& run) { return run.framesPerSecond; }, fps);
            MedianOfRounds(candidate, CoresBusy, cores);
            MedianOfRounds(candidate, CpuMsPerFrame, cpu);
            const RecorderResults* reference = VeryfastReference(row, candidate.choice);
            // A row without veryfast has no reference, and the ratio column then shows a dash
            // instead of a zero.
            const bool ratioKnown = reference && MedianFpsRatio(candidate, *reference, ratio);
            cells.push_back(known ? Fixed(fps, 1) : "–");
            cells.push_back(ratioKnown ? Fixed(ratio, 2) : "–");
            cells.push_back(known ? Fixed(cores, 2) : "–");
            cells.push_back(known ? Fixed(cpu, 1) : "–");
            if (QualityKnown(&candidate)) {
                // A settled rate of zero or less counts as no figure: it gives dashes for the rate
                // and for its distance from the target, while the whole file's rate is still
                // shown.
                const double settled = candidate.quality.settledBitRateKbps;
                cells.push_back(Fixed(candidate.quality.bitRateKbps, 0));
                cells.push_back(settled > 0 ? Fixed(settled, 0) : "–");
                cells.push_back(
                    settled > 0 ? Signed(100 * (settled - TargetKbps()) / TargetKbps(), 1) + " %"
                                : "–");
                cells.push_back(Fixed(candidate.quality.ssim, 4));
                // The candidate can be measured when its reference is missing or failed, so the
                // reference is tested on its own before it is read.
                cells.push_back(QualityKnown(reference)
                                    ? Signed(candidate.quality.ssim - reference->quality.ssim, 4)
                                    : "–");
            } else {
                // Five dashes stand for the five quality columns, from "kbit/s" to "Δ SSIM", so
                // that "use" and "note" stay in place.
                cells.insert(cells.end(), {"–", "–", "–", "–", "–"});
            }
            cells.push_back(LibraryUse(candidate.choice, row.size));
            std::string note;
            // Only the first failed round's error is kept. The frame-rate cells may still be
            // filled beside it, as they depend on the medians and not on this note.
            for (const RunMeasurement& run : candidate.rounds) {
                if (!run.succeeded && note.empty()) note = std::string("failed: ") + run.error;
            }
            // A failed round takes precedence over a failed quality check, as the note has room
            // for one cause. A check that was never made leaves no note.
            if (note.empty() && candidate.qualityMeasured && !candidate.quality.succeeded) {
                note = std::string("quality check failed: ") + candidate.quality.error;
            }
            cells.push_back(note);
            table.AddRow(cells);
        }
    }
    text += table.Render() + "\n";

    // The end of this paragraph depends on the rate rows: without them the sentence stops at the
    // target. With them it quotes the frame count of the first rate row, while each line of the
    // table below gives the count of the row it was matched with.
    text +=
        "### Quality of the library's settings against veryfast\n\n"
        "On every clip: luma SSIM at most " +
        Fixed(QualityLimits::kMaxSsimLoss, 2) +
        " below veryfast's, and on hard content (mandelbrot, slow-zoom, noise: the encoder spends "
        "its whole budget there) the settled bit rate within " +
        Fixed(100 * QualityLimits::kMaxBitRateDeviation, 0) + " % of the target of " +
        Fixed(TargetKbps(), 0) + " kbit/s" +
        (results.rate.empty()
             ? std::string(".")
             : ", measured on the same clip recorded for " +
                   std::to_string(results.rate.front().frames) +
                   " frames at the library's settings (\"rate over\" says so): over ten seconds "
                   "the settled rate still holds part of what the rate buffer lends at the start, "
                   "4-6 % over the target on some clips, veryfast's own included; over a minute "
                   "that is spread thin.") +
        "\n\n";
    ReportTable checks(
        {"Size", "Content", "Setting", "× veryfast fps", "Δ SSIM", "bit rate vs target", "Held"});
    // Both count lines of the table, not distinct clips: a row with both library settings adds two
    // to `checked`. An unmeasured clip is counted in `checked` but cannot be held, so it lowers
    // the result.
    int held = 0, checked = 0;
    // Slowest content per size at the library's settings: up to that frame rate, a paced host
    // is never throttled on two cores like these.
    std::map<std::pair<int, int>, double> slowest;
    // The outer loop runs over the settings, so the table lists every clip with the library's own
    // choice first and then the clips without B-frames.
    for (const bool withB : {true, false}) {
        for (const RowResults& row : results.sweep) {
            const EncoderChoice library = LibraryChoice(row.size.width, row.size.height);
            const EncoderChoice choice = withB ? library : WithoutBFrames(library);
            const RecorderResults* candidate = row.FindChoice(choice);
            // A row that was not recorded at this setting gets no line and does not enter the
            // counts.
            if (!candidate) continue;
            const RowResults* rateRow = RateRowOf(results, row);
            // `rateRow` may be null here, which makes the check fall back on the clip's own rate.
            // Below it is dereferenced only under `rateOfLongerRecording`, which cannot be true
            // without it.
            const QualityCheck check = CheckAgainstVeryfast(row, choice, rateRow);
            const RecorderResults* reference = VeryfastReference(row, choice);
            double ratio = 0;
            const bool ratioKnown = reference && MedianFpsRatio(*candidate, *reference, ratio);
            ++checked;
            if (check.Held()) ++held;
            // The order of the conditions matters in the last two columns. An unmeasured check is
            // sorted out first, since its other fields hold only defaults. Hard content that was
            // measured but not rate-checked can only lack a settled rate, hence "(clip too
            // short)".
            checks.AddRow(
                {SizeText(row.size), ContentName(row.content), choice.Name(),
                 ratioKnown ? Fixed(ratio, 2) : "–",
                 check.known ? Signed(check.ssimDifference, 4) : "–",
                 !check.known ? "–"
                 : check.rateChecked
                     ? Signed(100 * check.rateDeviation, 1) + " %" +
                           (check.rateOfLongerRecording
                                ? " (rate over " + std::to_string(rateRow->frames) + " frames)"
                                : "")
                 : IsHardContent(row.content) ? "(clip too short)"
                                              : "(not hard content)",
                 !check.known   ? "not measured"
                 : check.Held() ? "yes"
                                : "NO"});
            double fps = 0;
            // Only the pass over the library's own choice feeds the slowest rates; the settings
            // without B-frames would otherwise mix into the minimum.
            if (withB && MedianOfRounds(
                             *candidate,
                             [](const RunMeasurement& run) { return run.framesPerSecond; }, fps)) {
                const auto key = std::make_pair(row.size.width, row.size.height);
                // The count must be asked before slowest[key] inserts a zero for a new size, or
                // the minimum would stay at 0; since C++17 the right side of an assignment is
                // evaluated first. Clips at 140, 95 and 120 fps leave 95.
                slowest[key] = slowest.count(key) ? std::min(slowest[key], fps) : fps;
            }
        }
    }
    text += checks.Render();
    text += "\nHeld on " + std::to_string(held) + " of " + std::to_string(checked) + " clips.\n\n";

    // The map stays empty when no clip gave a frame rate at the library's own choice, and the
    // section is then left out, heading sentence included.
    if (!slowest.empty()) {
        text += "Frame rate of the library's settings on the slowest clip of each size (the "
                "encoder floor; the library records at about the floor's rate):\n\n";
        ReportTable rates({"Size", "slowest content fps"});
        // The map is ordered by its key, so the sizes come out by width and then by height,
        // whatever their order in the sweep.
        for (const auto& entry : slowest) {
            rates.AddRow(
                {std::to_string(entry.first.first) + "x" + std::to_string(entry.first.second),
                 Fixed(entry.second, 1)});
        }
        text += rates.Render() + "\n";
    }
    return text;
}

}  // namespace bench
