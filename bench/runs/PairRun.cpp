// Two recordings at once, each from a thread of its own, in one child process.
#include "bench/runs/PairRun.h"

#include "bench/measurements/SceneFrames.h"
#include "bench/recorders/LibraryRecorder.h"
#include "bench/runs/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// User plus system CPU time of the whole process so far (threads that ended included), seconds.
double ProcessCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

void SetError(RunMeasurement& measurement, const std::string& text) {
    std::snprintf(measurement.error, sizeof measurement.error, "%s", text.c_str());
}

// The library through its recordings with settings, since the three functions hold one
// recording at a time; every other recorder as a single run makes it.
std::unique_ptr<Recorder> MakePairedRecorder(RecorderKind kind, const RecordingSettings& settings) {
    if (kind == RecorderKind::Library) {
        return std::make_unique<LibraryRecorder>(settings, LibraryInterface::Recordings);
    }
    return MakeRecorder(kind, settings);
}

// One recording's thread: start, every frame, finish (after a failure too: a recorder must close
// what it opened, and the library's recording on the thread that opened it).
void Record(Recorder& recorder, long frameCount, PairedRecording& outcome) {
    bool ok = recorder.Start();
    for (long index = 0; ok && index < frameCount; ++index) {
        ok = recorder.AddFrame(index);
        if (ok) ++outcome.framesAdded;
    }
    const std::string firstError = recorder.Error();
    const Clock::time_point finishStart = Clock::now();
    const bool finished = recorder.Finish();
    outcome.finishMs = Milliseconds(Clock::now() - finishStart);
    if (!ok) {
        outcome.error = firstError;
    } else if (!finished) {
        ok = false;
        outcome.error = recorder.Error();
    }
    outcome.succeeded = ok;
    outcome.helperCpuSeconds = recorder.HelperCpuSeconds();
    outcome.helperPeakResidentKb = recorder.HelperPeakResidentKb();
}

RunMeasurement RunPairHere(const RunPlan& plan, const std::string& secondOutputPath) {
    RunMeasurement measurement;
    RecordingSettings secondSettings = plan.settings;
    secondSettings.outputPath = secondOutputPath;
    // Declared in this order so that the second is destroyed first: until it execs, the second's
    // ffmpeg child holds copies of the first's pipes (it was forked after them), so the first's
    // child, waiting for its go signal to end, would wait for ever if the first went first.
    std::unique_ptr<Recorder> first = MakePairedRecorder(plan.kind, plan.settings);
    std::unique_ptr<Recorder> second = MakePairedRecorder(plan.kind, secondSettings);
    if (!first->Launch()) {
        SetError(measurement, "first recording: " + first->Error());
        return measurement;
    }
    if (!second->Launch()) {
        SetError(measurement, "second recording: " + second->Error());
        return measurement;
    }
    std::unique_ptr<FramePool> ownPool;
    const FramePool& pool = PoolOf(plan, ownPool);
    if (!first->Prepare(pool)) {
        SetError(measurement, "first recording: " + first->Error());
        return measurement;
    }
    if (!second->Prepare(pool)) {
        SetError(measurement, "second recording: " + second->Error());
        return measurement;
    }
    const long baselineResidentKb = CurrentResidentKb();

    PairedRecording firstOutcome;
    PairedRecording secondOutcome;
    const double cpuAtStart = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread firstThread(Record, std::ref(*first), plan.frameCount, std::ref(firstOutcome));
    std::thread secondThread(Record, std::ref(*second), plan.frameCount, std::ref(secondOutcome));
    firstThread.join();
    secondThread.join();
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuSeconds = ProcessCpuSeconds() - cpuAtStart;

    measurement = CombinePair(firstOutcome, secondOutcome, wallSeconds, cpuSeconds);
    measurement.baselineResidentKb = baselineResidentKb;
    return measurement;
}

}  // namespace

RunMeasurement CombinePair(const PairedRecording& first, const PairedRecording& second,
                           double wallSeconds, double processCpuSeconds) {
    RunMeasurement measurement;
    measurement.succeeded = first.succeeded && second.succeeded;
    if (!first.succeeded) {
        SetError(measurement, "first recording: " + first.error);
    } else if (!second.succeeded) {
        SetError(measurement, "second recording: " + second.error);
    }
    measurement.framesAdded = first.framesAdded + second.framesAdded;
    measurement.seconds = wallSeconds;
    measurement.framesPerSecond = wallSeconds > 0 ? measurement.framesAdded / wallSeconds : 0;
    measurement.finishMs = std::max(first.finishMs, second.finishMs);
    measurement.cpuSeconds = processCpuSeconds + first.helperCpuSeconds + second.helperCpuSeconds;
    measurement.helperPeakResidentKb = first.helperPeakResidentKb + second.helperPeakResidentKb;
    return measurement;
}

bool PairWhole(const QualityMeasurement& first, const QualityMeasurement& second, long framesEach) {
    return first.succeeded && second.succeeded && first.decodedFrames == framesEach &&
           second.decodedFrames == framesEach;
}

RunMeasurement MeasurePair(const RunPlan& plan, const std::string& secondOutputPath) {
    RunMeasurement measurement;
    long peakResidentKb = 0;
    std::string failure;
    std::function<RunMeasurement()> work = [&plan, &secondOutputPath]() {
        return RunPairHere(plan, secondOutputPath);
    };
    if (!RunInChildProcess(work, measurement, peakResidentKb, failure)) {
        measurement = RunMeasurement();
        SetError(measurement, "the pair's process failed: " + failure);
    }
    measurement.peakResidentKb = peakResidentKb;
    return measurement;
}

}  // namespace bench
