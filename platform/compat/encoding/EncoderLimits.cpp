// The threads and the address space each encoder is opened with: probes of what the system
// gives, and each encoder's needs as measured.
#include "platform/compat/encoding/EncoderLimits.h"

#include "platform/compat/media/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace compat {

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// The processors this process may use, at least one (the count libavcodec gives libaom and
// libvpx, and libx264 takes by itself).
int ProcessorsOfThisProcess() {
    cpu_set_t processors;
    return sched_getaffinity(0, sizeof processors, &processors) == 0
               ? std::max(1, CPU_COUNT(&processors))
               : 1;
}

// The stack each thread an encoder starts maps: the C library's default, the limit of the
// process's own stack.
std::uint64_t ThreadStackBytes() {
    rlimit stack = {};
    return getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur
                                                                                   : 8 * kMiB;
}

// Whether `bytes` of address space more can be had now: reserved, never touched, given back.
bool AddressSpaceAvailable(std::uint64_t bytes) {
    if (bytes > SIZE_MAX / 2) return false;
    void* reserved =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    munmap(reserved, bytes);
    return true;
}

// The threads libx264 starts for `frameThreads` frame threads: none for one (it encodes on the
// caller's thread); else the frame threads, its lookahead thread, and beside it a pool of a
// sixth of the frame threads (at most 16) where that is more than one.
int X264ThreadsStarted(int frameThreads) {
    if (frameThreads <= 1) return 0;
    const int lookaheadHelpers = std::min(frameThreads / 6, 16);
    return frameThreads + 1 + (lookaheadHelpers > 1 ? lookaheadHelpers : 0);
}

struct ThreadProbe {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
};

void* WaitForRelease(void* opaque) {
    ThreadProbe* probe = static_cast<ThreadProbe*>(opaque);
    std::unique_lock<std::mutex> lock(probe->mutex);
    probe->released.wait(lock, [&] { return probe->done; });
    return nullptr;
}

// How many of `wanted` threads more the system gives this process now (a limit of processes and
// threads, of its user or of its container, may hold it to fewer): each is started with the
// smallest stack and waits; all are ended before this returns.
int ThreadsAvailable(int wanted) {
    ThreadProbe probe;
    std::vector<pthread_t> started;
    pthread_attr_t attributes;
    const bool small = pthread_attr_init(&attributes) == 0;
    if (small) pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
    try {
        started.reserve(static_cast<std::size_t>(wanted));
        for (int n = 0; n < wanted; ++n) {
            pthread_t thread;
            if (pthread_create(&thread, small ? &attributes : nullptr, &WaitForRelease, &probe) !=
                0)
                break;
            started.push_back(thread);
        }
    } catch (const std::bad_alloc&) {
    }
    if (small) pthread_attr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.done = true;
    }
    probe.released.notify_all();
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
    return static_cast<int>(started.size());
}

// The frame threads to open libx264 with: 0, its own choice, where the system gives every
// thread that takes; else as many as it gives (one: libx264 then starts none). libx264 keeps
// the threads it has started for the life of the process when one more is refused while it
// opens, so it is never let meet the limit.
int X264ThreadsToOpen() {
    const int automatic = AutomaticX264Threads();
    const int wanted = X264ThreadsStarted(automatic);
    const int available = ThreadsAvailable(wanted);
    if (available >= wanted) return 0;
    int threads = automatic;
    while (threads > 1 && X264ThreadsStarted(threads) > available) --threads;
    return threads;
}

// libx264 takes part of its memory as it opens and the rest over the first frames, as its
// lookahead and its frame threads fill up; an allocation that fails there ends the recording
// (the encoder cannot be called again), and one that fails while it opens keeps the threads it
// has started, with their address space, for the life of the process. So the address space of
// the whole recording at its steady state is asked for first, reserved (never touched) and
// given back at once, and too little memory is answered before the encoder starts anything.
// Measured with libx264 164, preset veryfast, on 1, 3 and 22 encoder threads and pictures of
// 640 x 480 to 3840 x 2160, for recordings of 100 frames with the sink writer's queue full:
// at most (80 + 14 x threads) x the bytes of one 4:2:0 picture and 48 MiB, and a stack for
// each thread (the bytes per picture include the C library's memory arenas of the threads).
// libx264 runs 3/2 x the processors this process may use.
bool EncoderMemoryAvailable(const VideoFormat& format) {
    const std::uint64_t threads = static_cast<std::uint64_t>(AutomaticX264Threads());
    const std::uint64_t pictureBytes = std::uint64_t{format.width} * format.height * 3 / 2;
    const std::uint64_t stackBytes = ThreadStackBytes();
    return AddressSpaceAvailable((80 + 14 * threads) * pictureBytes + 48 * kMiB +
                                 (threads > 1 ? threads * stackBytes : 0));
}

// The processors libx265 counts for its pool of workers: every one online, whatever this
// process may use (it spreads its pools over the machine's NUMA nodes).
int ProcessorsOfTheMachine() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, INT_MAX / 2)) : 1;
}

// The frame threads libx265 3.5 chooses by itself for `processors` (its wavefront on, as in
// every preset): one frame encoder for up to 3, up to 6 from 32 on (for pictures over 2000
// rows).
int AutomaticX265FrameThreads(int processors, UINT32 height) {
    if (processors >= 32) return height > 2000 ? 6 : 5;
    if (processors >= 16) return 4;
    if (processors >= 8) return 3;
    if (processors >= 4) return 2;
    return 1;
}

// What a whole recording of an encoder takes of the address space beyond what the process has
// mapped before it opens, at most: (perPicture + perWorkerPictures x its threads) x the bytes of
// one picture it is given, and fixed plus perWorker for each thread it starts (a thread's
// stack, measured at 8 MiB, is counted at the size the process gives it).
struct EncoderMemory {
    std::uint64_t perPicture;
    std::uint64_t perPictureLossless;  // instead of perPicture when lossless
    std::uint64_t perWorkerPictures;
    std::uint64_t fixedMiB;
    std::uint64_t perWorkerMiB;  // the stack's 8 among them
};

// Measured with libx265 3.5 (Debian 3.5-2), libaom 3.6.0, libvpx 1.12.0 and FFmpeg 5.1's FFV1,
// at the default speed, 640 x 360 to 3840 x 2160 (4:2:0), recordings of 40 noise frames (the
// sink writer's queue full), on 1, 4 and 15 processors: the growth of the process's peak address
// space from before the open (the C library's memory arena of a thread, 64 MiB, among it):
//   libx265: 104 x a picture + 1288 MiB on 18 threads (its pool of 15, 3 frame threads), 94 x a
//            picture + 55 MiB on 1, + 127 MiB on 2; lossless 156 x a picture on 18;
//   libaom:  38 x a picture + 6 MiB on one thread, 38.6 and 224 MiB with 3 workers, 76 and
//            534 MiB with 14; lossless 10 x a picture more;
//   libvpx:  86 x a picture + 39 MiB on one thread, 89 and 224 MiB with 14 workers (lossless,
//            which fails on noise frames whatever its memory, counted half again, as
//            libx265's);
//   FFV1:    114 x a picture + 24 MiB, on its one thread.
// Each figure below is at least a fifth above the largest measured, so that a recording that passes
// never meets the limit inside the encoder; one that does not is opened on fewer threads.
constexpr EncoderMemory kX265Memory = {125, 188, 0, 40, 80};
constexpr EncoderMemory kAomMemory = {46, 58, 4, 16, 88};
constexpr EncoderMemory kVpxMemory = {104, 156, 1, 48, 24};
constexpr EncoderMemory kFfv1Memory = {137, 137, 0, 40, 0};

// The bytes of one picture the encoder is given: 4:2:0, or three planes of the picture's size.
std::uint64_t PictureBytes(const VideoFormat& format) {
    const std::uint64_t pixels = std::uint64_t{format.width} * format.height;
    return format.layout == FrameLayout::I420 ? pixels * 3 / 2 : pixels * 3;
}

bool RecordingFits(const EncoderMemory& memory, const VideoFormat& format, int workers) {
    const std::uint64_t started = static_cast<std::uint64_t>(workers);
    const std::uint64_t perPicture =
        (format.lossless ? memory.perPictureLossless : memory.perPicture) +
        memory.perWorkerPictures * started;
    const std::uint64_t perWorker =
        memory.perWorkerMiB == 0 ? 0 : (memory.perWorkerMiB - 8) * kMiB + ThreadStackBytes();
    return AddressSpaceAvailable(perPicture * PictureBytes(format) + memory.fixedMiB * kMiB +
                                 perWorker * started);
}

// The most of `wanted` threads an encoder may start (no fewer than `fewest`) that the system
// gives now and that fit with the recording; -1 when even `fewest` do not fit.
int WorkersThatFit(const EncoderMemory& memory, const VideoFormat& format, int wanted, int fewest) {
    int workers = wanted > 0 ? ThreadsAvailable(wanted) : 0;
    if (workers < fewest) return workers;
    while (workers > fewest && !RecordingFits(memory, format, workers)) --workers;
    return RecordingFits(memory, format, workers) ? workers : -1;
}

}  // namespace

// The frame threads libx264 chooses by itself: 3/2 x the processors this process may use.
int AutomaticX264Threads() { return std::max(1, ProcessorsOfThisProcess() * 3 / 2); }

HRESULT FitEncoderToSystem(const char* encoderName, const VideoFormat& format,
                           EncoderThreadCounts* counts) {
    *counts = EncoderThreadCounts{};
    if (std::strcmp(encoderName, "libx264") == 0 || std::strcmp(encoderName, "libx264rgb") == 0) {
        if (!EncoderMemoryAvailable(format)) return E_OUTOFMEMORY;
        counts->threads = X264ThreadsToOpen();
        return S_OK;
    }
    if (std::strcmp(encoderName, "libx265") == 0) {
        // Its pool and its frame threads, all started as it opens; it encodes on none of the
        // caller's.
        const int processors = ProcessorsOfTheMachine();
        const int frameThreads = AutomaticX265FrameThreads(processors, format.height);
        const int wanted = processors + frameThreads;
        const int workers = WorkersThatFit(kX265Memory, format, wanted, 1);
        if (workers == 0) return ResultFromThreadCreation(EAGAIN);
        if (workers < 0) return E_OUTOFMEMORY;
        if (workers < wanted) {
            // A frame thread for each five, the rest in the pool (none: the frame thread works
            // alone).
            counts->frameThreads = std::max(1, std::min(frameThreads, workers / 5));
            counts->poolThreads = workers - counts->frameThreads;
        }
        return S_OK;
    }
    const bool aom = std::strcmp(encoderName, "libaom-av1") == 0;
    if (aom || std::strcmp(encoderName, "libvpx-vp9") == 0) {
        // libavcodec gives them a thread a processor (at most 64 for libaom, 16 for libvpx);
        // they start all but the caller's as the first frames are encoded.
        const int threads = std::min(ProcessorsOfThisProcess(), aom ? 64 : 16);
        const int workers = WorkersThatFit(aom ? kAomMemory : kVpxMemory, format, threads - 1, 0);
        if (workers < 0) return E_OUTOFMEMORY;
        if (workers < threads - 1) counts->threads = workers + 1;
        return S_OK;
    }
    if (std::strcmp(encoderName, "ffv1") == 0) {
        return RecordingFits(kFfv1Memory, format, 0) ? S_OK : E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace compat
