// A 32-bit Windows host of framewriter.dll, using it as a host application does: LoadLibraryW,
// GetProcAddress by name, stdcall calls, on threads whose COM state the host chooses. Built
// with the DLL; run under Wine on Linux, or directly on Windows.
//
//   framewriter_host_test [path\to\framewriter.dll]   (default: framewriter.dll beside the exe)
//
// Output files go to the current directory. The exit code is 0 when every check passed.
//
// The host first asks the platform itself whether it can create a sink writer for an .mp4 name
// (Wine 8's Media Foundation cannot; Windows can). Where it can, every scenario records real
// frames and checks the files; where it cannot, the same scenarios check that the library
// reports exactly the platform's refusal and that its failure paths leave COM as they found
// it. Every scenario runs on a fresh thread, so each starts with COM uninitialised.
#include "StackCheckedCall.h"

#include <windows.h>
#include <objbase.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>  // before mfreadwrite.h, which uses its interfaces
#include <mfreadwrite.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// ---- reporting ------------------------------------------------------------------------------

class Report {
public:
    void Section(const char* title) { Print("\n== %s\n", title); }

    // Prints one checked fact; a failed one is counted.
    void Check(bool passed, const char* format, ...) {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        Print("%s %s\n", passed ? "[ok]  " : "[FAIL]", text);
        ++checks;
        if (!passed) ++failures;
    }

    void ExpectResult(const char* call, HRESULT actual, HRESULT expected) {
        if (actual == expected) {
            Check(true, "%s = 0x%08lX", call, static_cast<unsigned long>(actual));
        } else {
            Check(false, "%s = 0x%08lX, expected 0x%08lX", call, static_cast<unsigned long>(actual),
                  static_cast<unsigned long>(expected));
        }
    }

    void Print(const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
        std::fflush(stdout);  // a crash later still shows how far the run got
    }

    int checks = 0;
    int failures = 0;
};

// ---- the DLL, bound by name -----------------------------------------------------------------

class Library {
public:
    explicit Library(Report& report) : report(report) {}
    ~Library() {
        if (module != nullptr) FreeLibrary(module);
    }

    bool Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        report.Check(module != nullptr, "LoadLibraryW(framewriter.dll) (error %lu)",
                     module != nullptr ? 0ul : static_cast<unsigned long>(GetLastError()));
        if (module == nullptr) return false;
        initMFSink = Bind("InitMFSink");
        addFrame = Bind("AddFrame");
        closeStream = Bind("CloseStream");
        return initMFSink != nullptr && addFrame != nullptr && closeStream != nullptr;
    }

    HMODULE Module() const { return module; }

    // Each call is checked for the stdcall convention: the callee removes its arguments.
    HRESULT InitMFSink(std::int32_t width, std::int32_t height, std::int32_t fps,
                       const wchar_t* filename) {
        const std::uint32_t arguments[] = {static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height),
                                           static_cast<std::uint32_t>(fps),
                                           static_cast<std::uint32_t>(
                                               reinterpret_cast<std::uintptr_t>(filename))};
        return Call("InitMFSink", initMFSink, arguments, 4);
    }

    HRESULT AddFrame(const std::uint32_t* frame) {
        const std::uint32_t arguments[] = {
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frame))};
        return Call("AddFrame", addFrame, arguments, 1);
    }

    HRESULT CloseStream() { return Call("CloseStream", closeStream, nullptr, 0); }

    int CallsChecked() const { return callsChecked; }

private:
    const void* Bind(const char* name) {
        const void* function = reinterpret_cast<const void*>(GetProcAddress(module, name));
        report.Check(function != nullptr, "GetProcAddress(\"%s\")", name);
        return function;
    }

    HRESULT Call(const char* name, const void* function, const std::uint32_t* arguments,
                 std::uint32_t count) {
        const CallOutcome outcome = StackCheckedCall(function, arguments, count);
        ++callsChecked;
        if (outcome.stackDrift != 0) {
            report.Check(false, "%s moved the stack pointer by %ld bytes (callee must pop %lu)",
                         name, static_cast<long>(outcome.stackDrift),
                         static_cast<unsigned long>(4 * count));
        }
        return outcome.result;
    }

    Report& report;
    HMODULE module = nullptr;
    const void* initMFSink = nullptr;
    const void* addFrame = nullptr;
    const void* closeStream = nullptr;
    int callsChecked = 0;
};

// ---- what every scenario shares -------------------------------------------------------------

constexpr std::int32_t kWidth = 160;   // pixels; small, and a size every H.264 encoder takes
constexpr std::int32_t kHeight = 120;  // pixels
constexpr std::int32_t kFps = 30;

struct Host {
    Library& library;
    Report& report;
    HRESULT sinkWriterResult;  // the platform's answer for an .mp4 name (S_OK where it records)
    std::wstring folder;       // where output files go, with a trailing backslash
    std::vector<std::uint32_t> frame;

    bool Records() const { return SUCCEEDED(sinkWriterResult); }
    // What InitMFSink answers for a size the encoder takes: 0, or the platform's refusal.
    HRESULT ExpectedStart() const { return Records() ? S_OK : sinkWriterResult; }

    // A file in the output folder; the accented name checks that UTF-16 reaches the platform.
    std::wstring File(const wchar_t* tag) const {
        std::wstring path = folder + L"framewriter-host-\u00e9t\u00e9-" + tag + L".mp4";
        DeleteFileW(path.c_str());
        return path;
    }

    // 0 when the file is missing.
    static ULONGLONG FileBytes(const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
        return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    void ExpectRecordedFile(const std::wstring& path, const char* what) {
        if (!Records()) return;
        const ULONGLONG bytes = FileBytes(path);
        report.Check(bytes > 0, "%s: the file exists and holds %llu bytes", what, bytes);
        DeleteFileW(path.c_str());
    }

    // Adds `count` frames; where the platform cannot record, checks that the writer that did not
    // open refuses a frame instead.
    void AddFrames(int count) {
        if (!Records()) {
            report.ExpectResult("AddFrame(frame) on a recording that did not open",
                                library.AddFrame(frame.data()), MF_E_NOT_INITIALIZED);
            return;
        }
        int added = 0;
        HRESULT last = S_OK;
        for (int i = 0; i < count; ++i) {
            last = library.AddFrame(frame.data());
            if (last == S_OK) ++added;
        }
        report.Check(added == count, "AddFrame(frame) x %d = 0 each (%d did, last 0x%08lX)",
                     count, added, static_cast<unsigned long>(last));
    }

    // What the host's own CoInitializeEx answers now, undone at once when it succeeded.
    static HRESULT ProbeComState(DWORD concurrency) {
        const HRESULT hr = CoInitializeEx(nullptr, concurrency);
        if (SUCCEEDED(hr)) CoUninitialize();
        return hr;
    }

    // S_OK from a fresh apartment-threaded CoInitializeEx: nothing is left initialised.
    void ExpectComBalanced(const char* when) {
        const std::string call =
            std::string("host CoInitializeEx(APARTMENTTHREADED) ") + when;
        report.ExpectResult(call.c_str(), ProbeComState(COINIT_APARTMENTTHREADED), S_OK);
    }
};

// A frame whose pixels differ from each other: blue, green and red ramps.
std::vector<std::uint32_t> GradientFrame(std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> frame(static_cast<size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t blue = static_cast<std::uint32_t>(x * 255 / width);
            const std::uint32_t green = static_cast<std::uint32_t>(y * 255 / height);
            const std::uint32_t red = static_cast<std::uint32_t>((x + y) & 0xFF);
            frame[static_cast<size_t>(y) * width + x] = blue | green << 8 | red << 16;
        }
    }
    return frame;
}

// ---- the platform's own answer --------------------------------------------------------------

struct SinkWriterProbe {
    std::wstring path;
    HRESULT result = E_FAIL;
};

// Starts COM and Media Foundation as the library does and asks for a sink writer for an .mp4
// name, on a thread of its own so that the scenarios' threads start clean.
DWORD WINAPI ProbeSinkWriter(LPVOID parameter) {
    SinkWriterProbe& probe = *static_cast<SinkWriterProbe*>(parameter);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool comStarted = SUCCEEDED(hr);
    bool platformStarted = false;
    if (SUCCEEDED(hr)) {
        hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
        platformStarted = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        IMFSinkWriter* pWriter = nullptr;
        hr = MFCreateSinkWriterFromURL(probe.path.c_str(), nullptr, nullptr, &pWriter);
        if (pWriter != nullptr) pWriter->Release();
    }
    if (platformStarted) MFShutdown();
    if (comStarted) CoUninitialize();
    DeleteFileW(probe.path.c_str());
    probe.result = hr;
    return 0;
}

// ---- scenarios ------------------------------------------------------------------------------

// The exports by name and by ordinal, and no decorated duplicates.
void ExportsBindByNameAndOrdinal(Host& host) {
    struct ExportCase {
        const char* name;
        WORD ordinal;
        const char* decoratedNames[2];  // _name@bytes (MSVC) and name@bytes (mingw-w64 ld)
    };
    const ExportCase cases[] = {
        {"AddFrame", 1, {"_AddFrame@4", "AddFrame@4"}},
        {"CloseStream", 2, {"_CloseStream@0", "CloseStream@0"}},
        {"InitMFSink", 3, {"_InitMFSink@16", "InitMFSink@16"}},
    };
    const HMODULE module = host.library.Module();
    for (const ExportCase& exportCase : cases) {
        const FARPROC byName = GetProcAddress(module, exportCase.name);
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(exportCase.ordinal));
        host.report.Check(byName != nullptr && byName == byOrdinal,
                          "%s is ordinal %u", exportCase.name, exportCase.ordinal);
        for (const char* decorated : exportCase.decoratedNames) {
            host.report.Check(GetProcAddress(module, decorated) == nullptr,
                              "no export named %s", decorated);
        }
    }
}

// Before any InitMFSink and after CloseStream nothing is open, and nothing is started.
void CallsWithoutARecording(Host& host) {
    host.report.ExpectResult("AddFrame(frame) before any InitMFSink",
                             host.library.AddFrame(host.frame.data()), MF_E_NOT_INITIALIZED);
    host.report.ExpectResult("CloseStream() before any InitMFSink", host.library.CloseStream(),
                             S_OK);
    host.report.ExpectResult("CloseStream() again", host.library.CloseStream(), S_OK);
    host.ExpectComBalanced("afterwards");
}

// Sizes whose frame does not fit the platform's 32-bit buffer length: refused before COM or
// the platform starts.
void FramesTooLargeAreRefused(Host& host) {
    struct SizeCase {
        std::int32_t width;
        std::int32_t height;
        const char* why;
    };
    const SizeCase cases[] = {
        {65536, 65536, "16 GiB a frame"},
        {0x40000000, 1, "one row of exactly 4 GiB"},
        {-1, 2, "width -1 is 0xFFFFFFFF pixels"},
        {2, -1, "height -1 is 0xFFFFFFFF rows"},
    };
    const std::wstring path = host.File(L"too-large");
    for (const SizeCase& size : cases) {
        host.report.Print("-- %ld x %ld: %s\n", static_cast<long>(size.width),
                          static_cast<long>(size.height), size.why);
        host.report.ExpectResult("InitMFSink", host.library.InitMFSink(size.width, size.height,
                                                                      kFps, path.c_str()),
                                 E_INVALIDARG);
        host.ExpectComBalanced("while refused (COM not started)");
        host.report.ExpectResult("AddFrame(frame)", host.library.AddFrame(host.frame.data()),
                                 MF_E_NOT_INITIALIZED);
        host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
    }
    host.report.Check(Host::FileBytes(path) == 0, "no file was created");
}

// The host's thread has no COM: the library opens a single-threaded apartment for the
// recording and closes it again. Twice, as a host records one video after another.
void RecordingOnAThreadWithoutCom(Host& host) {
    for (const wchar_t* round : {L"1", L"2"}) {
        host.report.Print("-- recording %ls\n", round);
        const std::wstring path = host.File(round);
        host.report.ExpectResult("InitMFSink(160, 120, 30, name)",
                                 host.library.InitMFSink(kWidth, kHeight, kFps, path.c_str()),
                                 host.ExpectedStart());
        host.report.ExpectResult("host CoInitializeEx(APARTMENTTHREADED) while open (the "
                                 "library's apartment)",
                                 Host::ProbeComState(COINIT_APARTMENTTHREADED), S_FALSE);
        host.AddFrames(5);
        host.report.ExpectResult("AddFrame(NULL)", host.library.AddFrame(nullptr), E_POINTER);
        host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
        host.ExpectComBalanced("after CloseStream");
        host.ExpectRecordedFile(path, "CloseStream");
    }
}

// The host's thread is already in the multithreaded apartment: the library's apartment-threaded
// CoInitializeEx answers RPC_E_CHANGED_MODE, start-up goes on in the host's apartment, and
// closing leaves that apartment to the host.
void RecordingOnAMultithreadedHostThread(Host& host) {
    const std::wstring path = host.File(L"mta");
    host.report.ExpectResult("host CoInitializeEx(MULTITHREADED)",
                             CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const HRESULT started = host.library.InitMFSink(kWidth, kHeight, kFps, path.c_str());
    host.report.Check(started != RPC_E_CHANGED_MODE,
                      "InitMFSink went past CoInitializeEx (not RPC_E_CHANGED_MODE)");
    host.report.ExpectResult("InitMFSink(160, 120, 30, name)", started, host.ExpectedStart());
    host.AddFrames(3);
    host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
    host.report.ExpectResult("host CoInitializeEx(MULTITHREADED) after CloseStream (the "
                             "host's apartment is still there)",
                             Host::ProbeComState(COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();  // the host's own
    host.ExpectComBalanced("after the host's CoUninitialize");
    host.ExpectRecordedFile(path, "CloseStream in the host's apartment");
}

// The host's thread is already apartment-threaded: the library's CoInitializeEx counts once
// more (S_FALSE) and its CoUninitialize gives that count back, not the host's.
void RecordingOnAnApartmentThreadedHostThread(Host& host) {
    const std::wstring path = host.File(L"sta");
    host.report.ExpectResult("host CoInitializeEx(APARTMENTTHREADED)",
                             CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    host.report.ExpectResult("InitMFSink(160, 120, 30, name)",
                             host.library.InitMFSink(kWidth, kHeight, kFps, path.c_str()),
                             host.ExpectedStart());
    host.AddFrames(3);
    host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
    host.report.ExpectResult("host CoInitializeEx(APARTMENTTHREADED) after CloseStream (the "
                             "host's count is still there)",
                             Host::ProbeComState(COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();  // the host's own
    host.ExpectComBalanced("after the host's CoUninitialize");
    host.ExpectRecordedFile(path, "CloseStream in the host's apartment");
}

// InitMFSink while a recording is open closes that one first, as CloseStream would.
void StartingAgainWhileOpen(Host& host) {
    const std::wstring first = host.File(L"first");
    const std::wstring second = host.File(L"second");
    host.report.ExpectResult("InitMFSink(first name)",
                             host.library.InitMFSink(kWidth, kHeight, kFps, first.c_str()),
                             host.ExpectedStart());
    host.AddFrames(3);
    host.report.ExpectResult("InitMFSink(second name) while the first is open",
                             host.library.InitMFSink(kWidth, kHeight, kFps, second.c_str()),
                             host.ExpectedStart());
    host.AddFrames(3);
    host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
    host.ExpectComBalanced("after both recordings");
    host.ExpectRecordedFile(first, "the second InitMFSink finished the first recording");
    host.ExpectRecordedFile(second, "CloseStream finished the second recording");
}

struct ScenarioRun {
    void (*scenario)(Host&);
    Host* host;
};

DWORD WINAPI RunScenario(LPVOID parameter) {
    const ScenarioRun& run = *static_cast<ScenarioRun*>(parameter);
    run.scenario(*run.host);
    return 0;
}

// Runs `scenario` on a new thread, so that it starts with COM uninitialised, and waits for it.
void RunOnFreshThread(const char* title, void (*scenario)(Host&), Host& host) {
    host.report.Section(title);
    ScenarioRun run{scenario, &host};
    HANDLE thread = CreateThread(nullptr, 0, RunScenario, &run, 0, nullptr);
    if (thread == nullptr) {
        host.report.Check(false, "CreateThread (error %lu)",
                          static_cast<unsigned long>(GetLastError()));
        return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring CurrentFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, path);
    std::wstring folder(path, length);
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Report report;
    const std::wstring dllPath =
        argc > 1 ? std::wstring(argv[1]) : ExecutableFolder() + L"framewriter.dll";

    report.Section("binding framewriter.dll");
    Library library(report);
    if (!library.Load(dllPath)) {
        report.Print("\nframewriter.dll could not be bound; nothing else is checked.\n");
        return 1;
    }

    SinkWriterProbe probe;
    probe.path = CurrentFolder() + L"framewriter-host-probe.mp4";
    HANDLE probeThread = CreateThread(nullptr, 0, ProbeSinkWriter, &probe, 0, nullptr);
    if (probeThread != nullptr) {
        WaitForSingleObject(probeThread, INFINITE);
        CloseHandle(probeThread);
    }
    report.Print("\nplatform: MFCreateSinkWriterFromURL(\"....mp4\") = 0x%08lX: %s\n",
                 static_cast<unsigned long>(probe.result),
                 SUCCEEDED(probe.result)
                     ? "the platform records, so every scenario records frames"
                     : "no sink writer here, so the scenarios check the failure paths");

    Host host{library, report, probe.result, CurrentFolder(), GradientFrame(kWidth, kHeight)};
    RunOnFreshThread("exports", ExportsBindByNameAndOrdinal, host);
    RunOnFreshThread("calls without a recording", CallsWithoutARecording, host);
    RunOnFreshThread("frames too large for a 32-bit buffer", FramesTooLargeAreRefused, host);
    RunOnFreshThread("recording on a thread without COM", RecordingOnAThreadWithoutCom, host);
    RunOnFreshThread("recording on a multithreaded host thread",
                     RecordingOnAMultithreadedHostThread, host);
    RunOnFreshThread("recording on an apartment-threaded host thread",
                     RecordingOnAnApartmentThreadedHostThread, host);
    RunOnFreshThread("InitMFSink while a recording is open", StartingAgainWhileOpen, host);

    report.Check(library.CallsChecked() > 0,
                 "stack pointer checked around %d calls into the DLL (a moved one is a FAIL "
                 "above)",
                 library.CallsChecked());
    report.Print("\n%d checks, %d failed\n", report.checks, report.failures);
    return report.failures == 0 ? 0 : 1;
}
