// The sink writer's background encoding: a bounded queue of samples and the thread that
// consumes them, in order.
//
// WriteSample hands a sample over and returns at once while there is room; when the queue is
// full (too many samples, or too many bytes) it waits, as the platform's own sink writer
// throttles its caller when the encoder falls behind. The first failure met on the thread is
// kept: every later Submit and the final Drain return it, and the samples still queued behind it
// are dropped, never written after a gap.
//
// The thread runs at a lower scheduling priority than the host's (a higher nice value, and the
// batch policy, whose threads never preempt the running one when they wake), and so do the
// encoder's own threads when the encoder is opened through RunOnThread: when the host and the
// encoder compete for the processors, the host's frame loop goes first and the encoder catches
// up in its idle time, or throttles the host through the full queue.
//
// The system may refuse the thread (a limit of processes and threads, of the user or of a
// container): the encoder is then made without it, StartResult() says why, and every call
// answers that failure at once instead of waiting for a thread that does not exist.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_BACKGROUNDENCODER_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_BACKGROUNDENCODER_H

#include "platform/MediaPlatform.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <pthread.h>

namespace compat {

// What the thread does with each sample; called on the thread only, one call at a time.
class SampleConsumer {
public:
    virtual ~SampleConsumer() = default;
    // Converts, encodes and writes one sample. A failure stops the consumption.
    virtual HRESULT Consume(IMFSample* pSample) = 0;
    // After the last sample: drains the encoder and completes the output.
    virtual HRESULT Finish() = 0;
    // The host has handed over nothing for kIdleMilliseconds since the last sample consumed:
    // what is ready goes to the file, so that a process killed during the pause keeps it. A
    // failure here shows at the next sample.
    virtual void Idle() {}
};

// How long the queue stays empty after a sample before the consumer is told the host is idle.
constexpr int kIdleMilliseconds = 200;

struct QueueLimits {
    std::size_t maxSamples = 4;                  // samples waiting, not counting the one in work
    std::size_t maxBytes = 64u * 1024u * 1024u;  // their buffer bytes; one sample always fits
};

class BackgroundEncoder {
public:
    // `consumer` must outlive the encoder. The thread starts here; StartResult() tells whether
    // it did.
    BackgroundEncoder(SampleConsumer& consumer, QueueLimits limits);
    // Stops the thread without finishing: queued samples are released unconsumed.
    ~BackgroundEncoder();

    // S_OK when the thread runs; else why it could not start
    // (HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED), E_OUTOFMEMORY, see ResultCodes.h), which
    // Submit, RunOnThread and Drain then return at once, without consuming or finishing.
    HRESULT StartResult() const { return startResult; }

    BackgroundEncoder(const BackgroundEncoder&) = delete;
    BackgroundEncoder& operator=(const BackgroundEncoder&) = delete;

    // Queues the sample (adding a reference that the thread releases), waiting while the queue
    // is full. `bytes` is the sample's buffer size, counted against the byte budget. Returns the
    // failure met on the thread so far, if any (the sample is then not queued), else S_OK.
    HRESULT Submit(IMFSample* pSample, std::size_t bytes);

    // Waits until every queued sample is consumed, then has the consumer finish. Returns the
    // first failure of the thread or of Finish. Later calls of Submit answer
    // MF_E_INVALIDREQUEST, later Drains the same result.
    HRESULT Drain();

    // Runs `task` on the thread, after every sample queued before it, and returns its result.
    // Threads that the task creates inherit the thread's lower priority.
    HRESULT RunOnThread(const std::function<HRESULT()>& task);

    // The largest number of bytes that were ever waiting at once (for diagnostics and tests).
    std::size_t PeakQueuedBytes() const;

private:
    struct Entry {
        IMFSample* sample;  // one reference, owned by the queue
        std::size_t bytes;
    };

    static void* ThreadMain(void* encoder);
    void Run();
    bool HasRoom(std::size_t bytes) const;  // with the lock held

    SampleConsumer& consumer;
    const QueueLimits limits;

    mutable std::mutex mutex;
    std::condition_variable changed;  // any change of the queue, the failure or the state
    std::deque<Entry> queue;
    std::size_t queuedBytes = 0;
    std::size_t peakQueuedBytes = 0;
    bool stopping = false;    // the encoder is being destroyed
    bool finishing = false;   // Drain asked for Finish once the queue is empty
    bool finished = false;    // Finish has run
    bool idleToTell = false;  // a sample was consumed since the consumer was last told of idling
    const std::function<HRESULT()>* task = nullptr;  // waiting for RunOnThread, the caller's
    HRESULT taskResult = S_OK;
    HRESULT failure = S_OK;  // the first failure, sticky
    // Set by the constructor once the thread is asked for, which is last: everything above is
    // ready before it starts. Read-only afterwards.
    HRESULT startResult = S_OK;
    pthread_t thread{};  // valid when startResult is S_OK
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_BACKGROUNDENCODER_H
