// A size/type walk over MP4 boxes.
#include "tests/support/Mp4Boxes.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testsupport {
namespace {

std::uint32_t ReadUint32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The boxes directly inside [begin, end) of `bytes`.
std::vector<Box> BoxesIn(const std::vector<std::uint8_t>& bytes, std::uint64_t begin,
                         std::uint64_t end) {
    std::vector<Box> boxes;
    std::uint64_t at = begin;
    while (at + 8 <= end) {
        Box box;
        box.offset = at;
        box.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        const std::uint32_t size32 = ReadUint32(bytes, at);
        if (size32 == 1) {  // a 64-bit size follows the type
            if (at + 16 > end) break;
            box.size =
                (std::uint64_t{ReadUint32(bytes, at + 8)} << 32) | ReadUint32(bytes, at + 12);
        } else if (size32 == 0) {  // up to the end
            box.size = end - at;
        } else {
            box.size = size32;
        }
        if (box.size < 8) break;  // malformed: no progress possible
        boxes.push_back(box);
        if (box.End() > end) break;
        at = box.End();
    }
    return boxes;
}

std::uint64_t HeaderSize(const std::vector<std::uint8_t>& bytes, const Box& box) {
    return ReadUint32(bytes, box.offset) == 1 ? 16 : 8;
}

}  // namespace

std::vector<Box> TopLevelBoxes(const std::vector<std::uint8_t>& bytes) {
    return BoxesIn(bytes, 0, bytes.size());
}

std::vector<Box> BoxesInside(const std::vector<std::uint8_t>& bytes, const Box& parent) {
    const std::uint64_t end = std::min<std::uint64_t>(parent.End(), bytes.size());
    return BoxesIn(bytes, parent.offset + HeaderSize(bytes, parent), end);
}

std::uint32_t FragmentSampleCount(const std::vector<std::uint8_t>& bytes, const Box& fragment) {
    std::uint32_t samples = 0;
    const std::uint64_t end = std::min<std::uint64_t>(fragment.End(), bytes.size());
    for (const Box& child : BoxesIn(bytes, fragment.offset + HeaderSize(bytes, fragment), end)) {
        if (child.type != "traf" || child.End() > end) continue;
        for (const Box& run :
             BoxesIn(bytes, child.offset + HeaderSize(bytes, child), child.End())) {
            // trun: version and flags (4 bytes), then the sample count.
            const std::uint64_t countAt = run.offset + HeaderSize(bytes, run) + 4;
            if (run.type == "trun" && countAt + 4 <= run.End())
                samples += ReadUint32(bytes, countAt);
        }
    }
    return samples;
}

int FramesOfWholeFragments(const std::vector<std::uint8_t>& bytes) {
    const std::vector<Box> boxes = TopLevelBoxes(bytes);
    int frames = 0;
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat" &&
            boxes[i + 1].End() <= bytes.size()) {
            frames += static_cast<int>(FragmentSampleCount(bytes, boxes[i]));
        }
    }
    return frames;
}

CodecConfiguration FirstCodecConfiguration(const std::vector<std::uint8_t>& bytes) {
    CodecConfiguration configuration;
    std::uint64_t begin = 0;
    std::uint64_t end = bytes.size();
    for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
        const std::vector<Box> boxes = BoxesIn(bytes, begin, end);
        const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
            return b.type == type && b.End() <= end;
        });
        if (box == boxes.end()) return configuration;
        begin = box->offset + HeaderSize(bytes, *box);
        end = box->End();
    }
    // stsd: version and flags, the number of entries, then the entries. A visual sample entry's
    // boxes follow its 78 bytes of fields.
    constexpr std::uint64_t kVisualSampleEntryFields = 78;
    const std::vector<Box> entries = BoxesIn(bytes, begin + 8, end);
    if (entries.empty() || entries[0].End() > end) return configuration;
    const Box& entry = entries[0];
    const std::uint64_t boxesAt =
        entry.offset + HeaderSize(bytes, entry) + kVisualSampleEntryFields;
    for (const Box& box : BoxesIn(bytes, boxesAt, entry.End())) {
        if ((box.type == "avcC" || box.type == "hvcC" || box.type == "av1C" ||
             box.type == "vpcC") &&
            box.End() <= entry.End()) {
            configuration.entryType = entry.type;
            configuration.box.assign(bytes.begin() + static_cast<long>(box.offset),
                                     bytes.begin() + static_cast<long>(box.End()));
            break;
        }
    }
    return configuration;
}

std::string BoxTypes(const std::vector<Box>& boxes) {
    std::string types;
    for (const Box& box : boxes) types += (types.empty() ? "" : " ") + box.type;
    return types;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
