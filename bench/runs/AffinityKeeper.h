// Keeps every thread of a run on the CPUs the benchmark was pinned to. Some encoders move their
// own threads: libx265 puts each worker of its thread pool on every CPU of its NUMA node
// (through libnuma), whatever the process's affinity, so that under `taskset -c 0,1` an HEVC
// recording otherwise runs on all of the machine's processors. While a keeper lives, a thread
// of its own looks at the threads of this process and of a helper process (ffmpeg) every few
// milliseconds and puts any that left the CPUs back on them.
#ifndef FRAMEWRITER_BENCH_RUNS_AFFINITYKEEPER_H
#define FRAMEWRITER_BENCH_RUNS_AFFINITYKEEPER_H

#include <atomic>
#include <sched.h>
#include <sys/types.h>
#include <thread>

namespace bench {

class AffinityKeeper {
public:
    // Keeps the threads on the CPUs the calling thread may use now.
    AffinityKeeper();
    ~AffinityKeeper();  // stops the watching thread
    AffinityKeeper(const AffinityKeeper&) = delete;
    AffinityKeeper& operator=(const AffinityKeeper&) = delete;

    // Also the threads of `pid` from now on (-1: none).
    void WatchHelper(pid_t pid) { helperPid.store(pid); }
    // Puts back, once, every thread of this process and of the helper that has left the CPUs.
    // Returns how many it put back.
    long Restore();
    // Threads put back so far.
    long Restored() const { return restored.load(); }

private:
    long RestoreThreadsOf(pid_t pid);

    cpu_set_t allowed;
    bool known = false;
    std::atomic<pid_t> helperPid{-1};
    std::atomic<long> restored{0};
    std::atomic<bool> stop{false};
    std::thread watcher;
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_AFFINITYKEEPER_H
