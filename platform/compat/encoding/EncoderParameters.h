// The settings libx264 records with, besides the rate control and key frames that the stream's
// format sets: chosen by measurement (`make bench`, its sweep of encoder settings;
// bench/README.md's Benchmark section says why these). The benchmark reads them from here, so that
// its sweep and its peers always run at the library's own settings.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERPARAMETERS_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERPARAMETERS_H

#include <cstdint>

namespace compat {

struct X264Settings {
    const char* preset;      // libx264's preset
    const char* parameters;  // applied on top of it (x264-params, "key=value:..."), "" for none
    // B-frames between two references where the container carries them (none in .avi and
    // .flv), or -1 for the preset's own number. Set apart from the parameters, which would
    // otherwise override the containers' choice.
    int bFrames;
    // The frames the settings look ahead (rc-lookahead) and, with several frame threads, keep
    // between the lookahead and the frame threads (sync-lookahead; -1: libx264's own, one more
    // than the B-frames): the frames libx264 holds besides one for each frame thread but the
    // first (X264FramesHeld).
    int lookahead;
    int syncLookahead;
    int presetBFrames;  // the preset's own B-frames (bFrames -1)
};

// Below 1920 x 1080 pixels, veryfast: two processors keep up with 60 frames per second at
// 1280 x 720 with it, and no faster setting measured keeps its quality on every kind of content
// there.
constexpr X264Settings kX264Settings = {"veryfast", "", -1, 10, -1, 3};

// From 1920 x 1080 pixels on, where veryfast cannot keep up with a live host on two processors:
// superfast's cheaper analysis, with the macroblock tree over ten frames ahead (which veryfast
// has and superfast leaves out: it keeps detail that hardly moves sharp), two B-frames in a
// fixed pattern and no search for scene cuts (no adaptive decision and no cut detection in the
// lookahead thread, which otherwise holds back the frame threads; key frames still come at
// least every two seconds, and measured on hard cuts the quality is kept), and the frame
// threads up to six frames behind the lookahead.
constexpr std::uint32_t kLargePictureWidth = 1920;
constexpr std::uint32_t kLargePictureHeight = 1080;
constexpr std::uint64_t kLargePicturePixels =
    std::uint64_t{kLargePictureWidth} * kLargePictureHeight;
constexpr X264Settings kLargePictureX264Settings = {
    "superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6:scenecut=0", 2, 10, 6, 3};

// The settings for pictures of `width` x `height` pixels.
constexpr const X264Settings& X264SettingsFor(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t{width} * height >= kLargePicturePixels ? kLargePictureX264Settings
                                                                : kX264Settings;
}

// ---- The speed scale of every codec: 1 (fastest) to 9 (smallest file) ----------------------
//
// libx264 and libx265: their presets from ultrafast (1) to veryslow (9).
constexpr const char* kPresetsBySpeed[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
constexpr const char* PresetOfSpeed(std::uint32_t speed) {
    return kPresetsBySpeed[speed >= 1 && speed <= 9 ? speed - 1 : 2];
}
// libx264's own B-frames and lookahead of each preset, from ultrafast to veryslow.
constexpr int kX264PresetBFrames[] = {0, 3, 3, 3, 3, 3, 3, 3, 8};
constexpr int kX264PresetLookahead[] = {0, 0, 10, 20, 30, 40, 50, 60, 60};
// libx264's settings at a speed's preset.
constexpr X264Settings X264SettingsOfSpeed(std::uint32_t speed) {
    const std::uint32_t index = speed >= 1 && speed <= 9 ? speed - 1 : 2;
    return {kPresetsBySpeed[index],      "", -1,
            kX264PresetLookahead[index], -1, kX264PresetBFrames[index]};
}

// ---- Frames in flight: what a kill loses while the host pauses -----------------------------
//
// A process killed while its host pauses loses the frames the encoder still holds, plus the one
// that waits for its successor's time (Pictures.h) and the packets of a run not yet whole
// (containers/RunWriter.h: up to the B-frames before a reference). They are held to a second of
// the rate's frames, less this many.
constexpr int kFramesInFlightMargin = 2;
// libx264's own limit of frame threads.
constexpr int kMostX264FrameThreads = 128;

// The frames libvpx (VP9) and libaom's good-quality usage (AV1) hold by themselves before the
// first packet (their lag-in-frames; libaom's real-time usage holds none): measured with
// libvpx 1.12 at 1280 x 720, 30 frames per second, 25 frames lost to a kill after half a second
// of pause.
constexpr int kVpxLagInFrames = 25;
constexpr int kAomGoodLagInFrames = 35;

// The lag-in-frames to open libvpx or libaom with at `framesPerSecond` (rounded down), where
// its own `lag` would hold more than a second of the rate's frames; -1 where it holds no more
// (the encoder's own is kept).
constexpr int LagInFramesWithin(int lag, std::uint32_t framesPerSecond) {
    const int budget = static_cast<int>(framesPerSecond > 100000 ? 100000 : framesPerSecond) -
                       kFramesInFlightMargin - 1;
    return lag <= budget ? -1 : budget > 0 ? budget : 0;
}

// The frames libx264 holds with `settings` on `frameThreads` frame threads and `bFrames`
// B-frames (as opened: X264BFrames): its lookahead (at least the B-frames), and with more
// than one frame thread one more for each thread but the first and the sync-lookahead. Measured
// with libx264 164 at 1280 x 720, 30 frames per second, killed after half a second of pause: 39
// frames lost on 22 frame threads, 19 on 3 (veryfast: lookahead 10, 3 B-frames), as this
// count, the frame waiting and a run of B-frames add up.
// The B-frames libx264 opens with for `settings`, where the container carries reordered frames.
constexpr int X264BFrames(const X264Settings& settings, bool reordering) {
    return !reordering ? 0 : settings.bFrames >= 0 ? settings.bFrames : settings.presetBFrames;
}

constexpr int X264FramesHeld(const X264Settings& settings, int bFrames, int frameThreads) {
    const int lookahead = settings.lookahead > bFrames ? settings.lookahead : bFrames;
    if (frameThreads <= 1) return lookahead;
    const int sync = settings.syncLookahead >= 0 ? settings.syncLookahead : bFrames + 1;
    return lookahead + frameThreads - 1 + sync;
}

// The most frame threads for libx264 with `settings` at `framesPerSecond` (rounded down) so that
// the frames in flight stay within a second of the rate: 1 where even two would hold more.
constexpr int MostX264FrameThreads(const X264Settings& settings, int bFrames,
                                   std::uint32_t framesPerSecond) {
    const int budget = static_cast<int>(framesPerSecond > 100000 ? 100000 : framesPerSecond) -
                       kFramesInFlightMargin - 1 - bFrames;
    int threads = 1;
    while (threads < kMostX264FrameThreads &&
           X264FramesHeld(settings, bFrames, threads + 1) <= budget)
        ++threads;
    return threads;
}

// libaom (AV1): its real-time usage at cpu-used 8 to 6 (1 to 3), then its good-quality usage
// from cpu-used 6 down to 1 (4 to 9).
struct AomSpeed {
    bool realtime;
    int cpuUsed;
};
constexpr AomSpeed AomSpeedOf(std::uint32_t speed) {
    return speed <= 3 ? AomSpeed{true, 9 - static_cast<int>(speed < 1 ? 1 : speed)}
                      : AomSpeed{false, 10 - static_cast<int>(speed > 9 ? 9 : speed)};
}

// The fastest real-time libaom that records lossless AV1 losslessly.
constexpr int kLosslessAomRealtimeCpuUsed = 6;

// libvpx-vp9: its real-time deadline at cpu-used 8 to 5 (1 to 4), then the good-quality
// deadline at cpu-used 5 to 2 (5 to 8) and 0 (9).
struct VpxSpeed {
    bool realtime;
    int cpuUsed;
};
constexpr VpxSpeed VpxSpeedOf(std::uint32_t speed) {
    return speed <= 4 ? VpxSpeed{true, 9 - static_cast<int>(speed < 1 ? 1 : speed)}
                      : VpxSpeed{false, speed >= 9 ? 0 : 10 - static_cast<int>(speed)};
}

// The lag-in-frames to open libvpx with at `vpx` and `framesPerSecond` (rounded down); -1: its
// own. None in real time: measured with libvpx 1.12 on two processors at 1280 x 720, its own 25
// frames made the close drain them (230 ms on the scene, 1130 on noise, realtime cpu-used 5)
// and the file a second late.
constexpr int VpxLagInFrames(const VpxSpeed& vpx, std::uint32_t framesPerSecond) {
    return vpx.realtime ? 0 : LagInFramesWithin(kVpxLagInFrames, framesPerSecond);
}

// The pictures from which VP9's default is a step faster: 1024 x 576.
constexpr std::uint64_t kVpxFasterPicturePixels = std::uint64_t{1024} * 576;

// The default speed of each codec but H.264 (whose default is X264SettingsFor), by measurement
// on two processors (`ffmpeg` on testsrc2, 4 Mbit/s, bench/README.md): the slowest step
// that still encodes 60 frames per second of 1280 x 720, or 30 of 1920 x 1080 and larger.
//   HEVC: superfast (2): 69 frames per second at 1280 x 720, 80 at 1920 x 1080 (veryfast 57),
//   with libx265's threads on every processor (it takes them whatever the affinity); held to
//   two, 20 to 25 on the hardest content (the benchmark's codecs row).
//   AV1 (libaom): real time at cpu-used 8 (1): 49 frames per second at 1280 x 720, 37 at
//     1920 x 1080; nothing slower keeps up (cpu-used 6: 23 and 35).
//   VP9 (libvpx 1.12, no lag, row-mt): the slowest step that keeps up with 30 frames per
//     second on every content up to 1920 x 1080 (the benchmark's codecs row at 800 kbit/s on
//     its hardest, noise): real time at cpu-used 5 (4) below 1024 x 576 (100 frames per second at
//     640 x 360), at cpu-used 6 (3) from there (65 at 1280 x 720, 34 at 1920 x 1080; cpu-used 5:
//     27 and 14, short of live at 30).
//   FFV1 has no speed setting: every speed records the same.
constexpr std::uint32_t DefaultSpeedOfCodec(int codec, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    switch (codec) {
    case 1: return 2;                                          // HEVC
    case 2: return 1;                                          // AV1
    case 3: return pixels >= kVpxFasterPicturePixels ? 3 : 4;  // VP9
    default: return 3;  // H.264 at a speed's presets: veryfast
    }
}

// libx264's lookahead at a rate so low that even on one frame thread the settings would hold
// more than a second of its frames (`framesPerSecond`, rounded down), with `bFrames` B-frames
// (held, and a run of them waiting for their reference): shortened to fit, to none at all; the
// settings' own where it fits. Measured at 10 frames per second, killed after half a second of
// pause: 12 frames lost with the lookahead of 10, 8 with 4. Below 9 frames per second the
// B-frames alone hold more than a second, and are kept (the B-frames' decoding times before the
// first frame start a transport stream's clock before a second).
constexpr int X264LookaheadWithin(const X264Settings& settings, int bFrames,
                                  std::uint32_t framesPerSecond) {
    const int budget = static_cast<int>(framesPerSecond > 100000 ? 100000 : framesPerSecond) -
                       kFramesInFlightMargin - 1 - bFrames;
    if (settings.lookahead <= budget) return settings.lookahead;
    return budget > 0 ? budget : 0;
}

// libx265's lookahead and B-frames at a rate so low that its own would hold more than a second of
// frames (`framesPerSecond`, rounded down); {0, 0}: its own. On its own settings libx265 holds
// about 16 frames (preset superfast, 3 frame threads on 15 processors), more than a second below
// 20 frames per second. On one frame thread (which the caller sets with these) it holds, measured
// with libx265 3.5 at 640 x 360: 10 frames with a lookahead of 4 and 3 B-frames, 8 with 3 and 2,
// 6 with 2 and 1 (it takes no lookahead shorter than one more than its B-frames). The longest that
// fits within the rate's frames less kFramesInFlightMargin is taken; below 8 frames a second even
// the shortest holds more than a second, and is kept (a B-frame at least: without one, the
// decoding times at 1 frame a second start a transport stream's clock at a second, not before).
struct X265Delay {
    int lookahead = 0;
    int bFrames = 0;
};
constexpr X265Delay X265DelayWithin(std::uint32_t framesPerSecond) {
    if (framesPerSecond >= 20) return {};
    constexpr struct {
        X265Delay delay;
        int held;
    } kSteps[] = {{{4, 3}, 10}, {{3, 2}, 8}, {{2, 1}, 6}};
    for (const auto& step : kSteps) {
        if (step.held + kFramesInFlightMargin <= static_cast<int>(framesPerSecond))
            return step.delay;
    }
    return kSteps[2].delay;
}

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODERPARAMETERS_H
