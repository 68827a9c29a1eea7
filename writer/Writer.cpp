// The writer's lifecycle: start-up at construction, and closing.
#include "writer/Writer.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

// The calling thread, as a number that tells threads apart while they run.
std::uintptr_t CallingThread() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<std::uintptr_t>(pthread_self());
#endif
}

// Whether the name ends in ".webm", in any letter case (a UTF-16 name of either system).
bool NamesWebmFile(LPCWSTR filename) {
    if (filename == nullptr) return false;
    std::size_t length = 0;
    while (filename[length] != 0) ++length;
    const char extension[] = ".webm";
    constexpr std::size_t kExtensionLength = sizeof extension - 1;
    if (length < kExtensionLength) return false;
    for (std::size_t i = 0; i < kExtensionLength; ++i) {
        auto unit = static_cast<std::uint32_t>(filename[length - kExtensionLength + i]);
        if (unit >= 'A' && unit <= 'Z') unit += 'a' - 'A';
        if (unit != static_cast<std::uint32_t>(extension[i])) return false;
    }
    return true;
}

}  // namespace

Writer::Writer(std::int32_t width, std::int32_t height, std::int32_t fps, LPCWSTR filename)
    : Writer(RecordingSettings::ForThreeFunctions(width, height, fps), filename) {}

Writer::Writer(const RecordingSettings& settings, LPCWSTR filename) {
    outputSubtype =
        settings.OutputSubtypeFor(settings.defaultCodecFollowsName && NamesWebmFile(filename));
    inputSubtype = settings.InputSubtype();
    sinkWriter = nullptr;
    rtStart = 0;

    this->settings = settings;

    // Settings out of range and frames that the 32-bit buffer length cannot describe are refused
    // before anything starts, and so is a stream that no encoder takes, with the platform's own
    // answer: the platform checks the media types only after it has created the output file,
    // and on Windows creating it truncates a file that is there already.
    HRESULT checked = settings.Check();
    if (SUCCEEDED(checked)) checked = settings.CheckStream();
    if (SUCCEEDED(checked)) checked = settings.CheckPlatformStream(outputSubtype);
    if (FAILED(checked)) {
        startupResult = checked;
        return;
    }

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == RPC_E_CHANGED_MODE) {
        // The host's thread already runs COM in the multithreaded apartment, which serves the
        // platform as well; it is the host's to uninitialise, not ours.
        hr = S_OK;
    } else if (SUCCEEDED(hr)) {
        comInitialized = true;
        comThread = CallingThread();
    }
    if (SUCCEEDED(hr)) {
        hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
        platformStarted = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        hr = InitializeSinkWriter(filename, &sinkWriter, &streamIndex);
    }
    startupResult = hr;
    if (SUCCEEDED(hr)) {
        // Its result is the platform's and the writer is open either way.
        MFFrameRateToAverageTimePerFrame(settings.rateNumerator, settings.rateDenominator,
                                         &frameDuration);
    }
}

HRESULT Writer::CloseStream() {
    HRESULT hr = S_OK;
    if (sinkWriter != nullptr) {
        hr = sinkWriter->Finalize();
    }
    ReleaseAndClear(sinkWriter);
    if (platformStarted) {
        MFShutdown();
        platformStarted = false;
    }
    if (comInitialized) {
        // COM counts its start-ups per thread: uninitialising another thread would take away
        // one of that thread's own (a host's apartment, which its windows may rely on).
        if (CallingThread() == comThread) CoUninitialize();
        comInitialized = false;
    }
    return hr;
}
