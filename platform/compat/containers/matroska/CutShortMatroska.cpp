// Completing a Matroska recording cut short: its duration written where the muxer left room.
#include "platform/compat/containers/matroska/CutShortMatroska.h"

#include "platform/compat/containers/matroska/EbmlReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace compat {

namespace {

// Element IDs (with their length marker, as written) of the Matroska elements read here.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kDocType = 0x4282;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackUid = 0x73C5;
constexpr std::uint32_t kDefaultDuration = 0x23E383;
constexpr std::uint32_t kTags = 0x1254C367;
constexpr std::uint32_t kTag = 0x7373;
constexpr std::uint32_t kTargets = 0x63C0;
constexpr std::uint32_t kTagTrackUid = 0x63C5;
constexpr std::uint32_t kSimpleTag = 0x67C8;
constexpr std::uint32_t kTagName = 0x45A3;
constexpr std::uint32_t kTagString = 0x4487;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kClusterTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kVoid = 0xEC;

// The room the muxer reserves for the Duration: an 8-byte float with a 2-byte ID and a 1-byte size.
constexpr std::int64_t kDurationBytes = 11;

// The latest end of a frame in the cluster `cluster`, in ticks of the timestamp scale (the
// frame's time plus its block duration, or plus `frameTicks` when it states none); -1 for a
// cluster without a block. MF_E_INVALID_FILE_FORMAT for a cluster that cannot be read, or a
// frame that ends before the recording starts or past the latest 64-bit time.
HRESULT LatestFrameEnd(const OutputFile& file, const EbmlElement& cluster, std::int64_t frameTicks,
                       std::int64_t* latest) {
    *latest = -1;
    std::int64_t clusterTime = 0;
    std::vector<std::uint8_t> head;
    for (std::int64_t at = cluster.dataAt; at < cluster.End();) {
        EbmlElement child;
        bool fits = false;
        HRESULT hr = ReadElementAt(file, at, cluster.End(), &child, &fits, &head);
        if (FAILED(hr)) return hr;
        if (!fits || child.unknownSize || child.End() > cluster.End())
            return MF_E_INVALID_FILE_FORMAT;
        std::int64_t blockAt = -1;
        std::int64_t duration = frameTicks;
        if (child.id == kClusterTimestamp) {
            if (child.size > 8 || child.size > static_cast<std::int64_t>(head.size()))
                return MF_E_INVALID_FILE_FORMAT;
            std::uint64_t value = 0;
            for (std::int64_t i = 0; i < child.size; ++i)
                value = value << 8 | head[static_cast<std::size_t>(i)];
            if (value > static_cast<std::uint64_t>(INT64_MAX)) return MF_E_INVALID_FILE_FORMAT;
            clusterTime = static_cast<std::int64_t>(value);
        } else if (child.id == kSimpleBlock) {
            blockAt = child.dataAt;
        } else if (child.id == kBlockGroup) {
            // Its Block comes first (the muxer writes a block's duration after it).
            EbmlElement part;
            if (ParseElement(head.data(), static_cast<std::int64_t>(head.size()), 0, child.dataAt,
                             &part) &&
                part.id == kBlock) {
                blockAt = part.dataAt;
            }
        }
        if (blockAt >= 0) {
            std::uint8_t block[12] = {};
            const std::int64_t available =
                std::min<std::int64_t>(sizeof block, cluster.End() - blockAt);
            hr = file.ReadAt(blockAt, block,
                             static_cast<std::size_t>(std::max<std::int64_t>(available, 0)));
            if (FAILED(hr)) return hr;
            std::uint64_t track = 0;
            int trackBytes = 0;
            if (!ReadVint(block, available, false, &track, &trackBytes) ||
                trackBytes + 2 > available) {
                return MF_E_INVALID_FILE_FORMAT;
            }
            const auto relative =
                static_cast<std::int16_t>(block[trackBytes] << 8 | block[trackBytes + 1]);
            std::int64_t end = 0;
            if (__builtin_add_overflow(clusterTime, relative, &end) ||
                __builtin_add_overflow(end, duration, &end) || end < 0) {
                return MF_E_INVALID_FILE_FORMAT;
            }
            *latest = std::max(*latest, end);
        }
        at = child.End();
    }
    return S_OK;
}

void WriteBigEndian(std::uint8_t* bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// "HH:MM:SS.nnnnnnnnn", as the muxer writes a track's DURATION tag.
std::string DurationText(std::int64_t nanoseconds) {
    char text[40];
    const std::int64_t seconds = nanoseconds / 1000000000;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%09lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60),
                  static_cast<long long>(nanoseconds % 1000000000));
    return text;
}

// The bytes of a SimpleTag DURATION = `text`, followed by a Void, `room` bytes in all (the room
// the muxer reserved in the track's tag); empty when it does not fit.
std::vector<std::uint8_t> DurationTag(const std::string& text, std::int64_t room) {
    std::vector<std::uint8_t> tag;
    auto put = [&tag](std::uint32_t id, int idBytes, const std::string& value) {
        for (int i = idBytes - 1; i >= 0; --i)
            tag.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
        tag.push_back(static_cast<std::uint8_t>(0x80 | value.size()));
        tag.insert(tag.end(), value.begin(), value.end());
    };
    std::vector<std::uint8_t> inner;
    tag.clear();
    put(kTagName, 2, "DURATION");
    put(kTagString, 2, text);
    inner.swap(tag);
    if (inner.size() > 126) return {};
    tag = {static_cast<std::uint8_t>(kSimpleTag >> 8), static_cast<std::uint8_t>(kSimpleTag),
           static_cast<std::uint8_t>(0x80 | inner.size())};
    tag.insert(tag.end(), inner.begin(), inner.end());
    const std::int64_t rest = room - static_cast<std::int64_t>(tag.size());
    // The rest of the room stays a Void (at least its ID and a 1-byte size).
    if (rest < 2 || rest - 2 > 126) return {};
    tag.push_back(static_cast<std::uint8_t>(kVoid));
    tag.push_back(static_cast<std::uint8_t>(0x80 | (rest - 2)));
    tag.resize(static_cast<std::size_t>(room), 0);
    return tag;
}

// ---- the steps of the completion, in their order ---------------------------------------------

// Whether the file starts with an EBML header whose document type is Matroska's or WebM's:
// S_OK with the header in `*header`, MF_E_INVALID_FILE_FORMAT, or the failure of reading.
HRESULT CheckEbmlHeader(const OutputFile& file, std::int64_t fileSize, EbmlElement* header) {
    bool fits = false;
    HRESULT hr = ReadElementAt(file, 0, fileSize, header, &fits);
    if (FAILED(hr)) return hr;
    if (!fits || header->id != kEbmlHeader || header->End() > fileSize)
        return MF_E_INVALID_FILE_FORMAT;
    std::vector<std::uint8_t> bytes;
    hr = ReadWholeElement(file, *header, &bytes);
    if (FAILED(hr)) return hr;
    std::vector<EbmlElement> children;
    if (!ChildElements(bytes, header->dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    bool matroska = false;
    for (const EbmlElement& child : children) {
        if (child.id != kDocType) continue;
        const std::string type(bytes.begin() + (child.dataAt - header->dataAt),
                               bytes.begin() + (child.End() - header->dataAt));
        matroska = type == "matroska" || type == "webm";
    }
    return matroska ? S_OK : MF_E_INVALID_FILE_FORMAT;
}

// The segment's top-level elements that the file holds whole: the first of its segment
// information, tracks and tags, every cluster, and where the last of them ends.
struct SegmentLayout {
    EbmlElement info, tracks, tags;
    bool haveInfo = false, haveTracks = false, haveTags = false;
    std::vector<EbmlElement> clusters;
    std::int64_t wholeEnd = 0;  // the end of the last whole element, in bytes from the file's start
};

// Walks the segment that follows the EBML header at `segmentAt`, up to the first element the
// file does not hold whole. MF_E_INVALID_FILE_FORMAT for no segment there, or a segment
// without its information or its tracks.
HRESULT WalkSegment(const OutputFile& file, std::int64_t segmentAt, std::int64_t fileSize,
                    SegmentLayout* layout) {
    EbmlElement segment;
    bool fits = false;
    HRESULT hr = ReadElementAt(file, segmentAt, fileSize, &segment, &fits);
    if (FAILED(hr)) return hr;
    if (!fits || segment.id != kSegment) return MF_E_INVALID_FILE_FORMAT;
    const std::int64_t segmentEnd =
        segment.unknownSize ? fileSize : std::min(segment.End(), fileSize);

    layout->wholeEnd = segment.dataAt;
    while (layout->wholeEnd < segmentEnd) {
        EbmlElement element;
        hr = ReadElementAt(file, layout->wholeEnd, segmentEnd, &element, &fits);
        if (FAILED(hr)) return hr;
        if (!fits || element.unknownSize || element.End() > segmentEnd) break;
        if (element.id == kInfo && !layout->haveInfo)
            layout->info = element, layout->haveInfo = true;
        if (element.id == kTracks && !layout->haveTracks)
            layout->tracks = element, layout->haveTracks = true;
        if (element.id == kTags && !layout->haveTags)
            layout->tags = element, layout->haveTags = true;
        if (element.id == kCluster) layout->clusters.push_back(element);
        layout->wholeEnd = element.End();
    }
    if (!layout->haveInfo || !layout->haveTracks) return MF_E_INVALID_FILE_FORMAT;
    return S_OK;
}

// What the segment information says: its timestamp scale, and where the room for the Duration is.
struct SegmentInfo {
    std::int64_t scaleNanoseconds = 1000000;  // one tick of the timestamp scale
    std::int64_t durationRoomAt = -1;         // the Void the muxer left for the Duration
};

// Reads the segment information `info`: S_OK; S_FALSE when it holds a Duration already (the
// close wrote it); MF_E_INVALID_FILE_FORMAT when it leaves no room for one or states no usable
// scale; or the failure of reading.
HRESULT ReadSegmentInfo(const OutputFile& file, const EbmlElement& info, SegmentInfo* segmentInfo) {
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadWholeElement(file, info, &bytes);
    if (FAILED(hr)) return hr;
    std::vector<EbmlElement> children;
    if (!ChildElements(bytes, info.dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    for (const EbmlElement& child : children) {
        if (child.id == kDuration) return S_FALSE;  // the close wrote it
        if (child.id == kTimestampScale) {
            segmentInfo->scaleNanoseconds =
                static_cast<std::int64_t>(UnsignedValue(bytes, info.dataAt, child));
        }
        if (child.id == kVoid && child.End() - child.offset == kDurationBytes)
            segmentInfo->durationRoomAt = child.offset;
    }
    if (segmentInfo->durationRoomAt < 0 || segmentInfo->scaleNanoseconds <= 0)
        return MF_E_INVALID_FILE_FORMAT;
    return S_OK;
}

// The recording's track: its frame duration and its ID (which its tags name).
struct TrackFacts {
    std::int64_t frameNanoseconds = 0;
    std::uint64_t uid = 0;
};

// Reads the first track entry of `tracks`: S_OK, MF_E_INVALID_FILE_FORMAT for no whole entry,
// or the failure of reading.
HRESULT ReadTrack(const OutputFile& file, const EbmlElement& tracks, TrackFacts* track) {
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadWholeElement(file, tracks, &bytes);
    if (FAILED(hr)) return hr;
    std::vector<EbmlElement> children;
    if (!ChildElements(bytes, tracks.dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    const auto entry = std::find_if(children.begin(), children.end(),
                                    [](const EbmlElement& e) { return e.id == kTrackEntry; });
    if (entry == children.end()) return MF_E_INVALID_FILE_FORMAT;
    const std::vector<std::uint8_t> trackBytes(bytes.begin() + (entry->dataAt - tracks.dataAt),
                                               bytes.begin() + (entry->End() - tracks.dataAt));
    std::vector<EbmlElement> fields;
    if (!ChildElements(trackBytes, entry->dataAt, &fields)) return MF_E_INVALID_FILE_FORMAT;
    for (const EbmlElement& field : fields) {
        if (field.id == kDefaultDuration)
            track->frameNanoseconds =
                static_cast<std::int64_t>(UnsignedValue(trackBytes, entry->dataAt, field));
        if (field.id == kTrackUid) track->uid = UnsignedValue(trackBytes, entry->dataAt, field);
    }
    return S_OK;
}

// The end of the last frame over every whole cluster, in ticks of the timestamp scale; -1 when
// no cluster holds a block.
HRESULT LatestFrameEndOfClusters(const OutputFile& file, const std::vector<EbmlElement>& clusters,
                                 std::int64_t frameTicks, std::int64_t* latestTicks) {
    *latestTicks = -1;
    for (const EbmlElement& cluster : clusters) {
        std::int64_t latest = -1;
        const HRESULT hr = LatestFrameEnd(file, cluster, frameTicks, &latest);
        if (FAILED(hr)) return hr;
        *latestTicks = std::max(*latestTicks, latest);
    }
    return S_OK;
}

// The room the muxer left in the track's tag for its DURATION: a Void after the tag's targets.
struct DurationTagRoom {
    std::int64_t at = -1;  // -1: none
    std::int64_t bytes = 0;
};

// Finds in the tags `tags` the room for the DURATION tag of the track `trackUid`. No room is
// found where the tags cannot be read, or the track's tag has a DURATION already.
void FindDurationTagRoom(const OutputFile& file, const EbmlElement& tags, std::uint64_t trackUid,
                         DurationTagRoom* room) {
    std::vector<std::uint8_t> bytes;
    std::vector<EbmlElement> children;
    if (FAILED(ReadWholeElement(file, tags, &bytes)) ||
        !ChildElements(bytes, tags.dataAt, &children))
        return;
    for (const EbmlElement& tag : children) {
        if (tag.id != kTag) continue;
        const std::vector<std::uint8_t> tagBytes(bytes.begin() + (tag.dataAt - tags.dataAt),
                                                 bytes.begin() + (tag.End() - tags.dataAt));
        std::vector<EbmlElement> parts;
        if (!ChildElements(tagBytes, tag.dataAt, &parts)) continue;
        bool forTrack = false;
        for (const EbmlElement& part : parts) {
            if (part.id == kTargets) {
                const std::vector<std::uint8_t> targetBytes(
                    tagBytes.begin() + (part.dataAt - tag.dataAt),
                    tagBytes.begin() + (part.End() - tag.dataAt));
                std::vector<EbmlElement> targets;
                if (!ChildElements(targetBytes, part.dataAt, &targets)) continue;
                for (const EbmlElement& target : targets) {
                    forTrack =
                        forTrack || (target.id == kTagTrackUid &&
                                     UnsignedValue(targetBytes, part.dataAt, target) == trackUid);
                }
            }
            if (part.id == kSimpleTag) {
                // A DURATION tag already there: none is added.
                const std::string text(tagBytes.begin() + (part.dataAt - tag.dataAt),
                                       tagBytes.begin() + (part.End() - tag.dataAt));
                if (text.find("DURATION") != std::string::npos) forTrack = false;
            }
            if (forTrack && part.id == kVoid && room->at < 0) {
                room->at = part.offset;
                room->bytes = part.End() - part.offset;
            }
        }
    }
}

// The unit a power cut loses: a page of the file system, in bytes. A page written after the last
// sync may be lost while the file's size is kept, and then reads as zeros.
constexpr std::int64_t kPageBytes = 4096;

// Whether the pages that `cluster` lies in are all there: none of them all zeros (nor the file's
// last page, cut by its end), which the muxer never writes (its clusters hold IDs, sizes and
// compressed frames), and every child's header whole inside it.
HRESULT ClusterIsWhole(const OutputFile& file, const EbmlElement& cluster, std::int64_t fileSize,
                       bool* whole) {
    *whole = false;
    constexpr std::int64_t kChunkBytes = 256 * kPageBytes;
    std::vector<std::uint8_t> chunk;
    const std::int64_t end =
        std::min(fileSize, (cluster.End() + kPageBytes - 1) / kPageBytes * kPageBytes);
    for (std::int64_t at = cluster.offset / kPageBytes * kPageBytes; at < end; at += kChunkBytes) {
        chunk.resize(static_cast<std::size_t>(std::min(kChunkBytes, end - at)));
        const HRESULT hr = file.ReadAt(at, chunk.data(), chunk.size());
        if (FAILED(hr)) return hr;
        for (std::size_t page = 0; page < chunk.size(); page += kPageBytes) {
            const auto pageEnd = std::min<std::size_t>(page + kPageBytes, chunk.size());
            if (std::all_of(chunk.begin() + page, chunk.begin() + pageEnd,
                            [](std::uint8_t byte) { return byte == 0; })) {
                return S_OK;
            }
        }
    }
    for (std::int64_t at = cluster.dataAt; at < cluster.End();) {
        EbmlElement child;
        bool fits = false;
        const HRESULT hr = ReadElementAt(file, at, cluster.End(), &child, &fits);
        if (FAILED(hr)) return hr;
        if (!fits || child.unknownSize || child.End() > cluster.End()) return S_OK;
        at = child.End();
    }
    *whole = true;
    return S_OK;
}

// Keeps of `segment`'s clusters those before the first that is not whole (a page lost to a power
// cut inside it), and makes its start the end of what is kept.
HRESULT KeepClustersBeforeAHole(const OutputFile& file, std::int64_t fileSize,
                                SegmentLayout* segment) {
    for (std::size_t i = 0; i < segment->clusters.size(); ++i) {
        bool whole = false;
        const HRESULT hr = ClusterIsWhole(file, segment->clusters[i], fileSize, &whole);
        if (FAILED(hr)) return hr;
        if (!whole) {
            segment->wholeEnd = segment->clusters[i].offset;
            segment->clusters.resize(i);
            break;
        }
    }
    return S_OK;
}

// Cuts off whatever follows the last whole element (a cluster cut short), so that nothing reads
// as part of it, and syncs: S_OK (also when nothing follows), or the failure.
HRESULT CutAfterLastWholeElement(OutputFile& file, std::int64_t wholeEnd, std::int64_t fileSize) {
    if (wholeEnd >= fileSize) return S_OK;
    file.CutTo(wholeEnd);
    HRESULT hr = file.SyncData();
    if (SUCCEEDED(hr) && file.Size() != wholeEnd) hr = E_FAIL;
    return hr;
}

// Writes the Duration of `latestTicks` ticks (as a float, as the muxer writes it) in the room
// at `durationRoomAt`, then, when there is room for it, the track's DURATION tag, of
// `latestNanoseconds`.
HRESULT WriteDuration(OutputFile& file, std::int64_t durationRoomAt, std::int64_t latestTicks,
                      std::int64_t latestNanoseconds, const DurationTagRoom& tagRoom) {
    std::uint8_t duration[kDurationBytes] = {0x44, 0x89, 0x88};
    const double ticks = static_cast<double>(latestTicks);
    std::uint64_t ticksBits = 0;
    std::memcpy(&ticksBits, &ticks, sizeof ticks);
    WriteBigEndian(duration + 3, ticksBits, 8);
    HRESULT hr = file.WriteAt(durationRoomAt, duration, sizeof duration);
    if (SUCCEEDED(hr) && tagRoom.at >= 0) {
        const std::vector<std::uint8_t> tag =
            DurationTag(DurationText(latestNanoseconds), tagRoom.bytes);
        if (!tag.empty()) hr = file.WriteAt(tagRoom.at, tag.data(), tag.size());
    }
    return hr;
}

}  // namespace

HRESULT CompleteCutShortMatroska(OutputFile& file) {
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0) return E_FAIL;
    if (fileSize == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    EbmlElement header;
    HRESULT hr = CheckEbmlHeader(file, fileSize, &header);
    if (FAILED(hr)) return hr;
    SegmentLayout segment;
    hr = WalkSegment(file, header.End(), fileSize, &segment);
    if (FAILED(hr)) return hr;
    SegmentInfo info;
    hr = ReadSegmentInfo(file, segment.info, &info);
    if (hr != S_OK) return hr;  // S_FALSE: complete already
    hr = KeepClustersBeforeAHole(file, fileSize, &segment);
    if (FAILED(hr)) return hr;
    if (segment.clusters.empty()) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    TrackFacts track;
    hr = ReadTrack(file, segment.tracks, &track);
    if (FAILED(hr)) return hr;
    // The times are the file's: a frame's duration or a duration that 64 bits do not hold
    // cannot be true.
    std::int64_t frameTicks = 0;
    if (track.frameNanoseconds < 0 ||
        __builtin_add_overflow(track.frameNanoseconds, info.scaleNanoseconds / 2, &frameTicks)) {
        return MF_E_INVALID_FILE_FORMAT;
    }
    frameTicks /= info.scaleNanoseconds;
    std::int64_t latestTicks = -1;
    hr = LatestFrameEndOfClusters(file, segment.clusters, frameTicks, &latestTicks);
    if (FAILED(hr)) return hr;
    if (latestTicks < 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    std::int64_t latestNanoseconds = 0;
    if (__builtin_mul_overflow(latestTicks, info.scaleNanoseconds, &latestNanoseconds))
        return MF_E_INVALID_FILE_FORMAT;
    DurationTagRoom tagRoom;
    if (segment.haveTags && segment.tags.End() <= segment.wholeEnd) {
        FindDurationTagRoom(file, segment.tags, track.uid, &tagRoom);
    }

    // Nothing is changed before this point: a file refused above is left byte for byte.
    hr = CutAfterLastWholeElement(file, segment.wholeEnd, fileSize);
    if (FAILED(hr)) return hr;
    hr = WriteDuration(file, info.durationRoomAt, latestTicks, latestNanoseconds, tagRoom);
    if (SUCCEEDED(hr)) hr = file.Complete();
    file.DropCachedPages();
    return hr;
}

}  // namespace compat
