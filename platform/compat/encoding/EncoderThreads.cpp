#include "platform/compat/encoding/EncoderThreads.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace compat {

std::vector<pid_t> ThreadsOfThisProcess() {
    std::vector<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return threads;  // no /proc, or no descriptor to spare
    while (const struct dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        threads.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    closedir(tasks);
    std::sort(threads.begin(), threads.end());
    return threads;
}

void EncoderThreads::BeforeOpen() {
    Clear();
    CPU_ZERO(&processors_);
    processorsKnown_ = sched_getaffinity(0, sizeof processors_, &processors_) == 0;
    if (processorsKnown_) before_ = ThreadsOfThisProcess();
    // A process has a thread at least: none listed is a list that could not be read, after
    // which every thread would look new.
    if (before_.empty()) processorsKnown_ = false;
}

void EncoderThreads::AfterOpen() {
    if (!processorsKnown_) return;
    const std::vector<pid_t> after = ThreadsOfThisProcess();
    threads_.clear();
    std::set_difference(after.begin(), after.end(), before_.begin(), before_.end(),
                        std::back_inserter(threads_));
    before_.clear();
}

int EncoderThreads::KeepOnProcessors() {
    int moved = 0;
    for (const pid_t thread : threads_) {
        cpu_set_t current;
        CPU_ZERO(&current);
        if (sched_getaffinity(thread, sizeof current, &current) != 0) continue;  // it has ended
        cpu_set_t shared;
        CPU_AND(&shared, &current, &processors_);
        if (CPU_EQUAL(&shared, &current)) continue;  // within the opening thread's processors
        const cpu_set_t& target = CPU_COUNT(&shared) > 0 ? shared : processors_;
        if (sched_setaffinity(thread, sizeof target, &target) == 0) ++moved;
    }
    return moved;
}

void EncoderThreads::Clear() {
    threads_.clear();
    before_.clear();
}

}  // namespace compat
