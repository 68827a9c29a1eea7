// libx265 3.5 leaks some of what its encoder's open takes (its frame filters'), closed or not,
// as the ffmpeg command line shows under LeakSanitizer too: not this library's to free. Read by
// LeakSanitizer only, in the sanitizer builds; linked into each test program that records HEVC
// (the recorder's tests, which run it as a program of its own, pass libx265-leak.supp, beside
// this file).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
