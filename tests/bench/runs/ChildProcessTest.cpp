// Work in a child process: its result, its memory and its failures.
#include "bench/runs/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    int number;
    double value;
};

TEST(ChildProcess, HandsBackWhatTheChildReturned) {
    Answer answer{};
    long peakKb = 0;
    std::string failure;
    std::function<Answer()> work = []() { return Answer{42, 2.5}; };
    ASSERT_TRUE(bench::RunInChildProcess(work, answer, peakKb, failure)) << failure;
    EXPECT_EQ(42, answer.number);
    EXPECT_DOUBLE_EQ(2.5, answer.value);
    EXPECT_GT(peakKb, 0);
}

TEST(ChildProcess, PeakMemoryIsTheChildsOwn) {
    // The child touches 96 MiB the parent never has: its peak must show them, and a child that
    // allocates nothing must not.
    const std::size_t bytes = 96u << 20;
    bench::ChildOutcome large = bench::RunInChildProcess([bytes]() {
        std::vector<char> block(bytes);
        std::memset(block.data(), 1, block.size());
        return std::string(1, block[bytes / 2]);
    });
    bench::ChildOutcome small = bench::RunInChildProcess([]() { return std::string("x"); });
    ASSERT_TRUE(large.completed) << large.failure;
    ASSERT_TRUE(small.completed) << small.failure;
    EXPECT_GE(large.peakResidentKb, long(bytes / 1024));
    EXPECT_LT(small.peakResidentKb, long(bytes / 1024));
    EXPECT_LT(bench::CurrentResidentKb(), long(bytes / 1024));
}

TEST(ChildProcess, ACrashIsReportedNotPassedOn) {
    bench::ChildOutcome outcome = bench::RunInChildProcess([]() -> std::string { std::abort(); });
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ("killed by signal " + std::to_string(SIGABRT), outcome.failure);
}

TEST(ChildProcess, AShortResultIsAFailure) {
    Answer answer{};
    long peakKb = 0;
    std::string failure;
    std::function<Answer()> work = []() -> Answer { _exit(0); };
    EXPECT_FALSE(bench::RunInChildProcess(work, answer, peakKb, failure));
    EXPECT_FALSE(failure.empty());
}

}  // namespace
