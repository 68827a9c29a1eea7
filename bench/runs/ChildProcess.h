// Runs a piece of work in a child process of its own, so that its peak memory is measured
// alone (the kernel's ru_maxrss of that child) and a crash in it cannot take the benchmark down.
#ifndef FRAMEWRITER_BENCH_RUNS_CHILDPROCESS_H
#define FRAMEWRITER_BENCH_RUNS_CHILDPROCESS_H

#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <type_traits>

namespace bench {

struct ChildOutcome {
    bool completed = false;   // exited normally with status 0 and handed back its whole result
    std::string result;       // the bytes the work returned
    long peakResidentKb = 0;  // ru_maxrss of the child, kilobytes
    std::string failure;      // why it did not complete ("killed by signal 11", ...)
};

// Forks, runs `work` in the child and hands back what it returned. The caller's stdio buffers are
// flushed first so that nothing is printed twice. The child ends with _exit: it never returns
// into the caller's code.
ChildOutcome RunInChildProcess(const std::function<std::string()>& work);

// The same for a result that is a plain struct, copied byte for byte.
template <class Result>
bool RunInChildProcess(const std::function<Result()>& work, Result& result, long& peakResidentKb,
                       std::string& failure) {
    static_assert(std::is_trivially_copyable<Result>::value, "the result crosses a pipe");
    ChildOutcome outcome = RunInChildProcess([&work]() {
        Result value = work();
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    });
    peakResidentKb = outcome.peakResidentKb;
    failure = outcome.failure;
    if (!outcome.completed || outcome.result.size() != sizeof(Result)) {
        if (failure.empty()) failure = "the child handed back no result";
        return false;
    }
    std::memcpy(&result, outcome.result.data(), sizeof(Result));
    return true;
}

// Touches `bytes` of new memory in a short-lived child and lets it go. On a virtual machine
// whose host backs the guest's memory lazily (and takes back what the guest frees), the first
// touch of a page the host does not back costs many times a page fault, and a recorder run that
// happens to get such pages, for its own buffers or the encoder's, measures the machine instead
// of itself. Touched just before a run, the pages its allocations get first are backed: each
// run starts on equal terms, wherever it comes in a round.
void WarmFreeMemory(std::size_t bytes);

// User plus system time of `usage`, seconds.
inline double CpuSeconds(const struct rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The resident set of the calling process right now (VmRSS), kilobytes; 0 if unknown.
long CurrentResidentKb();

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RUNS_CHILDPROCESS_H
