// A thread that leaves the run's CPUs is put back on them, as libx265's thread pool needs.
#include "bench/runs/AffinityKeeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(AffinityKeeper, PutsAThreadThatMovedItselfBack) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two CPUs to move a thread between";
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;

    bench::AffinityKeeper keeper;
    std::mutex mutex;
    std::condition_variable changed;
    bool moved = false, checked = false;
    pid_t thread = 0;
    std::thread worker([&] {
        // As libx265's workers do: onto a set of its own choosing (here one CPU of the run's).
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        sched_setaffinity(0, sizeof one, &one);
        std::unique_lock<std::mutex> lock(mutex);
        thread = pid_t(syscall(SYS_gettid));
        moved = true;
        changed.notify_all();
        changed.wait(lock, [&] { return checked; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return moved; });
    }
    keeper.Restore();
    // The watcher may have been there first: it counts the thread once its pass over the
    // process's threads ends, a moment after the thread is back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (keeper.Restored() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(keeper.Restored(), 1);
    cpu_set_t now;
    CPU_ZERO(&now);
    ASSERT_EQ(0, sched_getaffinity(thread, sizeof now, &now));
    EXPECT_TRUE(CPU_EQUAL(&now, &allowed));
    EXPECT_EQ(0, keeper.Restore()) << "nothing left to put back";
    {
        std::lock_guard<std::mutex> lock(mutex);
        checked = true;
    }
    changed.notify_all();
    worker.join();
}

}  // namespace
