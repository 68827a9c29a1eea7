// Container choice by extension.
#include "platform/compat/ContainerChoice.h"

#include <cstring>
#include <strings.h>

namespace compat {

namespace {

struct ContainerForExtension {
    const char* extension;  // after the dot, lower case
    const char* muxer;      // libavformat's short name
};

// Each container here takes H.264 and is read back by common players.
constexpr ContainerForExtension kContainers[] = {
    {"mp4", "mp4"},      {"m4v", "mp4"}, {"mov", "mov"},    {"3gp", "3gp"}, {"3g2", "3g2"},
    {"mkv", "matroska"}, {"avi", "avi"}, {"ts", "mpegts"}, {"flv", "flv"},
};

// The brand of .m4v files (iTunes' video), which players tell them by.
constexpr const char* kM4vBrand = "M4V ";

// The extension of `utf8Path` after the dot of its last component, or null.
const char* ExtensionOf(const std::string& utf8Path) {
    const std::size_t dot = utf8Path.find_last_of('.');
    const std::size_t slash = utf8Path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    return utf8Path.c_str() + dot + 1;
}

}  // namespace

const char* MajorBrandForPath(const std::string& utf8Path) {
    const char* extension = ExtensionOf(utf8Path);
    return extension != nullptr && strcasecmp(extension, "m4v") == 0 ? kM4vBrand : nullptr;
}

bool IsChosenMajorBrand(const char* brand) {
    return brand != nullptr && std::strcmp(brand, kM4vBrand) == 0;
}

const char* MuxerForPath(const std::string& utf8Path) {
    const std::size_t dot = utf8Path.find_last_of('.');
    const std::size_t slash = utf8Path.find_last_of('/');
    // The extension is what follows the last dot of the last path component, as on the
    // platform's own system (where ".mp4" alone is an .mp4 file too).
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    const char* extension = utf8Path.c_str() + dot + 1;
    for (const ContainerForExtension& container : kContainers) {
        if (strcasecmp(extension, container.extension) == 0) return container.muxer;
    }
    return nullptr;
}

}  // namespace compat
