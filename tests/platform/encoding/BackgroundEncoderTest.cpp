// The background encoding queue: order, back-pressure, the byte budget, failures met on the
// thread, stopping with samples still queued, and a thread the system refuses.
#include "platform/compat/encoding/BackgroundEncoder.h"
#include "tests/support/ForkedChild.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using compat::BackgroundEncoder;
using compat::QueueLimits;

std::atomic<int> liveSamples{0};

// A sample that knows its number and counts the live ones; nothing else is used by the queue.
class NumberedSample : public IMFSample {
public:
    explicit NumberedSample(int number) : number(number) { ++liveSamples; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) {
            --liveSamples;
            delete this;
        }
        return left;
    }
    HRESULT GetSampleTime(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetSampleTime(LONGLONG) override { return E_NOTIMPL; }
    HRESULT GetSampleDuration(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetSampleDuration(LONGLONG) override { return E_NOTIMPL; }
    HRESULT GetBufferCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetBufferByIndex(DWORD, IMFMediaBuffer**) override { return E_NOTIMPL; }
    HRESULT AddBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

    const int number;

private:
    std::atomic<ULONG> references{1};
};

// A consumer that records what it gets, can be held at a gate, and can fail a chosen sample.
class RecordingConsumer : public compat::SampleConsumer {
public:
    HRESULT Consume(IMFSample* pSample) override {
        const int number = static_cast<NumberedSample*>(pSample)->number;
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(number);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        consumed.push_back(number);
        changed.notify_all();
        return number == failingNumber ? failure : S_OK;
    }
    HRESULT Finish() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++finishCalls;
        return finishResult;
    }

    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Waits until `count` samples have entered Consume.
    void WaitStarted(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started.size() >= count; });
    }
    void WaitConsumed(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return consumed.size() >= count; });
    }
    std::vector<int> Consumed() {
        std::lock_guard<std::mutex> lock(mutex);
        return consumed;
    }
    int FinishCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return finishCalls;
    }

    int failingNumber = -1;
    HRESULT failure = S_OK;
    HRESULT finishResult = S_OK;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::vector<int> started, consumed;
    int finishCalls = 0;
};

// Submits sample `number` as the writer does: the queue takes its own reference.
HRESULT SubmitNew(BackgroundEncoder& encoder, int number, size_t bytes = 100) {
    auto* sample = new NumberedSample(number);
    const HRESULT hr = encoder.Submit(sample, bytes);
    sample->Release();
    return hr;
}

class BackgroundEncoderTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(liveSamples.load(), 0); }
    RecordingConsumer consumer;
};

TEST_F(BackgroundEncoderTest, EverySampleIsConsumedOnceInOrderBeforeFinish) {
    {
        BackgroundEncoder encoder(consumer, QueueLimits{3, 1000});
        for (int i = 0; i < 200; ++i) ASSERT_EQ(SubmitNew(encoder, i), S_OK);
        EXPECT_EQ(encoder.Drain(), S_OK);
        EXPECT_EQ(consumer.FinishCalls(), 1);
    }
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(consumer.Consumed(), expected);
}

TEST_F(BackgroundEncoderTest, AFullQueueMakesTheCallerWaitUntilThereIsRoom) {
    BackgroundEncoder encoder(consumer, QueueLimits{2, 1000});
    consumer.Close();
    ASSERT_EQ(SubmitNew(encoder, 0), S_OK);
    consumer.WaitStarted(1);                 // sample 0 is held in the encoder
    ASSERT_EQ(SubmitNew(encoder, 1), S_OK);  // two wait in the queue
    ASSERT_EQ(SubmitNew(encoder, 2), S_OK);

    auto blocked = std::async(std::launch::async, [&] { return SubmitNew(encoder, 3); });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);

    consumer.Open();
    EXPECT_EQ(blocked.get(), S_OK);
    EXPECT_EQ(encoder.Drain(), S_OK);
    EXPECT_EQ(consumer.Consumed(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(BackgroundEncoderTest, TheByteBudgetBoundsTheQueueAndAnOversizedSampleStillPasses) {
    BackgroundEncoder encoder(consumer, QueueLimits{100, 250});
    consumer.Close();
    ASSERT_EQ(SubmitNew(encoder, 0, 100), S_OK);
    consumer.WaitStarted(1);
    ASSERT_EQ(SubmitNew(encoder, 1, 100), S_OK);
    ASSERT_EQ(SubmitNew(encoder, 2, 100), S_OK);  // 200 of 250 bytes

    auto blocked = std::async(std::launch::async, [&] { return SubmitNew(encoder, 3, 100); });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    consumer.Open();
    EXPECT_EQ(blocked.get(), S_OK);

    // Larger than the whole budget: it waits for an empty queue, then goes alone.
    EXPECT_EQ(SubmitNew(encoder, 4, 1000), S_OK);
    EXPECT_EQ(encoder.Drain(), S_OK);
    EXPECT_EQ(consumer.Consumed(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_LE(encoder.PeakQueuedBytes(), 1000u);
}

TEST_F(BackgroundEncoderTest, AFailureOnTheThreadIsReturnedByTheNextCallsAndNothingFollowsIt) {
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    consumer.failingNumber = 2;
    consumer.failure = diskFull;
    BackgroundEncoder encoder(consumer, QueueLimits{8, 10000});
    consumer.Close();
    for (int i = 0; i < 6; ++i) ASSERT_EQ(SubmitNew(encoder, i), S_OK);
    consumer.Open();
    consumer.WaitConsumed(3);  // sample 2 has failed

    // Give the thread time to record it; then every submission answers the failure.
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 200 && SUCCEEDED(hr); ++attempt) {
        hr = SubmitNew(encoder, 100 + attempt);
        if (SUCCEEDED(hr)) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(hr, diskFull);
    EXPECT_EQ(SubmitNew(encoder, 999), diskFull);
    EXPECT_EQ(encoder.Drain(), diskFull);

    // Samples 3 to 5 (and any accepted before the failure was known) were dropped, not written.
    EXPECT_EQ(consumer.Consumed(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(consumer.FinishCalls(), 1);  // the output is still completed
}

TEST_F(BackgroundEncoderTest, AFailingFinishIsWhatDrainReturns) {
    consumer.finishResult = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    BackgroundEncoder encoder(consumer, QueueLimits{});
    ASSERT_EQ(SubmitNew(encoder, 0), S_OK);
    EXPECT_EQ(encoder.Drain(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(encoder.Drain(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));  // asked again: same answer
    EXPECT_EQ(SubmitNew(encoder, 1), MF_E_INVALIDREQUEST);
    EXPECT_EQ(consumer.FinishCalls(), 1);
}

TEST_F(BackgroundEncoderTest, DestroyingWithSamplesQueuedReleasesThemWithoutFinishing) {
    std::future<void> release;  // outlives the encoder, whose destructor it unblocks
    {
        BackgroundEncoder encoder(consumer, QueueLimits{4, 10000});
        consumer.Close();
        for (int i = 0; i < 5; ++i) ASSERT_EQ(SubmitNew(encoder, i), S_OK);
        consumer.WaitStarted(1);
        release = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(50ms);
            consumer.Open();  // the sample in work ends; the others must not be consumed
        });
        // The destructor waits for the sample in work, then drops the rest.
    }
    EXPECT_EQ(consumer.FinishCalls(), 0);
    EXPECT_LE(consumer.Consumed().size(), 1u);
}

TEST_F(BackgroundEncoderTest, DrainWithNoSampleStillFinishes) {
    BackgroundEncoder encoder(consumer, QueueLimits{});
    EXPECT_EQ(encoder.Drain(), S_OK);
    EXPECT_EQ(consumer.FinishCalls(), 1);
}

TEST_F(BackgroundEncoderTest, ATaskOnTheThreadRunsAfterTheQueuedSamplesAndReturnsItsResult) {
    BackgroundEncoder encoder(consumer, QueueLimits{8, 10000});
    consumer.Close();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SubmitNew(encoder, i), S_OK);
    consumer.Open();

    std::vector<int> consumedBeforeTask;
    const HRESULT hr = encoder.RunOnThread([&] {
        consumedBeforeTask = consumer.Consumed();
        return MF_E_INVALIDMEDIATYPE;
    });
    EXPECT_EQ(hr, MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(consumedBeforeTask, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(encoder.Drain(), S_OK);  // a failing task is the caller's, not the recording's
    EXPECT_EQ(encoder.RunOnThread([] { return S_OK; }), MF_E_INVALIDREQUEST);
}

// The encoder's threads are started from the thread (the encoder is opened there), so they
// must inherit a priority below the host's: the host's frame loop is never held up by them.
TEST_F(BackgroundEncoderTest, TheThreadAndThoseItStartsRunBelowTheHostsPriority) {
    const auto niceOfThisThread = [] {
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    const int hostNice = niceOfThisThread();
    int threadNice = hostNice, childNice = hostNice;
    int threadPolicy = SCHED_OTHER, childPolicy = SCHED_OTHER;

    BackgroundEncoder encoder(consumer, QueueLimits{});
    ASSERT_EQ(encoder.RunOnThread([&] {
        threadNice = niceOfThisThread();
        threadPolicy = sched_getscheduler(0);
        std::thread child([&] {
            childNice = niceOfThisThread();
            childPolicy = sched_getscheduler(0);
        });
        child.join();
        return S_OK;
    }),
              S_OK);
    EXPECT_GT(threadNice, hostNice);
    EXPECT_GT(childNice, hostNice);
    EXPECT_EQ(threadPolicy, SCHED_BATCH);
    EXPECT_EQ(childPolicy, SCHED_BATCH);
    EXPECT_EQ(niceOfThisThread(), hostNice);  // the host's own thread is left as it was
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(encoder.Drain(), S_OK);
}

// Where the system refuses the thread (a limit of processes and threads), the encoder says so
// and each call answers that at once: nothing waits for a thread that does not exist, nothing
// is consumed or finished, the sample offered is not kept. Run in a child process, whose limit
// cannot harm the test process.
TEST_F(BackgroundEncoderTest, AThreadTheSystemRefusesIsReportedAndNoCallWaitsForIt) {
    const auto hex = [](HRESULT hr) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return std::string(text);
    };
    const testsupport::ChildOutcome child = testsupport::RunInChild(
        [&](const testsupport::ChildReport& report) {
            const std::string whyNot = testsupport::RefuseNewThreads("");
            if (!whyNot.empty()) {
                report.Add("skip", whyNot);
                return 0;
            }
            bool taskRan = false;
            {
                BackgroundEncoder encoder(consumer, QueueLimits{});
                report.Add("StartResult", hex(encoder.StartResult()));
                report.Add("Submit", hex(SubmitNew(encoder, 0)));
                report.Add("RunOnThread", hex(encoder.RunOnThread([&] {
                               taskRan = true;
                               return S_OK;
                           })));
                report.Add("Drain", hex(encoder.Drain()));
            }  // the destructor joins no thread
            report.Add("task ran", taskRan ? "yes" : "no");
            report.Add("consumed", static_cast<long long>(consumer.Consumed().size()));
            report.Add("Finish calls", consumer.FinishCalls());
            report.Add("live samples", liveSamples.load());
            return 0;
        },
        10);

    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.Describe();
    if (child.Has("skip"))
        GTEST_SKIP() << "no process here that is refused threads: " << child.Get("skip");
    const std::string noMoreThreads = hex(MakeResult(0x800700A4u));  // ERROR_MAX_THRDS_REACHED
    EXPECT_EQ(child.Get("StartResult"), noMoreThreads) << child.Describe();
    EXPECT_EQ(child.Get("Submit"), noMoreThreads);
    EXPECT_EQ(child.Get("RunOnThread"), noMoreThreads);
    EXPECT_EQ(child.Get("Drain"), noMoreThreads);
    EXPECT_EQ(child.Get("task ran"), "no");
    EXPECT_EQ(child.Get("consumed"), "0");
    EXPECT_EQ(child.Get("Finish calls"), "0");
    EXPECT_EQ(child.Get("live samples"), "0") << "the refused sample was kept";
}

}  // namespace
