/*
 * A C host of the three functions (InitMFSink, AddFrame, CloseStream): one recording at a time,
 * of bottom-up B, G, R, X words, at 800 kbit/s, named in UTF-16. New programs record with
 * framewriter_open (record_gradient.c), which takes a UTF-8 name and settings.
 *
 *     record_three_functions OUTPUT [FRAMES]      e.g. record_three_functions gradient.mp4 60
 *
 * Build against an installed framewriter with pkg-config:
 *     cc -std=c11 record_three_functions.c $(pkg-config --cflags --libs framewriter) \
 *        -Wl,-rpath,$(pkg-config --variable=libdir framewriter) -o record_three_functions
 */
#include <framewriter.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

enum { kWidth = 320, kHeight = 240, kFps = 30 };

/* The UTF-8 name as NUL-terminated UTF-16 in `name` (`capacity` units); 0 when it does not fit
 * or is not valid UTF-8. */
static int ToUtf16(const char* text, framewriter_char16* name, size_t capacity) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t used = 0;
    const char* end = text + strlen(text) + 1; /* convert the NUL too */
    while (used < capacity) {
        const size_t step = mbrtoc16(&name[used], text, (size_t)(end - text), &state);
        if (step == (size_t)-1 || step == (size_t)-2) return 0;
        if (step != (size_t)-3) text += step; /* -3: the second half of a surrogate pair */
        if (name[used++] == 0) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT [FRAMES]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? atoi(argv[2]) : 2 * kFps;
    framewriter_char16 name[1024];
    if (!setlocale(LC_CTYPE, "C.UTF-8") || !ToUtf16(argv[1], name, 1024)) {
        fprintf(stderr, "cannot convert the name %s to UTF-16\n", argv[1]);
        return 2;
    }

    static uint32_t pixels[kWidth * kHeight]; /* bottom-up: pixels[0] is the bottom-left corner */
    int32_t hr = InitMFSink(kWidth, kHeight, kFps, name);
    for (int frame = 0; hr == 0 && frame < frames; ++frame) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t red = (uint32_t)(x + 4 * frame) & 0xFF, green = (uint32_t)y & 0xFF,
                               blue = 128;
                pixels[y * kWidth + x] = red << 16 | green << 8 | blue;
            }
        }
        hr = AddFrame(pixels);
    }
    /* The words of a failure are the thread's until its next call: kept before the close. */
    char words[1024];
    snprintf(words, sizeof words, "%s", framewriter_last_failure());
    /* Always: it completes the file, or releases a failed start. */
    const int32_t closed = CloseStream();
    if (hr == 0) {
        hr = closed;
        snprintf(words, sizeof words, "%s", framewriter_last_failure());
    }
    if (hr != 0) {
        const char *name = NULL, *advice = NULL;
        if (framewriter_result_name(hr, &name, &advice) == 0) {
            fprintf(stderr, "recording failed: %s (0x%08X): %s\n  %s\n", name, (unsigned)hr, words,
                    advice);
        } else {
            fprintf(stderr, "recording failed: 0x%08X: %s\n", (unsigned)hr, words);
        }
        return 1;
    }
    return 0;
}
