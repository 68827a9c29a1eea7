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

// libavformat's reader reads a box by its type, whatever box holds it, and the tables of an
// index allocate for the entries they claim, whether or not the file holds them. In a
// fragmented recording they are in the leading index's sample table only, and empty; a track
// run only in a track fragment (ReadFragment checks its count).
enum class Place { Index, SampleTable, TrackFragment };

// Where the count of entries of a table of type `type` is, in bytes after its header: 4 after
// version and flags (stts, ctts, stsc, stss, stco, co64), 8 after the size of every sample or
// of a field (stsz, stz2); 0 for a box that is no such table.
int CountAtOfTable(std::uint32_t type) {
    for (const std::uint32_t table : {FourCc("stts"), FourCc("ctts"), FourCc("stsc"),
                                      FourCc("stss"), FourCc("stco"), FourCc("co64")}) {
        if (type == table) return 4;
    }
    return type == FourCc("stsz") || type == FourCc("stz2") ? 8 : 0;
}

// Boxes a fragmented recording never holds, which the reader allocates for as they claim: the
// tables of sample groups, partial sync samples and the keys of metadata, those of encrypted
// samples, and a compressed index.
bool IsClaimingBox(std::uint32_t type) {
    for (const std::uint32_t claiming :
         {FourCc("sbgp"), FourCc("sgpd"), FourCc("stps"), FourCc("keys"), FourCc("saiz"),
          FourCc("saio"), FourCc("senc"), FourCc("cmov")}) {
        if (type == claiming) return true;
    }
    return false;
}

// Boxes whose contents the reader reads as boxes (meta after its version and flags).
bool IsContainerBox(std::uint32_t type) {
    for (const std::uint32_t container :
         {FourCc("moov"), FourCc("trak"), FourCc("mdia"), FourCc("minf"), FourCc("dinf"),
          FourCc("stbl"), FourCc("edts"), FourCc("mvex"), FourCc("udta"), FourCc("meta"),
          FourCc("ilst"), FourCc("tref"), FourCc("sinf"), FourCc("schi"), FourCc("wave"),
          FourCc("moof"), FourCc("traf")}) {
        if (type == container) return true;
    }
    return false;
}

// The deepest boxes are read (the reader reads no deeper).
constexpr int kDeepestBoxes = 12;

// Whether the boxes from `at` to `end` of `bytes` (in `place`), and every box inside them that
// the reader reads, claim no sample but as a fragmented recording does (Place). False too for
// boxes that do not fit in the one around them, which the reader would read otherwise.
bool ClaimsNoOtherSample(const std::vector<std::uint8_t>& bytes, std::int64_t at, std::int64_t end,
                         Place place, int depth) {
    if (depth > kDeepestBoxes) return false;
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    while (end - at >= 8) {
        BoxHeader box;
        if (!ParseBox(bytes.data(), length, at, end, &box) || IsClaimingBox(box.type)) return false;
        const int countAt = CountAtOfTable(box.type);
        if (countAt > 0) {
            const std::int64_t fieldAt = box.offset + box.headerBytes + countAt;
            if (place != Place::SampleTable || box.End() - fieldAt < 4 ||
                Read32(bytes.data() + fieldAt) != 0) {
                return false;
            }
        }
        // The sample dependencies: a byte for each sample after version and flags, no count.
        if (box.type == FourCc("sdtp") &&
            (place != Place::SampleTable || box.size != box.headerBytes + 4)) {
            return false;
        }
        if ((box.type == FourCc("trun") || box.type == FourCc("tfhd") ||
             box.type == FourCc("tfdt")) &&
            place != Place::TrackFragment) {
            return false;
        }
        std::int64_t inside = box.offset + box.headerBytes;
        if (box.type == FourCc("meta")) {
            // The reader looks for its handler first: it must be there.
            if (box.End() - inside >= 4 && Read32(bytes.data() + inside) == 0) inside += 4;
            if (box.End() - inside < 8 || Read32(bytes.data() + inside + 4) != FourCc("hdlr"))
                return false;
        }
        if (IsContainerBox(box.type)) {
            const Place within = box.type == FourCc("stbl")   ? Place::SampleTable
                                 : box.type == FourCc("traf") ? Place::TrackFragment
                                                              : Place::Index;
            if (!ClaimsNoOtherSample(bytes, inside, box.End(), within, depth + 1)) return false;
        }
        if (box.type == FourCc("stsd")) {
            // Its sample entries (after version, flags and their count), whose boxes follow the
            // fields of a visual entry.
            constexpr std::int64_t kVisualSampleEntryFields = 78;
            for (std::int64_t entryAt = inside + 8; box.End() - entryAt >= 8;) {
                BoxHeader entry;
                if (!ParseBox(bytes.data(), length, entryAt, box.End(), &entry)) return false;
                const std::int64_t boxesAt =
                    entry.offset + entry.headerBytes + kVisualSampleEntryFields;
                if (boxesAt <= entry.End() &&
                    !ClaimsNoOtherSample(bytes, boxesAt, entry.End(), Place::Index, depth + 2)) {
                    return false;
                }
                entryAt = entry.End();
            }
        }
        at = box.End();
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
    if (!ClaimsNoOtherSample(moov, 0, root.size, Place::Index, 0)) return false;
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
            if (!ClaimsNoOtherSample(bytes, 0, box.size, Place::Index, 0) ||
                !ReadFragment(bytes, box.offset, layout->fileSize, track, &nextDts,
                              &layout->samples))
                return E_FAIL;
        }
        at = box.End();
    }
    return layout->samples.empty() ? E_FAIL : S_OK;
}

}  // namespace compat
