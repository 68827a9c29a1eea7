// Completing a recording of the MP4 family cut short: cut back to its last whole fragment, then
// finished as the close finishes it.
#include "platform/compat/containers/mp4/CutShortMp4.h"

#include "platform/compat/containers/mp4/CrashSafeMp4.h"
#include "platform/compat/containers/mp4/Mp4Boxes.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace compat {

namespace {

// What the top-level boxes of a file of the MP4 family say about it.
struct CutShortLayout {
    bool startsAsMp4 = false;  // a whole ftyp first
    bool ordinary = false;     // media and no fragment: an ordinary MP4 (complete with an index)
    bool indexed = false;      // an index after media, or before them
    bool endsAtABox = false;   // the last box ends with the file
    std::int64_t fragmentsEnd = 0;  // the end of the last whole fragment (0: none)
    bool cutNeeded = false;         // something follows the last whole fragment that must go
};

// Walks the top-level boxes of `file` (their headers only) up to the first one that the file
// does not hold whole.
HRESULT WalkCutShortFile(const OutputFile& file, CutShortLayout* layout) {
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0) return E_FAIL;
    bool sawIndex = false;
    bool sawMedia = false;  // a media box outside any fragment
    bool sawFragment = false;
    bool pendingMoof = false;   // a whole moof whose mdat has not come yet
    bool onlyMfraAfter = true;  // after the last whole fragment: only a random-access index
    std::int64_t at = 0;
    for (; at < fileSize;) {
        std::uint8_t header[16] = {};
        const std::int64_t available = std::min<std::int64_t>(16, fileSize - at);
        if (available < 8) break;
        HRESULT hr = file.ReadAt(at, header, static_cast<std::size_t>(available));
        if (FAILED(hr)) return hr;
        BoxHeader box;
        // The size a box claims, whether or not the file holds it.
        if (!ParseBox(header, available, 0, INT64_MAX / 2, &box)) break;
        box.offset = at;
        if (at == 0) {
            if (box.type != FourCc("ftyp") || box.End() > fileSize) return S_OK;
            layout->startsAsMp4 = true;
        }
        if (box.End() > fileSize) break;  // cut inside this box
        if (box.type == FourCc("moov")) {
            if (!sawFragment) sawIndex = true;
        } else if (box.type == FourCc("moof")) {
            sawFragment = true;
            pendingMoof = true;
            at = box.End();
            continue;
        } else if (box.type == FourCc("mdat") && pendingMoof) {
            layout->fragmentsEnd = box.End();
            onlyMfraAfter = true;
        } else if (box.type == FourCc("mdat")) {
            sawMedia = true;
            onlyMfraAfter = false;
        } else if (box.type != FourCc("mfra")) {
            onlyMfraAfter = false;
        }
        if (box.type == FourCc("moov") && sawFragment) onlyMfraAfter = false;  // an index appended
        pendingMoof = false;
        at = box.End();
    }
    layout->endsAtABox = at == fileSize;
    layout->ordinary = sawMedia && !sawFragment;
    layout->indexed = sawIndex;
    layout->cutNeeded =
        layout->fragmentsEnd > 0 && (!layout->endsAtABox || pendingMoof || !onlyMfraAfter);
    return S_OK;
}

}  // namespace

HRESULT CompleteCutShortMp4(OutputFile& file, const char* muxerName) {
    CutShortLayout walked;
    HRESULT hr = WalkCutShortFile(file, &walked);
    if (FAILED(hr)) return hr;
    if (file.Size() == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    if (!walked.startsAsMp4) return MF_E_INVALID_FILE_FORMAT;
    // An ordinary MP4 (this library's finished file among them) is complete: left as it is.
    if (walked.ordinary)
        return walked.endsAtABox && walked.indexed ? S_FALSE : MF_E_INVALID_FILE_FORMAT;
    // The muxer writes the leading index with the first fragment: a file without a whole
    // fragment holds no frame to keep.
    if (walked.fragmentsEnd == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    // Everything up to the last whole fragment must be this library's fragmented recording, and
    // its completion made (the fragmented file keeps no start time: its first frame is shown at
    // 0), before a byte changes: a file that cannot be completed is left as it was.
    Mp4Completion completion;
    hr = PrepareCrashSafeMp4Completion(file, walked.cutNeeded ? walked.fragmentsEnd : -1, 0,
                                       muxerName, nullptr, &completion);
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) return MF_E_INVALID_FILE_FORMAT;
    if (walked.cutNeeded) {
        // What follows the last whole fragment (a fragment cut short, the index of a close that
        // was cut short) goes; the file stays the fragmented recording, which every reader takes.
        file.CutTo(walked.fragmentsEnd);
        hr = file.SyncData();
        if (SUCCEEDED(hr) && file.Size() != walked.fragmentsEnd) hr = E_FAIL;
        if (FAILED(hr)) return hr;
    }
    return WriteCrashSafeMp4Completion(file, &completion);
}

}  // namespace compat
