/*
 * Runs the benchmark's rows one after another and gathers what they measured. RunBenchSuite turns
 * the options into a RowPlan for each row, and RunRow expands that into one MeasureRun call per
 * recorder and round, with a quality check after the first round where the plan asks for it. A
 * failed run or check is stored in the results and does not stop the rest; AllSucceeded looks for
 * it afterwards. Rows other than throughput have a flag that tells whether they ran, and their
 * contents mean nothing while it is false.
 */
#include "BenchSuite.h"

#include "SceneFrames.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace bench {

namespace {

std::string SizeText(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Each part has a fallback, so this cannot stop the benchmark merely because a source is missing:
// "unknown CPU" without a "model name" line, and 0 CPUs when the affinity call fails.
std::string MachineDescription() {
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The file repeats this line for each processor, so the first one is enough.
        if (line.compare(0, 10, "model name") == 0) {
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) model = line.substr(colon + 2);
            break;
        }
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the CPUs this process may be scheduled on, not those installed: restricted to 4 of
    // 16, it reports 4.
    int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    return model + ", " + std::to_string(cpus) + " CPU(s) allowed";
}

std::string LibraryVersions() {
    // FFmpeg packs major, minor and micro into one number, the lower two in eight bits each:
    // 0x3C1F66 gives 60.31.102. The shift binds tighter than the mask, so no parentheses are
    // needed.
    auto version = [](unsigned packed) {
        return std::to_string(packed >> 16) + "." + std::to_string(packed >> 8 & 0xFF) + "." +
               std::to_string(packed & 0xFF);
    };
    return std::string("FFmpeg ") + av_version_info() + " (libavcodec " +
           version(avcodec_version()) + ", libavformat " + version(avformat_version()) +
           ", libswscale " + version(swscale_version()) + ")";
}

// The defaults describe a single round at full speed with a quality check; a row sets only what
// differs.
struct RowPlan {
    FrameSize size;
    long frames = 0;
    bool paced = false;
    int rounds = 1;
    bool measureQuality = true;
    std::string label;  // part of the recordings' names
};

// Runs the recorders of one row, `rounds` times, taking turns within each round (the order
// turns by one each round, so no recorder always goes first on a cold or a warm machine).
RowResults RunRow(const BenchOptions& options, const std::string& workDirectory,
                  const RowPlan& plan, const std::vector<RecorderKind>& recorders) {
    RowResults row;
    row.size = plan.size;
    row.frames = plan.frames;
    // Computed once for the row, so every recorder and the quality check work with the same cycle.
    // The limit is passed in bytes: 512 megabytes become 536870912.
    row.cycleLength = PoolFrameCount(plan.size.width, plan.size.height, options.poolFrames,
                                     options.poolMegabytes * 1024 * 1024);
    // Entries are made before the first run, so the results keep the order of `recorders` however
    // the turns rotate. It also means the vector no longer grows while the loop below holds
    // references into it.
    for (RecorderKind kind : recorders) {
        RecorderResults results;
        results.kind = kind;
        row.recorders.push_back(results);
    }
    for (int round = 0; round < plan.rounds; ++round) {
        for (std::size_t turn = 0; turn < row.recorders.size(); ++turn) {
            // With three recorders, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
            RecorderResults& results =
                row.recorders[(turn + std::size_t(round)) % row.recorders.size()];
            RunPlan run;
            run.kind = results.kind;
            run.settings.width = plan.size.width;
            run.settings.height = plan.size.height;
            run.settings.fps = options.fps;
            run.settings.libraryPath = options.libraryPath;
            run.settings.ffmpegPath = options.ffmpegPath;
            // Label, recorder and round together keep the recordings apart; the second round of a
            // 1280x720 row ends in "-2.mp4". Rows therefore need different labels.
            run.settings.outputPath = workDirectory + "/" + plan.label + "-" +
                                      RecorderName(results.kind) + "-" + std::to_string(round + 1) +
                                      ".mp4";
            run.frameCount = plan.frames;
            run.cycleLength = row.cycleLength;
            run.paced = plan.paced;

            // No line break yet: the speed or the error completes the line when the run returns.
            std::fprintf(stderr, "%s %s, round %d/%d: ", plan.label.c_str(),
                         RecorderName(results.kind), round + 1, plan.rounds);
            RunMeasurement measurement = MeasureRun(run);
            if (measurement.succeeded) {
                std::fprintf(stderr, "%.1f fps\n", measurement.framesPerSecond);
            } else {
                std::fprintf(stderr, "failed: %s\n", measurement.error);
            }
            // Failed runs are kept too, because AllSucceeded finds failures by going through these
            // rounds.
            results.rounds.push_back(measurement);

            // Only the first round is checked. If that run fails, no later round takes its place
            // and qualityMeasured stays false.
            if (round == 0 && plan.measureQuality && measurement.succeeded) {
                QualityPlan quality;
                quality.path = run.settings.outputPath;
                quality.width = plan.size.width;
                quality.height = plan.size.height;
                quality.fps = options.fps;
                quality.cycleLength = row.cycleLength;
                quality.expectedFrames = plan.frames;
                quality.ssimSamples = options.ssimSamples;
                results.quality = MeasureQualityInChild(quality);
                // Set even when the check failed, so that AllSucceeded counts it as a failure and
                // not as a check that was never made.
                results.qualityMeasured = true;
                if (!results.quality.succeeded) {
                    std::fprintf(stderr, "  quality check failed: %s\n", results.quality.error);
                }
            }
        }
    }
    return row;
}

// The result follows the order of `wanted`, not that of --recorders, and a recorder given twice
// there appears once. An empty result tells the caller that none was selected.
std::vector<RecorderKind> Selected(const BenchOptions& options, std::vector<RecorderKind> wanted) {
    std::vector<RecorderKind> selected;
    for (RecorderKind kind : wanted) {
        if (std::find(options.recorders.begin(), options.recorders.end(), kind) !=
            options.recorders.end()) {
            selected.push_back(kind);
        }
    }
    return selected;
}

}  // namespace

// The pointer leads into this row's vector, so it is valid only while the row exists and its
// recorders are not changed.
const RecorderResults* RowResults::Find(RecorderKind kind) const {
    for (const RecorderResults& results : recorders) {
        if (results.kind == kind) return &results;
    }
    return nullptr;
}

bool BenchResults::AllSucceeded() const {
    auto rowSucceeded = [](const RowResults& row) {
        for (const RecorderResults& results : row.recorders) {
            for (const RunMeasurement& run : results.rounds) {
                if (!run.succeeded) return false;
            }
            // An unmeasured quality holds only its initial values, so it must not be judged.
            if (results.qualityMeasured && !results.quality.succeeded) return false;
        }
        return true;
    };
    for (const RowResults& row : throughput) {
        if (!rowSucceeded(row)) return false;
    }
    // A row that was left out counts as no failure.
    return (!pacedRan || rowSucceeded(paced)) &&
           (!memoryRan || (rowSucceeded(memoryShort) && rowSucceeded(memoryLong))) &&
           (!uhdRan || rowSucceeded(uhd));
}

// The rows run in a fixed order: throughput, paced, memory, then uhd. Only throughput uses
// options.rounds; the others keep the plan's single round.
BenchResults RunBenchSuite(const BenchOptions& options, const std::string& workDirectory) {
    BenchResults results;
    results.machine = MachineDescription();
    results.libraries = LibraryVersions();
    results.fps = options.fps;
    results.rounds = options.rounds;

    if (options.throughputRows) {
        for (FrameSize size : options.sizes) {
            RowPlan plan;
            plan.size = size;
            plan.frames = options.frames;
            plan.rounds = options.rounds;
            plan.label = SizeText(size);
            results.throughput.push_back(RunRow(options, workDirectory, plan, options.recorders));
        }
    }
    std::vector<RecorderKind> pacedRecorders =
        Selected(options, {RecorderKind::Library, RecorderKind::Swscale});
    // When neither recorder is selected the row is skipped and pacedRan stays false, instead of
    // storing a row without recorders.
    if (options.pacedRows && !pacedRecorders.empty()) {
        RowPlan plan;
        plan.size = options.pacedSize;
        plan.frames = options.pacedFrames;
        plan.paced = true;
        plan.measureQuality = false;
        plan.label = "paced-" + SizeText(options.pacedSize);
        results.paced = RunRow(options, workDirectory, plan, pacedRecorders);
        results.pacedRan = true;
    }
    std::vector<RecorderKind> libraryOnly = Selected(options, {RecorderKind::Library});
    if (options.memoryRows && !libraryOnly.empty()) {
        RowPlan plan;
        plan.size = options.memorySize;
        plan.measureQuality = false;
        plan.frames = options.memoryShortFrames;
        plan.label = "memory-" + std::to_string(plan.frames);
        results.memoryShort = RunRow(options, workDirectory, plan, libraryOnly);
        // The frames and the label change together; with the defaults the labels are "memory-300"
        // and "memory-3000", so the long recording gets a file of its own.
        plan.frames = options.memoryLongFrames;
        plan.label = "memory-" + std::to_string(plan.frames);
        results.memoryLong = RunRow(options, workDirectory, plan, libraryOnly);
        results.memoryRan = true;
    }
    // The floor beside the library shows what the encoder itself needs at that size, so the
    // difference is what the library holds on top (its queue of frames and its conversion).
    std::vector<RecorderKind> uhdRecorders =
        Selected(options, {RecorderKind::Library, RecorderKind::EncoderFloor});
    // Tests for the library alone, since the floor is only there to be compared with it: selecting
    // just the floor does not run this row.
    if (options.uhdRow && !libraryOnly.empty()) {
        RowPlan plan;
        plan.size = options.uhdSize;
        plan.frames = options.uhdFrames;
        plan.label = "uhd-" + SizeText(options.uhdSize);
        results.uhd = RunRow(options, workDirectory, plan, uhdRecorders);
        results.uhdRan = true;
    }
    return results;
}

}  // namespace bench
