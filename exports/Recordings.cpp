// The second interface: recordings as objects of their own, opened with a settings record.
//
// Each recording holds one Writer, the same writer that the three functions drive, and a lock of
// its own: recordings never wait for each other, and calls on one recording from several threads
// run one after the other.
//
// A host holds a recording by its handle: a number that names it in the registry of live
// recordings, never its address. Every call looks its handle up first, so that a handle that is
// not live (closed, never opened, garbage) is answered with E_HANDLE and nothing is touched; and
// since a number is never given out twice while the process lives, a closed handle never reaches
// a recording opened later at the same address.
#include "common/FailureWords.h"
#include "exports/CurrentWriter.h"
#include "exports/SettingsRecord.h"
#include "exports/Utf8Name.h"
#include "include/framewriter.h"

#include <cinttypes>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>

#if !defined(_WIN32)
#include <mutex>
#include <pthread.h>
#endif

namespace {

struct Recording {
    Recording(const RecordingSettings& settings, LPCWSTR name) : writer(settings, name) {}

    Writer writer;
    // Held for the whole of each call on the recording; `closed` is read and written under it.
    ExportsLock lock;
    bool closed = false;  // the writer has been closed: later calls are refused
    // Calls that have found the recording in the registry and not yet let it go, the close
    // among them, and whether the close has taken it out of the registry; both read and written
    // under the registry's lock. The last user of a recording taken out frees it.
    int users = 0;
    bool unregistered = false;
};

// The live recordings by handle. Its lock is held only to look up, add or take out an entry and
// to count a recording's users, never during a call's work.
ExportsLock registryLock;
std::unordered_map<std::uintptr_t, Recording*>* liveRecordings = nullptr;  // made at the first open
// Recordings ever registered: the next handle's serial. Changed under the registry's lock; read
// without it too, to tell a closed handle from one never given out.
std::atomic<std::uintptr_t> openedSoFar{0};

// A handle for the serial. An odd multiplier spreads the serials over the whole range, each to a
// number of its own, so that a garbage value seldom names a live recording.
std::uintptr_t HandleForSerial(std::uintptr_t serial) {
    return serial * static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull);
}

#if !defined(_WIN32)
// The registry's lock is never copied held into a child made by fork(): a child that is no copy
// of a recording process (see InCopyOfRecordingProcess) goes on using the registry.
void TakeRegistryLockForFork() { registryLock.lock(); }
void GiveRegistryLockBackAfterFork() { registryLock.unlock(); }

HRESULT WatchRegistryForForks() {
    static std::mutex registration;
    static bool watching = false;
    const std::lock_guard<std::mutex> lock(registration);
    if (!watching) {
        watching = pthread_atfork(&TakeRegistryLockForFork, &GiveRegistryLockBackAfterFork,
                                  &GiveRegistryLockBackAfterFork) == 0;
    }
    return watching ? S_OK : E_OUTOFMEMORY;  // pthread_atfork fails only for want of memory
}
#else
HRESULT WatchRegistryForForks() { return S_OK; }
#endif

// The serial of a handle: HandleForSerial undone, by the multiplier's inverse modulo 2^bits
// (an odd number has one; five steps of Newton's method reach it in 64 bits).
std::uintptr_t SerialForHandle(std::uintptr_t handle) {
    const std::uintptr_t multiplier = HandleForSerial(1);
    std::uintptr_t inverse = multiplier;
    for (int step = 0; step < 5; ++step) inverse *= 2 - multiplier * inverse;
    return handle * inverse;
}

// E_HANDLE, with words that say which handle, and whether this library gave it out (and so
// closed it since) or never did.
HRESULT RefuseHandle(const char* function, const framewriter_recording* handle) {
    const std::uintptr_t serial = SerialForHandle(reinterpret_cast<std::uintptr_t>(handle));
    const bool givenOut = serial != 0 && serial <= openedSoFar.load();
    failure_words::Set(
        kNotALiveRecording, "%s: recording 0x%" PRIxPTR " %s", function,
        reinterpret_cast<std::uintptr_t>(handle),
        givenOut ? "was closed already (by framewriter_close); use a handle only until its close"
                 : "was never opened by this library (a garbage or corrupted handle)");
    return kNotALiveRecording;
}

// Adds a started recording and returns its handle; 0 when there is no memory for the entry.
std::uintptr_t Register(Recording* recording) {
    const LockHeld held(registryLock);
    try {
        if (liveRecordings == nullptr)
            liveRecordings = new std::unordered_map<std::uintptr_t, Recording*>();
        std::uintptr_t handle = 0;
        do {
            handle = HandleForSerial(++openedSoFar);
        } while (handle == 0 || liveRecordings->count(handle) != 0);  // after 2^32 opens, 32 bits
        liveRecordings->emplace(handle, recording);
        return handle;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// The live recording of `handle`, counted as used until Release; null for a handle that is not
// one. With `closing`, it is also taken out of the registry: later calls will not find it.
Recording* Acquire(const framewriter_recording* handle, bool closing) {
    // No handle is live while no recording is open (and then the lock is left alone).
    if (openRecordings.load() == 0) return nullptr;
    const LockHeld held(registryLock);
    if (liveRecordings == nullptr) return nullptr;
    const auto found = liveRecordings->find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == liveRecordings->end()) return nullptr;
    Recording* recording = found->second;
    ++recording->users;
    if (closing) {
        liveRecordings->erase(found);
        recording->unregistered = true;
    }
    return recording;
}

// Lets go of a recording that Acquire gave; frees it when it was the last user of a closed one.
void Release(Recording* recording) {
    bool last = false;
    {
        const LockHeld held(registryLock);
        last = --recording->users == 0 && recording->unregistered;
    }
    if (last) delete recording;
}

// Releases the recording when it goes out of scope.
class InUse {
public:
    explicit InUse(Recording* recording) : recording(recording) {}
    ~InUse() { Release(recording); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    Recording* recording;
};

// Counts a recording as open for as long as it lives, unless handed over with Keep().
class OpenRecordingCount {
public:
    OpenRecordingCount() { openRecordings.fetch_add(1); }
    ~OpenRecordingCount() {
        if (!kept) openRecordings.fetch_sub(1);
    }
    void Keep() { kept = true; }
    OpenRecordingCount(const OpenRecordingCount&) = delete;
    OpenRecordingCount& operator=(const OpenRecordingCount&) = delete;

private:
    bool kept = false;
};

HRESULT OpenRecording(const char* utf8Path, const framewriter_settings* record,
                      framewriter_recording** out) {
    HRESULT hr = WatchRegistryForForks();
    if (FAILED(hr)) return hr;
    // Counted from the start: a fork() during the open makes the child a copy of a recording
    // process.
    OpenRecordingCount counted;
    hr = WatchForForks();
    RecordingSettings settings;
    if (SUCCEEDED(hr)) hr = ReadSettingsRecord(record, &settings);
    std::unique_ptr<WCHAR[]> name;
    if (SUCCEEDED(hr)) hr = Utf8NameToUtf16(utf8Path, &name);
    if (FAILED(hr)) return hr;

    Recording* recording = new (std::nothrow) Recording(settings, name.get());
    if (recording == nullptr) return E_OUTOFMEMORY;
    hr = recording->writer.StartupResult();
    const std::uintptr_t handle = SUCCEEDED(hr) ? Register(recording) : 0;
    if (SUCCEEDED(hr) && handle == 0) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Undoes what the start-up did start; nothing is left for the caller to close.
        recording->writer.CloseStream();
        delete recording;
        return hr;
    }
    counted.Keep();
    *out = reinterpret_cast<framewriter_recording*>(handle);
    return hr;
}

HRESULT AddToRecording(framewriter_recording* handle, const void* pixels, std::int64_t time100ns) {
    Recording* recording = Acquire(handle, false);
    if (recording == nullptr) return RefuseHandle("framewriter_add", handle);
    const InUse inUse(recording);
    if (pixels == nullptr) {
        failure_words::Set(E_POINTER, "framewriter_add: pixels is NULL");
        return E_POINTER;
    }
    const LockHeld held(recording->lock);
    // A close that came first has finished the writer while this call waited for it.
    if (recording->closed) return RefuseHandle("framewriter_add", handle);
    return recording->writer.AddFrameAt(pixels, time100ns);
}

HRESULT CloseRecording(framewriter_recording* handle) {
    Recording* recording = Acquire(handle, true);
    if (recording == nullptr) return RefuseHandle("framewriter_close", handle);
    HRESULT hr = S_OK;
    {
        const InUse inUse(recording);
        // Waits for a call in work on the recording; calls that found it before it left the
        // registry come after, find it closed and touch nothing.
        const LockHeld held(recording->lock);
        try {
            hr = recording->writer.CloseStream();
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        recording->closed = true;
    }
    openRecordings.fetch_sub(1);
    return hr;
}

}  // namespace

extern "C" std::int32_t FRAMEWRITER_CALL
framewriter_settings_default(framewriter_settings* settings) {
    return ExportResult(FillDefaultSettings(settings));
}

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_open(const char* utf8_path,
                                                          const framewriter_settings* settings,
                                                          framewriter_recording** out) {
    if (out == nullptr || utf8_path == nullptr || settings == nullptr) {
        failure_words::Set(E_POINTER, "framewriter_open: %s is NULL",
                           out == nullptr ? "out"
                                          : (utf8_path == nullptr ? "utf8_path" : "settings"));
        if (out != nullptr) *out = nullptr;
        return ExportResult(E_POINTER);
    }
    *out = nullptr;
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    try {
        return ExportResult(OpenRecording(utf8_path, settings, out));
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_add(framewriter_recording* recording,
                                                         const void* pixels,
                                                         std::int64_t time_100ns) {
    if (recording == nullptr) {
        failure_words::Set(E_POINTER, "framewriter_add: recording is NULL");
        return ExportResult(E_POINTER);
    }
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    static_assert(FRAMEWRITER_NO_TIME == Writer::kFollowsTheRate, "a frame without a time");
    try {
        return ExportResult(AddToRecording(recording, pixels, time_100ns));
    } catch (const std::bad_alloc&) {
        return ExportResult(E_OUTOFMEMORY);
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}

extern "C" std::int32_t FRAMEWRITER_CALL framewriter_close(framewriter_recording* recording) {
    if (recording == nullptr) return ExportResult(S_OK);
    // The recording's threads are in the process that opened it: its copy here is left alone.
    if (InCopyOfRecordingProcess()) return ExportResult(kRecordingInOtherProcess);
    try {
        return ExportResult(CloseRecording(recording));
    } catch (...) {
        return ExportResult(E_UNEXPECTED);
    }
}
