// The settings of libx264 that a recording may differ in, beyond the rate control that every
// recording shares (EncoderSettings): the preset, further x264 parameters and how many B-frames
// are used. The benchmark's sweep compares a list of them; the library's own comes from the
// platform's header, so that the sweep always measures what the library records with.
#ifndef FRAMEWRITER_BENCH_SETTINGS_ENCODERCHOICE_H
#define FRAMEWRITER_BENCH_SETTINGS_ENCODERCHOICE_H

#include <string>
#include <vector>

namespace bench {

struct EncoderChoice {
    // The preset's own number of B-frames.
    static constexpr int kPresetBFrames = -1;

    std::string preset = "veryfast";
    std::string parameters;  // libx264's x264-params, "key=value:key=value"; empty for none
    // B-frames between two references (max_b_frames), or kPresetBFrames; 0 as the library
    // records .avi and .flv. Set apart from the parameters, as the library sets it.
    int bFrames = kPresetBFrames;

    // "preset[/parameters][/bN|/no-b]": how the choice is named on the command line and in
    // tables, e.g. "superfast/mbtree=1/b2" or ".../no-b" (no B-frames).
    std::string Name() const;
    bool operator==(const EncoderChoice& other) const {
        return preset == other.preset && parameters == other.parameters && bFrames == other.bFrames;
    }
    bool operator!=(const EncoderChoice& other) const { return !(*this == other); }
};

// Parses a name as Name() makes it. False for an empty preset or a part that is neither
// parameters (key=value), "bN" (N from 1 to 16) nor "no-b".
bool EncoderChoiceFromName(const std::string& name, EncoderChoice& choice);

// The common choice: preset veryfast.
EncoderChoice VeryfastChoice();
// What the library records pictures of `width` x `height` with (.mp4, .mkv, .ts and the rest
// but .avi and .flv).
EncoderChoice LibraryChoice(int width, int height);
// The library's choices for every size, the smallest pictures' first.
std::vector<EncoderChoice> LibraryChoices();
// "A below W x H pixels, B from there": the library's choices as the reports state them.
std::string LibraryChoicesText();
// The same without B-frames: the choice for .avi and .flv.
EncoderChoice WithoutBFrames(EncoderChoice choice);

// The sweep's candidates, VeryfastChoice() and LibraryChoices() among them, each also without
// B-frames where the library's containers need that.
std::vector<EncoderChoice> SweepCandidates();

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_SETTINGS_ENCODERCHOICE_H
