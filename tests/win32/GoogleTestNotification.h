// GoogleTest's Notification on a Windows event, for compilers without std::mutex.
//
// The toolchain prefers mingw-w64's compiler of the win32 thread model, whose C++ library has
// no std::mutex or std::condition_variable; GoogleTest builds its Notification (a one-shot
// signal between its own threads) on them unless one is provided. This header, included before
// every source of GoogleTest and of the tests that use it, provides it. Everything else of
// GoogleTest's threading on Windows already uses the system's primitives.
#ifndef FRAMEWRITER_TESTS_WIN32_GOOGLETESTNOTIFICATION_H
#define FRAMEWRITER_TESTS_WIN32_GOOGLETESTNOTIFICATION_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    // A manual-reset event: once notified, it stays notified.
    Notification() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() {
        if (event != nullptr) CloseHandle(event);
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // Called by the controlling thread.
    void Notify() { SetEvent(event); }
    // Blocks until Notify has been called.
    void WaitForNotification() { WaitForSingleObject(event, INFINITE); }

private:
    HANDLE event;
};

}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1

#endif  // FRAMEWRITER_TESTS_WIN32_GOOGLETESTNOTIFICATION_H
