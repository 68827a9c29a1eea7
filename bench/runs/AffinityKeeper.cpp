// Putting threads that left the run's CPUs back on them.
#include "bench/runs/AffinityKeeper.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace bench {

namespace {

// Compares each thread's CPU mask with the one taken at construction and sets it back where they
// differ. A watcher thread calls Restore in a loop until the destructor stops it. The mask is
// written before that thread starts and not afterwards, while the helper's pid, the stop flag and
// the count can change during its life and so are atomics.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

}  // namespace

AffinityKeeper::AffinityKeeper() {
    CPU_ZERO(&allowed);
    known = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    if (!known) return;
    watcher = std::thread([this] {
        while (!stop.load()) {
            Restore();
            std::this_thread::sleep_for(kWatchInterval);
        }
    });
}

AffinityKeeper::~AffinityKeeper() {
    stop.store(true);
    // The watcher uses this object's members, so it must end before they go. It was never started
    // if the mask could not be read.
    if (watcher.joinable()) watcher.join();
}

long AffinityKeeper::Restore() {
    if (!known) return 0;
    long count = RestoreThreadsOf(getpid());
    const pid_t helper = helperPid.load();
    if (helper > 0) count += RestoreThreadsOf(helper);
    restored += count;
    return count;
}

long AffinityKeeper::RestoreThreadsOf(pid_t pid) {
    long count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return 0;  // the helper has ended, or not started yet
    while (struct dirent* entry = readdir(tasks)) {
        // Passes over "." and "..", which readdir lists too.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const pid_t thread = pid_t(std::atoi(entry->d_name));
        cpu_set_t current;
        CPU_ZERO(&current);
        if (sched_getaffinity(thread, sizeof current, &current) != 0) continue;  // it ended
        if (CPU_EQUAL(&current, &allowed)) continue;
        if (sched_setaffinity(thread, sizeof allowed, &allowed) == 0) ++count;
    }
    closedir(tasks);
    return count;
}

}  // namespace bench
