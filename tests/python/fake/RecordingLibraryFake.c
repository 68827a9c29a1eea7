/*
 * A stand-in for libframewriter.so that records what the Python binding hands it: the calls in
 * order, the file name's UTF-16 code units, the last frame's bytes. The results it returns are
 * chosen by the test. It exports the three functions of include/framewriter.h, declared from
 * that header, and a few Fake* functions to steer and read it.
 */
#include "framewriter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_API __attribute__((visibility("default")))

enum { kNameCapacity = 4096, kLogCapacity = 16384 };

static int32_t fakeWidth, fakeHeight;
static int recordingOpen;
static framewriter_char16 fakeName[kNameCapacity];
static size_t fakeNameLength;
static unsigned char* lastFrame;
static size_t lastFrameBytes;
static int64_t framesAdded;
static int32_t initResult, addResult, closeResult;
static char callLog[kLogCapacity];

static void Log(const char* text) {
    strncat(callLog, text, kLogCapacity - strlen(callLog) - 1);
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL InitMFSink(int32_t width, int32_t height, int32_t fps,
                                                    const framewriter_char16* filename) {
    char entry[96];
    snprintf(entry, sizeof entry, "InitMFSink(%d,%d,%d);", (int)width, (int)height, (int)fps);
    Log(entry);
    fakeNameLength = 0;
    while (filename != NULL && filename[fakeNameLength] != 0 && fakeNameLength + 1 < kNameCapacity) {
        fakeName[fakeNameLength] = filename[fakeNameLength];
        ++fakeNameLength;
    }
    if (initResult != 0) return initResult;
    fakeWidth = width;
    fakeHeight = height;
    free(lastFrame);
    lastFrameBytes = (size_t)4 * (size_t)width * (size_t)height;
    lastFrame = calloc(lastFrameBytes ? lastFrameBytes : 1, 1);
    recordingOpen = 1;
    return 0;
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL AddFrame(const uint32_t* frame) {
    Log("AddFrame;");
    if (frame == NULL) return (int32_t)0x80004003u; /* E_POINTER */
    if (!recordingOpen) return (int32_t)0xC00D36B6u; /* MF_E_NOT_INITIALIZED */
    if (addResult != 0) return addResult;
    memcpy(lastFrame, frame, lastFrameBytes);
    ++framesAdded;
    return 0;
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL CloseStream(void) {
    Log("CloseStream;");
    recordingOpen = 0;
    return closeResult;
}

/* Forgets everything recorded and returns 0 from every call again. */
FAKE_API void FakeReset(void) {
    recordingOpen = 0;
    fakeNameLength = 0;
    framesAdded = 0;
    initResult = addResult = closeResult = 0;
    callLog[0] = '\0';
    if (lastFrame != NULL) memset(lastFrame, 0, lastFrameBytes);
}

/* The results the next calls return (0 for success). */
FAKE_API void FakeSetResults(int32_t init, int32_t add, int32_t close) {
    initResult = init;
    addResult = add;
    closeResult = close;
}

/* "InitMFSink(64,48,30);AddFrame;CloseStream;": every call since FakeReset. Static storage. */
FAKE_API const char* FakeCallLog(void) { return callLog; }

/* Copies the last file name's code units (without the NUL) into `units`; returns their count. */
FAKE_API size_t FakeFileName(framewriter_char16* units, size_t capacity) {
    const size_t count = fakeNameLength < capacity ? fakeNameLength : capacity;
    memcpy(units, fakeName, count * sizeof *units);
    return fakeNameLength;
}

/* Copies the last frame that was added into `bytes`; returns its size (4 x width x height). */
FAKE_API size_t FakeLastFrame(unsigned char* bytes, size_t capacity) {
    if (lastFrame != NULL) memcpy(bytes, lastFrame, lastFrameBytes < capacity ? lastFrameBytes : capacity);
    return lastFrameBytes;
}

FAKE_API int64_t FakeFramesAdded(void) { return framesAdded; }
