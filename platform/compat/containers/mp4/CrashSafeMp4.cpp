// Crash-safe MP4: fragmented while written, an ordinary MP4 once finished.
#include "platform/compat/containers/mp4/CrashSafeMp4.h"

#include "platform/compat/containers/ContainerChoice.h"
#include "platform/compat/containers/mp4/CodecConfiguration.h"
#include "platform/compat/containers/mp4/FragmentReader.h"
#include "platform/compat/containers/mp4/Mp4Boxes.h"
#include "platform/compat/containers/mp4/Mp4Index.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace compat {

bool IsCrashSafeMp4Muxer(const char* muxerName) {
    if (muxerName == nullptr) return false;
    for (const char* crashSafe : {"mp4", "mov", "3gp", "3g2"}) {
        if (std::strcmp(muxerName, crashSafe) == 0) return true;
    }
    return false;
}

bool IsCrashSafeMp4Path(const std::string& utf8Path) {
    return IsCrashSafeMp4Muxer(MuxerForPath(utf8Path));
}

void SetCrashSafeMp4Options(AVDictionary** muxerOptions) {
    // empty_moov: the index up front describes the stream but no sample, so the file is
    // readable from its first fragment on. default_base_moof: each fragment's offsets count from
    // its own moof, so a fragment stands on its own. frag_keyframe cuts at keyframes, and
    // frag_duration cuts also between them: the encoder puts keyframes up to two seconds apart.
    // delay_moov writes the index once the first fragment is complete, with an edit list that
    // shows the first frame at 0 despite the encoder's reordering delay (the muxer moves all
    // times so that the first decoding time is 0); the recording's own start time is not kept,
    // finishing puts it back.
    av_dict_set(muxerOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof+delay_moov",
                0);
    av_dict_set_int(muxerOptions, "frag_duration", kCrashSafeFragmentMicroseconds, 0);
    // A completed fragment goes to the file at once rather than waiting in the AVIOContext's
    // buffer, where a killed process would lose it.
    av_dict_set(muxerOptions, "flush_packets", "1", 0);
}

HRESULT PrepareCrashSafeMp4Completion(OutputFile& file, std::int64_t recordingBytes,
                                      std::int64_t firstFrameTime, const char* muxerName,
                                      const AVStream* recorded, Mp4Completion* completion) {
    FragmentedLayout layout;
    HRESULT hr = ReadFragmentedLayout(file, &layout, recordingBytes);
    // The recording's description of its codec, which the completed index must repeat.
    std::vector<std::uint8_t> leadingIndex;
    if (SUCCEEDED(hr)) hr = ReadWholeBox(file, layout.moov, &leadingIndex);
    const std::vector<std::uint8_t> configuration =
        SUCCEEDED(hr) ? CodecConfigurationBox(leadingIndex) : std::vector<std::uint8_t>();
    // None: the sample description is not one of the codecs recorded in the MP4 family, or its
    // boxes claim more than the boxes around them hold (which libavformat's reader would
    // allocate as they claim): refused before it is read.
    if (SUCCEEDED(hr) && configuration.empty()) hr = E_FAIL;
    IndexCapture capture;
    // The muxer reads the stream's description from the recording alone, as if nothing followed.
    if (SUCCEEDED(hr))
        hr = WriteCompleteIndex(file.ReadBack(layout.fileSize), layout, firstFrameTime, muxerName,
                                recorded, configuration, &capture);
    // The complete index, which the muxer wrote where the file ends.
    BoxHeader index;
    const std::int64_t indexLength = static_cast<std::int64_t>(capture.index.size());
    if (SUCCEEDED(hr) && (!ParseBox(capture.index.data(), indexLength, 0, indexLength, &index) ||
                          index.type != FourCc("moov") || index.size != indexLength ||
                          CodecConfigurationBox(capture.index) != configuration)) {
        hr = E_FAIL;
    }
    // The start of the finished file takes the place of the fragmented file's ftyp and of the
    // header of its leading index, which it must not pass: the fragments start there.
    std::vector<std::uint8_t> start;
    if (SUCCEEDED(hr)) {
        start = FinishedStart(capture, layout.fileSize);
        if (start.empty() || static_cast<std::int64_t>(start.size()) > layout.moov.End())
            hr = E_FAIL;
    }
    if (FAILED(hr)) return hr;
    completion->indexAt = layout.fileSize;
    completion->index.swap(capture.index);
    completion->start.swap(start);
    return S_OK;
}

HRESULT WriteCrashSafeMp4Completion(OutputFile& file, Mp4Completion* completion) {
    // Three steps, each synced before the next, so that a file cut at any moment is one that
    // readers take: (1) the index goes after the fragments as a box that every reader skips;
    // (2) it is named an index, which readers of the fragments skip as a second one; (3) the
    // start of the file becomes that of an ordinary file, whose one media box holds everything
    // up to the index: the fragments are hidden in it, and the samples are where they were.
    const std::int64_t indexAt = completion->indexAt;
    std::vector<std::uint8_t>& skipped = completion->index;
    const std::int64_t indexLength = static_cast<std::int64_t>(skipped.size());
    Write32(skipped.data() + 4, FourCc("free"));
    HRESULT hr = file.Reserve(indexAt, indexLength);
    if (SUCCEEDED(hr)) hr = file.WriteAt(indexAt, skipped.data(), skipped.size());
    if (SUCCEEDED(hr)) hr = file.SyncData();
    if (FAILED(hr)) {
        // No room for the index (or no write): the fragmented recording stays as it was.
        file.CutTo(indexAt);
        file.SyncData();
        return hr;
    }
    std::uint8_t moovType[4];
    Write32(moovType, FourCc("moov"));
    hr = file.WriteAt(indexAt + 4, moovType, sizeof moovType);
    if (SUCCEEDED(hr)) hr = file.SyncData();
    if (SUCCEEDED(hr)) hr = file.WriteAt(0, completion->start.data(), completion->start.size());
    // Synced, still at its name, its folder entry synced.
    if (SUCCEEDED(hr)) hr = file.Complete();
    file.DropCachedPages();
    return hr;
}

HRESULT FinishCrashSafeMp4(OutputFile& file, std::int64_t firstFrameTime, const char* muxerName,
                           const AVStream* recorded) {
    Mp4Completion completion;
    const HRESULT hr =
        PrepareCrashSafeMp4Completion(file, -1, firstFrameTime, muxerName, recorded, &completion);
    return FAILED(hr) ? hr : WriteCrashSafeMp4Completion(file, &completion);
}

HRESULT FinishCrashSafeMp4(const std::string& utf8Path, std::int64_t firstFrameTime,
                           const char* muxerName) {
    if (muxerName == nullptr) muxerName = MuxerForPath(utf8Path);
    if (!IsCrashSafeMp4Muxer(muxerName)) return E_INVALIDARG;
    OutputFile file;
    HRESULT hr = file.Open(utf8Path, OutputFile::Use::Complete);
    if (SUCCEEDED(hr)) hr = FinishCrashSafeMp4(file, firstFrameTime, muxerName, nullptr);
    const HRESULT closed = file.Close();
    return SUCCEEDED(hr) ? closed : hr;
}

}  // namespace compat
