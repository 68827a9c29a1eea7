// One timed recording by one recorder, run in a child process of its own.
#ifndef FRAMEWRITER_BENCH_RUNS_RECORDERRUN_H
#define FRAMEWRITER_BENCH_RUNS_RECORDERRUN_H

#include "bench/measurements/SceneFrames.h"
#include "bench/recorders/Recorder.h"

#include <memory>
#include <string>

namespace bench {

struct RunPlan {
    RecorderKind kind = RecorderKind::Library;
    RecordingSettings settings;
    long frameCount = 0;
    int cycleLength = 1;  // distinct frames in the pool (see SceneFrames)
    Content content = Content::Scene;
    // Frames drawn by the caller, shared with the run's process (which inherits them), or null:
    // the run draws its own pool, counted in its memory as a host's frames would be.
    const FramePool* pool = nullptr;
    bool paced = false;  // sleep until each frame's due time: index / fps after Start returned
};

// What one run measured. A plain struct: it crosses a pipe from the child.
struct RunMeasurement {
    bool succeeded = false;
    char error[480] = {0};
    long framesAdded = 0;
    double seconds = 0;          // Start to the end of Finish, wall clock
    double framesPerSecond = 0;  // framesAdded / seconds
    double addMedianMs = 0;      // the AddFrame call as the caller sees it, milliseconds
    double addCpuMedianMs = 0;   // CPU time of the calling thread in AddFrame: the rest of the
                                 // wall time it waited (for a CPU, a lock or room in a queue)
    double addP90Ms = 0;
    double addP99Ms = 0;
    double addMaxMs = 0;
    long slowestAddIndex = 0;       // the frame whose AddFrame took addMaxMs
    double finishMs = 0;            // the Finish call alone
    double cpuSeconds = 0;          // user + system CPU of every thread, Start to the end of
                                    // Finish, helper processes (ffmpeg) included; divided by
                                    // seconds, how many cores the run kept busy
    long baselineResidentKb = 0;    // resident memory with the pool ready, before Start
    long helperPeakResidentKb = 0;  // helper processes' peak (ffmpeg), kilobytes
    long peakResidentKb = 0;        // the run's process peak (ru_maxrss), filled in by the parent
    long threadsRepinned = 0;       // threads that left the run's CPUs and were put back (see
                                    // AffinityKeeper.h): libx265's thread pool does so
};

// Forks, runs the plan in the child (pool drawn there, before the clock) and returns what it
// measured, with the child's peak resident memory.
RunMeasurement MeasureRun(const RunPlan& plan);

// The frames a run is fed: the plan's shared pool, or else a pool drawn here into `ownPool`.
const FramePool& PoolOf(const RunPlan& plan, std::unique_ptr<FramePool>& ownPool);

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_RECORDERRUN_H
