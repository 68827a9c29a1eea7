// A 32-bit Windows host of framewriter.dll, using it as a host application does: LoadLibraryW,
// GetProcAddress by name, stdcall calls, on threads whose COM state the host chooses. Built
// with the DLL; run under Wine on Linux, or directly on Windows.
//
//   framewriter_host_test [--platform-fails-at STEP] [path\to\framewriter.dll]
//
// The DLL defaults to framewriter.dll beside the exe. --platform-fails-at is for a platform
// whose answers are known (a stand-in): the run then also checks that STEP is the first step
// of the platform's own recording that fails.
//
// Output files go to the current directory. The exit code is 0 when every check passed.
//
// The host first records one frame through the platform itself, in a scratch folder, with the
// library's steps and media types: sink writer, both media types, BeginWriting, one sample,
// Finalize. Where every step succeeds (Windows), every scenario records real frames and checks
// the files. Where a step of the start-up fails (Wine 8 cannot create a sink writer for a video
// file; Wine 10 creates one but cannot take its input type), the same scenarios check that the
// library reports exactly the platform's refusal, leaves no file and leaves COM as it found it,
// and the recording checks are skipped with the failed step as the reason. Where a later step
// fails, the scenarios that record are skipped. Every scenario runs on a fresh thread, so each
// starts with COM uninitialised.
#include "StackCheckedCall.h"
#include "framewriter.h"  // the settings record and its constants; the functions are bound by name

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>  // before mfreadwrite.h, which uses its interfaces
#include <mfreadwrite.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

    // A check that this platform cannot make, and why.
    void Skip(const std::string& what, const std::string& reason) {
        Print("[skip] %s: %s\n", what.c_str(), reason.c_str());
        ++skipped;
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
    int skipped = 0;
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
        settingsDefault = Bind("framewriter_settings_default");
        open = Bind("framewriter_open");
        add = Bind("framewriter_add");
        close = Bind("framewriter_close");
        resultName = Bind("framewriter_result_name");
        resultCodeAt = Bind("framewriter_result_code_at");
        lastFailure = Bind("framewriter_last_failure");
        return initMFSink != nullptr && addFrame != nullptr && closeStream != nullptr &&
               settingsDefault != nullptr && open != nullptr && add != nullptr &&
               close != nullptr && resultName != nullptr && resultCodeAt != nullptr &&
               lastFailure != nullptr;
    }

    HMODULE Module() const { return module; }

    // Each call is checked for the stdcall convention: the callee removes its arguments.
    HRESULT InitMFSink(std::int32_t width, std::int32_t height, std::int32_t fps,
                       const wchar_t* filename) {
        const std::uint32_t arguments[] = {
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<std::uint32_t>(fps),
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(filename))};
        return Call("InitMFSink", initMFSink, arguments, 4);
    }

    HRESULT AddFrame(const std::uint32_t* frame) {
        const std::uint32_t arguments[] = {
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frame))};
        return Call("AddFrame", addFrame, arguments, 1);
    }

    HRESULT CloseStream() { return Call("CloseStream", closeStream, nullptr, 0); }

    HRESULT SettingsDefault(framewriter_settings* settings) {
        const std::uint32_t arguments[] = {Word(settings)};
        return Call("framewriter_settings_default", settingsDefault, arguments, 1);
    }

    HRESULT Open(const char* utf8Path, const framewriter_settings* settings,
                 framewriter_recording** out) {
        const std::uint32_t arguments[] = {Word(utf8Path), Word(settings), Word(out)};
        return Call("framewriter_open", open, arguments, 3);
    }

    // The 64-bit time takes two words, the low one first.
    HRESULT Add(framewriter_recording* recording, const void* pixels, std::int64_t time100ns) {
        const std::uint64_t time = static_cast<std::uint64_t>(time100ns);
        const std::uint32_t arguments[] = {Word(recording), Word(pixels),
                                           static_cast<std::uint32_t>(time),
                                           static_cast<std::uint32_t>(time >> 32)};
        return Call("framewriter_add", add, arguments, 4);
    }

    HRESULT Close(framewriter_recording* recording) {
        const std::uint32_t arguments[] = {Word(recording)};
        return Call("framewriter_close", close, arguments, 1);
    }

    HRESULT ResultName(std::int32_t code, const char** name, const char** advice) {
        const std::uint32_t arguments[] = {static_cast<std::uint32_t>(code), Word(name),
                                           Word(advice)};
        return Call("framewriter_result_name", resultName, arguments, 3);
    }

    HRESULT ResultCodeAt(std::int32_t index, std::int32_t* code) {
        const std::uint32_t arguments[] = {static_cast<std::uint32_t>(index), Word(code)};
        return Call("framewriter_result_code_at", resultCodeAt, arguments, 2);
    }

    // The words of this thread's last failure: the pointer comes back in eax, as a result does.
    std::string LastFailure() {
        const HRESULT pointer = Call("framewriter_last_failure", lastFailure, nullptr, 0);
        const char* words = reinterpret_cast<const char*>(
            static_cast<std::uintptr_t>(static_cast<std::uint32_t>(pointer)));
        report.Check(words != nullptr, "framewriter_last_failure is never NULL");
        return words != nullptr ? words : "";
    }

    int CallsChecked() const { return static_cast<int>(callsChecked); }

private:
    static std::uint32_t Word(const void* pointer) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
    }

    const void* Bind(const char* name) {
        const void* function = reinterpret_cast<const void*>(GetProcAddress(module, name));
        report.Check(function != nullptr, "GetProcAddress(\"%s\")", name);
        return function;
    }

    HRESULT Call(const char* name, const void* function, const std::uint32_t* arguments,
                 std::uint32_t count) {
        const CallOutcome outcome = StackCheckedCall(function, arguments, count);
        InterlockedIncrement(&callsChecked);  // calls may come from two threads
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
    const void* settingsDefault = nullptr;
    const void* open = nullptr;
    const void* add = nullptr;
    const void* close = nullptr;
    const void* resultName = nullptr;
    const void* resultCodeAt = nullptr;
    const void* lastFailure = nullptr;
    volatile LONG callsChecked = 0;
};

// ---- what every scenario shares -------------------------------------------------------------

constexpr std::int32_t kWidth = 160;   // pixels; small, and a size every H.264 encoder takes
constexpr std::int32_t kHeight = 120;  // pixels
constexpr std::int32_t kFps = 30;

// The first step of a whole recording that failed on this platform, if any.
struct PlatformProbe {
    std::wstring folder;               // a scratch folder, with a trailing backslash
    const char* failedStep = nullptr;  // null when the platform recorded and finalised a frame
    HRESULT result = S_OK;             // what the failed step answered
    bool failedInStartup = false;      // the step is one that InitMFSink makes as well

    std::string Outcome() const {
        char text[160];
        std::snprintf(text, sizeof text, "%s = 0x%08lX", failedStep,
                      static_cast<unsigned long>(result));
        return text;
    }
};

struct Host {
    Library& library;
    Report& report;
    PlatformProbe platform;
    std::wstring folder;  // where output files go, with a trailing backslash
    std::vector<std::uint32_t> frame;

    bool Records() const { return platform.failedStep == nullptr; }
    // The platform refuses InitMFSink's own steps: the library must answer the same refusal.
    bool RefusesStartup() const { return !Records() && platform.failedInStartup; }
    // What InitMFSink answers for a size the encoder takes: 0, or the platform's refusal.
    HRESULT ExpectedStart() const { return RefusesStartup() ? platform.result : S_OK; }
    std::string SkipReason() const {
        return "the platform cannot record here (" + platform.Outcome() + ")";
    }

    // A file in the output folder; the accented name checks that UTF-16 reaches the platform.
    std::wstring File(const wchar_t* tag) const {
        std::wstring path = folder + L"framewriter-host-\u00e9t\u00e9-" + tag + L".mp4";
        DeleteFileW(path.c_str());
        return path;
    }

    static bool FileExists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // 0 when the file is missing.
    static ULONGLONG FileBytes(const std::wstring& path) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
        return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    // Where the platform records: the file holds the video. Where it refuses the start-up: the
    // refused InitMFSink left no file (the platform may have created one with the sink writer).
    void ExpectRecordedFile(const std::wstring& path, const char* what) {
        if (RefusesStartup()) {
            report.Check(!FileExists(path), "%s: the refused start-up left no file", what);
        }
        if (!Records()) {
            report.Skip(std::string(what) + ": the file holds the video", SkipReason());
            return;
        }
        const ULONGLONG bytes = FileBytes(path);
        report.Check(bytes > 0, "%s: the file exists and holds %llu bytes", what, bytes);
        DeleteFileW(path.c_str());
    }

    // Adds `count` frames; where the platform refuses the start-up, checks that the writer that
    // did not open refuses a frame instead.
    void AddFrames(int count) {
        if (!Records()) {
            report.ExpectResult("AddFrame(frame) on a recording that did not open",
                                library.AddFrame(frame.data()), MF_E_NOT_INITIALIZED);
            report.Skip("AddFrame(frame) x " + std::to_string(count) + " = 0 each", SkipReason());
            return;
        }
        int added = 0;
        HRESULT last = S_OK;
        for (int i = 0; i < count; ++i) {
            last = library.AddFrame(frame.data());
            if (last == S_OK) ++added;
        }
        report.Check(added == count, "AddFrame(frame) x %d = 0 each (%d did, last 0x%08lX)", count,
                     added, static_cast<unsigned long>(last));
    }

    // What the host's own CoInitializeEx answers now, undone at once when it succeeded.
    static HRESULT ProbeComState(DWORD concurrency) {
        const HRESULT hr = CoInitializeEx(nullptr, concurrency);
        if (SUCCEEDED(hr)) CoUninitialize();
        return hr;
    }

    // S_OK from a fresh apartment-threaded CoInitializeEx: nothing is left initialised.
    void ExpectComBalanced(const char* when) {
        const std::string call = std::string("host CoInitializeEx(APARTMENTTHREADED) ") + when;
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

// Packs two 32-bit values into one attribute value, the first in the high half.
constexpr UINT64 Pair(UINT32 high, UINT32 low) { return static_cast<UINT64>(high) << 32 | low; }

// The attributes the library sets on its media types, in its order; the bit rate on the stored
// type only (0: none).
HRESULT DescribeVideo(IMFMediaType* type, REFGUID subtype, UINT32 bitRate) {
    HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr) && bitRate != 0) hr = type->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, Pair(kWidth, kHeight));
    if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_RATE, Pair(kFps, 1));
    if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pair(1, 1));
    return hr;
}

template <typename Interface>
void ReleaseAndClear(Interface*& reference) {
    if (reference != nullptr) reference->Release();
    reference = nullptr;
}

// Removes the scratch folder and whatever the platform left in it.
void RemoveFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileW((folder + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Records one frame into an .mp4 in the probe's scratch folder, with COM and Media Foundation
// started as the library starts them, on a thread of its own so that the scenarios' threads
// start clean. Notes the first step that failed.
DWORD WINAPI ProbePlatform(LPVOID parameter) {
    PlatformProbe& probe = *static_cast<PlatformProbe*>(parameter);
    CreateDirectoryW(probe.folder.c_str(), nullptr);
    const std::wstring path = probe.folder + L"probe.mp4";

    IMFSinkWriter* writer = nullptr;
    IMFMediaType* outputType = nullptr;
    IMFMediaType* inputType = nullptr;
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* sample = nullptr;
    DWORD stream = 0;
    bool platformStarted = false;
    const DWORD frameBytes = 4 * kWidth * kHeight;

    const char* step = "CoInitializeEx";
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool comStarted = SUCCEEDED(hr);
    // Runs the step when every earlier one succeeded, under its name.
    auto next = [&](const char* name, auto call) {
        if (FAILED(hr)) return;
        step = name;
        hr = call();
    };
    next("MFStartup", [&] {
        const HRESULT started = MFStartup(MF_VERSION, MFSTARTUP_FULL);
        platformStarted = SUCCEEDED(started);
        return started;
    });
    next("MFCreateSinkWriterFromURL",
         [&] { return MFCreateSinkWriterFromURL(path.c_str(), nullptr, nullptr, &writer); });
    next("MFCreateMediaType (output)", [&] { return MFCreateMediaType(&outputType); });
    next("setting the output type",
         [&] { return DescribeVideo(outputType, MFVideoFormat_H264, 800000); });
    next("AddStream", [&] { return writer->AddStream(outputType, &stream); });
    next("MFCreateMediaType (input)", [&] { return MFCreateMediaType(&inputType); });
    next("setting the input type",
         [&] { return DescribeVideo(inputType, MFVideoFormat_RGB32, 0); });
    next("SetInputMediaType",
         [&] { return writer->SetInputMediaType(stream, inputType, nullptr); });
    next("BeginWriting", [&] { return writer->BeginWriting(); });
    const bool startedUp = SUCCEEDED(hr);
    next("MFCreateMemoryBuffer", [&] { return MFCreateMemoryBuffer(frameBytes, &buffer); });
    next("IMFMediaBuffer::Lock", [&] {
        BYTE* bytes = nullptr;
        HRESULT locked = buffer->Lock(&bytes, nullptr, nullptr);
        if (SUCCEEDED(locked)) {
            ZeroMemory(bytes, frameBytes);  // black
            buffer->Unlock();
        }
        return locked;
    });
    next("SetCurrentLength", [&] { return buffer->SetCurrentLength(frameBytes); });
    next("MFCreateSample", [&] { return MFCreateSample(&sample); });
    next("AddBuffer", [&] { return sample->AddBuffer(buffer); });
    next("SetSampleTime", [&] { return sample->SetSampleTime(0); });
    next("SetSampleDuration", [&] { return sample->SetSampleDuration(10000000 / kFps); });
    next("WriteSample", [&] { return writer->WriteSample(stream, sample); });
    next("Finalize", [&] { return writer->Finalize(); });

    ReleaseAndClear(sample);
    ReleaseAndClear(buffer);
    ReleaseAndClear(inputType);
    ReleaseAndClear(outputType);
    ReleaseAndClear(writer);
    if (platformStarted) MFShutdown();
    if (comStarted) CoUninitialize();
    RemoveFolder(probe.folder);
    if (FAILED(hr)) {
        probe.failedStep = step;
        probe.result = hr;
        probe.failedInStartup = !startedUp;
    }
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
    // Laid out by hand: a function's name and ordinal, then its decorated names.
    // clang-format off
    const ExportCase cases[] = {
        {"AddFrame", 1, {"_AddFrame@4", "AddFrame@4"}},
        {"CloseStream", 2, {"_CloseStream@0", "CloseStream@0"}},
        {"InitMFSink", 3, {"_InitMFSink@16", "InitMFSink@16"}},
        {"framewriter_settings_default", 4,
         {"_framewriter_settings_default@4", "framewriter_settings_default@4"}},
        {"framewriter_open", 5, {"_framewriter_open@12", "framewriter_open@12"}},
        {"framewriter_add", 6, {"_framewriter_add@16", "framewriter_add@16"}},
        {"framewriter_close", 7, {"_framewriter_close@4", "framewriter_close@4"}},
        {"framewriter_result_name", 8,
         {"_framewriter_result_name@12", "framewriter_result_name@12"}},
        {"framewriter_result_code_at", 9,
         {"_framewriter_result_code_at@8", "framewriter_result_code_at@8"}},
        {"framewriter_last_failure", 10,
         {"_framewriter_last_failure@0", "framewriter_last_failure@0"}},
    };
    // clang-format on
    const HMODULE module = host.library.Module();
    for (const ExportCase& exportCase : cases) {
        const FARPROC byName = GetProcAddress(module, exportCase.name);
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(exportCase.ordinal));
        host.report.Check(byName != nullptr && byName == byOrdinal, "%s is ordinal %u",
                          exportCase.name, exportCase.ordinal);
        for (const char* decorated : exportCase.decoratedNames) {
            host.report.Check(GetProcAddress(module, decorated) == nullptr, "no export named %s",
                              decorated);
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

// Sizes and rates that no stream can have: refused before COM or the platform starts, so that
// neither a new file nor one that is there is touched. E_INVALIDARG when the frame does not fit
// the platform's 32-bit buffer length, MF_E_INVALIDMEDIATYPE for what no H.264 stream can be.
void ImpossibleStreamsAreRefused(Host& host) {
    struct RefusalCase {
        std::int32_t width;
        std::int32_t height;
        std::int32_t fps;
        HRESULT refusal;
        const char* why;
    };
    const RefusalCase cases[] = {
        {65536, 65536, kFps, E_INVALIDARG, "16 GiB a frame"},
        {0x40000000, 1, kFps, E_INVALIDARG, "one row of exactly 4 GiB"},
        {-1, 2, kFps, E_INVALIDARG, "width -1 is 0xFFFFFFFF pixels"},
        {2, -1, kFps, E_INVALIDARG, "height -1 is 0xFFFFFFFF rows"},
        {kWidth + 1, kHeight, kFps, MF_E_INVALIDMEDIATYPE, "an odd width"},
        {kWidth, kHeight - 1, kFps, MF_E_INVALIDMEDIATYPE, "an odd height"},
        {kWidth, 0, kFps, MF_E_INVALIDMEDIATYPE, "no rows"},
        {INT32_MIN, 0, kFps, MF_E_INVALIDMEDIATYPE, "a negative width of no rows"},
        {kWidth, kHeight, 0, MF_E_INVALIDMEDIATYPE, "no frame rate"},
        {kWidth, kHeight, -kFps, MF_E_INVALIDMEDIATYPE, "a negative frame rate"},
    };
    const std::wstring absent = host.File(L"refused");
    const std::wstring existing = host.File(L"someone-else-s");
    const char kept[] = "someone else's video";
    HANDLE file = CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool prepared = file != INVALID_HANDLE_VALUE &&
                          WriteFile(file, kept, sizeof kept, &written, nullptr) &&
                          written == sizeof kept;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    host.report.Check(prepared, "an existing file of %lu bytes to record over",
                      static_cast<unsigned long>(sizeof kept));

    for (const RefusalCase& refused : cases) {
        host.report.Print("-- %ld x %ld at %ld fps: %s\n", static_cast<long>(refused.width),
                          static_cast<long>(refused.height), static_cast<long>(refused.fps),
                          refused.why);
        for (const std::wstring* path : {&absent, &existing}) {
            host.report.ExpectResult(
                path == &absent ? "InitMFSink(new name)" : "InitMFSink(existing file)",
                host.library.InitMFSink(refused.width, refused.height, refused.fps, path->c_str()),
                refused.refusal);
            host.ExpectComBalanced("while refused (COM not started)");
            host.report.ExpectResult("AddFrame(frame)", host.library.AddFrame(host.frame.data()),
                                     MF_E_NOT_INITIALIZED);
            host.report.ExpectResult("CloseStream()", host.library.CloseStream(), S_OK);
        }
    }
    host.report.Check(!Host::FileExists(absent), "no file was created");
    host.report.Check(Host::FileBytes(existing) == sizeof kept,
                      "the existing file still holds its %lu bytes",
                      static_cast<unsigned long>(sizeof kept));
    DeleteFileW(existing.c_str());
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

// ---- recordings with settings -----------------------------------------------------------------

// The defaults, at this header's size, for a recording of the host's frame size.
framewriter_settings SettingsOfTheHost(Library& library) {
    framewriter_settings settings;
    settings.size = sizeof settings;
    library.SettingsDefault(&settings);
    settings.width = kWidth;
    settings.height = kHeight;
    return settings;
}

// The library's names and advice for its codes, and the list of them.
void ResultNamesFromTheLibrary(Host& host) {
    const char* name = nullptr;
    const char* advice = nullptr;
    host.report.ExpectResult("framewriter_result_name(0)",
                             host.library.ResultName(0, &name, &advice), S_OK);
    host.report.Check(name != nullptr && std::string(name) == "S_OK" && advice != nullptr,
                      "0 is named S_OK, with advice");
    host.report.ExpectResult("framewriter_result_name(MF_E_INVALIDMEDIATYPE)",
                             host.library.ResultName(MF_E_INVALIDMEDIATYPE, &name, &advice), S_OK);
    host.report.Check(name != nullptr && std::string(name) == "MF_E_INVALIDMEDIATYPE" &&
                          advice != nullptr && advice[0] != '\0',
                      "MF_E_INVALIDMEDIATYPE is named, with advice: %s",
                      advice != nullptr ? advice : "(none)");
    host.report.ExpectResult("framewriter_result_name(1), no code of the library",
                             host.library.ResultName(1, &name, &advice), E_INVALIDARG);
    host.report.Check(name == nullptr && advice == nullptr, "an unknown code gets no strings");

    std::int32_t code = 12345;
    std::int32_t listed = 0;
    while (host.library.ResultCodeAt(listed, &code) == S_OK) ++listed;
    host.report.Check(listed >= 30, "framewriter_result_code_at lists %ld codes",
                      static_cast<long>(listed));
    code = 12345;
    host.report.ExpectResult("framewriter_result_code_at(past the last)",
                             host.library.ResultCodeAt(listed, &code), E_INVALIDARG);
    host.report.ExpectResult("framewriter_result_code_at(-1)", host.library.ResultCodeAt(-1, &code),
                             E_INVALIDARG);
    host.report.Check(code == 12345, "a refused index leaves the code as it was");
    host.report.ExpectResult("framewriter_result_code_at(0, NULL)",
                             host.library.ResultCodeAt(0, nullptr), E_POINTER);
}

// The defaults of the settings record: those of the three functions.
void SettingsDefaults(Host& host) {
    framewriter_settings settings;
    std::memset(&settings, 0xA5, sizeof settings);
    settings.size = sizeof settings;
    host.report.ExpectResult("framewriter_settings_default(record)",
                             host.library.SettingsDefault(&settings), S_OK);
    host.report.Check(
        settings.size == sizeof settings && settings.width == 0 && settings.height == 0 &&
            settings.frame_rate_numerator == 30 && settings.frame_rate_denominator == 1 &&
            settings.rate_control == FRAMEWRITER_RATE_CONTROL_BIT_RATE &&
            settings.bit_rate == 800000 && settings.quality == 55 &&
            settings.key_frame_interval == 0 && settings.pixel_layout == FRAMEWRITER_PIXELS_BGRX &&
            settings.row_stride == 0 && settings.row_order == FRAMEWRITER_ROWS_BOTTOM_UP,
        "defaults: 30/1 fps, 800000 bit/s, quality 55, BGRX bottom-up, rows back to back");
    settings.size = 0;
    host.report.ExpectResult("framewriter_settings_default(size 0)",
                             host.library.SettingsDefault(&settings), E_INVALIDARG);
    host.report.ExpectResult("framewriter_settings_default(NULL)",
                             host.library.SettingsDefault(nullptr), E_POINTER);
    host.ExpectComBalanced("afterwards (nothing started)");
}

// Arguments and settings refused before COM or the platform starts: no recording, no file.
void RefusedRecordingsWithSettings(Host& host) {
    struct RefusedCase {
        const char* why;
        const char* path;  // UTF-8
        void (*change)(framewriter_settings&);
        HRESULT refusal;
    };
    static const char kName[] = "framewriter-host-refused-settings.mp4";
    const RefusedCase cases[] = {
        {"no name", nullptr, [](framewriter_settings&) {}, E_POINTER},
        {"an empty name", "", [](framewriter_settings&) {}, E_INVALIDARG},
        {"a name that is not UTF-8", "framewriter-host-\xC3(.mp4", [](framewriter_settings&) {},
         E_INVALIDARG},
        {"no width", kName, [](framewriter_settings& s) { s.width = 0; }, MF_E_INVALIDMEDIATYPE},
        {"an odd height", kName, [](framewriter_settings& s) { s.height = kHeight - 1; },
         MF_E_INVALIDMEDIATYPE},
        {"a rate of 30/0", kName, [](framewriter_settings& s) { s.frame_rate_denominator = 0; },
         MF_E_INVALIDMEDIATYPE},
        {"quality 101", kName, [](framewriter_settings& s) { s.quality = 101; }, E_INVALIDARG},
        {"a layout that does not exist", kName, [](framewriter_settings& s) { s.pixel_layout = 8; },
         E_INVALIDARG},
        {"a record of size 0", kName, [](framewriter_settings& s) { s.size = 0; }, E_INVALIDARG},
        // Media Foundation has no subtype for red first that it converts.
        {"RGBX", kName, [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBX; },
         MF_E_INVALIDMEDIATYPE},
        {"RGBA", kName, [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBA; },
         MF_E_INVALIDMEDIATYPE},
        {"RGB24", kName, [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGB24; },
         MF_E_INVALIDMEDIATYPE},
        // A frame within 32 bits whose last row starts beyond 2^31 - 1 bytes: no converter's
        // signed 32-bit stride reaches it.
        {"a bottom-up stride of 1990316 for 1080 rows", kName,
         [](framewriter_settings& s) {
             s.width = 64;
             s.height = 1080;
             s.row_stride = 1990316;
         },
         E_INVALIDARG},
    };
    const std::wstring file = host.folder + L"framewriter-host-refused-settings.mp4";
    DeleteFileW(file.c_str());
    for (const RefusedCase& refused : cases) {
        host.report.Print("-- %s\n", refused.why);
        framewriter_settings settings = SettingsOfTheHost(host.library);
        refused.change(settings);
        framewriter_recording* recording =
            reinterpret_cast<framewriter_recording*>(&settings);  // stale
        host.report.ExpectResult("framewriter_open",
                                 host.library.Open(refused.path, &settings, &recording),
                                 refused.refusal);
        host.report.Check(recording == nullptr, "no recording to close");
        host.ExpectComBalanced("while refused (COM not started)");
    }
    framewriter_settings settings = SettingsOfTheHost(host.library);
    host.report.ExpectResult("framewriter_open(name, NULL settings)",
                             host.library.Open(kName, nullptr, nullptr), E_POINTER);
    host.report.ExpectResult("framewriter_open(name, settings, NULL out)",
                             host.library.Open(kName, &settings, nullptr), E_POINTER);
    host.report.ExpectResult("framewriter_add(NULL recording, frame, FRAMEWRITER_NO_TIME)",
                             host.library.Add(nullptr, host.frame.data(), FRAMEWRITER_NO_TIME),
                             E_POINTER);
    host.report.ExpectResult("framewriter_close(NULL)", host.library.Close(nullptr), S_OK);
    host.report.Check(!Host::FileExists(file), "no file was created");
}

// Two recordings at once, each with its own settings and sink writer, named in UTF-8.
void TwoRecordingsWithSettingsAtOnce(Host& host) {
    struct RecordingCase {
        const char* utf8Name;
        const wchar_t* name;
        void (*change)(framewriter_settings&);
    };
    const RecordingCase cases[] = {
        {"framewriter-host-\xC3\xA9t\xC3\xA9-settings-bgrx.mp4",
         L"framewriter-host-\u00e9t\u00e9-settings-bgrx.mp4",
         [](framewriter_settings& s) {
             s.frame_rate_numerator = 30000;
             s.frame_rate_denominator = 1001;
             s.key_frame_interval = 15;
         }},
        {"framewriter-host-\xC3\xA9t\xC3\xA9-settings-i420.mp4",
         L"framewriter-host-\u00e9t\u00e9-settings-i420.mp4",
         [](framewriter_settings& s) {
             s.pixel_layout = FRAMEWRITER_PIXELS_I420;
             s.rate_control = FRAMEWRITER_RATE_CONTROL_QUALITY;
             s.quality = 70;
         }},
    };
    // Paths in the output folder, in UTF-8 for the library and UTF-16 for the checks.
    std::string utf8Folder;
    {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, host.folder.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::vector<char> folder(static_cast<size_t>(bytes > 0 ? bytes : 1));
        WideCharToMultiByte(CP_UTF8, 0, host.folder.c_str(), -1, folder.data(), bytes, nullptr,
                            nullptr);
        utf8Folder = folder.data();
    }
    std::vector<std::uint8_t> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 0x80);
    framewriter_recording* recordings[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        framewriter_settings settings = SettingsOfTheHost(host.library);
        cases[i].change(settings);
        DeleteFileW((host.folder + cases[i].name).c_str());
        const std::string path = utf8Folder + cases[i].utf8Name;
        host.report.ExpectResult(
            i == 0 ? "framewriter_open(BGRX at 30000/1001)"
                   : "framewriter_open(I420, quality 70) while the first is open",
            host.library.Open(path.c_str(), &settings, &recordings[i]), host.ExpectedStart());
        host.report.Check((recordings[i] != nullptr) == host.Records(),
                          host.Records() ? "a recording to add frames to"
                                         : "no recording after the refusal");
    }
    if (host.Records()) {
        int added = 0;
        for (int frame = 0; frame < 5; ++frame) {
            if (host.library.Add(recordings[0], host.frame.data(), FRAMEWRITER_NO_TIME) == S_OK)
                ++added;
            // The second at times of its own, 1/25 s apart, in 100-ns units.
            if (host.library.Add(recordings[1], i420.data(), 400000LL * frame) == S_OK) ++added;
        }
        host.report.Check(added == 10, "framewriter_add x 5 into each = 0 each (%d did)", added);
        host.report.ExpectResult("framewriter_add at a time before the frame before",
                                 host.library.Add(recordings[1], i420.data(), 0), E_INVALIDARG);
    } else {
        host.report.Skip("framewriter_add x 5 into each = 0 each", host.SkipReason());
    }
    for (int i = 0; i < 2; ++i) {
        host.report.ExpectResult("framewriter_close", host.library.Close(recordings[i]), S_OK);
    }
    host.ExpectComBalanced("after both were closed");
    for (const RecordingCase& recorded : cases) {
        host.ExpectRecordedFile(host.folder + recorded.name, "framewriter_close");
    }
}

// Handles that are not a live recording are refused with E_HANDLE, whatever they are: never
// opened, closed already, closed while another thread was adding frames to them.
constexpr HRESULT kEHandle = static_cast<HRESULT>(0x80070006u);

struct AddingThread {
    Library* library;
    framewriter_recording* recording;
    const void* frame;
    volatile LONG added;
    HRESULT failure;
};

DWORD WINAPI AddUntilRefused(LPVOID parameter) {
    AddingThread& adding = *static_cast<AddingThread*>(parameter);
    for (;;) {
        const HRESULT result =
            adding.library->Add(adding.recording, adding.frame, FRAMEWRITER_NO_TIME);
        if (result != S_OK) {
            adding.failure = result;
            return 0;
        }
        InterlockedIncrement(&adding.added);
    }
}

void HandlesThatAreNotLive(Host& host) {
    int unused = 0;
    framewriter_recording* const garbage[] = {reinterpret_cast<framewriter_recording*>(1),
                                              reinterpret_cast<framewriter_recording*>(0xDEADBEEF),
                                              reinterpret_cast<framewriter_recording*>(&unused)};
    for (framewriter_recording* handle : garbage) {
        host.report.ExpectResult("framewriter_add(a handle never opened)",
                                 host.library.Add(handle, host.frame.data(), FRAMEWRITER_NO_TIME),
                                 kEHandle);
        host.report.ExpectResult("framewriter_close(a handle never opened)",
                                 host.library.Close(handle), kEHandle);
    }
    if (!host.Records()) {
        host.report.Skip("a second close and a close while another thread adds", host.SkipReason());
        return;
    }
    std::string utf8Folder;
    {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, host.folder.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::vector<char> folder(static_cast<size_t>(bytes > 0 ? bytes : 1));
        WideCharToMultiByte(CP_UTF8, 0, host.folder.c_str(), -1, folder.data(), bytes, nullptr,
                            nullptr);
        utf8Folder = folder.data();
    }
    const std::wstring file = host.folder + L"framewriter-host-handles.mp4";
    DeleteFileW(file.c_str());
    framewriter_settings settings = SettingsOfTheHost(host.library);
    framewriter_recording* recording = nullptr;
    host.report.ExpectResult(
        "framewriter_open",
        host.library.Open((utf8Folder + "framewriter-host-handles.mp4").c_str(), &settings,
                          &recording),
        S_OK);
    if (recording == nullptr) return;
    AddingThread adding{&host.library, recording, host.frame.data(), 0, S_OK};
    HANDLE thread = CreateThread(nullptr, 0, AddUntilRefused, &adding, 0, nullptr);
    host.report.Check(thread != nullptr, "a thread that adds frames");
    while (thread != nullptr && adding.added < 5 && adding.failure == S_OK) Sleep(1);
    host.report.ExpectResult("framewriter_close while another thread adds",
                             host.library.Close(recording), S_OK);
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        host.report.ExpectResult("that thread's framewriter_add after the close", adding.failure,
                                 kEHandle);
    }
    host.report.ExpectResult("framewriter_close again", host.library.Close(recording), kEHandle);
    host.report.ExpectResult("framewriter_add after the close",
                             host.library.Add(recording, host.frame.data(), FRAMEWRITER_NO_TIME),
                             kEHandle);
    host.ExpectComBalanced("after the close");
    host.ExpectRecordedFile(file, "framewriter_close");
}

// The words of the last failure, read from the DLL on the thread that got each result: those of
// the library's own checks, the code's advice where Media Foundation gave the code, "" after a
// success; and each thread's own (the DLL's thread-local storage).
struct RefusingThread {
    Library* library;
    void (*change)(framewriter_settings&);
    HANDLE refused;       // set once this thread's open is refused
    HANDLE otherRefused;  // waited for before the words are read
    HRESULT result;
    std::string words;
};

DWORD WINAPI RefuseThenReadTheWords(LPVOID parameter) {
    RefusingThread& thread = *static_cast<RefusingThread*>(parameter);
    framewriter_settings settings = SettingsOfTheHost(*thread.library);
    thread.change(settings);
    framewriter_recording* recording = nullptr;
    thread.result = thread.library->Open("framewriter-host-never-made.mp4", &settings, &recording);
    SetEvent(thread.refused);
    WaitForSingleObject(thread.otherRefused, 10000);
    thread.words = thread.library->LastFailure();
    return 0;
}

void FailureWordsFromTheDll(Host& host) {
    Library& library = host.library;
    host.report.Check(library.LastFailure().empty(), "a thread without a failure has no words");

    struct WordsCase {
        const char* why;
        void (*change)(framewriter_settings&);
        HRESULT refusal;
        const char* words;  // what they must hold
    };
    const WordsCase cases[] = {
        {"quality 101", [](framewriter_settings& s) { s.quality = 101; }, E_INVALIDARG,
         "quality 101: 0 to 100"},
        {"a layout of 42", [](framewriter_settings& s) { s.pixel_layout = 42; }, E_INVALIDARG,
         "pixel_layout 42"},
        {"a record of size 0", [](framewriter_settings& s) { s.size = 0; }, E_INVALIDARG,
         "settings size 0"},
        {"an odd width", [](framewriter_settings& s) { s.width = kWidth - 1; },
         MF_E_INVALIDMEDIATYPE, "width 159"},
        {"RGBX", [](framewriter_settings& s) { s.pixel_layout = FRAMEWRITER_PIXELS_RGBX; },
         MF_E_INVALIDMEDIATYPE, "on Windows a layout with blue first"},
    };
    for (const WordsCase& refused : cases) {
        framewriter_settings settings = SettingsOfTheHost(library);
        refused.change(settings);
        framewriter_recording* recording = nullptr;
        const HRESULT result =
            library.Open("framewriter-host-never-made.mp4", &settings, &recording);
        const std::string words = library.LastFailure();
        host.report.ExpectResult(refused.why, result, refused.refusal);
        host.report.Check(words.find(refused.words) != std::string::npos,
                          "%s: the words \"%s\" hold \"%s\"", refused.why, words.c_str(),
                          refused.words);
    }
    const char* advice = nullptr;
    library.ResultName(E_INVALIDARG, nullptr, &advice);
    host.report.Check(library.LastFailure().find("on Windows a layout") != std::string::npos,
                      "framewriter_result_name leaves the words as they were");
    host.report.ExpectResult("framewriter_open(name, NULL settings)",
                             library.Open("x.mp4", nullptr, nullptr), E_POINTER);
    host.report.Check(library.LastFailure() == "framewriter_open: out is NULL",
                      "the words name the argument: %s", library.LastFailure().c_str());
    framewriter_settings settings = SettingsOfTheHost(library);
    host.report.ExpectResult("framewriter_settings_default", library.SettingsDefault(&settings),
                             S_OK);
    host.report.Check(library.LastFailure().empty(), "a success clears the words");
    host.report.ExpectResult("framewriter_close(a handle never opened)",
                             library.Close(reinterpret_cast<framewriter_recording*>(0xDEADBEEF)),
                             kEHandle);
    host.report.Check(library.LastFailure().find("0xdeadbeef was never opened") !=
                          std::string::npos,
                      "the words name the handle: %s", library.LastFailure().c_str());

    // A failure of Media Foundation itself (a folder that is not there): the code's advice, the
    // library having no words of the platform's.
    const std::wstring missing = host.folder + L"framewriter-host-no-such-folder\\out.mp4";
    const HRESULT refused = library.InitMFSink(kWidth, kHeight, kFps, missing.c_str());
    const std::string words = library.LastFailure();
    library.CloseStream();
    host.report.Check(FAILED(refused), "InitMFSink into a missing folder fails (0x%08lX)",
                      static_cast<unsigned long>(refused));
    const char* platformAdvice = nullptr;
    if (library.ResultName(refused, nullptr, &platformAdvice) == S_OK) {
        host.report.Check(words == platformAdvice,
                          "the words of a platform failure are its advice: %s", words.c_str());
    } else {
        host.report.Check(words.find("The media platform failed with 0x") == 0,
                          "the words of a code without a "
                          "name say the code: %s",
                          words.c_str());
    }

    // Two threads refused at the same time, differently: each reads its own words.
    // clang-format off
    RefusingThread quality{&library, [](framewriter_settings& s) { s.quality = 101; },
                           CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr, S_OK, {}};
    RefusingThread layout{&library, [](framewriter_settings& s) { s.pixel_layout = 42; },
                          CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr, S_OK, {}};
    // clang-format on
    quality.otherRefused = layout.refused;
    layout.otherRefused = quality.refused;
    HANDLE threads[] = {CreateThread(nullptr, 0, RefuseThenReadTheWords, &quality, 0, nullptr),
                        CreateThread(nullptr, 0, RefuseThenReadTheWords, &layout, 0, nullptr)};
    host.report.Check(threads[0] != nullptr && threads[1] != nullptr,
                      "two threads that are refused");
    for (HANDLE thread : threads) {
        if (thread == nullptr) continue;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(quality.refused);
    CloseHandle(layout.refused);
    host.report.Check(quality.words == "quality 101: 0 to 100",
                      "the first thread reads its own words: %s", quality.words.c_str());
    host.report.Check(layout.words.find("pixel_layout 42") == 0,
                      "the second thread reads its own words: %s", layout.words.c_str());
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

// A scenario that records: run where the platform records or refuses the start-up (the library
// must then answer the same); skipped where it opens the recording but fails afterwards.
void RunRecordingOnFreshThread(const char* title, void (*scenario)(Host&), Host& host) {
    if (host.Records() || host.RefusesStartup()) {
        RunOnFreshThread(title, scenario, host);
        return;
    }
    host.report.Section(title);
    host.report.Skip("every check of this scenario", host.SkipReason());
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
    std::wstring expectedFailingStep;
    int argument = 1;
    if (argc > argument + 1 && std::wstring(argv[argument]) == L"--platform-fails-at") {
        expectedFailingStep = argv[argument + 1];
        argument += 2;
    }
    const std::wstring dllPath =
        argc > argument ? std::wstring(argv[argument]) : ExecutableFolder() + L"framewriter.dll";

    report.Section("binding framewriter.dll");
    Library library(report);
    if (!library.Load(dllPath)) {
        report.Print("\nframewriter.dll could not be bound; nothing else is checked.\n");
        return 1;
    }

    PlatformProbe probe;
    probe.folder = CurrentFolder() + L"framewriter-host-probe\\";
    HANDLE probeThread = CreateThread(nullptr, 0, ProbePlatform, &probe, 0, nullptr);
    if (probeThread != nullptr) {
        WaitForSingleObject(probeThread, INFINITE);
        CloseHandle(probeThread);
    }
    if (probe.failedStep == nullptr) {
        report.Print("\nplatform: one frame recorded and finalised: every scenario records "
                     "frames\n");
    } else {
        report.Print("\nplatform: %s, %s\n", probe.Outcome().c_str(),
                     probe.failedInStartup
                         ? "a step of the start-up: the scenarios check that the library "
                           "reports that refusal, and skip the recording checks"
                         : "after the start-up: the scenarios that record are skipped");
    }
    if (!expectedFailingStep.empty()) {
        const std::string failed = probe.failedStep != nullptr ? probe.failedStep : "(none)";
        report.Check(std::wstring(failed.begin(), failed.end()) == expectedFailingStep,
                     "the platform's first failing step is %ls, as this run expects",
                     expectedFailingStep.c_str());
    }

    Host host{library, report, probe, CurrentFolder(), GradientFrame(kWidth, kHeight)};
    RunOnFreshThread("exports", ExportsBindByNameAndOrdinal, host);
    RunOnFreshThread("calls without a recording", CallsWithoutARecording, host);
    RunOnFreshThread("sizes and rates that no stream can have", ImpossibleStreamsAreRefused, host);
    RunRecordingOnFreshThread("recording on a thread without COM", RecordingOnAThreadWithoutCom,
                              host);
    RunRecordingOnFreshThread("recording on a multithreaded host thread",
                              RecordingOnAMultithreadedHostThread, host);
    RunRecordingOnFreshThread("recording on an apartment-threaded host thread",
                              RecordingOnAnApartmentThreadedHostThread, host);
    RunRecordingOnFreshThread("InitMFSink while a recording is open", StartingAgainWhileOpen, host);
    RunOnFreshThread("result names", ResultNamesFromTheLibrary, host);
    RunOnFreshThread("settings defaults", SettingsDefaults, host);
    RunOnFreshThread("recordings with settings refused before anything starts",
                     RefusedRecordingsWithSettings, host);
    RunRecordingOnFreshThread("two recordings with settings at once",
                              TwoRecordingsWithSettingsAtOnce, host);
    RunOnFreshThread("handles that are not a live recording", HandlesThatAreNotLive, host);
    RunOnFreshThread("the words of the last failure", FailureWordsFromTheDll, host);

    report.Check(library.CallsChecked() > 0,
                 "stack pointer checked around %d calls into the DLL (a moved one is a FAIL "
                 "above)",
                 library.CallsChecked());
    report.Print("\n%d checks, %d failed, %d skipped\n", report.checks, report.failures,
                 report.skipped);
    return report.failures == 0 ? 0 : 1;
}
