/*
 * A stand-in for libframewriter.so that records what the Python binding hands it: the calls in
 * order, the file name's UTF-16 code units, the last frame's bytes. The results it returns are
 * chosen by the test. It exports the three functions of include/framewriter.h, declared from
 * that header, and a few Fake* functions to steer and read it.
 */
#include "framewriter.h"

#include <stddef.h>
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

static void Log(const char* text) { strncat(callLog, text, kLogCapacity - strlen(callLog) - 1); }

FRAMEWRITER_API int32_t FRAMEWRITER_CALL InitMFSink(int32_t width, int32_t height, int32_t fps,
                                                    const framewriter_char16* filename) {
    char entry[96];
    snprintf(entry, sizeof entry, "InitMFSink(%d,%d,%d);", (int)width, (int)height, (int)fps);
    Log(entry);
    fakeNameLength = 0;
    while (filename != NULL && filename[fakeNameLength] != 0 &&
           fakeNameLength + 1 < kNameCapacity) {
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
    if (frame == NULL) return (int32_t)0x80004003u;  /* E_POINTER */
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
    if (lastFrame != NULL)
        memcpy(bytes, lastFrame, lastFrameBytes < capacity ? lastFrameBytes : capacity);
    return lastFrameBytes;
}

FAKE_API int64_t FakeFramesAdded(void) { return framesAdded; }

#if defined(FAKE_RECORDINGS_WITH_SETTINGS)
/*
 * Built as a second fake: a library with the recordings with settings and its own table of
 * result names (with advice that differs from the binding's copy, so that a test sees whose
 * words reach the user). Each framewriter_add stores the picture as the library would read it
 * through the recording's layout, stride and row order: top row first, rows back to back (the
 * planar layouts plane by plane).
 *
 * Built with FAKE_RECORD_ENDS_BEFORE_CODEC as well, it is a library whose settings record ends
 * before the codec (the one before codec, chroma, lossless and speed): as that library does, it
 * refuses a record with any of the bytes it does not know set (E_INVALIDARG), before it looks
 * at anything else. Either refuses a size no stream can have (MF_E_INVALIDMEDIATYPE) after the
 * record, before the result the test chose, as the library does.
 */
struct framewriter_recording {
    int number; /* 1 for the first recording opened since FakeReset, 2 for the next, ... */
    framewriter_settings settings;
};

static int recordingsOpened;
static char fakeUtf8Name[kNameCapacity];
static const void* lastPixels;
static int64_t lastTime;

/* Writes the defaults within the caller's size only, as the library does: a caller with a smaller
 * record has no room for the later fields. */
FRAMEWRITER_API int32_t FRAMEWRITER_CALL
framewriter_settings_default(framewriter_settings* settings) {
    /* Only the caller's record: a binding built for a smaller one passes a smaller size. */
    const uint32_t size = settings->size;
    framewriter_settings defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.size = size;
    defaults.frame_rate_numerator = 30;
    defaults.frame_rate_denominator = 1;
    defaults.bit_rate = 800000;
    defaults.quality = 55;
    memset(settings, 0, size);
    memcpy(settings, &defaults, size < sizeof defaults ? size : sizeof defaults);
    return 0;
}

static size_t PixelBytes(int32_t layout) {
    switch (layout) {
    case FRAMEWRITER_PIXELS_BGR24:
    case FRAMEWRITER_PIXELS_RGB24: return 3;
    case FRAMEWRITER_PIXELS_I420:
    case FRAMEWRITER_PIXELS_NV12: return 1;
    default: return 4;
    }
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_open(const char* utf8_path,
                                                          const framewriter_settings* given,
                                                          framewriter_recording** out) {
    char entry[320];
    *out = NULL;
    /* As much of the record as its size says (a smaller one's later fields are 0, their default).
     */
    framewriter_settings record;
    memset(&record, 0, sizeof record);
    memcpy(&record, given, given->size < sizeof record ? given->size : sizeof record);
    const framewriter_settings* s = &record;
    int length =
        snprintf(entry, sizeof entry,
                 "framewriter_open(%d,%d,%u/%u,rate_control=%d,bit_rate=%u,quality=%u,"
                 "key_frame_interval=%u,pixel_layout=%d,row_stride=%d,row_order=%d",
                 (int)s->width, (int)s->height, (unsigned)s->frame_rate_numerator,
                 (unsigned)s->frame_rate_denominator, (int)s->rate_control, (unsigned)s->bit_rate,
                 (unsigned)s->quality, (unsigned)s->key_frame_interval, (int)s->pixel_layout,
                 (int)s->row_stride, (int)s->row_order);
    /* The fields added later are logged when one is set, so that older entries read as before. */
    if (s->codec != 0 || s->chroma != 0 || s->lossless != 0 || s->speed != 0) {
        length += snprintf(entry + length, sizeof entry - (size_t)length,
                           ",codec=%d,chroma=%d,lossless=%d,speed=%d", (int)s->codec,
                           (int)s->chroma, (int)s->lossless, (int)s->speed);
    }
    snprintf(entry + length, sizeof entry - (size_t)length, ");");
    Log(entry);
    snprintf(fakeUtf8Name, sizeof fakeUtf8Name, "%s", utf8_path);
#if defined(FAKE_RECORD_ENDS_BEFORE_CODEC)
    for (size_t offset = offsetof(framewriter_settings, codec); offset < given->size; ++offset) {
        if (((const unsigned char*)given)[offset] != 0)
            return (int32_t)0x80070057u; /* E_INVALIDARG */
    }
#endif
    if (s->width <= 0 || s->height <= 0) return (int32_t)0xC00D36B4u; /* MF_E_INVALIDMEDIATYPE */
    if (initResult != 0) return initResult;
    framewriter_recording* recording = calloc(1, sizeof *recording);
    recording->number = ++recordingsOpened;
    memcpy(&recording->settings, s, s->size < sizeof *s ? s->size : sizeof *s);
    *out = recording;
    return 0;
}

/* Copies a plane of `rows` rows of `rowBytes` bytes, `stride` apart from `source`, top row first.
 */
static unsigned char* CopyPlane(unsigned char* target, const unsigned char* source, size_t rows,
                                size_t rowBytes, size_t stride, int topDown) {
    for (size_t row = 0; row < rows; ++row) {
        const size_t inMemory = topDown ? row : rows - 1 - row;
        memcpy(target, source + inMemory * stride, rowBytes);
        target += rowBytes;
    }
    return target;
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_add(framewriter_recording* recording,
                                                         const void* pixels, int64_t time_100ns) {
    char entry[96];
    snprintf(entry, sizeof entry, "framewriter_add(%d,%lld);", recording ? recording->number : 0,
             (long long)time_100ns);
    Log(entry);
    if (recording == NULL || pixels == NULL) return (int32_t)0x80004003u; /* E_POINTER */
    if (addResult != 0) return addResult;
    const framewriter_settings* s = &recording->settings;
    const size_t width = (size_t)s->width, height = (size_t)s->height;
    const size_t rowBytes = PixelBytes(s->pixel_layout) * width;
    const size_t stride = s->row_stride != 0 ? (size_t)s->row_stride : rowBytes;
    const int topDown = s->row_order == FRAMEWRITER_ROWS_TOP_DOWN;
    const unsigned char* source = pixels;
    /* Recordings of several layouts may take turns: the picture's buffer fits the last one. */
    free(lastFrame);
    lastFrameBytes =
        PixelBytes(s->pixel_layout) == 1 ? rowBytes * height * 3 / 2 : rowBytes * height;
    lastFrame = calloc(lastFrameBytes ? lastFrameBytes : 1, 1);
    unsigned char* target = CopyPlane(lastFrame, source, height, rowBytes, stride, topDown);
    if (s->pixel_layout == FRAMEWRITER_PIXELS_I420) {
        target =
            CopyPlane(target, source + height * stride, height / 2, width / 2, stride / 2, topDown);
        CopyPlane(target, source + height * stride + height / 2 * (stride / 2), height / 2,
                  width / 2, stride / 2, topDown);
    } else if (s->pixel_layout == FRAMEWRITER_PIXELS_NV12) {
        CopyPlane(target, source + height * stride, height / 2, width, stride, topDown);
    }
    lastPixels = pixels;
    lastTime = time_100ns;
    ++framesAdded;
    return 0;
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_close(framewriter_recording* recording) {
    char entry[64];
    snprintf(entry, sizeof entry, "framewriter_close(%d);", recording ? recording->number : 0);
    Log(entry);
    free(recording);
    return closeResult;
}

/* The fake's own names: one the binding's copy lacks (0x8007001F), and advice of its own. */
static const struct {
    uint32_t code;
    const char* name;
    const char* advice;
} kFakeNames[] = {
    {0x00000000u, "S_OK", "Fake: success."},
    {0x80070057u, "E_INVALIDARG", "Fake: an argument was refused."},
    {0xC00D36C4u, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE", "Fake: end the name in .mp4."},
    {0x8007001Fu, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)", "Fake: a device failed."},
};
enum { kFakeNameCount = sizeof kFakeNames / sizeof kFakeNames[0] };

FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_result_name(int32_t code, const char** name,
                                                                 const char** advice) {
    for (int index = 0; index < kFakeNameCount; ++index) {
        if (kFakeNames[index].code != (uint32_t)code) continue;
        if (name) *name = kFakeNames[index].name;
        if (advice) *advice = kFakeNames[index].advice;
        return 0;
    }
    if (name) *name = NULL;
    if (advice) *advice = NULL;
    return (int32_t)0x80070057u;
}

FRAMEWRITER_API int32_t FRAMEWRITER_CALL framewriter_result_code_at(int32_t index, int32_t* code) {
    if (code == NULL) return (int32_t)0x80004003u;
    if (index < 0 || index >= kFakeNameCount) return (int32_t)0x80070057u;
    *code = (int32_t)kFakeNames[index].code;
    return 0;
}

/* The name the last framewriter_open was given, as its UTF-8 bytes. Static storage. */
FAKE_API const char* FakeUtf8Name(void) { return fakeUtf8Name; }

/* The address and time the last framewriter_add that succeeded was given. */
FAKE_API const void* FakeLastPixels(void) { return lastPixels; }
FAKE_API int64_t FakeLastTime(void) { return lastTime; }

/* Numbers the recordings from 1 again. */
FAKE_API void FakeResetRecordings(void) { recordingsOpened = 0; }
#endif
