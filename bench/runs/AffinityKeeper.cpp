#include "bench/runs/AffinityKeeper.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace bench {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(10);

}  // namespace

AffinityKeeper::AffinityKeeper() {
    CPU_ZERO(&allowed_);
    known_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0;
    if (!known_) return;
    watcher_ = std::thread([this] {
        while (!stop_.load()) {
            Restore();
            std::this_thread::sleep_for(kWatchInterval);
        }
    });
}

AffinityKeeper::~AffinityKeeper() {
    stop_.store(true);
    if (watcher_.joinable()) watcher_.join();
}

long AffinityKeeper::Restore() {
    if (!known_) return 0;
    long count = RestoreThreadsOf(getpid());
    const pid_t helper = helper_.load();
    if (helper > 0) count += RestoreThreadsOf(helper);
    restored_ += count;
    return count;
}

long AffinityKeeper::RestoreThreadsOf(pid_t pid) {
    long count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return 0;  // the helper has ended, or not started yet
    while (struct dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const pid_t thread = pid_t(std::atoi(entry->d_name));
        cpu_set_t current;
        CPU_ZERO(&current);
        if (sched_getaffinity(thread, sizeof current, &current) != 0) continue;  // it ended
        if (CPU_EQUAL(&current, &allowed_)) continue;
        if (sched_setaffinity(thread, sizeof allowed_, &allowed_) == 0) ++count;
    }
    closedir(tasks);
    return count;
}

}  // namespace bench
