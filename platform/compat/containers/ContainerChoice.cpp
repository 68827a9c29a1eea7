// Container choice by extension.
#include "platform/compat/containers/ContainerChoice.h"

#include <cstring>
#include <strings.h>

namespace compat {

namespace {

struct ContainerForExtension {
    const char* extension;  // after the dot, lower case
    const char* muxer;      // libavformat's short name
};

// Each container here is read back by common players; each takes H.264 but WebM (VP9 and AV1).
constexpr ContainerForExtension kContainers[] = {
    {"mp4", "mp4"},      {"m4v", "mp4"},   {"mov", "mov"}, {"3gp", "3gp"},   {"3g2", "3g2"},
    {"mkv", "matroska"}, {"webm", "webm"}, {"avi", "avi"}, {"ts", "mpegts"}, {"flv", "flv"},
};

// The codecs of each container beside H.264 (a bit for each VideoCodec).
struct CodecsOfContainer {
    const char* muxer;
    unsigned codecs;
};

constexpr unsigned Bit(VideoCodec codec) { return 1u << static_cast<unsigned>(codec); }

// Where the container's format defines the codec and libavformat's muxer writes it: .mov, .3gp
// and .3g2 have no AV1 or VP9 sample entry (the mov muxer writes them for MP4 only), .3gp and
// .3g2 no HEVC either; AVI, FLV and MPEG-TS define none of AV1, VP9 and FFV1 (MPEG-TS does HEVC,
// AVI and FLV have no HEVC of their own); FFV1 is Matroska's.
constexpr CodecsOfContainer kCodecs[] = {
    {"mp4",
     Bit(VideoCodec::H264) | Bit(VideoCodec::Hevc) | Bit(VideoCodec::Av1) | Bit(VideoCodec::Vp9)},
    {"mov", Bit(VideoCodec::H264) | Bit(VideoCodec::Hevc)},
    {"3gp", Bit(VideoCodec::H264)},
    {"3g2", Bit(VideoCodec::H264)},
    {"matroska", Bit(VideoCodec::H264) | Bit(VideoCodec::Hevc) | Bit(VideoCodec::Av1) |
                     Bit(VideoCodec::Vp9) | Bit(VideoCodec::Ffv1)},
    {"webm", Bit(VideoCodec::Av1) | Bit(VideoCodec::Vp9)},
    {"avi", Bit(VideoCodec::H264)},
    {"mpegts", Bit(VideoCodec::H264) | Bit(VideoCodec::Hevc)},
    {"flv", Bit(VideoCodec::H264)},
};

// The brand of .m4v files (iTunes' video), which players tell them by.
constexpr const char* kM4vBrand = "M4V ";

// The extension of `utf8Path`: what follows the last dot of its last component, as on the
// platform's own system (where ".mp4" alone is an .mp4 file too); null without one.
const char* ExtensionOf(const std::string& utf8Path) {
    const std::size_t dot = utf8Path.find_last_of('.');
    const std::size_t slash = utf8Path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    return utf8Path.c_str() + dot + 1;
}

}  // namespace

bool ContainerHolds(const char* muxerName, VideoCodec codec) {
    if (muxerName == nullptr) return false;
    for (const CodecsOfContainer& container : kCodecs) {
        if (std::strcmp(container.muxer, muxerName) == 0)
            return (container.codecs & Bit(codec)) != 0;
    }
    return false;
}

const char* MajorBrandForPath(const std::string& utf8Path) {
    const char* extension = ExtensionOf(utf8Path);
    return extension != nullptr && strcasecmp(extension, "m4v") == 0 ? kM4vBrand : nullptr;
}

bool IsChosenMajorBrand(const char* brand) {
    return brand != nullptr && std::strcmp(brand, kM4vBrand) == 0;
}

const char* MuxerForPath(const std::string& utf8Path) {
    const char* extension = ExtensionOf(utf8Path);
    if (extension == nullptr) return nullptr;
    for (const ContainerForExtension& container : kContainers) {
        if (strcasecmp(extension, container.extension) == 0) return container.muxer;
    }
    return nullptr;
}

}  // namespace compat
