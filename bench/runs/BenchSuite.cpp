// Running the rows: the recorders of each taking turns, round by round.
#include "bench/runs/BenchSuite.h"

#include "bench/measurements/SceneFrames.h"
#include "bench/runs/ChildProcess.h"
#include "bench/runs/PairRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace bench {

namespace {

// Carries out the benchmark row by row and gathers the figures into one BenchResults.
// RunBenchSuite turns each group of options into a RowPlan and a list of recorder entries; RunRow
// copies that list into its row, so one list can serve several rows. For each turn RunRow fills a
// RunPlan, warms memory, measures in the plan's way and, in the first round, checks the
// recording's quality. Rows run one after another, and a failed run is recorded and reported
// without stopping the rest. Long recordings do not pass through RunRow but go to
// RunLongRecording.
std::string MachineDescription() {
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The file has a block for each processor, so the first "model name" line is enough and
        // the loop stops there.
        if (line.compare(0, 10, "model name") == 0) {
            std::size_t colon = line.find(':');
            // Skips the colon and the blank after it: "model name : X" gives "X".
            if (colon != std::string::npos) model = line.substr(colon + 2);
            break;
        }
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the CPUs this process may run on, not those of the machine, so a run under taskset
    // with two CPUs says 2. A mask that cannot be read is shown as 0.
    int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    return model + ", " + std::to_string(cpus) + " CPU(s) allowed";
}

std::string LibraryVersions() {
    // FFmpeg packs a version as major, minor and micro, with eight bits for each of the lower two.
    // For example 0x3C1F66 gives 60.31.102: 0x3C is 60, 0x1F is 31 and 0x66 is 102. The shift
    // binds tighter than the mask, so no brackets are needed.
    auto version = [](unsigned packed) {
        return std::to_string(packed >> 16) + "." + std::to_string(packed >> 8 & 0xFF) + "." +
               std::to_string(packed & 0xFF);
    };
    return std::string("FFmpeg ") + av_version_info() + " (libavcodec " +
           version(avcodec_version()) + ", libavformat " + version(avformat_version()) +
           ", libswscale " + version(swscale_version()) + ")";
}

// What RunRow needs to know about one row. The defaults describe a single unpaced round of the
// Scene content with a quality check, so a caller sets just what differs; size, frames and label
// have no useful default.
struct RowPlan {
    FrameSize size;
    Content content = Content::Scene;
    int fps = 30;
    long frames = 0;
    bool paced = false;
    int rounds = 1;
    bool measureQuality = true;
    // The frames are drawn once, here, and shared with every run's process: for rows that
    // measure no memory, and content that takes long to draw.
    bool sharedPool = false;
    bool pair = false;                     // two recordings at once (see PairRun.h), `frames` each
    // Not owned: the pool must outlive the RunRow call. It takes precedence over sharedPool, so
    // nothing is drawn again when both are set.
    const FramePool* givenPool = nullptr;  // frames drawn by the caller for this row, or null
    std::string label;                     // part of the recordings' names
};

// One recorder of a row: every recorder but the library at the library's settings, the veryfast
// floor at veryfast.
RecorderResults Entry(RecorderKind kind, const FrameSize& size) {
    RecorderResults entry;
    entry.kind = kind;
    // The choice depends on the frame size, which is why callers build the entries anew for each
    // size.
    entry.choice = kind == RecorderKind::VeryfastFloor ? VeryfastChoice()
                                                       : LibraryChoice(size.width, size.height);
    return entry;
}

std::vector<RecorderResults> Entries(const std::vector<RecorderKind>& kinds,
                                     const FrameSize& size) {
    std::vector<RecorderResults> entries;
    for (RecorderKind kind : kinds) entries.push_back(Entry(kind, size));
    return entries;
}

// The encoder floor at `choice`: a candidate of the sweep.
RecorderResults FloorAt(const EncoderChoice& choice) {
    RecorderResults entry;
    entry.kind = RecorderKind::EncoderFloor;
    entry.choice = choice;
    return entry;
}

// A clip of the sweep: `frames` of `content` at `size`, drawn once for all its runs.
RowPlan ClipPlan(const BenchOptions& options, FrameSize size, Content content, long frames,
                 const char* labelPrefix) {
    // Rounds stay at 1 and the quality check stays on unless the caller changes them.
    RowPlan plan;
    plan.size = size;
    plan.content = content;
    plan.fps = options.fps;
    plan.frames = frames;
    plan.sharedPool = true;
    plan.label = labelPrefix + std::string(ContentName(content)) + "-" + SizeText(size);
    return plan;
}

// The new memory touched before each run of a row (see WarmFreeMemory): more than any recorder's
// growth over a run, about 280 MB for the library at 1920x1080, the encoder's frames most of it.
std::size_t WarmingBytes(const RowPlan& plan) {
    // Widened before multiplying, so that the product is not computed in int.
    const std::size_t frameBytes = std::size_t(plan.size.width) * std::size_t(plan.size.height) * 4;
    // 64 frames of four bytes a pixel, but at least 256 MiB. At 1920x1080 a frame is 8,294,400
    // bytes and 64 of them, 530,841,600, exceed the minimum. At 1280x720 they come to 235,929,600,
    // so the minimum of 268,435,456 applies. A pair doubles the result, since two recordings grow
    // at once.
    const std::size_t oneRecording = std::max<std::size_t>(64 * frameBytes, 256u << 20);
    return plan.pair ? 2 * oneRecording : oneRecording;
}

// Runs the recorders of one row, `rounds` times, taking turns within each round (the order
// turns by one each round, so no recorder always goes first on a cold or a warm machine).
RowResults RunRow(const BenchOptions& options, const std::string& workDirectory,
                  const RowPlan& plan, const std::vector<RecorderResults>& entries) {
    RowResults row;
    row.size = plan.size;
    row.content = plan.content;
    row.fps = plan.fps;
    row.frames = plan.frames;
    // The number of distinct frames, worked out once for the row so that drawing, recording and
    // the quality check all agree on it. A caller that passes its own pool must have drawn it with
    // the same count.
    row.cycleLength = PoolFrameCount(plan.size.width, plan.size.height, options.poolFrames,
                                     options.poolMegabytes * 1024 * 1024);
    row.recorders = entries;
    std::unique_ptr<FramePool> ownPool;
    // Three cases: the caller's pool, a pool drawn here and kept until the row ends, or null. With
    // null the runs are given just the content and the cycle length.
    const FramePool* pool = plan.givenPool;
    if (pool == nullptr && plan.sharedPool) {
        std::fprintf(stderr, "%s: drawing %d frames\n", plan.label.c_str(), row.cycleLength);
        ownPool = std::make_unique<FramePool>(
            SceneFrames(plan.size.width, plan.size.height, row.cycleLength, plan.content));
        pool = ownPool.get();
    }
    for (int round = 0; round < plan.rounds; ++round) {
        for (std::size_t turn = 0; turn < row.recorders.size(); ++turn) {
            // Three recorders go 0, 1, 2 in the first round, 1, 2, 0 in the second and 2, 0, 1 in
            // the third. The reference points into the row itself, so what is stored through it
            // stays with the recorder whatever its turn.
            RecorderResults& results =
                row.recorders[(turn + std::size_t(round)) % row.recorders.size()];
            // The recorder's fixed place in the list, recovered from its address. Unlike `turn` it
            // does not change between rounds, so a file name keeps the same number for the same
            // recorder.
            const std::size_t entryIndex = std::size_t(&results - row.recorders.data());
            RunPlan run;
            run.kind = results.kind;
            run.settings.width = plan.size.width;
            run.settings.height = plan.size.height;
            run.settings.fps = plan.fps;
            run.settings.libraryPath = options.libraryPath;
            run.settings.ffmpegPath = options.ffmpegPath;
            run.settings.encoder = results.choice;
            run.settings.withCodec = results.withCodec;
            run.settings.codec = results.codec;
            run.settings.speed = results.speed;
            // Set for codec entries alone; for the others the settings keep their own default
            // rate.
            if (results.withCodec) run.settings.bitRate = results.bitRate;
            // The entry number keeps apart entries of the same kind, such as the sweep's
            // candidates, which are all encoder floors. The round number keeps a later round from
            // writing over an earlier one. The second entry's first round ends in "-2-1.mp4".
            run.settings.outputPath =
                workDirectory + "/" + plan.label + "-" + RecorderName(results.kind) + "-" +
                std::to_string(entryIndex + 1) + "-" + std::to_string(round + 1) + ".mp4";
            run.frameCount = plan.frames;
            run.cycleLength = row.cycleLength;
            run.content = plan.content;
            run.pool = pool;
            run.paced = plan.paced;

            // Names the run on stderr. Codec entries show codec, speed and rate in thousands, so
            // 4000000 reads "4000k"; the library stands without a choice, and the other recorders
            // show theirs.
            const std::string what =
                results.withCodec ? std::string(RecorderName(results.kind)) + " " +
                                        CodecLabel(results.codec, results.speed) + " " +
                                        std::to_string(results.bitRate / 1000) + "k"
                : results.kind == RecorderKind::Library
                    ? std::string("library")
                    : std::string(RecorderName(results.kind)) + " " + results.choice.Name();
            std::fprintf(stderr, "%s %s, round %d/%d: ", plan.label.c_str(), what.c_str(),
                         round + 1, plan.rounds);
            // Drops the four characters of ".mp4" to put "-second" before the extension, so this
            // must change along with the ending of outputPath above.
            const std::string secondPath =
                run.settings.outputPath.substr(0, run.settings.outputPath.size() - 4) +
                "-second.mp4";
            // Done before each run and not once for the row, because the run before it has used
            // and freed memory in the meantime. It comes right before the measurement so that
            // nothing large is allocated in between.
            WarmFreeMemory(WarmingBytes(plan));
            RunMeasurement measurement = plan.pair ? MeasurePair(run, secondPath) : MeasureRun(run);
            if (measurement.succeeded) {
                std::fprintf(stderr, "%.1f fps, %.2f cores, close %.0f ms",
                             measurement.framesPerSecond, CoresBusy(measurement),
                             measurement.finishMs);
                if (measurement.threadsRepinned > 0) {
                    std::fprintf(stderr, ", %ld thread(s) put back on the CPUs",
                                 measurement.threadsRepinned);
                }
                std::fprintf(stderr, "\n");
            } else {
                std::fprintf(stderr, "failed: %s\n", measurement.error);
            }
            // Failed runs are kept too, so the list has one entry for each round, in order, and a
            // reader must look at `succeeded` before using the figures.
            results.rounds.push_back(measurement);

            // One recording of each recorder is checked, the first round's. If that round failed,
            // qualityMeasured is not set here, even when later rounds succeed.
            if (round == 0 && plan.measureQuality && measurement.succeeded) {
                QualityPlan quality;
                quality.path = run.settings.outputPath;
                quality.width = plan.size.width;
                quality.height = plan.size.height;
                quality.fps = plan.fps;
                // The check gets the same cycle, content and pool as the recording, so that it can
                // compare against the frames that were recorded.
                quality.cycleLength = row.cycleLength;
                quality.content = plan.content;
                quality.pool = pool;
                quality.expectedFrames = plan.frames;
                quality.ssimSamples = options.ssimSamples;
                results.quality = MeasureQualityInChild(quality);
                results.qualityMeasured = true;
                if (!results.quality.succeeded) {
                    std::fprintf(stderr, "  quality check failed: %s\n", results.quality.error);
                }
                if (plan.pair) {
                    // The second recording has the same frames and length, so the plan is used
                    // again with just the path changed.
                    quality.path = secondPath;
                    results.secondQuality = MeasureQualityInChild(quality);
                    results.paired = true;
                    if (!results.secondQuality.succeeded) {
                        std::fprintf(stderr, "  quality check of the second failed: %s\n",
                                     results.secondQuality.error);
                    }
                }
            }
        }
    }
    return row;
}

// Keeps those of `wanted` that the options also name, in the order of `wanted`. With Library and
// Swscale wanted and only Swscale chosen, the result is Swscale alone; with neither chosen it is
// empty, and callers then leave out the row.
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

// The codecs row's recordings of one clip: each codec by the library and by ffmpeg, at each rate.
std::vector<RecorderResults> CodecEntries(const std::vector<BenchCodec>& codecs,
                                          const std::vector<int>& speeds,
                                          const std::vector<int>& bitRates) {
    std::vector<RecorderResults> entries;
    // The kind is the innermost loop, so library and ffmpeg sit side by side for the same rate,
    // codec and speed. Two codecs at two speeds and one rate make 2 x 2 x 2 = 8 entries. An empty
    // list of rates, codecs or speeds gives no entries.
    for (int bitRate : bitRates) {
        for (BenchCodec codec : codecs) {
            for (int speed : speeds) {
                for (RecorderKind kind : {RecorderKind::Library, RecorderKind::FfmpegCli}) {
                    RecorderResults entry;
                    entry.kind = kind;
                    entry.withCodec = true;
                    entry.codec = codec;
                    entry.speed = speed;
                    entry.bitRate = bitRate;
                    entries.push_back(entry);
                }
            }
        }
    }
    return entries;
}

}  // namespace

BenchResults RunBenchSuite(const BenchOptions& options, const std::string& workDirectory) {
    BenchResults results;
    results.machine = MachineDescription();
    results.libraries = LibraryVersions();
    results.fps = options.fps;
    results.rounds = options.rounds;
    results.sweepRounds = options.sweepRounds;

    if (options.throughputRows) {
        for (Content content : options.contents) {
            for (FrameSize size : options.sizes) {
                RowPlan plan;
                plan.size = size;
                plan.content = content;
                plan.fps = options.fps;
                plan.frames = options.frames;
                plan.rounds = options.rounds;
                plan.label = std::string(ContentName(content)) + "-" + SizeText(size);
                // This row uses the recorders just as the options list them, while the rows below
                // narrow them with Selected.
                results.throughput.push_back(
                    RunRow(options, workDirectory, plan, Entries(options.recorders, size)));
            }
        }
    }
    std::vector<RecorderKind> pacedRecorders =
        Selected(options, {RecorderKind::Library, RecorderKind::Swscale});
    if (options.pacedRows && !pacedRecorders.empty()) {
        for (const PacedPlan& paced : options.paced) {
            RowPlan plan;
            plan.size = paced.size;
            plan.fps = paced.fps;
            // A frame count in the options wins over the duration. Otherwise 30 fps for 10 seconds
            // makes 300 frames; the cast makes the product a long.
            plan.frames = options.pacedFrames > 0 ? options.pacedFrames
                                                  : long(paced.fps) * options.pacedSeconds;
            plan.paced = true;
            // These runs are about timing, so no recording is decoded afterwards.
            plan.measureQuality = false;
            plan.label = "paced-" + SizeText(paced.size) + "-" + std::to_string(paced.fps);
            results.paced.push_back(
                RunRow(options, workDirectory, plan, Entries(pacedRecorders, paced.size)));
        }
    }
    // What a host with two cameras does: two recordings at once, against two ffmpeg processes.
    std::vector<RecorderKind> pairRecorders =
        Selected(options, {RecorderKind::Library, RecorderKind::FfmpegCli});
    if (options.pairRows && !pairRecorders.empty()) {
        RowPlan plan;
        plan.size = options.pairSize;
        plan.fps = options.fps;
        plan.frames = options.pairFrames;
        plan.rounds = options.rounds;
        plan.pair = true;
        plan.label = "pair-" + SizeText(options.pairSize);
        results.pairs.push_back(
            RunRow(options, workDirectory, plan, Entries(pairRecorders, plan.size)));
    }
    std::vector<RecorderKind> libraryOnly = Selected(options, {RecorderKind::Library});
    // Memory rows are about the library alone, so they are left out when it is not among the
    // chosen recorders.
    if (options.memoryRows && !libraryOnly.empty()) {
        RowPlan plan;
        plan.size = options.memorySize;
        plan.fps = options.fps;
        plan.measureQuality = false;
        // The two rows differ in length and label and in nothing else, so that a difference in
        // peak memory can be put down to the length. The label carries the frame count, which
        // keeps their files apart.
        plan.frames = options.memoryShortFrames;
        plan.label = "memory-" + std::to_string(plan.frames);
        results.memoryShort = RunRow(options, workDirectory, plan, Entries(libraryOnly, plan.size));
        plan.frames = options.memoryLongFrames;
        plan.label = "memory-" + std::to_string(plan.frames);
        results.memoryLong = RunRow(options, workDirectory, plan, Entries(libraryOnly, plan.size));
        // Set after both rows, since a comparison needs the two together.
        results.memoryRan = true;
    }
    // The floor beside the library shows what the encoder itself needs at that size, so the
    // difference is what the library holds on top (its queue of frames and its conversion).
    std::vector<RecorderKind> uhdRecorders =
        Selected(options, {RecorderKind::Library, RecorderKind::EncoderFloor});
    // Tests for the library and not for uhdRecorders: the floor is there for comparison, so the
    // row does not run with the floor alone.
    if (options.uhdRow && !libraryOnly.empty()) {
        RowPlan plan;
        plan.size = options.uhdSize;
        plan.fps = options.fps;
        plan.frames = options.uhdFrames;
        plan.label = "uhd-" + SizeText(options.uhdSize);
        results.uhd = RunRow(options, workDirectory, plan, Entries(uhdRecorders, plan.size));
        results.uhdRan = true;
    }
    // Does not depend on the chosen recorders, as no recorder entry is involved.
    if (options.longRows) {
        for (long minutes : options.longMinutes) {
            LongRecordingPlan plan;
            plan.minutes = static_cast<int>(minutes);
            plan.bitRate = options.longBitRate;
            plan.hostFileMegabytes = options.longHostFileMegabytes;
            std::fprintf(stderr,
                         "long recording: %ld min at %ld bit/s, synthesised, closed twice\n",
                         minutes, options.longBitRate);
            results.longRecordings.push_back(
                RunLongRecording(options.libraryPath, workDirectory, plan));
            if (!results.longRecordings.back().succeeded) {
                std::fprintf(stderr, "  failed: %s\n", results.longRecordings.back().error.c_str());
            }
        }
    }
    if (options.sweepRows) {
        // One list for every clip of the sweep, because here the choices come from the options and
        // not from the frame size.
        std::vector<RecorderResults> candidates;
        for (const EncoderChoice& choice : options.sweepChoices) {
            candidates.push_back(FloorAt(choice));
        }
        for (FrameSize size : options.sweepSizes) {
            for (Content content : options.sweepContents) {
                RowPlan plan = ClipPlan(options, size, content, options.sweepFrames, "sweep-");
                plan.rounds = options.sweepRounds;
                results.sweep.push_back(RunRow(options, workDirectory, plan, candidates));
            }
        }
        // A second pass over the same clips, after the whole sweep: the library's choice at that
        // size, with and without B-frames, in one round each. Setting rateFrames to 0 turns it
        // off, and content that IsHardContent rejects is passed over.
        for (FrameSize size : options.sweepSizes) {
            for (Content content : options.sweepContents) {
                if (options.rateFrames == 0 || !IsHardContent(content)) continue;
                const EncoderChoice library = LibraryChoice(size.width, size.height);
                results.rate.push_back(
                    RunRow(options, workDirectory,
                           ClipPlan(options, size, content, options.rateFrames, "rate-"),
                           {FloorAt(library), FloorAt(WithoutBFrames(library))}));
            }
        }
    }
    if (options.codecRows && !options.codecs.empty()) {
        // The time covers the drawing of the frames as well as the runs and quality checks. A
        // steady clock is used so that a change of the system time cannot distort it.
        const auto started = std::chrono::steady_clock::now();
        results.codecRounds = options.codecRounds;
        results.codecBitRate = options.codecBitRate;
        // The extra rates, in the order given, without repeats and without the main rate, which
        // the first row already covers. With a main rate of 4000000, the list 2000000, 4000000,
        // 2000000 shrinks to 2000000 alone.
        std::vector<int> curveRates;
        for (int bitRate : options.codecCurveRates) {
            if (bitRate != options.codecBitRate &&
                std::find(curveRates.begin(), curveRates.end(), bitRate) == curveRates.end()) {
                curveRates.push_back(bitRate);
            }
        }
        for (FrameSize size : options.codecSizes) {
            for (Content content : options.codecContents) {
                // Drawn once for both rows of the clip.
                const int cycle = PoolFrameCount(size.width, size.height, options.poolFrames,
                                                 options.poolMegabytes * 1024 * 1024);
                const std::string label =
                    "codecs-" + std::string(ContentName(content)) + "-" + SizeText(size);
                std::fprintf(stderr, "%s: drawing %d frames\n", label.c_str(), cycle);
                // Lives for one pass of the loop, longer than both RunRow calls that point to it,
                // and is freed before the next clip is drawn, so one clip's frames are held at a
                // time.
                const FramePool pool(SceneFrames(size.width, size.height, cycle, content));
                RowPlan plan = ClipPlan(options, size, content, options.codecFrames, "codecs-");
                plan.givenPool = &pool;
                plan.rounds = options.codecRounds;
                results.codecs.push_back(RunRow(
                    options, workDirectory, plan,
                    CodecEntries(options.codecs, options.codecSpeeds, {options.codecBitRate})));
                // Without extra rates the clip has no curve row, so codecCurves can be shorter
                // than codecs, or empty.
                if (curveRates.empty()) continue;
                // The curve row takes over the plan, pool included, with one round. Its own label
                // keeps its files from replacing those of the row before, whose entry numbers also
                // start at 1.
                plan.rounds = 1;
                plan.label =
                    "codecs-curve-" + std::string(ContentName(content)) + "-" + SizeText(size);
                results.codecCurves.push_back(
                    RunRow(options, workDirectory, plan,
                           CodecEntries(options.codecs, options.codecSpeeds, curveRates)));
            }
        }
        results.codecSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    return results;
}

}  // namespace bench
