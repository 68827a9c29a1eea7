/*
 * A C host: records a moving colour gradient through a recording with settings.
 *
 *     record_gradient OUTPUT [FRAMES]      e.g. record_gradient gradient.mp4 60
 *
 * OUTPUT is a UTF-8 name, as the command line gives it; a failure is printed in the library's
 * own words (its code's name, what was wrong, and the code's advice) and the program exits with 1.
 *
 * Build against an installed framewriter with pkg-config (the rpath lets the program find the
 * library at run time when the prefix is outside the loader's path):
 *     cc -std=c11 record_gradient.c $(pkg-config --cflags --libs framewriter) \
 *        -Wl,-rpath,$(pkg-config --variable=libdir framewriter) -o record_gradient
 */
#include <framewriter.h>

#include <stdio.h>
#include <stdlib.h>

enum { kWidth = 320, kHeight = 240 };

/* Prints what `call` returned, as the library says it:
 *     framewriter_open: NAME (0x...): what was wrong
 *       what to do
 * The words of the failure are the calling thread's, so this runs right after the call. */
static void PrintFailure(const char* call, int32_t result) {
    const char* words = framewriter_last_failure();
    const char *name = NULL, *advice = NULL;
    if (framewriter_result_name(result, &name, &advice) == 0) {
        fprintf(stderr, "%s: %s (0x%08X): %s\n  %s\n", call, name, (unsigned)result, words, advice);
    } else {
        fprintf(stderr, "%s: unknown result 0x%08X: %s\n", call, (unsigned)result, words);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT [FRAMES]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? atoi(argv[2]) : 60;

    framewriter_settings settings;
    settings.size = sizeof settings;         /* first: how much of the record this program knows */
    framewriter_settings_default(&settings); /* then the defaults, then the changes */
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frame_rate_numerator = 30;
    settings.pixel_layout = FRAMEWRITER_PIXELS_RGB24; /* R, G, B bytes */
    settings.row_order = FRAMEWRITER_ROWS_TOP_DOWN;   /* the first row in memory is the top */

    framewriter_recording* recording = NULL;
    int32_t result = framewriter_open(argv[1], &settings, &recording);
    if (result != 0) {
        PrintFailure("framewriter_open", result); /* nothing to close after a failed open */
        return 1;
    }
    static uint8_t pixels[kHeight][kWidth][3];
    for (int frame = 0; result == 0 && frame < frames; ++frame) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                pixels[y][x][0] = (uint8_t)(x + 4 * frame); /* red moves right */
                pixels[y][x][1] = (uint8_t)y;               /* green grows downwards */
                pixels[y][x][2] = 128;
            }
        }
        result = framewriter_add(recording, pixels, FRAMEWRITER_NO_TIME);
        if (result != 0) PrintFailure("framewriter_add", result);
    }
    /* Always: it completes the file and frees the recording, whatever came before. */
    const int32_t closed = framewriter_close(recording);
    if (closed != 0) PrintFailure("framewriter_close", closed);
    return result == 0 && closed == 0 ? 0 : 1;
}
