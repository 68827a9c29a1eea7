// The fragmented recording, read through its box headers.
#include "platform/compat/containers/mp4/FragmentReader.h"

#include <algorithm>
#include <climits>
#include <new>

namespace compat {

namespace {

// Track defaults from the leading index (moov/mvex/trex).
struct TrackDefaults {
    std::uint32_t trackId = 0;
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};

// Whether the track `trak` of the leading index `moov` describes no sample: its sample table
// holds the sample descriptions and tables that are all empty (what libavformat's reader would
// otherwise allocate for every entry that they claim, whether or not the file holds it).
bool DescribesNoSample(const std::vector<std::uint8_t>& moov, const BoxHeader& trak) {
    BoxHeader box = trak;
    std::vector<BoxHeader> children;
    for (const std::uint32_t type : {FourCc("mdia"), FourCc("minf"), FourCc("stbl")}) {
        if (!ChildBoxes(moov, box, box.offset, &children)) return false;
        const BoxHeader* child = FindChild(children, type);
        if (child == nullptr) return false;
        box = *child;
    }
    if (!ChildBoxes(moov, box, box.offset, &children)) return false;
    for (const BoxHeader& table : children) {
        // Where the table's count is, after its version and flags: first (stts, ctts, stsc,
        // stss, stco, co64), or after the size of every sample (stsz) or the size of a field
        // (stz2).
        std::int64_t countAt = 4;
        if (table.type == FourCc("stsd")) continue;
        // The sample dependencies: a byte for each sample after version and flags, no count.
        if (table.type == FourCc("sdtp")) {
            if (table.size != table.headerBytes + 4) return false;
            continue;
        }
        if (table.type == FourCc("stsz") || table.type == FourCc("stz2")) {
            countAt = 8;
        } else if (table.type != FourCc("stts") && table.type != FourCc("ctts") &&
                   table.type != FourCc("stsc") && table.type != FourCc("stss") &&
                   table.type != FourCc("stco") && table.type != FourCc("co64")) {
            return false;  // a table of samples that a fragmented recording does not hold
        }
        const std::int64_t fieldAt = table.offset + table.headerBytes + countAt;
        if (table.End() - fieldAt < 4 || Read32(moov.data() + fieldAt) != 0) return false;
    }
    return true;
}

// The leading index of a fragmented recording: one track that describes no sample, its
// fragment defaults. False for anything else (an index with samples, several tracks, no
// fragments declared).
bool ReadLeadingIndex(const std::vector<std::uint8_t>& moov, TrackDefaults* defaults) {
    BoxHeader root;
    if (!ParseBox(moov.data(), static_cast<std::int64_t>(moov.size()), 0,
                  static_cast<std::int64_t>(moov.size()), &root)) {
        return false;
    }
    std::vector<BoxHeader> children;
    if (!ChildBoxes(moov, root, 0, &children)) return false;
    int tracks = 0;
    for (const BoxHeader& child : children) tracks += child.type == FourCc("trak") ? 1 : 0;
    const BoxHeader* mvex = FindChild(children, FourCc("mvex"));
    if (tracks != 1 || mvex == nullptr) return false;
    if (!DescribesNoSample(moov, *FindChild(children, FourCc("trak")))) return false;
    std::vector<BoxHeader> extends;
    if (!ChildBoxes(moov, *mvex, mvex->offset, &extends)) return false;
    const BoxHeader* trex = FindChild(extends, FourCc("trex"));
    if (trex == nullptr || trex->size < trex->headerBytes + 24) return false;
    const std::uint8_t* fields =
        moov.data() + trex->offset + trex->headerBytes + 4;  // after version, flags
    defaults->trackId = Read32(fields);
    defaults->duration = Read32(fields + 8);
    defaults->size = Read32(fields + 12);
    defaults->flags = Read32(fields + 16);
    return true;
}

// Appends the samples that the fragment header `moof` (whole in `bytes`, at `moofOffset` of the
// file) describes. `nextDts` carries the decoding time on to the next fragment. False for a
// fragment that does not describe samples inside the file, after its header and after the
// samples before, each later in time than the one before (FragmentedLayout).
bool ReadFragment(const std::vector<std::uint8_t>& bytes, std::int64_t moofOffset,
                  std::int64_t fileSize, const TrackDefaults& track, std::int64_t* nextDts,
                  std::vector<FragmentSample>* samples) {
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    BoxHeader moof;
    if (!ParseBox(bytes.data(), length, 0, length, &moof)) return false;
    std::vector<BoxHeader> fragments;
    if (!ChildBoxes(bytes, moof, 0, &fragments)) return false;
    const std::int64_t headerEnd = moofOffset + moof.size;  // in the file
    for (const BoxHeader& traf : fragments) {
        if (traf.type != FourCc("traf")) continue;
        std::vector<BoxHeader> parts;
        if (!ChildBoxes(bytes, traf, traf.offset, &parts)) return false;
        const BoxHeader* tfhd = FindChild(parts, FourCc("tfhd"));
        if (tfhd == nullptr) return false;
        const std::uint8_t* field = bytes.data() + tfhd->offset + tfhd->headerBytes;
        const std::uint8_t* fieldsEnd = bytes.data() + tfhd->End();
        if (field + 8 > fieldsEnd) return false;
        const std::uint32_t tfhdFlags = Read32(field) & 0xFFFFFF;
        if (Read32(field + 4) != track.trackId) return false;
        field += 8;
        std::int64_t base = moofOffset;  // the fragment's own start (also default-base-is-moof)
        std::uint32_t defaultDuration = track.duration;
        std::uint32_t defaultSize = track.size;
        std::uint32_t defaultFlags = track.flags;
        auto take32 = [&](std::uint32_t* value) {
            if (field + 4 > fieldsEnd) return false;
            *value = Read32(field);
            field += 4;
            return true;
        };
        std::uint32_t ignored = 0;
        if (tfhdFlags & 0x000001) {
            if (field + 8 > fieldsEnd) return false;
            const std::uint64_t baseOffset = Read64(field);
            if (baseOffset > static_cast<std::uint64_t>(fileSize)) return false;
            base = static_cast<std::int64_t>(baseOffset);
            field += 8;
        }
        if ((tfhdFlags & 0x000002) && !take32(&ignored)) return false;
        if ((tfhdFlags & 0x000008) && !take32(&defaultDuration)) return false;
        if ((tfhdFlags & 0x000010) && !take32(&defaultSize)) return false;
        if ((tfhdFlags & 0x000020) && !take32(&defaultFlags)) return false;

        if (const BoxHeader* tfdt = FindChild(parts, FourCc("tfdt"))) {
            const std::uint8_t* time = bytes.data() + tfdt->offset + tfdt->headerBytes;
            if (time + 8 > bytes.data() + tfdt->End()) return false;
            if (time[0] == 1) {
                if (time + 12 > bytes.data() + tfdt->End()) return false;
                const std::uint64_t ticks = Read64(time + 4);
                if (ticks > static_cast<std::uint64_t>(kLatestSampleTime)) return false;
                *nextDts = static_cast<std::int64_t>(ticks);
            } else {
                *nextDts = Read32(time + 4);
            }
        }
        std::int64_t dataAt = base;
        for (const BoxHeader& run : parts) {
            if (run.type != FourCc("trun")) continue;
            field = bytes.data() + run.offset + run.headerBytes;
            fieldsEnd = bytes.data() + run.End();
            std::uint32_t versionAndFlags = 0;
            std::uint32_t count = 0;
            if (!take32(&versionAndFlags) || !take32(&count)) return false;
            const bool signedOffsets = (versionAndFlags >> 24) != 0;
            const std::uint32_t runFlags = versionAndFlags & 0xFFFFFF;
            std::uint32_t value = 0;
            if (runFlags & 0x000001) {
                if (!take32(&value)) return false;
                dataAt = base + static_cast<std::int32_t>(value);  // base: within the file
            }
            std::uint32_t firstFlags = 0;
            const bool hasFirstFlags = (runFlags & 0x000004) != 0;
            if (hasFirstFlags && !take32(&firstFlags)) return false;
            // A count the run and the file can hold: the fields of each sample are in the run,
            // and each sample has a byte of its own in the file, after the one before.
            int fieldsOfEachSample = 0;
            for (const std::uint32_t sampleField : {0x000100u, 0x000200u, 0x000400u, 0x000800u})
                fieldsOfEachSample += (runFlags & sampleField) ? 4 : 0;
            if (dataAt < 0 || dataAt > fileSize || count > fileSize - dataAt) return false;
            if (fieldsOfEachSample > 0 && count > (fieldsEnd - field) / fieldsOfEachSample)
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                FragmentSample sample;
                sample.duration = defaultDuration;
                sample.size = defaultSize;
                sample.flags = i == 0 && hasFirstFlags ? firstFlags : defaultFlags;
                if ((runFlags & 0x000100) && !take32(&sample.duration)) return false;
                if ((runFlags & 0x000200) && !take32(&sample.size)) return false;
                if ((runFlags & 0x000400) && !take32(&sample.flags)) return false;
                if (runFlags & 0x000800) {
                    if (!take32(&value)) return false;
                    sample.compositionOffset =
                        signedOffsets ? std::int64_t{static_cast<std::int32_t>(value)} : value;
                }
                sample.offset = dataAt;
                sample.dts = *nextDts;
                const FragmentSample* before = samples->empty() ? nullptr : &samples->back();
                const std::int64_t earliest =
                    before == nullptr ? headerEnd
                                      : std::max(headerEnd, before->offset + before->size);
                if (sample.size == 0 || sample.size > static_cast<std::uint32_t>(INT_MAX) ||
                    dataAt < earliest || sample.size > fileSize - dataAt ||
                    (before != nullptr && sample.dts <= before->dts)) {
                    return false;
                }
                dataAt += sample.size;
                // Below kLatestSampleTime before, so within 64 bits after.
                *nextDts += sample.duration;
                if (*nextDts > kLatestSampleTime) return false;
                try {
                    samples->push_back(sample);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Whether a top-level box of type `type` may follow the leading index of a fragmented
// recording: the fragments, space, the random-access index and the segment index and type that
// other programs write. libavformat's reader takes the boxes of an index wherever they are, for
// the track the leading index described: none of them may come (nor a second index).
bool IsBoxOfFragments(std::uint32_t type) {
    for (const std::uint32_t fragments :
         {FourCc("moof"), FourCc("mdat"), FourCc("free"), FourCc("skip"), FourCc("wide"),
          FourCc("mfra"), FourCc("sidx"), FourCc("styp")}) {
        if (type == fragments) return true;
    }
    return false;
}

}  // namespace

bool IsKeySample(const FragmentSample& sample) {
    return (sample.flags & (kSampleDependsOnOthers | kSampleIsNonSync)) == 0;
}

HRESULT ReadFragmentedLayout(const OutputFile& file, FragmentedLayout* layout, std::int64_t size) {
    layout->fileSize = size < 0 ? file.Size() : std::min(size, file.Size());
    if (layout->fileSize < 0) return E_FAIL;
    HRESULT hr = ReadTopLevelBox(file, 0, layout->fileSize, &layout->ftyp);
    if (FAILED(hr) || layout->ftyp.type != FourCc("ftyp")) return FAILED(hr) ? hr : E_FAIL;
    hr = ReadTopLevelBox(file, layout->ftyp.End(), layout->fileSize, &layout->moov);
    if (FAILED(hr) || layout->moov.type != FourCc("moov")) return FAILED(hr) ? hr : E_FAIL;
    std::vector<std::uint8_t> bytes;
    hr = ReadWholeBox(file, layout->moov, &bytes);
    if (FAILED(hr)) return hr;
    TrackDefaults track;
    if (!ReadLeadingIndex(bytes, &track)) return E_FAIL;

    std::int64_t nextDts = 0;
    for (std::int64_t at = layout->moov.End(); at < layout->fileSize;) {
        BoxHeader box;
        hr = ReadTopLevelBox(file, at, layout->fileSize, &box);
        if (FAILED(hr)) return hr;
        if (!IsBoxOfFragments(box.type)) return E_FAIL;  // an index of its own already, ...
        if (box.type == FourCc("moof")) {
            hr = ReadWholeBox(file, box, &bytes);
            if (FAILED(hr)) return hr;
            if (!ReadFragment(bytes, box.offset, layout->fileSize, track, &nextDts,
                              &layout->samples))
                return E_FAIL;
        }
        at = box.End();
    }
    return layout->samples.empty() ? E_FAIL : S_OK;
}

}  // namespace compat
