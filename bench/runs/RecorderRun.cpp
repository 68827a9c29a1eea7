// One timed recording in a child process: hand-over times, CPU and memory.
#include "bench/runs/RecorderRun.h"

#include "bench/measurements/LatencyStatistics.h"
#include "bench/measurements/SceneFrames.h"
#include "bench/runs/AffinityKeeper.h"
#include "bench/runs/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Sleeps to an absolute time, so the time spent between two calls does not add up to a drift. A
// time already past returns at once, which lets a late run catch up.
void SleepUntil(Clock::time_point due) {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
    struct timespec wake;
    // Split into whole seconds and the rest: 2500000000 ns become 2 s and 500000000 ns.
    wake.tv_sec = time_t(sinceEpoch.count() / 1000000000);
    wake.tv_nsec = long(sinceEpoch.count() % 1000000000);
    // A signal can end the sleep early; the same absolute time is then used again, so the retry
    // does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
}

// User plus system CPU time of the whole process so far (threads that ended included), seconds.
double ProcessCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// CPU time the calling thread has used, milliseconds.
double ThreadCpuMilliseconds() {
    struct timespec used {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

// Cuts a text that is too long and always terminates it. The error is a fixed array because the
// struct crosses a pipe as plain bytes.
void SetError(RunMeasurement& measurement, const std::string& text) {
    std::snprintf(measurement.error, sizeof measurement.error, "%s", text.c_str());
}

// Runs in the child. Launch, the drawing of the pool and Prepare all come before the clock starts;
// a failure in them returns with `succeeded` still false and the reason in `error`.
RunMeasurement RunHere(const RunPlan& plan) {
    RunMeasurement measurement;
    std::unique_ptr<Recorder> recorder = MakeRecorder(plan.kind, plan.settings);
    if (!recorder->Launch()) {
        SetError(measurement, recorder->Error());
        return measurement;
    }
    // Owns the pool if this run draws one; `pool` then refers to it, so it must live until the
    // recorder has finished.
    std::unique_ptr<FramePool> ownPool;
    const FramePool& pool = PoolOf(plan, ownPool);
    if (!recorder->Prepare(pool)) {
        SetError(measurement, recorder->Error());
        return measurement;
    }
    std::vector<double> addMs;
    std::vector<double> addCpuMs;
    // Reserved before the baseline and the clock, so that no reallocation falls between two timed
    // frames.
    addMs.reserve(std::size_t(plan.frameCount));
    addCpuMs.reserve(std::size_t(plan.frameCount));
    measurement.baselineResidentKb = CurrentResidentKb();

    // The run stays on the CPUs it was given, whatever the encoder does to its threads.
    AffinityKeeper keeper;
    keeper.WatchHelper(recorder->HelperPid());
    const double cpuAtStart = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    bool ok = recorder->Start();
    // The frame length in clock ticks: at 30 fps, 33333333 ns.
    const auto frameInterval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / plan.settings.fps));
    // Paced frames fall due from the moment the output is open, as a host's first frame would.
    const Clock::time_point firstFrameDue = Clock::now();
    for (long index = 0; ok && index < plan.frameCount; ++index) {
        // Each due time is counted from the first frame and not from the one before, so a late
        // frame does not delay those after it.
        if (plan.paced) SleepUntil(firstFrameDue + frameInterval * index);
        // The CPU clock is read before the wall clock here and after it below, so its reads stay
        // out of the AddFrame wall time.
        const double cpuBefore = ThreadCpuMilliseconds();
        Clock::time_point before = Clock::now();
        ok = recorder->AddFrame(index);
        // The time of a failing call is kept too, so after a failure there is one more entry than
        // `framesAdded`.
        addMs.push_back(Milliseconds(Clock::now() - before));
        addCpuMs.push_back(ThreadCpuMilliseconds() - cpuBefore);
        if (ok) ++measurement.framesAdded;
    }
    // Saved before Finish, which may replace the error with one of its own.
    const std::string firstError = recorder->Error();
    Clock::time_point finishStart = Clock::now();
    // Finish runs after a failure too: a recorder must close what it opened.
    bool finished = recorder->Finish();
    const Clock::time_point end = Clock::now();
    keeper.WatchHelper(-1);
    measurement.threadsRepinned = keeper.Restored();
    // RUSAGE_SELF leaves out other processes, so the helper's CPU time is added separately, after
    // Finish.
    measurement.cpuSeconds = ProcessCpuSeconds() - cpuAtStart + recorder->HelperCpuSeconds();

    if (!ok) {
        SetError(measurement, firstError);
    } else if (!finished) {
        ok = false;
        SetError(measurement, recorder->Error());
    }
    measurement.succeeded = ok;
    measurement.seconds = std::chrono::duration<double>(end - start).count();
    measurement.framesPerSecond =
        measurement.seconds > 0 ? measurement.framesAdded / measurement.seconds : 0;
    measurement.addMedianMs = Median(addMs);
    measurement.addCpuMedianMs = Median(addCpuMs);
    measurement.addP90Ms = Percentile(addMs, 90);
    measurement.addP99Ms = Percentile(addMs, 99);
    measurement.addMaxMs = Percentile(addMs, 100);
    if (!addMs.empty()) {
        // The entries start at frame 0 with one per frame, so the position is the frame's index;
        // among equal times the earliest frame wins.
        measurement.slowestAddIndex =
            long(std::max_element(addMs.begin(), addMs.end()) - addMs.begin());
    }
    measurement.finishMs = Milliseconds(end - finishStart);
    measurement.helperPeakResidentKb = recorder->HelperPeakResidentKb();
    return measurement;
}

}  // namespace

// The reference points either to the caller's pool or into `ownPool`, so `ownPool` must outlive
// its use. It stays null when the plan brings a pool.
const FramePool& PoolOf(const RunPlan& plan, std::unique_ptr<FramePool>& ownPool) {
    if (plan.pool != nullptr) return *plan.pool;
    ownPool = std::make_unique<FramePool>(
        SceneFrames(plan.settings.width, plan.settings.height, plan.cycleLength, plan.content));
    return *ownPool;
}

RunMeasurement MeasureRun(const RunPlan& plan) {
    RunMeasurement measurement;
    long peakResidentKb = 0;
    std::string failure;
    std::function<RunMeasurement()> work = [&plan]() { return RunHere(plan); };
    if (!RunInChildProcess(work, measurement, peakResidentKb, failure)) {
        // Starts again from an empty result, so that a failed child leaves only its error and the
        // peak, which is set after this reset.
        measurement = RunMeasurement();
        SetError(measurement, "the run's process failed: " + failure);
    }
    measurement.peakResidentKb = peakResidentKb;
    return measurement;
}

}  // namespace bench
