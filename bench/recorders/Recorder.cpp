// The recorders by name, and making one of a kind.
#include "bench/recorders/Recorder.h"

#include "bench/recorders/EncoderFloorRecorder.h"
#include "bench/recorders/FfmpegCliRecorder.h"
#include "bench/recorders/LibraryRecorder.h"
#include "bench/recorders/SwscaleRecorder.h"

namespace bench {

// Maps recorder kinds to their short names and back, and builds the recorder object for a kind.
// RecorderFromName searches by calling RecorderName, so the spelling of a name lives in one place.
// MakeRecorder picks the class and, for some kinds, adjusts what it is given.
const char* RecorderName(RecorderKind kind) {
    switch (kind) {
    case RecorderKind::Library: return "library";
    case RecorderKind::FfmpegCli: return "ffmpeg";
    case RecorderKind::Swscale: return "swscale";
    case RecorderKind::EncoderFloor: return "floor";
    case RecorderKind::VeryfastFloor: return "floor-veryfast";
    case RecorderKind::ConvertingFloor: return "floor-converting";
    }
    // Reached only by a value that is not one of the enumerators.
    return "?";
}

bool RecorderFromName(const std::string& name, RecorderKind& kind) {
    // A new kind must be added to this list as well as to the switches, or its name will not be
    // recognised.
    for (RecorderKind candidate :
         {RecorderKind::Library, RecorderKind::FfmpegCli, RecorderKind::Swscale,
          RecorderKind::EncoderFloor, RecorderKind::VeryfastFloor, RecorderKind::ConvertingFloor}) {
        // Compares whole strings, so "floor" does not match "floor-veryfast". Without a match,
        // kind is left unchanged.
        if (name == RecorderName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

std::unique_ptr<Recorder> MakeRecorder(RecorderKind kind, const RecordingSettings& settings) {
    switch (kind) {
    case RecorderKind::Library:
        // A codec is a setting: only a recording with settings takes one.
        return std::make_unique<LibraryRecorder>(settings, settings.withCodec
                                                               ? LibraryInterface::Recordings
                                                               : LibraryInterface::ThreeFunctions);
    case RecorderKind::FfmpegCli: return std::make_unique<FfmpegCliRecorder>(settings);
    case RecorderKind::Swscale: return std::make_unique<SwscaleRecorder>(settings);
    case RecorderKind::EncoderFloor: return std::make_unique<EncoderFloorRecorder>(settings);
    case RecorderKind::VeryfastFloor: {
        // The caller's settings are const, so a copy takes the veryfast encoder choice; the class
        // is the same as for EncoderFloor.
        RecordingSettings veryfast = settings;
        veryfast.encoder = VeryfastChoice();
        return std::make_unique<EncoderFloorRecorder>(veryfast);
    }
    case RecorderKind::ConvertingFloor: return std::make_unique<ConvertingFloorRecorder>(settings);
    }
    // A value outside the enumeration gives null rather than a recorder.
    return nullptr;
}

}  // namespace bench
