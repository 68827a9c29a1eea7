// The one recording behind the exported functions, and the lock that serialises the calls.
#ifndef FRAMEWRITER_EXPORTS_CURRENTWRITER_H
#define FRAMEWRITER_EXPORTS_CURRENTWRITER_H

#include "include/framewriter.h"
#include "writer/Writer.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

// Null while no recording exists; set by InitMFSink, released and cleared by CloseStream.
// Owned by the exports; read and written only with exportCallLock held.
extern Writer* currentWriter;

// The exports' locks: the three functions', the registry's and each recording's.
#if defined(_WIN32)
// mingw-w64's win32 thread model has no std::mutex; a slim reader/writer lock taken exclusively
// is the same lock, needs no construction and costs as little when nobody else holds it.
class ExportsLock {
public:
    void lock() { AcquireSRWLockExclusive(&slimLock); }
    void unlock() { ReleaseSRWLockExclusive(&slimLock); }

private:
    SRWLOCK slimLock = SRWLOCK_INIT;
};
#else
using ExportsLock = std::mutex;
#endif

// Holds a lock while it lives (the win32 thread model has no std::lock_guard either).
class LockHeld {
public:
    explicit LockHeld(ExportsLock& lock) : lock(lock) { lock.lock(); }
    ~LockHeld() { lock.unlock(); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

private:
    ExportsLock& lock;
};

// Held for the whole of every exported call of the three functions. Calls from one thread (as
// documented) never wait for it; calls from several threads at once run one after the other
// instead of sharing the writer, so that none of them meets a writer being changed or freed by
// another.
extern ExportsLock exportCallLock;

// The C boundary speaks 0 for success and the negative code for failure. Every exported call
// returns through it exactly once, as it ends: it also finishes the words of the thread's last
// failure (framewriter_last_failure), cleared by a success, else those written for this code
// during the call or the code's advice (exports/ResultNames.cpp).
std::int32_t ExportResult(HRESULT hr);

// RPC_E_WRONG_THREAD, the answer in a copy of the recording's process: the recording belongs to
// another process, the one that opened it.
constexpr HRESULT kRecordingInOtherProcess = FRAMEWRITER_E_WRONG_THREAD;

// E_HANDLE, the answer to a recording's handle that is not one of the live recordings: closed,
// never opened, or garbage.
constexpr HRESULT kNotALiveRecording = FRAMEWRITER_E_HANDLE;

// Recordings of the second interface (framewriter_open) open in this process, counted from the
// start of framewriter_open to the end of framewriter_close: a fork() while it is above zero
// makes the child a copy of a recording process, as an open current writer does.
extern std::atomic<int> openRecordings;

// Has a child made by fork() marked as a copy of a recording process when it is one (see
// InCopyOfRecordingProcess); registered once, on the first call. Returns S_OK, or E_OUTOFMEMORY
// when the system could not register it. Thread-safe.
HRESULT WatchForForks();

#if defined(_WIN32)
// No fork() on Windows: a recording is never copied into another process.
inline bool InCopyOfRecordingProcess() { return false; }
#else
// Set in a child process made by fork() while a recording was open or a call was running: the
// child has a copy of the recording's memory, but none of its threads (the encoding thread,
// the encoder's), and its locks may be held by threads that the child does not have. Nothing of
// that copy can be used or released; every call answers kRecordingInOtherProcess instead.
extern std::atomic<bool> forkedWhileRecording;

inline bool InCopyOfRecordingProcess() {
    return forkedWhileRecording.load(std::memory_order_relaxed);
}
#endif

#endif  // FRAMEWRITER_EXPORTS_CURRENTWRITER_H
