// libx264's choices: their names, the library's own, and the sweep's candidates.
#include "bench/settings/EncoderChoice.h"

#include "platform/compat/encoding/EncoderParameters.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

namespace bench {

namespace {

// The number of B-frames a "bN" part names, N from 1 to 16 (libx264's most); -1 for anything
// else ("b0" too: that is "no-b").
int BFramesNamed(const std::string& part) {
    // Two or three characters mean one or two digits, which keeps std::stoi below from
    // overflowing. Refusing a leading zero rules out "b0" and "b02", so each count has one
    // spelling.
    if (part.size() < 2 || part.size() > 3 || part[0] != 'b' || part[1] == '0') return -1;
    for (std::size_t i = 1; i < part.size(); ++i) {
        // The cast matters: std::isdigit is undefined for a negative char, which a byte beyond
        // ASCII can be.
        if (!std::isdigit(static_cast<unsigned char>(part[i]))) return -1;
    }
    const int count = std::stoi(part.substr(1));
    // "b16" gives 16, while "b17" passes the digit checks and is refused here.
    return count <= 16 ? count : -1;
}

}  // namespace

std::string EncoderChoice::Name() const {
    std::string name = preset;
    if (!parameters.empty()) name += "/" + parameters;
    // The preset's own number (-1) matches neither branch and adds nothing, so a plain choice is
    // just "veryfast".
    if (bFrames == 0) {
        name += "/no-b";
    } else if (bFrames > 0) {
        name += "/b" + std::to_string(bFrames);
    }
    return name;
}

bool EncoderChoiceFromName(const std::string& name, EncoderChoice& choice) {
    EncoderChoice parsed;
    // The default preset is "veryfast"; without clearing it an empty name, which never enters the
    // loop, would pass the check for an empty preset at the end.
    parsed.preset.clear();
    std::stringstream stream(name);
    std::string part;
    bool first = true;
    while (std::getline(stream, part, '/')) {
        if (first) {
            parsed.preset = part;
            first = false;
        } else if (part == "no-b" && parsed.bFrames == EncoderChoice::kPresetBFrames) {
            // Each kind of part is taken once, while its field still holds the default. In
            // "superfast/b2/no-b" the second part sets 2, so "no-b" matches no branch and the name
            // is refused.
            parsed.bFrames = 0;
        } else if (BFramesNamed(part) > 0 && parsed.bFrames == EncoderChoice::kPresetBFrames) {
            parsed.bFrames = BFramesNamed(part);
        } else if (part.find('=') != std::string::npos && parsed.parameters.empty()) {
            // Only the "=" is checked; keys and values are left for libx264 to judge. The
            // parameters and the B-frames may come in either order, though Name() writes the
            // parameters first.
            parsed.parameters = part;
        } else {
            return false;
        }
    }
    if (parsed.preset.empty()) return false;
    // Assigned only after the whole name has parsed, so a refused name leaves the caller's choice
    // as it was.
    choice = parsed;
    return true;
}

EncoderChoice VeryfastChoice() {
    return EncoderChoice{"veryfast", "", EncoderChoice::kPresetBFrames};
}

namespace {

EncoderChoice ChoiceOf(const compat::X264Settings& settings) {
    // Filled by position: preset and parameters are both strings, so swapping those fields in
    // EncoderChoice would still compile and mix them up.
    return EncoderChoice{settings.preset, settings.parameters, settings.bFrames};
}

}  // namespace

EncoderChoice LibraryChoice(int width, int height) {
    return ChoiceOf(compat::X264SettingsFor(static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)));
}

std::vector<EncoderChoice> LibraryChoices() {
    return {ChoiceOf(compat::kX264Settings), ChoiceOf(compat::kLargePictureX264Settings)};
}

std::string LibraryChoicesText() {
    const std::string pixels = std::to_string(compat::kLargePictureWidth) + "×" +
                               std::to_string(compat::kLargePictureHeight);
    return ChoiceOf(compat::kX264Settings).Name() + " below " + pixels + " pixels, " +
           ChoiceOf(compat::kLargePictureX264Settings).Name() + " from there";
}

// Takes its argument by value, so the caller's choice keeps its B-frames; the preset and
// parameters stay the same.
EncoderChoice WithoutBFrames(EncoderChoice choice) {
    choice.bFrames = 0;
    return choice;
}

std::vector<EncoderChoice> SweepCandidates() {
    // Each knob alone, then together: the lookahead thread's work (the adaptive B-frame
    // decision, the search for scene cuts, the macroblock tree that spends bits where later
    // frames refer back), how far the frame threads may run behind it, and the number of
    // B-frames.
    const int preset = EncoderChoice::kPresetBFrames;
    std::vector<EncoderChoice> candidates = {
        VeryfastChoice(),
        {"veryfast", "mbtree=0", preset},
        {"veryfast", "scenecut=0", preset},
        {"ultrafast", "", preset},
        {"superfast", "", preset},
        {"superfast", "sync-lookahead=6:b-adapt=0:rc-lookahead=10", 1},
        {"superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6", 2},
        {"superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6:scenecut=0", 1},
        {"superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6:scenecut=0", 2},
        {"superfast", "mbtree=1:rc-lookahead=10:b-adapt=0:sync-lookahead=6:scenecut=0", 3},
        WithoutBFrames(VeryfastChoice()),
    };
    // The library's settings come from the platform's header and may change apart from the list
    // above, so they are added here and not written out in it.
    for (const EncoderChoice& library : LibraryChoices()) {
        for (const EncoderChoice& choice : {library, WithoutBFrames(library)}) {
            // Skips a choice already listed, such as the second of the pair when the library's own
            // has no B-frames, so that no setting is swept twice. Parameters are compared as text:
            // the same keys in another order count as a different choice.
            if (std::find(candidates.begin(), candidates.end(), choice) == candidates.end()) {
                candidates.push_back(choice);
            }
        }
    }
    return candidates;
}

}  // namespace bench
