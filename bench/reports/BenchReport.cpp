// The report: its introduction and the throughput, paced, pair and memory tables.
#include "bench/reports/BenchReport.h"

#include "bench/reports/CodecReport.h"
#include "bench/reports/LongRecordingReport.h"
#include "bench/reports/ReportTable.h"
#include "bench/reports/RunFigures.h"
#include "bench/reports/SweepReport.h"
#include "bench/reports/TargetsReport.h"

namespace bench {

namespace {

// Renders the results of a benchmark run as one markdown string. RenderBenchReport appends the
// introduction, then a section for each kind of result that is present, and last the text of the
// separate long recording, sweep, codec and targets renderers. In the throughput and pair tables
// MeasurementCells and PairCells turn one recorder into a line of cells from medians over its
// rounds, while the paced and memory tables read the first round directly. An unknown figure
// becomes a dash, and a failed round's error goes into the note at the end of the line. Cells
// carry no column names, so their number and order must match the headings given to the
// ReportTable they are added to.
std::string FirstFailure(const RecorderResults& results) {
    for (const RunMeasurement& run : results.rounds) {
        // Quotes just the earliest failed round. A recorder with no rounds also yields an empty
        // string, so an empty note does not prove that anything ran.
        if (!run.succeeded) return std::string("failed: ") + run.error;
    }
    return "";
}

// Keeps an unmeasured figure apart from a measured zero: the variables behind the cells start at
// 0, and without the flag that 0 would be printed as a result.
std::string Cell(bool known, double value, int decimals) {
    return known ? Fixed(value, decimals) : "–";
}

// Fills the kbit/s cell or the SSIM cell, depending on the flag. The order of the checks matters:
// a quality check that was not made gives a dash, and only one that was made and failed gives its
// error, which then shows in both cells.
std::string QualityCell(const RecorderResults& results, bool ssim) {
    if (!results.qualityMeasured) return "–";
    if (!results.quality.succeeded) return std::string("failed: ") + results.quality.error;
    return ssim ? Fixed(results.quality.ssim, 4) : Fixed(results.quality.bitRateKbps, 0);
}

// One line of a recorder's medians. Columns: fps, vs floor, vs veryfast floor, cores busy, CPU
// per frame, add median, add p99, peak RSS, above baseline, kbit/s, SSIM, frames decoded.
std::vector<std::string> MeasurementCells(const RecorderResults& results, const RowResults& row) {
    std::string failure = FirstFailure(results);
    double fps = 0, cpu = 0, cores = 0, addMedian = 0, addP99 = 0, peak = 0, above = 0,
           floorRatio = 0, veryfastRatio = 0;
    // The frame rate's median decides for the whole line: this flag also gates the CPU, cores, add
    // time and memory cells below, whose own return values are not looked at.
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
    // The ratios need the floor recorders from the same row, so a row recorded without one of them
    // shows a dash in that column and keeps its other figures. There is no exception for a line
    // that is itself a floor, unlike the check in PairCells.
    const RecorderResults* floor = row.Find(RecorderKind::EncoderFloor);
    bool floorKnown = floor && MedianFpsRatio(results, *floor, floorRatio);
    const RecorderResults* veryfast = row.Find(RecorderKind::VeryfastFloor);
    bool veryfastKnown = veryfast && MedianFpsRatio(results, *veryfast, veryfastRatio);
    // Decoded frames over frames given, so lost frames are visible: 298 decoded of 300 reads
    // "298/300".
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
    // The failure comes last because the note is the table's last column. It makes 13 cells, which
    // follow the three that RenderBenchReport puts in front, for 16 headings.
    cells.push_back(failure);
    return cells;
}

// A figure of each file of a pair, "first / second".
std::string PairQualityCell(const RecorderResults& results, bool ssim) {
    // A recorder that did not record a pair has no second file to report, so it gets a dash even
    // if its one file was measured.
    if (!results.qualityMeasured || !results.paired) return "–";
    // Both files must have passed before either figure is shown. If one failed, its error replaces
    // the whole cell, and if both failed the first file's error is the one quoted.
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
    // Works like MeasurementCells, with one flag from the frame rate gating the other medians, but
    // returns nine cells: eight figures and the note. With the three cells the caller puts in
    // front they fill the 12 headings of the pair table.
    double fps = 0, cpu = 0, cores = 0, peak = 0, cliRatio = 0;
    bool known = MedianOfRounds(
        results, [](const RunMeasurement& run) { return run.framesPerSecond; }, fps);
    MedianOfRounds(results, CpuMsPerFrame, cpu);
    MedianOfRounds(results, CoresBusy, cores);
    MedianOfRounds(
        results, [](const RunMeasurement& run) { return Megabytes(TotalPeakKb(run)); }, peak);
    const RecorderResults* cli = row.Find(RecorderKind::FfmpegCli);
    // Comparing addresses keeps the ffmpeg pair from being measured against itself, so its own
    // line shows a dash. This relies on the caller passing an element of the row and not a copy of
    // it.
    bool cliKnown = cli && cli != &results && MedianFpsRatio(results, *cli, cliRatio);
    std::string frames = "–";
    // Both counts are shown or neither is. With 300 frames given to each file the cell reads like
    // "300/300 and 299/300".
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

}  // namespace

// Builds the document strictly from top to bottom in one string, so the order of the blocks below
// is the order of the sections. The results are only read, and a part of the suite without results
// leaves out its heading along with its table.
std::string RenderBenchReport(const BenchResults& results) {
    std::string text = "# framewriter benchmark\n\n";
    text += "Machine: " + results.machine + "; " + results.libraries + ".\n\n";
    text +=
        "Every recorder encodes with libx264 at 800 kbit/s average with VBV maxrate 800k and "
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

    // The heading, the explanation and the table are all inside the check, so an empty list leaves
    // no trace in the report.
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
        ReportTable table({"Size", "Content", "Recorder", "fps", "vs floor", "vs veryfast", "cores",
                           "CPU ms/frame", "add median ms", "add p99 ms", "peak RSS MB",
                           "above baseline MB", "kbit/s", "SSIM", "frames", "note"});
        for (const RowResults& row : results.throughput) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {
                    SizeText(row.size) + " (" + std::to_string(row.cycleLength) + " distinct)",
                    ContentName(row.content), RecorderLabel(recorder.kind)};
                // The returned vector is a temporary, but the range-based loop keeps it alive
                // until the loop ends, so the references to its cells stay valid.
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
                // Looks at the first round alone, since a paced run's percentiles and slowest
                // frame belong to one run and are not combined over rounds. The check for an empty
                // list has to come first, as the second half indexes into it.
                if (recorder.rounds.empty() || !recorder.rounds[0].succeeded) {
                    // Eight dashes and the note stand in for the nine cells of a successful run,
                    // so either way a line has 13 cells. The note is blank when there was no round
                    // at all.
                    cells.insert(cells.end(),
                                 {"–", "–", "–", "–", "–", "–", "–", "–", FirstFailure(recorder)});
                    table.AddRow(cells);
                    continue;
                }
                const RunMeasurement& run = recorder.rounds[0];
                // The slowest add is given as a frame index after "#", which tells a slow start,
                // such as "#0", from a stall later in the recording.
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
                // Uses the row as well as the recorder, because the ratio to the ffmpeg pair needs
                // the other recorder's rounds.
                for (std::string& cell : PairCells(recorder, row)) cells.push_back(cell);
                table.AddRow(cells);
            }
        }
        text += table.Render() + "\n";
    }

    // Either result opens the section, so the large size can be reported without the short and
    // long recordings, and the other way round. The flags are tested again below, before the rows
    // they cover are added.
    if (results.memoryRan || results.uhdRan) {
        text += "## Memory\n\nThe library's peak over a short and a long recording, and at a large "
                "size beside "
                "the encoder floor (what the encoder itself needs there).\n\n";
        ReportTable table({"Recording", "Recorder", "frames", "fps", "peak RSS MB",
                           "above baseline MB", "kbit/s", "SSIM", "note"});
        // Shared by the three memory rows so that their cells stay alike. It captures the table by
        // reference and adds to it directly, so its calls must come before the table is rendered.
        auto addRow = [&](const RowResults& row) {
            for (const RecorderResults& recorder : row.recorders) {
                std::vector<std::string> cells = {SizeText(row.size), RecorderLabel(recorder.kind),
                                                  std::to_string(row.frames)};
                // A null pointer stands for a recorder without rounds, which lets the note tell
                // "not run" from a run that failed. Both cases put five dashes and a note in place
                // of the six cells of a successful run.
                const RunMeasurement* run = recorder.rounds.empty() ? nullptr : &recorder.rounds[0];
                if (!run || !run->succeeded) {
                    cells.insert(cells.end(),
                                 {"–", "–", "–", "–", "–",
                                  run ? std::string("failed: ") + run->error : "not run"});
                } else {
                    cells.insert(cells.end(),
                                 {Fixed(run->framesPerSecond, 1),
                                  Fixed(Megabytes(TotalPeakKb(*run)), 0),
                                  Fixed(Megabytes(AboveBaselineKb(*run)), 0),
                                  QualityCell(recorder, false), QualityCell(recorder, true), ""});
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

    // These calls need no check here for the codec part: RenderCodecReport returns an empty string
    // when the codecs row has no results.
    text += RenderSweepReport(results);
    text += RenderCodecReport(results);

    text += RenderTargets(results);
    return text;
}

}  // namespace bench
