#include "bench/reports/BenchReport.h"

#include "bench/measurements/LatencyStatistics.h"
#include "bench/recorders/Recorder.h"
#include "bench/reports/CodecReport.h"
#include "bench/reports/ReportTable.h"
#include "bench/reports/SweepReport.h"
#include "bench/runs/PairRun.h"

#include <cmath>
#include <functional>

namespace bench {

namespace {

std::string RecorderLabel(RecorderKind kind) {
    switch (kind) {
    case RecorderKind::Library: return "(1) library";
    case RecorderKind::FfmpegCli: return "(2) ffmpeg CLI";
    case RecorderKind::Swscale: return "(3) swscale in process";
    case RecorderKind::EncoderFloor: return "(4) encoder floor";
    case RecorderKind::VeryfastFloor: return "(5) encoder floor, veryfast";
    case RecorderKind::ConvertingFloor: return "(6) encoder floor, converting";
    }
    return "?";
}

double Megabytes(long kilobytes) {
    return double(kilobytes) / 1024.0;
}

// The whole peak of a run: its own process plus its helper process (ffmpeg), kilobytes.
long TotalPeakKb(const RunMeasurement& run) {
    return run.peakResidentKb + run.helperPeakResidentKb;
}
// What the recording added on top of the host's state (frame pool and loaded code), kilobytes.
long AboveBaselineKb(const RunMeasurement& run) {
    return TotalPeakKb(run) - run.baselineResidentKb;
}

std::string FirstFailure(const RecorderResults& results) {
    for (const RunMeasurement& run : results.rounds) {
        if (!run.succeeded) return std::string("failed: ") + run.error;
    }
    return "";
}

std::string Cell(bool known, double value, int decimals) {
    return known ? Fixed(value, decimals) : "–";
}

std::string QualityCell(const RecorderResults& results, bool ssim) {
    if (!results.qualityMeasured) return "–";
    if (!results.quality.succeeded) return std::string("failed: ") + results.quality.error;
    return ssim ? Fixed(results.quality.ssim, 4) : Fixed(results.quality.bitRateKbps, 0);
}

bool IsSize(FrameSize size, int width, int height) {
    return size.width == width && size.height == height;
}

// One line of a recorder's medians. Columns: fps, vs floor, vs veryfast floor, cores busy, CPU
// per frame, add median, add p99, peak RSS, above baseline, kbit/s, SSIM, frames decoded.
std::vector<std::string> MeasurementCells(const RecorderResults& results, const RowResults& row) {
    std::string failure = FirstFailure(results);
    double fps = 0, cpu = 0, cores = 0, addMedian = 0, addP99 = 0, peak = 0, above = 0,
           floorRatio = 0, veryfastRatio = 0;
    bool known = MedianOfRounds(
        results, [](const RunMeasurement& run) { return run.framesPerSecond; }, fps);
    MedianOfRounds(results, CpuMsPerFrame, cpu);
    MedianOfRounds(results, CoresBusy, cores);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return run.addMedianMs; }, addMedian);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return run.addP99Ms; }, addP99);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return Megabytes(TotalPeakKb(run)); }, peak);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return Megabytes(AboveBaselineKb(run)); }, above);
    const RecorderResults* floor = row.Find(RecorderKind::EncoderFloor);
    bool floorKnown = floor && MedianFpsRatio(results, *floor, floorRatio);
    const RecorderResults* veryfast = row.Find(RecorderKind::VeryfastFloor);
    bool veryfastKnown = veryfast && MedianFpsRatio(results, *veryfast, veryfastRatio);
    std::string frames =
        results.qualityMeasured && results.quality.succeeded
            ? std::to_string(results.quality.decodedFrames) + "/" + std::to_string(row.frames)
            : "–";
    std::vector<std::string> cells = {Cell(known, fps, 1),
                                      Cell(floorKnown, floorRatio, 2),
                                      Cell(veryfastKnown, veryfastRatio, 2),
                                      Cell(known, cores, 2),
                                      Cell(known, cpu, 1),
                                      Cell(known, addMedian, 2),
                                      Cell(known, addP99, 2),
                                      Cell(known, peak, 0),
                                      Cell(known, above, 0),
                                      QualityCell(results, false),
                                      QualityCell(results, true),
                                      frames};
    cells.push_back(failure);
    return cells;
}

// A figure of each file of a pair, "first / second".
std::string PairQualityCell(const RecorderResults& results, bool ssim) {
    if (!results.qualityMeasured || !results.paired) return "–";
    for (const QualityMeasurement* quality : {&results.quality, &results.secondQuality}) {
        if (!quality->succeeded) return std::string("failed: ") + quality->error;
    }
    return ssim ? Fixed(results.quality.ssim, 4) + " / " + Fixed(results.secondQuality.ssim, 4)
                : Fixed(results.quality.bitRateKbps, 0) + " / " +
                      Fixed(results.secondQuality.bitRateKbps, 0);
}

// Columns: fps of both, vs the ffmpeg pair, cores busy, CPU per frame, peak RSS, kbit/s, SSIM,
// frames decoded of each file, note.
std::vector<std::string> PairCells(const RecorderResults& results, const RowResults& row) {
    double fps = 0, cpu = 0, cores = 0, peak = 0, cliRatio = 0;
    bool known = MedianOfRounds(
        results, [](const RunMeasurement& run) { return run.framesPerSecond; }, fps);
    MedianOfRounds(results, CpuMsPerFrame, cpu);
    MedianOfRounds(results, CoresBusy, cores);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return Megabytes(TotalPeakKb(run)); }, peak);
    const RecorderResults* cli = row.Find(RecorderKind::FfmpegCli);
    bool cliKnown = cli && cli != &results && MedianFpsRatio(results, *cli, cliRatio);
    std::string frames = "–";
    if (results.paired && results.quality.succeeded && results.secondQuality.succeeded) {
        const std::string given = "/" + std::to_string(row.frames);
        frames = std::to_string(results.quality.decodedFrames) + given + " and " +
                 std::to_string(results.secondQuality.decodedFrames) + given;
    }
    return {Cell(known, fps, 1),
            Cell(cliKnown, cliRatio, 2),
            Cell(known, cores, 2),
            Cell(known, cpu, 1),
            Cell(known, peak, 0),
            PairQualityCell(results, false),
            PairQualityCell(results, true),
            frames,
            FirstFailure(results)};
}

std::string AddCallNote() {
    return "The add-a-frame time is what the caller waits for per frame: AddFrame for (1), the "
           "pipe "
           "write of one frame for (2), conversion and encode call for (3) and (6), the encode "
           "call for (4) and (5).\n";
}

void AddTarget(ReportTable& table, const std::string& what, const std::string& goal, bool known,
               double measured, int decimals, bool met) {
    table.AddRow({what, goal, known ? Fixed(measured, decimals) : "–",
                  known ? (met ? "yes" : "NO") : "not measured"});
}

}  // namespace

namespace {

std::string Percent(double share) { return share < 0 ? "?" : Fixed(100 * share, 1) + " %"; }

std::string Bytes(std::int64_t bytes) {
    if (bytes < 0) return "?";
    if (bytes < (1 << 20)) return Fixed(bytes / 1024.0, 0) + " KB";
    if (bytes < (std::int64_t{1} << 30)) return Fixed(bytes / 1048576.0, 0) + " MB";
    return Fixed(bytes / 1073741824.0, 2) + " GB";
}

// The long recordings' close, in place against a copy (LongRecording.h).
std::string RenderLongRecordings(const std::vector<LongRecordingResult>& recordings) {
    std::string text = "## Long recordings: the close of the MP4 family\n\n";
    const LongRecordingPlan& plan = recordings.front().plan;
    text += "Fragmented .mp4 files synthesised at " + Fixed(plan.bitRate / 1e6, 1) + " Mbit/s, " +
            std::to_string(plan.fps) +
            " fps (packets of that size, not encoded; a fragment every 0.5 s, synced and dropped "
            "from the page cache every 2 s, as the library records). \"Copy\": a close that copies "
            "the whole file beside it, syncs the copy and renames it over the recording "
            "(emulated). \"In place\": framewriter_finish, the same completion as the "
            "close's. Host file: " +
            std::to_string(plan.hostFileMegabytes) +
            " MB read just before each close; \"kept\" is the share of its pages still cached "
            "after (mincore), \"left\" the share of the finished recording's pages cached.\n\n";
    ReportTable table({"Length", "Size", "Fragments", "Copy ms", "its extra disk", "In place ms",
                       "its extra disk", "Host kept: copy / in place", "Recording left: copy / in place"});
    for (const LongRecordingResult& r : recordings) {
        const std::string length = std::to_string(r.plan.minutes) + " min";
        if (!r.succeeded) {
            table.AddRow({length, "failed: " + r.error});
            continue;
        }
        table.AddRow({length, Bytes(r.recordingBytes), std::to_string(r.fragments), Fixed(r.copy.milliseconds, 0),
                      Bytes(r.copy.extraBytes), Fixed(r.inPlace.milliseconds, 0), Bytes(r.inPlace.extraBytes),
                      Percent(r.copy.hostFileCached) + " / " + Percent(r.inPlace.hostFileCached),
                      Percent(r.copy.recordingCached) + " / " + Percent(r.inPlace.recordingCached)});
    }
    text += table.Render() + "\n";
    const LongRecordingResult& shortest = recordings.front();
    const LongRecordingResult& longest = recordings.back();
    if (recordings.size() > 1 && shortest.succeeded && longest.succeeded && shortest.inPlace.milliseconds > 0 &&
        shortest.inPlace.extraBytes > 0) {
        text += "In place, " + std::to_string(longest.plan.minutes) + " min against " +
                std::to_string(shortest.plan.minutes) + " min (" +
                Fixed(double(longest.recordingBytes) / double(shortest.recordingBytes), 0) +
                " times the size): close time " +
                Fixed(longest.inPlace.milliseconds / shortest.inPlace.milliseconds, 1) + " times, extra disk " +
                Fixed(double(longest.inPlace.extraBytes) / double(shortest.inPlace.extraBytes), 1) +
                " times (the index, which grows with the fragments); the copy's time " +
                Fixed(longest.copy.milliseconds / std::max(shortest.copy.milliseconds, 1.0), 1) + " times.\n\n";
    }
    return text;
}

}  // namespace

std::string RenderBenchReport(const BenchResults& results) {
    std::string text = "# framewriter benchmark\n\n";
    text += "Machine: " + results.machine + "; " + results.libraries + ".\n\n";
    text += "Every recorder encodes with libx264 at 800 kbit/s average with VBV maxrate 800k and "
            "buffer 1600k, a keyframe every 2 s, yuv420p BT.601 limited range, into .mp4. (1) to "
            "(4) and (6) run at the library's own settings, " +
            LibraryChoicesText() +
            " (preset/x264-params/B-frames); (5) at preset veryfast, the common choice. (4) encodes "
            "frames converted before the clock starts; (6) converts each frame with libyuv as it comes, from the frame itself into "
            "the encoder's picture, as any recorder given RGB frames must: what the library "
            "spends above (6) is its own. The frames (bottom-up BGRX) are drawn in memory "
            "before any clock starts: \"scene\" a moving gradient with a moving block and light "
            "noise, \"mandelbrot\" a zoom into the Mandelbrot set, \"slow-zoom\" the same zooming "
            "a sixteenth as far, \"noise\" random pixels. Each run has a process of its own; peak "
            "RSS is its ru_maxrss (plus ffmpeg's for (2)), and \"above baseline\" leaves out the frame pool and loaded code. SSIM is luma SSIM (8x8 "
            "windows) of the decoded output against the source's BT.601 luma.\n\n";

    if (!results.throughput.empty()) {
        text += "## Throughput\n\nAs fast as each recorder goes; medians of " +
                std::to_string(results.rounds) +
                " round(s), the recorders taking turns within each round; \"vs floor\" is the "
                "median of "
                "the per-round ratios to (4), \"vs veryfast\" to (5). \"cores\" is CPU time "
                "over wall time. \"CPU ms/frame\" is the user and system time of all the "
                "run's threads and of ffmpeg, per frame: it says what each recorder costs even "
                "when other work on the machine makes the frame rates jump from round to "
                "round.\n\n";
        ReportTable table({"Size", "Content", "Recorder", "fps", "vs floor", "vs veryfast",
                           "cores", "CPU ms/frame", "add median ms", "add p99 ms", "peak RSS MB",
                           "above baseline MB", "kbit/s", "SSIM", "frames", "note"});
        for (const RowResults& row : results.throughput) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {
                    SizeText(row.size) + " (" + std::to_string(row.cycleLength) + " distinct)",
                    ContentName(row.content), RecorderLabel(recorder.kind)};
                for (std::string& cell : MeasurementCells(recorder, row)) cells.push_back(cell);
                table.AddRow(cells);
            }
        }
        text += table.Render() + "\n" + AddCallNote() + "\n";
    }

    if (!results.paced.empty()) {
        text += "## Paced at the frame rate\n\nEach frame added at its due time (index / fps "
                "after the output opened), for ten seconds (scene). \"its CPU\" is the median CPU "
                "time of the calling thread in the call: the rest of the call's time it spent "
                "waiting.\n\n";
        ReportTable table({"Size", "fps", "frames", "Recorder", "add median ms", "its CPU ms",
                           "add p90 ms", "add p99 ms", "add max ms", "slowest frame", "close ms",
                           "peak RSS MB", "note"});
        for (const RowResults& row : results.paced) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {SizeText(row.size), std::to_string(row.fps),
                                                  std::to_string(row.frames),
                                                  RecorderLabel(recorder.kind)};
                if (recorder.rounds.empty() || !recorder.rounds[0].succeeded) {
                    cells.insert(cells.end(), {"–", "–", "–", "–", "–", "–", "–", "–",
                                               FirstFailure(recorder)});
                    table.AddRow(cells);
                    continue;
                }
                const RunMeasurement& run = recorder.rounds[0];
                cells.insert(cells.end(),
                             {Fixed(run.addMedianMs, 2), Fixed(run.addCpuMedianMs, 2),
                              Fixed(run.addP90Ms, 2), Fixed(run.addP99Ms, 2),
                              Fixed(run.addMaxMs, 2), "#" + std::to_string(run.slowestAddIndex),
                              Fixed(run.finishMs, 0), Fixed(Megabytes(TotalPeakKb(run)), 0), ""});
                table.AddRow(cells);
            }
        }
        text += table.Render() + "\n";
    }

    if (!results.pairs.empty()) {
        text += "## Two recordings at once\n\nWhat a host with two cameras does: two recordings "
                "of the same size at the same time, each fed the same frames (scene) from a "
                "thread of its own, in one process: (1) two recordings of the library "
                "(framewriter_open, its default settings), (2) two ffmpeg command lines, each fed "
                "through its own pipe. Medians of " +
                std::to_string(results.rounds) +
                " round(s), the two taking turns. \"fps\" counts the frames of both over the "
                "wall time until the later one finished; \"vs (2)\" is the median of the "
                "per-round ratios; \"CPU ms/frame\" is over the frames of both; peak RSS is the "
                "process's plus both ffmpeg processes' peaks, added up as they run at once. "
                "kbit/s, SSIM and the frames decoded are each file's, first / second.\n\n";
        ReportTable table({"Size", "frames each", "Recorder", "fps", "vs (2)", "cores",
                           "CPU ms/frame", "peak RSS MB", "kbit/s", "SSIM", "frames", "note"});
        for (const RowResults& row : results.pairs) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {SizeText(row.size), std::to_string(row.frames),
                                                  RecorderLabel(recorder.kind) + ", two"};
                for (std::string& cell : PairCells(recorder, row)) cells.push_back(cell);
                table.AddRow(cells);
            }
        }
        text += table.Render() + "\n";
    }

    auto libraryRun = [](const RowResults& row) -> const RunMeasurement* {
        const RecorderResults* library = row.Find(RecorderKind::Library);
        if (!library || library->rounds.empty()) return nullptr;
        return &library->rounds[0];
    };

    if (results.memoryRan || results.uhdRan) {
        text +=
            "## Memory\n\nThe library's peak over a short and a long recording, and at a large "
            "size beside "
            "the encoder floor (what the encoder itself needs there).\n\n";
        ReportTable table({"Recording", "Recorder", "frames", "fps", "peak RSS MB",
                           "above baseline MB", "kbit/s", "SSIM", "note"});
        auto addRow = [&](const RowResults& row) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {SizeText(row.size), RecorderLabel(recorder.kind),
                                                  std::to_string(row.frames)};
                const RunMeasurement* run = recorder.rounds.empty() ? nullptr : &recorder.rounds[0];
                if (!run || !run->succeeded) {
                    cells.insert(cells.end(),
                                 {"–", "–", "–", "–", "–",
                                  run ? std::string("failed: ") + run->error : "not run"});
                } else {
                    cells.insert(
                        cells.end(),
                        {Fixed(run->framesPerSecond, 1), Fixed(Megabytes(TotalPeakKb(*run)), 0),
                         Fixed(Megabytes(AboveBaselineKb(*run)), 0), QualityCell(recorder, false),
                         QualityCell(recorder, true), ""});
                }
                table.AddRow(cells);
            }
        };
        if (results.memoryRan) {
            addRow(results.memoryShort);
            addRow(results.memoryLong);
        }
        if (results.uhdRan) addRow(results.uhd);
        text += table.Render() + "\n";
    }

    if (!results.longRecordings.empty()) text += RenderLongRecordings(results.longRecordings);

    text += RenderSweepReport(results);
    text += RenderCodecReport(results);

    text += "## Targets\n\n";
    ReportTable targets({"Target", "Goal", "Measured", "Met"});
    for (const RowResults& row : results.throughput) {
        const RecorderResults* library = row.Find(RecorderKind::Library);
        if (!library) continue;
        const std::string size = SizeText(row.size) + " " + ContentName(row.content);
        double ratio = 0;
        // The library's own cost: against the floor that converts each frame as it comes, as
        // the library must. Against the floor on frames converted beforehand it is shown: the
        // conversion itself is some 5 % of the encoder's work at 1920x1080 (see the README).
        if (const RecorderResults* converting = row.Find(RecorderKind::ConvertingFloor)) {
            bool known = MedianFpsRatio(*library, *converting, ratio);
            AddTarget(targets, size + ": (1) fps / (6) converting floor fps",
                      "≥ " + Fixed(BenchTargets::kMinFpsOverConvertingFloor, 2), known, ratio, 3,
                      ratio >= BenchTargets::kMinFpsOverConvertingFloor);
            if (MedianRatio(*library, *converting, CpuMsPerFrame, ratio)) {
                targets.AddRow({size + ": (1) CPU per frame / (6) CPU per frame", "(shown)",
                                Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* floor = row.Find(RecorderKind::EncoderFloor)) {
            if (MedianFpsRatio(*library, *floor, ratio)) {
                targets.AddRow({size + ": (1) fps / (4) floor fps", "(shown)", Fixed(ratio, 3), ""});
            }
            // The same settings, or the ratio means nothing: libx264's own account of them.
            const bool optionsKnown = library->qualityMeasured && library->quality.succeeded &&
                                      floor->qualityMeasured && floor->quality.succeeded &&
                                      library->quality.encoderOptions[0] != '\0';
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
            if (IsSize(row.size, 1920, 1080)) {
                bool known = MedianFpsRatio(*library, *veryfast, ratio);
                AddTarget(targets, size + ": (1) fps / (5) veryfast floor fps",
                          "≥ " + Fixed(BenchTargets::kMinFpsOverVeryfastFloor1080, 2), known,
                          ratio, 3, ratio >= BenchTargets::kMinFpsOverVeryfastFloor1080);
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
            if (MedianRatio(*cli, *library, CpuMsPerFrame, ratio)) {
                targets.AddRow({size + ": (2) CPU per frame / (1) CPU per frame", "(shown)",
                                Fixed(ratio, 3), ""});
            }
        }
        if (const RecorderResults* swscale = row.Find(RecorderKind::Swscale)) {
            bool known = library->qualityMeasured && library->quality.succeeded &&
                         swscale->qualityMeasured && swscale->quality.succeeded;
            double difference = known ? library->quality.ssim - swscale->quality.ssim : 0;
            AddTarget(targets, size + ": SSIM (1) − SSIM (3)",
                      "within ±" + Fixed(BenchTargets::kMaxSsimDifference, 3), known, difference, 4,
                      std::fabs(difference) <= BenchTargets::kMaxSsimDifference);
        }
    }
    for (const RowResults& row : results.paced) {
        const RunMeasurement* run = libraryRun(row);
        bool known = run && run->succeeded;
        const std::string paced =
            "paced " + SizeText(row.size) + " at " + std::to_string(row.fps) + " fps";
        // The median holds the copy of one frame: a goal up to 1280x720, shown above.
        if (row.size.width * row.size.height <= BenchTargets::kPacedMedianGoalPixels) {
            AddTarget(targets, paced + ": (1) AddFrame median ms",
                      "≤ " + Fixed(BenchTargets::kMaxPacedMedianMs, 1), known,
                      known ? run->addMedianMs : 0, 2,
                      known && run->addMedianMs <= BenchTargets::kMaxPacedMedianMs);
        } else if (known) {
            targets.AddRow(
                {paced + ": (1) AddFrame median ms", "(shown)", Fixed(run->addMedianMs, 2), ""});
        }
        AddTarget(targets, paced + ": (1) AddFrame p99 ms",
                  "≤ " + Fixed(BenchTargets::kMaxPacedP99Ms, 1), known, known ? run->addP99Ms : 0,
                  2, known && run->addP99Ms <= BenchTargets::kMaxPacedP99Ms);
    }
    for (const RowResults& row : results.pairs) {
        const std::string pair = "two at once " + SizeText(row.size);
        const RecorderResults* library = row.Find(RecorderKind::Library);
        const RecorderResults* cli = row.Find(RecorderKind::FfmpegCli);
        double ratio = 0;
        if (library && cli && MedianFpsRatio(*library, *cli, ratio)) {
            targets.AddRow({pair + ": (1) fps / (2) fps", "(shown)", Fixed(ratio, 3), ""});
        }
        if (library && cli && MedianRatio(*cli, *library, CpuMsPerFrame, ratio)) {
            targets.AddRow(
                {pair + ": (2) CPU per frame / (1) CPU per frame", "(shown)", Fixed(ratio, 3), ""});
        }
        for (const RecorderResults& recorder : row.recorders) {
            const bool known = recorder.paired;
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
        for (const EncoderChoice& choice : {library, WithoutBFrames(library)}) {
            if (!row.FindChoice(choice)) continue;
            const RowResults* rateRow = RateRowOf(results, row);
            const QualityCheck check = CheckAgainstVeryfast(row, choice, rateRow);
            targets.AddRow({"sweep " + SizeText(row.size) + " " + ContentName(row.content) + " " +
                                choice.Name() + ": SSIM and bit rate against veryfast",
                            "SSIM ≥ −" + Fixed(QualityLimits::kMaxSsimLoss, 2) +
                                (check.rateChecked ? std::string(", rate") +
                                                         (check.rateOfLongerRecording
                                                              ? " over " + std::to_string(rateRow->frames) + " frames"
                                                              : "") +
                                                         " ±" +
                                                         Fixed(100 * QualityLimits::kMaxBitRateDeviation, 0) +
                                                         " %"
                                                   : ""),
                            check.known ? Fixed(check.ssimDifference, 4) +
                                              (check.rateChecked
                                                   ? ", " + Fixed(100 * check.rateDeviation, 1) + " %"
                                                   : "")
                                        : "–",
                            check.known ? (check.Held() ? "yes" : "NO") : "not measured"});
        }
    }
    if (results.memoryRan) {
        const RunMeasurement* shortRun = libraryRun(results.memoryShort);
        const RunMeasurement* longRun = libraryRun(results.memoryLong);
        bool known = shortRun && longRun && shortRun->succeeded && longRun->succeeded &&
                     TotalPeakKb(*shortRun) > 0;
        double growth = known ? double(TotalPeakKb(*longRun)) / double(TotalPeakKb(*shortRun)) : 0;
        AddTarget(targets,
                  "memory: (1) peak RSS, " + std::to_string(results.memoryLong.frames) + " / " +
                      std::to_string(results.memoryShort.frames) + " frames",
                  "≤ " + Fixed(BenchTargets::kMaxMemoryGrowth, 2), known, growth, 3,
                  growth <= BenchTargets::kMaxMemoryGrowth);
        if (known && AboveBaselineKb(*shortRun) > 0) {
            double ownGrowth =
                double(AboveBaselineKb(*longRun)) / double(AboveBaselineKb(*shortRun));
            targets.AddRow(
                {"memory: (1) above baseline, same ratio", "(shown)", Fixed(ownGrowth, 3), ""});
        }
    }
    if (results.uhdRan) {
        const RunMeasurement* library = libraryRun(results.uhd);
        const RecorderResults* floor = results.uhd.Find(RecorderKind::EncoderFloor);
        const RunMeasurement* floorRun =
            floor && !floor->rounds.empty() ? &floor->rounds[0] : nullptr;
        if (library && library->succeeded && floorRun && floorRun->succeeded) {
            double held = Megabytes(AboveBaselineKb(*library) - AboveBaselineKb(*floorRun));
            targets.AddRow(
                {SizeText(results.uhd.size) + ": (1) above baseline − (4) above baseline, MB",
                 "(shown)", Fixed(held, 0), ""});
        }
    }
    text += targets.Render();
    return text;
}

}  // namespace bench
