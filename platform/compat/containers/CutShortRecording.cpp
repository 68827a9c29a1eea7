// Completing a recording cut short, by its container.
#include "platform/CutShortRecording.h"

#include "common/FailureWords.h"
#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/containers/CutShortTransportStream.h"
#include "platform/compat/containers/matroska/CutShortMatroska.h"
#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/containers/mp4/CutShortMp4.h"
#include "platform/compat/files/OutputFile.h"

#include <cstdint>
#include <cstring>

namespace {

// Completes a recording that was cut short, choosing the method by the path's extension alone; the
// file's content is left for the chosen completion to judge. A container without a completion is
// refused with a message before the file is opened. Otherwise one OutputFile is opened, handed to
// the completion for its container and closed, and the two results are merged into one.
bool IsMuxer(const char* muxerName, const char* name) {
    return muxerName != nullptr && std::strcmp(muxerName, name) == 0;
}

}  // namespace

HRESULT CompleteCutShortRecording(const std::string& utf8Path) {
    const char* muxerName = compat::MuxerForPath(utf8Path);
    const bool mp4 = compat::IsCrashSafeMp4Muxer(muxerName);
    // WebM is Matroska, with fewer codecs.
    const bool matroska = IsMuxer(muxerName, "matroska") || IsMuxer(muxerName, "webm");
    const bool transportStream = IsMuxer(muxerName, "mpegts");
    if (!mp4 && !matroska && !transportStream) {
        constexpr const char* kCompleted =
            "framewriter_finish completes .mp4, .m4v, .mov, .3gp, .3g2, .mkv and .webm "
            "recordings, and a .ts needs nothing";
        // The muxer name can stand in for the extension in this message because the two are
        // spelled alike for what gets here: "clip.AVI" gives "avi" and is reported as an .avi.
        if (muxerName != nullptr) {
            // An .avi or .flv: a container recordings are written in, which readers take as it
            // is, up to where it stops.
            failure_words::Set(MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
                               "%s: an .%s is not completed (it plays as it is, up to where it "
                               "stops); %s",
                               utf8Path.c_str(), muxerName, kCompleted);
        } else {
            failure_words::Set(MF_E_UNSUPPORTED_BYTESTREAM_TYPE, "%s: %s", utf8Path.c_str(),
                               kCompleted);
        }
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }

    compat::OutputFile file;
    HRESULT hr = file.Open(utf8Path, compat::OutputFile::Use::Complete);
    if (SUCCEEDED(hr)) {
        if (mp4) {
            hr = compat::CompleteCutShortMp4(file, muxerName);
        } else if (matroska) {
            hr = compat::CompleteCutShortMatroska(file);
        } else {
            hr = compat::CompleteCutShortTransportStream(file);
        }
    }
    const HRESULT closed = file.Close();
    // A failure to open or complete outranks one from closing. With neither, hr is returned rather
    // than S_OK, so the S_FALSE of a transport stream that needed no cut reaches the caller.
    return FAILED(hr) || FAILED(closed) ? (FAILED(hr) ? hr : closed) : hr;
}
