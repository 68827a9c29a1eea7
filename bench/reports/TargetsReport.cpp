// The targets table: each goal, the figure and whether it is met.
#include "bench/reports/TargetsReport.h"

#include "bench/reports/ReportTable.h"
#include "bench/reports/RunFigures.h"
#include "bench/reports/SweepReport.h"
#include "bench/runs/PairRun.h"

#include <cmath>

namespace bench {

namespace {

bool IsSize(FrameSize size, int width, int height) {
    return size.width == width && size.height == height;
}

// When `known` is false, `measured` and `met` are ignored and the row reads "not measured".
// Callers may therefore work out `met` from a ratio that was never filled in.
void AddTarget(ReportTable& table, const std::string& what, const std::string& goal, bool known,
               double measured, int decimals, bool met) {
    table.AddRow({what, goal, known ? Fixed(measured, decimals) : "–",
                  known ? (met ? "yes" : "NO") : "not measured"});
}

}  // namespace

std::string RenderTargets(const BenchResults& results) {
    ReportTable targets({"Target", "Goal", "Measured", "Met"});
    for (const RowResults& row : results.throughput) {
        const RecorderResults* library = row.Find(RecorderKind::Library);
        // The goals of this section set the library against another recorder, so a row without the
        // library adds nothing.
        if (!library) continue;
        const std::string size = SizeText(row.size) + " " + ContentName(row.content);
        // This one variable takes each ratio of the row in turn. Every figure must be added to the
        // table before the next median call, which may overwrite it.
        double ratio = 0;
        // The library's own cost: against the floor that converts each frame as it comes, as
        // the library must. Against the floor on frames converted beforehand it is shown: the
        // conversion itself is some 5 % of the encoder's work at 1920x1080 (see the README).
        if (const RecorderResults* converting = row.Find(RecorderKind::ConvertingFloor)) {
            bool known = MedianFpsRatio(*library, *converting, ratio);
            AddTarget(targets, size + ": (1) fps / (6) converting floor fps",
                      "≥ " + Fixed(BenchTargets::kMinFpsOverConvertingFloor, 2), known, ratio, 3,
                      ratio >= BenchTargets::kMinFpsOverConvertingFloor);
            // Rows marked "(shown)" carry a figure without a goal and leave "Met" empty. They are
            // dropped when there is no ratio, whereas a goal without a figure stays in the table
            // as "not measured". Below 1, the library spends less CPU per frame than the floor.
            if (MedianRatio(*library, *converting, CpuMsPerFrame, ratio)) {
                targets.AddRow({size + ": (1) CPU per frame / (6) CPU per frame", "(shown)",
                                Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* floor = row.Find(RecorderKind::EncoderFloor)) {
            if (MedianFpsRatio(*library, *floor, ratio)) {
                targets.AddRow(
                    {size + ": (1) fps / (4) floor fps", "(shown)", Fixed(ratio, 3), ""});
            }
            // The same settings, or the ratio means nothing: libx264's own account of them.
            const bool optionsKnown = library->qualityMeasured && library->quality.succeeded &&
                                      floor->qualityMeasured && floor->quality.succeeded &&
                                      library->quality.encoderOptions[0] != '\0';
            // Making a std::string of one side compares the characters and not two addresses. An
            // empty option text from the library counts as not measured, but an empty one from the
            // floor alone shows up as "differ".
            const bool same = optionsKnown && std::string(library->quality.encoderOptions) ==
                                                  floor->quality.encoderOptions;
            targets.AddRow({size + ": (1) and (4) x264 options", "identical",
                            optionsKnown ? (same ? "identical" : "differ") : "–",
                            optionsKnown ? (same ? "yes" : "NO") : "not measured"});
            if (MedianRatio(*library, *floor, CpuMsPerFrame, ratio)) {
                targets.AddRow({size + ": (1) CPU per frame / (4) CPU per frame", "(shown)",
                                Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* veryfast = row.Find(RecorderKind::VeryfastFloor)) {
            // The goal against veryfast applies at 1920x1080 only. Other sizes show the same ratio
            // without a verdict, and only when there is one.
            if (IsSize(row.size, 1920, 1080)) {
                bool known = MedianFpsRatio(*library, *veryfast, ratio);
                AddTarget(targets, size + ": (1) fps / (5) veryfast floor fps",
                          "≥ " + Fixed(BenchTargets::kMinFpsOverVeryfastFloor1080, 2), known, ratio,
                          3, ratio >= BenchTargets::kMinFpsOverVeryfastFloor1080);
            } else if (MedianFpsRatio(*library, *veryfast, ratio)) {
                targets.AddRow(
                    {size + ": (1) fps / (5) veryfast floor fps", "(shown)", Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* cli = row.Find(RecorderKind::FfmpegCli)) {
            bool known = MedianFpsRatio(*library, *cli, ratio);
            AddTarget(targets, size + ": (1) fps / (2) ffmpeg CLI fps",
                      "≥ " + Fixed(BenchTargets::kMinFpsOverFfmpegCli, 2), known, ratio, 3,
                      ratio >= BenchTargets::kMinFpsOverFfmpegCli);
            // The operands are the other way round from the frame-rate ratio above: the CLI's CPU
            // time is on top, so in both rows a larger figure speaks for the library. 12 ms
            // against 8 ms gives 1.500.
            if (MedianRatio(*cli, *library, CpuMsPerFrame, ratio)) {
                targets.AddRow({size + ": (2) CPU per frame / (1) CPU per frame", "(shown)",
                                Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* swscale = row.Find(RecorderKind::Swscale)) {
            // Both recordings need a quality measurement that succeeded. Otherwise the difference
            // is set to 0, which would lie within the limit, and only `known` keeps the row from
            // reading "yes".
            bool known = library->qualityMeasured && library->quality.succeeded &&
                         swscale->qualityMeasured && swscale->quality.succeeded;
            double difference = known ? library->quality.ssim - swscale->quality.ssim : 0;
            // This limit works both ways, unlike the sweep's: an SSIM above swscale's by more than
            // the limit reads "NO" just as one below it does.
            AddTarget(targets, size + ": SSIM (1) − SSIM (3)",
                      "within ±" + Fixed(BenchTargets::kMaxSsimDifference, 3), known, difference, 4,
                      std::fabs(difference) <= BenchTargets::kMaxSsimDifference);
        }
    }
    for (const RowResults& row : results.paced) {
        // The paced figures come from the library's first run alone, not from a median over
        // rounds. The pointer is null when the library has no run, and `known` covers that case
        // for the lines below.
        const RunMeasurement* run = LibraryRun(row);
        bool known = run && run->succeeded;
        const std::string paced =
            "paced " + SizeText(row.size) + " at " + std::to_string(row.fps) + " fps";
        // The median holds the copy of one frame: a goal up to 1280x720, shown above.
        if (row.size.width * row.size.height <= BenchTargets::kPacedMedianGoalPixels) {
            // Arguments are evaluated before AddTarget looks at `known`, so each use of `run`
            // needs its own guard here; without it a row with no library run would dereference
            // null.
            AddTarget(targets, paced + ": (1) AddFrame median ms",
                      "≤ " + Fixed(BenchTargets::kMaxPacedMedianMs, 1), known,
                      known ? run->addMedianMs : 0, 2,
                      known && run->addMedianMs <= BenchTargets::kMaxPacedMedianMs);
        } else if (known) {
            // Above the pixel limit the median is for information, and a failed run leaves no row
            // for it. The p99 row below still reports that run as "not measured".
            targets.AddRow(
                {paced + ": (1) AddFrame median ms", "(shown)", Fixed(run->addMedianMs, 2), ""});
        }
        // The p99 goal holds at every size, with no pixel limit.
        AddTarget(targets, paced + ": (1) AddFrame p99 ms",
                  "≤ " + Fixed(BenchTargets::kMaxPacedP99Ms, 1), known, known ? run->addP99Ms : 0,
                  2, known && run->addP99Ms <= BenchTargets::kMaxPacedP99Ms);
    }
    for (const RowResults& row : results.pairs) {
        const std::string pair = "two at once " + SizeText(row.size);
        const RecorderResults* library = row.Find(RecorderKind::Library);
        const RecorderResults* cli = row.Find(RecorderKind::FfmpegCli);
        double ratio = 0;
        // Either recorder may be missing from a pair row. The ratios then drop out, but the checks
        // on the files below still run for the recorders that are there.
        if (library && cli && MedianFpsRatio(*library, *cli, ratio)) {
            targets.AddRow({pair + ": (1) fps / (2) fps", "(shown)", Fixed(ratio, 3), ""});
        }
        if (library && cli && MedianRatio(*cli, *library, CpuMsPerFrame, ratio)) {
            targets.AddRow(
                {pair + ": (2) CPU per frame / (1) CPU per frame", "(shown)", Fixed(ratio, 3), ""});
        }
        for (const RecorderResults& recorder : row.recorders) {
            const bool known = recorder.paired;
            // Both files of the pair are judged together against the row's frame count, so one
            // short or undecodable file turns the verdict to "NO". Without `paired` the two
            // qualities are not consulted.
            const bool whole =
                known && PairWhole(recorder.quality, recorder.secondQuality, row.frames);
            targets.AddRow({pair + ": " + RecorderLabel(recorder.kind) + ", both files whole",
                            std::to_string(row.frames) + " frames each decoded",
                            known ? (whole ? "whole" : "frames missing or undecodable") : "–",
                            known ? (whole ? "yes" : "NO") : "not measured"});
        }
    }
    for (const RowResults& row : results.sweep) {
        const EncoderChoice library = LibraryChoice(row.size.width, row.size.height);
        // The rows repeat the verdicts of the sweep report: the same two settings, the same rate
        // row and the same check, so the two tables agree as long as both make the same calls.
        for (const EncoderChoice& choice : {library, WithoutBFrames(library)}) {
            if (!row.FindChoice(choice)) continue;
            const RowResults* rateRow = RateRowOf(results, row);
            const QualityCheck check = CheckAgainstVeryfast(row, choice, rateRow);
            // The rate appears in the goal and in the measured cell under the same condition, so
            // the two stay in step. With a rate check over 1800 frames the goal reads "SSIM ≥
            // −0.01, rate over 1800 frames ±5 %" and the figure, for example, "-0.0042, 3.1 %".
            // Without one, both name the SSIM alone.
            targets.AddRow(
                {"sweep " + SizeText(row.size) + " " + ContentName(row.content) + " " +
                     choice.Name() + ": SSIM and bit rate against veryfast",
                 "SSIM ≥ −" + Fixed(QualityLimits::kMaxSsimLoss, 2) +
                     (check.rateChecked
                          ? std::string(", rate") +
                                (check.rateOfLongerRecording
                                     ? " over " + std::to_string(rateRow->frames) + " frames"
                                     : "") +
                                " ±" + Fixed(100 * QualityLimits::kMaxBitRateDeviation, 0) + " %"
                          : ""),
                 check.known
                     ? Fixed(check.ssimDifference, 4) +
                           (check.rateChecked ? ", " + Fixed(100 * check.rateDeviation, 1) + " %"
                                              : "")
                     : "–",
                 check.known ? (check.Held() ? "yes" : "NO") : "not measured"});
        }
    }
    if (results.memoryRan) {
        const RunMeasurement* shortRun = LibraryRun(results.memoryShort);
        const RunMeasurement* longRun = LibraryRun(results.memoryLong);
        // The short run's peak is the divisor, so it has to be above zero besides both runs having
        // succeeded.
        bool known = shortRun && longRun && shortRun->succeeded && longRun->succeeded &&
                     TotalPeakKb(*shortRun) > 0;
        // Peaks of 66000 KB for the long run and 60000 KB for the short one give 1.100. The peaks
        // include the helper process and whatever the host held before recording.
        double growth = known ? double(TotalPeakKb(*longRun)) / double(TotalPeakKb(*shortRun)) : 0;
        AddTarget(targets,
                  "memory: (1) peak RSS, " + std::to_string(results.memoryLong.frames) + " / " +
                      std::to_string(results.memoryShort.frames) + " frames",
                  "≤ " + Fixed(BenchTargets::kMaxMemoryGrowth, 2), known, growth, 3,
                  growth <= BenchTargets::kMaxMemoryGrowth);
        // The baseline can equal or exceed the peak, which would make the divisor zero or
        // negative; the row is then left out.
        if (known && AboveBaselineKb(*shortRun) > 0) {
            // Taking off the baseline brings out growth that the host's own memory hides: with
            // 40000 KB of it in both runs, peaks of 66000 and 60000 KB give 26000 / 20000, or
            // 1.300, instead of 1.100.
            double ownGrowth =
                double(AboveBaselineKb(*longRun)) / double(AboveBaselineKb(*shortRun));
            targets.AddRow(
                {"memory: (1) above baseline, same ratio", "(shown)", Fixed(ownGrowth, 3), ""});
        }
    }
    if (results.uhdRan) {
        const RunMeasurement* library = LibraryRun(results.uhd);
        const RecorderResults* floor = results.uhd.Find(RecorderKind::EncoderFloor);
        // The floor's first round is taken, as LibraryRun does for the library, so that the two
        // runs compared below are chosen alike.
        const RunMeasurement* floorRun =
            floor && !floor->rounds.empty() ? &floor->rounds[0] : nullptr;
        if (library && library->succeeded && floorRun && floorRun->succeeded) {
            // Subtracting the floor's growth leaves what the library holds beyond the encoder's
            // share: 153600 KB against 51200 KB shows as 100 MB. The figure is negative when the
            // floor grew more.
            double held = Megabytes(AboveBaselineKb(*library) - AboveBaselineKb(*floorRun));
            targets.AddRow(
                {SizeText(results.uhd.size) + ": (1) above baseline − (4) above baseline, MB",
                 "(shown)", Fixed(held, 0), ""});
        }
    }
    return "## Targets\n\n" + targets.Render();
}

}  // namespace bench
