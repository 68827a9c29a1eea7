// The settings libx264 records with, besides the rate control and key frames that the stream's
// format sets: chosen by measurement (`make bench`, its sweep of encoder settings; the README's
// Benchmark section says why these). The benchmark reads them from here, so that its sweep and
// its peers always run at the library's own settings.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODERPARAMETERS_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODERPARAMETERS_H

#include <cstdint>

namespace compat {

struct X264Settings {
    const char* preset;      // libx264's preset
    const char* parameters;  // applied on top of it (x264-params, "key=value:..."), "" for none
    // B-frames between two references where the container carries them (none in .avi and
    // .flv), or -1 for the preset's own number. Set apart from the parameters, which would
    // otherwise override the containers' choice.
    int bFrames;
};

// Below 1920 x 1080 pixels, veryfast: two processors keep up with 60 frames per second at
// 1280 x 720 with it, and no faster setting measured keeps its quality on every kind of content
// there.
constexpr X264Settings kX264Settings = {"veryfast", "", -1};

// From 1920 x 1080 pixels on, where veryfast cannot keep up with a live host on two processors:
// superfast's cheaper analysis, with the macroblock tree over ten frames ahead (which veryfast
// has and superfast leaves out: it keeps detail that hardly moves sharp), two B-frames in a
// fixed pattern and no search for scene cuts (no adaptive decision and no cut detection in the
// lookahead thread, which otherwise holds back the frame threads; key frames still come at
// least every two seconds, and measured on hard cuts the quality is kept), and the frame
// threads up to six frames behind the lookahead.
constexpr std::uint32_t kLargePictureWidth = 1920;
constexpr std::uint32_t kLargePictureHeight = 1080;
constexpr std::uint64_t kLargePicturePixels = std::uint64_t{kLargePictureWidth} * kLargePictureHeight;
constexpr X264Settings kLargePictureX264Settings = {
    "superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6:scenecut=0", 2};

// The settings for pictures of `width` x `height` pixels.
constexpr const X264Settings& X264SettingsFor(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t{width} * height >= kLargePicturePixels ? kLargePictureX264Settings
                                                                 : kX264Settings;
}

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODERPARAMETERS_H
