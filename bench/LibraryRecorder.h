// This library, loaded as a host loads it: dlopen of libframewriter.so and dlsym of its three
// exported functions. Frames go in as they are drawn (bottom-up RGB32), the name as UTF-16.
#ifndef FRAMEWRITER_BENCH_LIBRARYRECORDER_H
#define FRAMEWRITER_BENCH_LIBRARYRECORDER_H

#include "Recorder.h"

#include <cstdint>
#include <string>

namespace bench {

class LibraryRecorder : public Recorder {
public:
    explicit LibraryRecorder(RecordingSettings settings);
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

    RecordingSettings settings_;
    const FramePool* pool_ = nullptr;
    void* library_ = nullptr;  // dlopen handle, owned
    InitFunction initMFSink_ = nullptr;
    AddFrameFunction addFrame_ = nullptr;
    CloseFunction closeStream_ = nullptr;
    bool recordingOpen_ = false;
    std::u16string outputName_;  // NUL-terminated by std::u16string::c_str()
};

}  // namespace bench

#endif
