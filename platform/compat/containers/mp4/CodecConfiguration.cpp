// The codec's configuration box of a recording's sample entry, and VP9's read back into the
// stream's parameters.
#include "platform/compat/containers/mp4/CodecConfiguration.h"

#include "platform/compat/containers/mp4/Mp4Boxes.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

namespace compat {

namespace {

// The boxes from `at` up to `end` of `bytes`, one after the other; false when they do not add
// up to `end`.
bool BoxesBetween(const std::vector<std::uint8_t>& bytes, std::int64_t at, std::int64_t end,
                  std::vector<BoxHeader>* boxes) {
    boxes->clear();
    while (at < end) {
        BoxHeader box;
        if (!ParseBox(bytes.data(), static_cast<std::int64_t>(bytes.size()), at, end, &box))
            return false;
        boxes->push_back(box);
        at = box.End();
    }
    return true;
}

// stsd: its version and flags, then the number of its entries (ISO/IEC 14496-12, 8.5.2).
constexpr std::int64_t kSampleDescriptionFields = 8;
// A visual sample entry's own fields, before its boxes: reserved bytes, the data reference,
// the size, resolution, frame count, compressor name and depth (ISO/IEC 14496-12, 12.1.3).
constexpr std::int64_t kVisualSampleEntryFields = 78;

// vpcC, version 1: its version and flags, then profile, level, bit depth (4 bits), chroma
// subsampling (3 bits) and full-range flag (1 bit), primaries, transfer, matrix, and the size of
// the codec's initialization data (16 bits), which VP9 does not have.
constexpr std::int64_t kVpccFieldsBytes = 12;

// VP9's chroma subsampling in vpcC.
constexpr int kVp9Chroma420Vertical = 0;    // 4:2:0, chroma sited left of the luma, between rows
constexpr int kVp9Chroma420Collocated = 1;  // 4:2:0, chroma sited on the top left luma sample
constexpr int kVp9Chroma422 = 2;
constexpr int kVp9Chroma444 = 3;

// The pixel format of VP9's frames of `bitDepth` bits, `chroma` subsampling, in GBR planes when
// `rgb` (4:4:4 only); AV_PIX_FMT_NONE for none.
AVPixelFormat Vp9PixelFormat(int bitDepth, int chroma, bool rgb) {
    const int depthIndex = bitDepth == 8 ? 0 : bitDepth == 10 ? 1 : bitDepth == 12 ? 2 : -1;
    if (depthIndex < 0) return AV_PIX_FMT_NONE;
    static constexpr AVPixelFormat kYuv420[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10,
                                                AV_PIX_FMT_YUV420P12};
    static constexpr AVPixelFormat kYuv422[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10,
                                                AV_PIX_FMT_YUV422P12};
    static constexpr AVPixelFormat kYuv444[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10,
                                                AV_PIX_FMT_YUV444P12};
    static constexpr AVPixelFormat kGbr[] = {AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP10, AV_PIX_FMT_GBRP12};
    if (rgb) return chroma == kVp9Chroma444 ? kGbr[depthIndex] : AV_PIX_FMT_NONE;
    switch (chroma) {
    case kVp9Chroma420Vertical:
    case kVp9Chroma420Collocated: return kYuv420[depthIndex];
    case kVp9Chroma422: return kYuv422[depthIndex];
    case kVp9Chroma444: return kYuv444[depthIndex];
    default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace

std::vector<std::uint8_t> CodecConfigurationBox(const std::vector<std::uint8_t>& moov) {
    BoxHeader box;
    const std::int64_t length = static_cast<std::int64_t>(moov.size());
    if (!ParseBox(moov.data(), length, 0, length, &box) || box.type != FourCc("moov")) return {};
    std::vector<BoxHeader> children;
    for (const std::uint32_t type :
         {FourCc("trak"), FourCc("mdia"), FourCc("minf"), FourCc("stbl"), FourCc("stsd")}) {
        if (!ChildBoxes(moov, box, box.offset, &children)) return {};
        const BoxHeader* child = FindChild(children, type);
        if (child == nullptr) return {};
        box = *child;
    }
    std::vector<BoxHeader> entries;
    const std::int64_t entriesAt = box.offset + box.headerBytes + kSampleDescriptionFields;
    if (entriesAt > box.End() || !BoxesBetween(moov, entriesAt, box.End(), &entries) ||
        entries.empty()) {
        return {};
    }
    const BoxHeader& entry = entries.front();
    const std::int64_t boxesAt = entry.offset + entry.headerBytes + kVisualSampleEntryFields;
    if (boxesAt > entry.End() || !BoxesBetween(moov, boxesAt, entry.End(), &children)) return {};
    for (const BoxHeader& child : children) {
        if (child.type == FourCc("avcC") || child.type == FourCc("hvcC") ||
            child.type == FourCc("av1C") || child.type == FourCc("vpcC")) {
            return std::vector<std::uint8_t>(moov.begin() + child.offset,
                                             moov.begin() + child.End());
        }
    }
    return {};
}

bool SetVp9ParametersFromConfiguration(const std::vector<std::uint8_t>& box,
                                       AVCodecParameters* parameters) {
    BoxHeader header;
    const std::int64_t length = static_cast<std::int64_t>(box.size());
    if (!ParseBox(box.data(), length, 0, length, &header) || header.type != FourCc("vpcC") ||
        header.size != length || length < header.headerBytes + kVpccFieldsBytes) {
        return false;
    }
    const std::uint8_t* fields = box.data() + header.headerBytes;
    const int version = fields[0];
    const int profile = fields[4];
    const int level = fields[5];
    const int bitDepth = fields[6] >> 4;
    const int chroma = (fields[6] >> 1) & 7;
    const bool fullRange = (fields[6] & 1) != 0;
    const int primaries = fields[7];
    const int transfer = fields[8];
    const int matrix = fields[9];
    const int initializationBytes = fields[10] << 8 | fields[11];
    if (version != 1 || initializationBytes != 0) return false;
    const AVPixelFormat format = Vp9PixelFormat(bitDepth, chroma, matrix == AVCOL_SPC_RGB);
    if (format == AV_PIX_FMT_NONE) return false;

    parameters->profile = profile;
    parameters->level = level;
    parameters->format = format;
    // The muxer states "collocated" for any siting of 4:2:0 chroma but the left one.
    if (chroma == kVp9Chroma420Vertical) parameters->chroma_location = AVCHROMA_LOC_LEFT;
    if (chroma == kVp9Chroma420Collocated) parameters->chroma_location = AVCHROMA_LOC_TOPLEFT;
    parameters->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    parameters->color_primaries = static_cast<AVColorPrimaries>(primaries);
    parameters->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    parameters->color_space = static_cast<AVColorSpace>(matrix);
    return true;
}

}  // namespace compat
