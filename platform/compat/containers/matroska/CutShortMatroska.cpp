// Completing a Matroska recording cut short: its duration written where the muxer left room.
#include "platform/compat/containers/matroska/CutShortMatroska.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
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

// One element: where its header starts, where its data start and how many bytes they are.
struct Element {
    std::uint32_t id = 0;
    std::int64_t offset = 0;
    std::int64_t dataAt = 0;
    std::int64_t size = 0;
    bool unknownSize = false;
    std::int64_t End() const { return dataAt + size; }
};

// A variable-length integer of EBML at `bytes` (`length` of them): its value (`keepMarker`: with
// its length marker, as IDs are written) and its length. False when it does not fit or is
// malformed; `allOnes` tells a size that is "unknown".
bool ReadVint(const std::uint8_t* bytes, std::int64_t length, bool keepMarker, std::uint64_t* value, int* used,
              bool* allOnes = nullptr) {
    if (length < 1 || bytes[0] == 0) return false;
    int width = 1;
    while (!(bytes[0] & (0x80 >> (width - 1)))) ++width;
    if (width > 8 || width > length) return false;
    std::uint64_t result = keepMarker ? bytes[0] : bytes[0] & (0xFF >> width);
    bool ones = (bytes[0] & (0xFF >> width)) == (0xFF >> width);
    for (int i = 1; i < width; ++i) {
        result = result << 8 | bytes[i];
        ones = ones && bytes[i] == 0xFF;
    }
    *value = result;
    *used = width;
    if (allOnes != nullptr) *allOnes = ones;
    return true;
}

// The element whose header is at `at` of `bytes` (`length` of them, the first at `base` in the
// file). False when the header does not fit or is malformed.
bool ParseElement(const std::uint8_t* bytes, std::int64_t length, std::int64_t at, std::int64_t base,
                  Element* element) {
    if (at < 0 || at >= length) return false;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    int idBytes = 0;
    int sizeBytes = 0;
    bool unknown = false;
    if (!ReadVint(bytes + at, length - at, true, &id, &idBytes) || idBytes > 4) return false;
    if (!ReadVint(bytes + at + idBytes, length - at - idBytes, false, &size, &sizeBytes, &unknown)) return false;
    if (!unknown && size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) return false;
    element->id = static_cast<std::uint32_t>(id);
    element->offset = base + at;
    element->dataAt = element->offset + idBytes + sizeBytes;
    element->unknownSize = unknown;
    element->size = unknown ? 0 : static_cast<std::int64_t>(size);
    return true;
}

// The header of the element at `at` of the file (and, in `head`, up to `extra` bytes after the
// header, for the first bytes of a block). False when the file ends inside the header.
HRESULT ReadElementAt(const OutputFile& file, std::int64_t at, std::int64_t fileSize, Element* element,
                      bool* fits, std::vector<std::uint8_t>* head = nullptr) {
    *fits = false;
    std::uint8_t bytes[24] = {};
    const std::int64_t available = std::min<std::int64_t>(sizeof bytes, fileSize - at);
    if (available < 2) return S_OK;
    const HRESULT hr = file.ReadAt(at, bytes, static_cast<std::size_t>(available));
    if (FAILED(hr)) return hr;
    *fits = ParseElement(bytes, available, 0, at, element);
    if (*fits && head != nullptr) {
        head->assign(bytes + (element->dataAt - at), bytes + available);
    }
    return S_OK;
}

// An element small enough to read whole (the header's parts, never a cluster).
constexpr std::int64_t kLargestReadElement = 1 << 20;

HRESULT ReadWholeElement(const OutputFile& file, const Element& element, std::vector<std::uint8_t>* bytes) {
    if (element.unknownSize || element.size > kLargestReadElement) return MF_E_INVALID_FILE_FORMAT;
    bytes->assign(static_cast<std::size_t>(element.size), 0);
    return file.ReadAt(element.dataAt, bytes->data(), bytes->size());
}

// The children of an element read whole into `bytes` (its data, the first at `base` of the file).
bool Children(const std::vector<std::uint8_t>& bytes, std::int64_t base, std::vector<Element>* children) {
    children->clear();
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t at = 0; at < length;) {
        Element child;
        if (!ParseElement(bytes.data(), length, at, base, &child) || child.unknownSize) return false;
        if (child.End() - base > length) return false;
        children->push_back(child);
        at = child.End() - base;
    }
    return true;
}

std::uint64_t UnsignedValue(const std::vector<std::uint8_t>& bytes, std::int64_t base, const Element& element) {
    std::uint64_t value = 0;
    for (std::int64_t i = 0; i < element.size && i < 8; ++i) value = value << 8 | bytes[element.dataAt - base + i];
    return value;
}

// The latest end of a frame in the cluster `cluster`, in ticks of the timestamp scale (the
// frame's time plus its block duration, or plus `frameTicks` when it states none); -1 for a
// cluster without a block.
HRESULT LatestFrameEnd(const OutputFile& file, const Element& cluster, std::int64_t frameTicks,
                       std::int64_t* latest) {
    *latest = -1;
    std::int64_t clusterTime = 0;
    std::vector<std::uint8_t> head;
    for (std::int64_t at = cluster.dataAt; at < cluster.End();) {
        Element child;
        bool fits = false;
        HRESULT hr = ReadElementAt(file, at, cluster.End(), &child, &fits, &head);
        if (FAILED(hr)) return hr;
        if (!fits || child.unknownSize || child.End() > cluster.End()) return MF_E_INVALID_FILE_FORMAT;
        std::int64_t blockAt = -1;
        std::int64_t duration = frameTicks;
        if (child.id == kClusterTimestamp) {
            if (child.size > 8 || child.size > static_cast<std::int64_t>(head.size())) return MF_E_INVALID_FILE_FORMAT;
            std::uint64_t value = 0;
            for (std::int64_t i = 0; i < child.size; ++i) value = value << 8 | head[static_cast<std::size_t>(i)];
            clusterTime = static_cast<std::int64_t>(value);
        } else if (child.id == kSimpleBlock) {
            blockAt = child.dataAt;
        } else if (child.id == kBlockGroup) {
            // Its Block comes first (the muxer writes a block's duration after it).
            Element part;
            if (ParseElement(head.data(), static_cast<std::int64_t>(head.size()), 0, child.dataAt, &part) &&
                part.id == kBlock) {
                blockAt = part.dataAt;
            }
        }
        if (blockAt >= 0) {
            std::uint8_t block[12] = {};
            const std::int64_t available = std::min<std::int64_t>(sizeof block, cluster.End() - blockAt);
            hr = file.ReadAt(blockAt, block, static_cast<std::size_t>(std::max<std::int64_t>(available, 0)));
            if (FAILED(hr)) return hr;
            std::uint64_t track = 0;
            int trackBytes = 0;
            if (!ReadVint(block, available, false, &track, &trackBytes) || trackBytes + 2 > available) {
                return MF_E_INVALID_FILE_FORMAT;
            }
            const auto relative = static_cast<std::int16_t>(block[trackBytes] << 8 | block[trackBytes + 1]);
            *latest = std::max(*latest, clusterTime + relative + duration);
        }
        at = child.End();
    }
    return S_OK;
}

void WriteBigEndian(std::uint8_t* bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// "HH:MM:SS.nnnnnnnnn", as the muxer writes a track's DURATION tag.
std::string DurationText(std::int64_t nanoseconds) {
    char text[40];
    const std::int64_t seconds = nanoseconds / 1000000000;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%09lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(nanoseconds % 1000000000));
    return text;
}

// The bytes of a SimpleTag DURATION = `text`, followed by a Void, `room` bytes in all (the room
// the muxer reserved in the track's tag); empty when it does not fit.
std::vector<std::uint8_t> DurationTag(const std::string& text, std::int64_t room) {
    std::vector<std::uint8_t> tag;
    auto put = [&tag](std::uint32_t id, int idBytes, const std::string& value) {
        for (int i = idBytes - 1; i >= 0; --i) tag.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
        tag.push_back(static_cast<std::uint8_t>(0x80 | value.size()));
        tag.insert(tag.end(), value.begin(), value.end());
    };
    std::vector<std::uint8_t> inner;
    tag.clear();
    put(kTagName, 2, "DURATION");
    put(kTagString, 2, text);
    inner.swap(tag);
    if (inner.size() > 126) return {};
    tag = {static_cast<std::uint8_t>(kSimpleTag >> 8), static_cast<std::uint8_t>(kSimpleTag), static_cast<std::uint8_t>(0x80 | inner.size())};
    tag.insert(tag.end(), inner.begin(), inner.end());
    const std::int64_t rest = room - static_cast<std::int64_t>(tag.size());
    // The rest of the room stays a Void (at least its ID and a 1-byte size).
    if (rest < 2 || rest - 2 > 126) return {};
    tag.push_back(static_cast<std::uint8_t>(kVoid));
    tag.push_back(static_cast<std::uint8_t>(0x80 | (rest - 2)));
    tag.resize(static_cast<std::size_t>(room), 0);
    return tag;
}

}  // namespace

HRESULT CompleteCutShortMatroska(OutputFile& file) {
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0) return E_FAIL;
    if (fileSize == 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;
    Element header;
    bool fits = false;
    HRESULT hr = ReadElementAt(file, 0, fileSize, &header, &fits);
    if (FAILED(hr)) return hr;
    if (!fits || header.id != kEbmlHeader || header.End() > fileSize) return MF_E_INVALID_FILE_FORMAT;
    std::vector<std::uint8_t> bytes;
    hr = ReadWholeElement(file, header, &bytes);
    if (FAILED(hr)) return hr;
    std::vector<Element> children;
    if (!Children(bytes, header.dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    bool matroska = false;
    for (const Element& child : children) {
        if (child.id != kDocType) continue;
        const std::string type(bytes.begin() + (child.dataAt - header.dataAt), bytes.begin() + (child.End() - header.dataAt));
        matroska = type == "matroska" || type == "webm";
    }
    if (!matroska) return MF_E_INVALID_FILE_FORMAT;

    Element segment;
    hr = ReadElementAt(file, header.End(), fileSize, &segment, &fits);
    if (FAILED(hr)) return hr;
    if (!fits || segment.id != kSegment) return MF_E_INVALID_FILE_FORMAT;
    const std::int64_t segmentEnd = segment.unknownSize ? fileSize : std::min(segment.End(), fileSize);

    // The segment's top-level elements, up to the first one the file does not hold whole.
    Element info, tracks, tags;
    bool haveInfo = false, haveTracks = false, haveTags = false;
    std::vector<Element> clusters;
    std::int64_t wholeEnd = segment.dataAt;
    while (wholeEnd < segmentEnd) {
        Element element;
        hr = ReadElementAt(file, wholeEnd, segmentEnd, &element, &fits);
        if (FAILED(hr)) return hr;
        if (!fits || element.unknownSize || element.End() > segmentEnd) break;
        if (element.id == kInfo && !haveInfo) info = element, haveInfo = true;
        if (element.id == kTracks && !haveTracks) tracks = element, haveTracks = true;
        if (element.id == kTags && !haveTags) tags = element, haveTags = true;
        if (element.id == kCluster) clusters.push_back(element);
        wholeEnd = element.End();
    }
    if (!haveInfo || !haveTracks) return MF_E_INVALID_FILE_FORMAT;

    // The segment information: the timestamp scale, and a Duration or the room for one.
    hr = ReadWholeElement(file, info, &bytes);
    if (FAILED(hr)) return hr;
    if (!Children(bytes, info.dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    std::int64_t scaleNanoseconds = 1000000;
    std::int64_t durationRoomAt = -1;
    for (const Element& child : children) {
        if (child.id == kDuration) return S_FALSE;  // the close wrote it
        if (child.id == kTimestampScale) scaleNanoseconds = static_cast<std::int64_t>(UnsignedValue(bytes, info.dataAt, child));
        if (child.id == kVoid && child.End() - child.offset == kDurationBytes) durationRoomAt = child.offset;
    }
    if (durationRoomAt < 0 || scaleNanoseconds <= 0) return MF_E_INVALID_FILE_FORMAT;
    if (clusters.empty()) return MF_E_SINK_NO_SAMPLES_PROCESSED;

    // The track: its frame duration and its ID (which its tags name).
    hr = ReadWholeElement(file, tracks, &bytes);
    if (FAILED(hr)) return hr;
    if (!Children(bytes, tracks.dataAt, &children)) return MF_E_INVALID_FILE_FORMAT;
    const auto entry = std::find_if(children.begin(), children.end(), [](const Element& e) { return e.id == kTrackEntry; });
    if (entry == children.end()) return MF_E_INVALID_FILE_FORMAT;
    const std::vector<std::uint8_t> trackBytes(bytes.begin() + (entry->dataAt - tracks.dataAt),
                                               bytes.begin() + (entry->End() - tracks.dataAt));
    std::vector<Element> fields;
    if (!Children(trackBytes, entry->dataAt, &fields)) return MF_E_INVALID_FILE_FORMAT;
    std::int64_t frameNanoseconds = 0;
    std::uint64_t trackUid = 0;
    for (const Element& field : fields) {
        if (field.id == kDefaultDuration) frameNanoseconds = static_cast<std::int64_t>(UnsignedValue(trackBytes, entry->dataAt, field));
        if (field.id == kTrackUid) trackUid = UnsignedValue(trackBytes, entry->dataAt, field);
    }

    // The end of the last frame, over every whole cluster.
    std::int64_t latestTicks = -1;
    const std::int64_t frameTicks = (frameNanoseconds + scaleNanoseconds / 2) / scaleNanoseconds;
    for (const Element& cluster : clusters) {
        std::int64_t latest = -1;
        hr = LatestFrameEnd(file, cluster, frameTicks, &latest);
        if (FAILED(hr)) return hr;
        latestTicks = std::max(latestTicks, latest);
    }
    if (latestTicks < 0) return MF_E_SINK_NO_SAMPLES_PROCESSED;

    // The room in the track's tag for its DURATION, when there is one.
    std::int64_t tagRoomAt = -1;
    std::int64_t tagRoom = 0;
    if (haveTags && tags.End() <= wholeEnd && SUCCEEDED(ReadWholeElement(file, tags, &bytes)) &&
        Children(bytes, tags.dataAt, &children)) {
        for (const Element& tag : children) {
            if (tag.id != kTag) continue;
            const std::vector<std::uint8_t> tagBytes(bytes.begin() + (tag.dataAt - tags.dataAt),
                                                     bytes.begin() + (tag.End() - tags.dataAt));
            std::vector<Element> parts;
            if (!Children(tagBytes, tag.dataAt, &parts)) continue;
            bool forTrack = false;
            for (const Element& part : parts) {
                if (part.id == kTargets) {
                    const std::vector<std::uint8_t> targetBytes(tagBytes.begin() + (part.dataAt - tag.dataAt),
                                                                tagBytes.begin() + (part.End() - tag.dataAt));
                    std::vector<Element> targets;
                    if (!Children(targetBytes, part.dataAt, &targets)) continue;
                    for (const Element& target : targets) {
                        forTrack = forTrack || (target.id == kTagTrackUid &&
                                                UnsignedValue(targetBytes, part.dataAt, target) == trackUid);
                    }
                }
                if (part.id == kSimpleTag) {
                    // A DURATION tag already there: none is added.
                    const std::string text(tagBytes.begin() + (part.dataAt - tag.dataAt), tagBytes.begin() + (part.End() - tag.dataAt));
                    if (text.find("DURATION") != std::string::npos) forTrack = false;
                }
                if (forTrack && part.id == kVoid && tagRoomAt < 0) {
                    tagRoomAt = part.offset;
                    tagRoom = part.End() - part.offset;
                }
            }
        }
    }

    // Whatever follows the last whole element (a cluster cut short) goes, so that nothing
    // reads as part of it.
    if (wholeEnd < fileSize) {
        file.CutTo(wholeEnd);
        hr = file.SyncData();
        if (SUCCEEDED(hr) && file.Size() != wholeEnd) hr = E_FAIL;
        if (FAILED(hr)) return hr;
    }
    // The Duration, in ticks of the timestamp scale as a float, in the room the muxer left.
    std::uint8_t duration[kDurationBytes] = {0x44, 0x89, 0x88};
    const double ticks = static_cast<double>(latestTicks);
    std::uint64_t ticksBits = 0;
    std::memcpy(&ticksBits, &ticks, sizeof ticks);
    WriteBigEndian(duration + 3, ticksBits, 8);
    hr = file.WriteAt(durationRoomAt, duration, sizeof duration);
    if (SUCCEEDED(hr) && tagRoomAt >= 0) {
        const std::vector<std::uint8_t> tag = DurationTag(DurationText(latestTicks * scaleNanoseconds), tagRoom);
        if (!tag.empty()) hr = file.WriteAt(tagRoomAt, tag.data(), tag.size());
    }
    if (SUCCEEDED(hr)) hr = file.Complete();
    file.DropCachedPages();
    return hr;
}

}  // namespace compat
