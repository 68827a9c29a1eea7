// The library loaded with dlopen, through either of its interfaces.
#include "bench/recorders/LibraryRecorder.h"

#include "bench/measurements/SceneFrames.h"
#include "include/framewriter.h"

#include <cstdio>
#include <dlfcn.h>
#include <type_traits>

namespace bench {

namespace {

// Records by calling a shared library through function pointers looked up at run time. Prepare
// loads the library and fills the pointers, Start opens the output, AddFrame passes pool frames on
// and Finish closes; the interface chosen at construction decides which set of functions they
// call. recordingOpen and recording hold what is still open for the two interfaces, and the
// destructor uses them to close it. Non-zero results from the library become error texts through
// ResultCodeText.
std::string ResultCodeText(const char* function, int32_t result) {
    char text[96];
    // Printed as unsigned so that a negative code shows its bit pattern: -2147467259 appears as
    // 0x80004005.
    std::snprintf(text, sizeof text, "%s returned 0x%08X", function, unsigned(uint32_t(result)));
    return text;
}

// UTF-8 to UTF-16, enough for the file names the benchmark makes (any code point).
std::u16string ToUtf16(const std::string& utf8) {
    std::u16string utf16;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the number of continuation bytes: 0x41 has none, 0xC3 one, 0xE2 two
        // and 0xF0 three.
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask strips the length bits from the lead: 0x1F for one extra byte, 0x0F for two,
        // 0x07 for three.
        char32_t codePoint = extra == 0 ? lead : lead & (0x3F >> extra);
        // The size check keeps a sequence cut short by the end of the string from reading past it.
        for (int k = 1; k <= extra && i + std::size_t(k) < utf8.size(); ++k) {
            // Each continuation byte adds six bits. For the bytes C3 A9 the lead leaves 3, and 3
            // << 6 | 0x29 gives 0xE9.
            codePoint =
                codePoint << 6 | (static_cast<unsigned char>(utf8[i + std::size_t(k)]) & 0x3F);
        }
        i += std::size_t(extra) + 1;
        // Code points above 0xFFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
        // upper ten bits give 0xD83D and lower ten 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            utf16.push_back(char16_t(0xD800 + (codePoint >> 10)));
            utf16.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            utf16.push_back(char16_t(codePoint));
        }
    }
    return utf16;
}

}  // namespace

LibraryRecorder::LibraryRecorder(RecordingSettings settings, LibraryInterface libraryInterface)
    : settings(std::move(settings)), libraryInterface(libraryInterface) {}

LibraryRecorder::~LibraryRecorder() {
    // Closing runs the library's own code, so both closes must come before dlclose. The pointer
    // checks cover a Prepare that failed before finding the functions.
    if (recordingOpen && closeStream) closeStream();
    if (recording && closeRecording) closeRecording(recording);
    if (library) dlclose(library);
}

bool LibraryRecorder::Prepare(const FramePool& pool) {
    framePool = &pool;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails before the
    // clock starts and lazy binding adds nothing to the timed calls. RTLD_LOCAL keeps its symbols
    // out of the lookup for libraries loaded later.
    library = dlopen(settings.libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return Fail(std::string("dlopen: ") + dlerror());
    initMFSink = reinterpret_cast<InitFunction>(dlsym(library, "InitMFSink"));
    addFrame = reinterpret_cast<AddFrameFunction>(dlsym(library, "AddFrame"));
    closeStream = reinterpret_cast<CloseFunction>(dlsym(library, "CloseStream"));
    // Required for both interfaces, since the early return for ThreeFunctions comes only after
    // this check.
    if (!initMFSink || !addFrame || !closeStream) {
        return Fail("the library does not export InitMFSink, AddFrame and CloseStream");
    }
    // Converted here to keep the work out of the timed Start.
    outputName = ToUtf16(settings.outputPath);
    if (libraryInterface == LibraryInterface::ThreeFunctions) return true;

    // The types above are the header's, so that a changed signature fails to build here.
    static_assert(
        std::is_same<SettingsDefaultFunction, decltype(&framewriter_settings_default)>::value, "");
    static_assert(std::is_same<OpenFunction, decltype(&framewriter_open)>::value, "");
    static_assert(std::is_same<AddFunction, decltype(&framewriter_add)>::value, "");
    static_assert(std::is_same<RecordingCloseFunction, decltype(&framewriter_close)>::value, "");
    settingsDefault =
        reinterpret_cast<SettingsDefaultFunction>(dlsym(library, "framewriter_settings_default"));
    openRecording = reinterpret_cast<OpenFunction>(dlsym(library, "framewriter_open"));
    addToRecording = reinterpret_cast<AddFunction>(dlsym(library, "framewriter_add"));
    closeRecording = reinterpret_cast<RecordingCloseFunction>(dlsym(library, "framewriter_close"));
    if (!settingsDefault || !openRecording || !addToRecording || !closeRecording) {
        return Fail("the library does not export framewriter_settings_default, framewriter_open, "
                    "framewriter_add and framewriter_close");
    }
    return true;
}

bool LibraryRecorder::Start() {
    if (libraryInterface == LibraryInterface::Recordings) {
        // The defaults are the three functions' settings: 800 kbit/s, a key frame at least
        // every two seconds, bottom-up B,G,R,X rows back to back.
        framewriter_settings recordingSettings;
        // The record starts uninitialised and size is the one field set before settingsDefault is
        // called. The recording's own values must follow that call, or the defaults would replace
        // them.
        recordingSettings.size = sizeof recordingSettings;
        int32_t result = settingsDefault(&recordingSettings);
        if (result != 0) return Fail(ResultCodeText("framewriter_settings_default", result));
        recordingSettings.width = settings.width;
        recordingSettings.height = settings.height;
        // The rate is a fraction, so 30 fps is passed as 30/1.
        recordingSettings.frame_rate_numerator = uint32_t(settings.fps);
        recordingSettings.frame_rate_denominator = 1;
        // Without a codec, these three fields keep what settingsDefault put there.
        if (settings.withCodec) {
            // The codec at the speed asked for (0: its default for the size).
            recordingSettings.codec = FramewriterCodecOf(settings.codec);
            recordingSettings.bit_rate = uint32_t(settings.bitRate);
            recordingSettings.speed = settings.speed;
        }
        result = openRecording(settings.outputPath.c_str(), &recordingSettings, &recording);
        if (result != 0) return Fail(ResultCodeText("framewriter_open", result));
        return true;
    }
    int32_t result = initMFSink(settings.width, settings.height, settings.fps, outputName.c_str());
    // The recording must be closed even after a failed start, to release what it acquired.
    recordingOpen = true;
    if (result != 0) return Fail(ResultCodeText("InitMFSink", result));
    return true;
}

bool LibraryRecorder::AddFrame(long index) {
    if (libraryInterface == LibraryInterface::Recordings) {
        // The pool's pixels go over as they are, with no conversion or copy on this side, and no
        // timestamp is supplied.
        int32_t result = addToRecording(recording, framePool->Frame(index), FRAMEWRITER_NO_TIME);
        if (result != 0) return Fail(ResultCodeText("framewriter_add", result));
        return true;
    }
    int32_t result = addFrame(framePool->Frame(index));
    if (result != 0) return Fail(ResultCodeText("AddFrame", result));
    return true;
}

bool LibraryRecorder::Finish() {
    if (libraryInterface == LibraryInterface::Recordings) {
        // Closed (and freed) whatever the result; a failed open left nothing to close.
        framewriter_recording* closing = recording;
        // Cleared before the close, so the destructor cannot close the same recording again, even
        // if this call reports an error.
        recording = nullptr;
        int32_t result = closeRecording(closing);
        if (result != 0) return Fail(ResultCodeText("framewriter_close", result));
        return true;
    }
    // Also cleared before the result is known, so that CloseStream is not called again by the
    // destructor.
    recordingOpen = false;
    int32_t result = closeStream();
    if (result != 0) return Fail(ResultCodeText("CloseStream", result));
    return true;
}

}  // namespace bench
