// The sink writer's background encoding thread and its bounded queue.
#include "platform/compat/encoding/BackgroundEncoder.h"

#include "platform/compat/media/ResultCodes.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace compat {

namespace {

// How much lower than the host's the encoding runs: nice 5 weighs about a third of nice 0.
constexpr int kLowerPriority = 5;

// Raises the calling thread's nice value (on Linux, nice is per thread). Lowering one's own
// priority needs no privilege; where it is refused anyway, the thread runs as it is.
void LowerThisThreadsPriority() {
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (current == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), current + kLowerPriority);
    // A batch thread does not preempt the running one when it wakes: handing a sample over
    // never costs the host its processor.
    sched_param parameters{};
    parameters.sched_priority = 0;
    sched_setscheduler(0, SCHED_BATCH, &parameters);
}

}  // namespace

// The thread is started with pthread_create rather than std::thread, whose constructor throws
// when the system refuses a thread: the refusal becomes a result code here.
BackgroundEncoder::BackgroundEncoder(SampleConsumer& consumer, QueueLimits limits)
    : consumer(consumer), limits(limits) {
    startResult = ResultFromThreadCreation(pthread_create(&thread, nullptr, &ThreadMain, this));
    if (FAILED(startResult)) failure = startResult;  // no thread shares it yet
}

BackgroundEncoder::~BackgroundEncoder() {
    if (SUCCEEDED(startResult)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        pthread_join(thread, nullptr);
    }
    for (Entry& entry : queue) entry.sample->Release();
    queue.clear();
}

bool BackgroundEncoder::HasRoom(std::size_t bytes) const {
    // An empty queue takes any sample, so that a frame larger than the budget still goes through.
    if (queue.empty()) return true;
    return queue.size() < limits.maxSamples && queuedBytes + bytes <= limits.maxBytes;
}

HRESULT BackgroundEncoder::Submit(IMFSample* pSample, std::size_t bytes) {
    if (FAILED(startResult)) return startResult;
    std::unique_lock<std::mutex> lock(mutex);
    if (finishing) return MF_E_INVALIDREQUEST;  // Drain has begun
    changed.wait(lock, [&] { return FAILED(failure) || HasRoom(bytes); });
    if (FAILED(failure)) return failure;

    pSample->AddRef();
    queue.push_back(Entry{pSample, bytes});
    queuedBytes += bytes;
    if (queuedBytes > peakQueuedBytes) peakQueuedBytes = queuedBytes;
    lock.unlock();
    changed.notify_all();
    return S_OK;
}

HRESULT BackgroundEncoder::RunOnThread(const std::function<HRESULT()>& work) {
    if (FAILED(startResult)) return startResult;
    std::unique_lock<std::mutex> lock(mutex);
    if (finishing) return MF_E_INVALIDREQUEST;  // Drain has begun
    task = &work;
    changed.notify_all();
    changed.wait(lock, [&] { return task == nullptr; });
    return taskResult;
}

HRESULT BackgroundEncoder::Drain() {
    if (FAILED(startResult)) return startResult;
    std::unique_lock<std::mutex> lock(mutex);
    finishing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finished; });
    return failure;
}

std::size_t BackgroundEncoder::PeakQueuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peakQueuedBytes;
}

void* BackgroundEncoder::ThreadMain(void* encoder) {
    static_cast<BackgroundEncoder*>(encoder)->Run();
    return nullptr;
}

void BackgroundEncoder::Run() {
    LowerThisThreadsPriority();
    // The recording's writes stop at the file size limit by themselves (OutputFile): should the
    // limit be lowered between that check and a write, the signal stays blocked on this thread
    // (and goes with it) rather than ending the host.
    sigset_t fileSizeSignal;
    sigemptyset(&fileSizeSignal);
    sigaddset(&fileSizeSignal, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &fileSizeSignal, nullptr);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto somethingToDo = [&] {
            return stopping || !queue.empty() || task != nullptr || (finishing && !finished);
        };
        if (idleToTell) {
            if (!changed.wait_for(lock, std::chrono::milliseconds(kIdleMilliseconds),
                                  somethingToDo)) {
                // Nothing came for a while: the consumer writes out what is ready.
                idleToTell = false;
                const bool consume = SUCCEEDED(failure);
                lock.unlock();
                if (consume) consumer.Idle();
                lock.lock();
                continue;
            }
        } else {
            changed.wait(lock, somethingToDo);
        }
        if (stopping) {
            if (task != nullptr) {  // never leave a caller of RunOnThread waiting
                taskResult = MF_E_INVALIDREQUEST;
                task = nullptr;
                changed.notify_all();
            }
            return;
        }

        if (queue.empty() && task != nullptr) {
            const std::function<HRESULT()>* work = task;
            lock.unlock();
            const HRESULT hr = (*work)();
            lock.lock();
            taskResult = hr;
            task = nullptr;
            changed.notify_all();
            continue;
        }

        if (!queue.empty()) {
            Entry entry = queue.front();
            queue.pop_front();
            queuedBytes -= entry.bytes;
            const bool consume = SUCCEEDED(failure);
            lock.unlock();
            changed.notify_all();  // room for the host

            // Behind a failure nothing is written: the output must not resume after a gap.
            const HRESULT hr = consume ? consumer.Consume(entry.sample) : S_OK;
            entry.sample->Release();

            lock.lock();
            idleToTell = consume;
            if (FAILED(hr) && SUCCEEDED(failure)) {
                failure = hr;
                changed.notify_all();  // a host waiting for room returns the failure instead
            }
            continue;
        }

        // The queue is empty and Drain is waiting: finish the output once, even after a
        // failure, so that what was written before it stays readable.
        const HRESULT earlierFailure = failure;
        lock.unlock();
        const HRESULT finishResult = consumer.Finish();
        lock.lock();
        if (SUCCEEDED(earlierFailure) && FAILED(finishResult)) failure = finishResult;
        finished = true;
        changed.notify_all();
    }
}

}  // namespace compat
