// The threads an encoder starts, kept on the processors of the thread that opened it.
//
// A host that holds its process (or the thread that records) to some processors expects the
// recording's threads there too. Threads inherit their creator's processors, so most encoders'
// stay where the encoding thread is; libx265 moves the workers of its thread pool onto every
// processor of the machine's NUMA node as each starts (through libnuma), whatever the process's
// affinity. EncoderThreads notes which threads an encoder's open started and puts any of them
// that runs on a processor outside the opening thread's back within those: on the processors
// the two sets share, or on the opening thread's own when they share none. A thread already
// within them (libx265's choice of a node inside the host's processors) is left as it is.
//
// Linux only; where /proc/self/task or the affinity calls are not available, nothing is moved
// and the recording goes on as it would.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERTHREADS_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERTHREADS_H

#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace compat {

// The ids of the threads of this process, as /proc/self/task lists them; empty when it cannot
// be read.
std::vector<pid_t> ThreadsOfThisProcess();

class EncoderThreads {
public:
    // On the thread that opens the encoder, just before: its processors and the threads there
    // are.
    void BeforeOpen();
    // Just after the encoder opened: the threads that were not there before are its own.
    void AfterOpen();
    // Puts each of the encoder's threads that runs outside the opening thread's processors back
    // within them; returns how many it moved. Cheap enough for every frame (one system call a
    // thread when none has moved).
    int KeepOnProcessors();
    // Forgets the threads (the encoder closed: their ids may be reused).
    void Clear();

    bool Any() const { return !threads_.empty(); }

private:
    cpu_set_t processors_{};
    bool processorsKnown_ = false;
    std::vector<pid_t> before_;
    std::vector<pid_t> threads_;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERTHREADS_H
