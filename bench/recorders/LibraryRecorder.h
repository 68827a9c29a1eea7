// This library, loaded as a host loads it: dlopen of libframewriter.so and dlsym of its exported
// functions. Frames go in as they are drawn (bottom-up RGB32): through the three functions (the
// name as UTF-16), or as a recording with settings (the name as UTF-8, the default settings with
// the size and rate: the three functions' own), of which several may be open at once.
#ifndef FRAMEWRITER_BENCH_RECORDERS_LIBRARYRECORDER_H
#define FRAMEWRITER_BENCH_RECORDERS_LIBRARYRECORDER_H

#include "bench/recorders/Recorder.h"

#include <cstdint>
#include <string>

struct framewriter_recording;
struct framewriter_settings;

namespace bench {

// Which of the library's two interfaces a recording goes through.
enum class LibraryInterface {
    ThreeFunctions,  // InitMFSink, AddFrame, CloseStream: one recording at a time
    Recordings,      // framewriter_open, framewriter_add, framewriter_close: several at once
};

class LibraryRecorder : public Recorder {
public:
    explicit LibraryRecorder(RecordingSettings settings,
                             LibraryInterface libraryInterface = LibraryInterface::ThreeFunctions);
    ~LibraryRecorder() override;  // closes a recording left open, then unloads the library

    bool Prepare(const FramePool& pool) override;
    bool Start() override;
    bool AddFrame(long index) override;
    bool Finish() override;

private:
    using InitFunction = int32_t (*)(int32_t width, int32_t height, int32_t fps,
                                     const char16_t* filename);
    using AddFrameFunction = int32_t (*)(const uint32_t* frame);
    using CloseFunction = int32_t (*)();
    using SettingsDefaultFunction = int32_t (*)(framewriter_settings* settings);
    using OpenFunction = int32_t (*)(const char* utf8Path, const framewriter_settings* settings,
                                     framewriter_recording** out);
    using AddFunction = int32_t (*)(framewriter_recording* recording, const void* pixels,
                                    int64_t time100ns);
    using RecordingCloseFunction = int32_t (*)(framewriter_recording* recording);

    RecordingSettings settings;
    LibraryInterface libraryInterface;
    const FramePool* framePool = nullptr;
    void* library = nullptr;  // dlopen handle, owned
    InitFunction initMFSink = nullptr;
    AddFrameFunction addFrame = nullptr;
    CloseFunction closeStream = nullptr;
    SettingsDefaultFunction settingsDefault = nullptr;
    OpenFunction openRecording = nullptr;
    AddFunction addToRecording = nullptr;
    RecordingCloseFunction closeRecording = nullptr;
    bool recordingOpen = false;                  // of the three functions
    framewriter_recording* recording = nullptr;  // of the recordings with settings, owned
    std::u16string outputName;                   // NUL-terminated by std::u16string::c_str()
};

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_RECORDERS_LIBRARYRECORDER_H
