// The names of the library's codecs, encoders, pixel layouts and containers, as FFmpeg spells them.
#include "tools/MediaNames.h"

#include "include/framewriter.h"

namespace {

// Translates between the names users type and the numeric values the library takes, mostly by
// searching two constant tables from the top. Going from a name to a value needs an exact,
// case-sensitive match and reports failure by returning false, with the output left as it was.
// Going from a value to a name returns a string literal, which the caller must not free, or "?"
// when nothing matches. The same tables supply the lists of names for messages, so their row order
// is visible to users. Frame sizes in bytes come from the layout table too, while the chroma and
// .webm checks compare text directly.
struct PixelLayoutName {
    const char* name;  // FFmpeg's -pix_fmt
    std::int32_t layout;
    std::size_t pixelBytes;  // 0: planar 4:2:0, 1.5 bytes a pixel
};

// A layout needs one row here to be parsed, named, listed and measured. Names and layouts are both
// unique, so a name turned into a layout and back comes out unchanged.
const PixelLayoutName kPixelLayoutNames[] = {
    {"bgr0", FRAMEWRITER_PIXELS_BGRX, 4},    {"rgb0", FRAMEWRITER_PIXELS_RGBX, 4},
    {"bgra", FRAMEWRITER_PIXELS_BGRA, 4},    {"rgba", FRAMEWRITER_PIXELS_RGBA, 4},
    {"bgr24", FRAMEWRITER_PIXELS_BGR24, 3},  {"rgb24", FRAMEWRITER_PIXELS_RGB24, 3},
    {"yuv420p", FRAMEWRITER_PIXELS_I420, 0}, {"nv12", FRAMEWRITER_PIXELS_NV12, 0},
};

// Several names may lead to one codec, so a name does not survive the round trip: "libx265" gives
// the HEVC value, which NameOfCodec turns into "hevc".
struct CodecName {
    const char*
        name;  // FFmpeg's name of the codec (-c:v, ffprobe's codec_name) or of an encoder of it
    std::int32_t codec;
};

// The codec names first, as the refusal lists them; then the encoders' names, whichever of a
// codec's encoders the library records with.
const CodecName kCodecNames[] = {
    {"h264", FRAMEWRITER_CODEC_H264},      {"hevc", FRAMEWRITER_CODEC_HEVC},
    {"av1", FRAMEWRITER_CODEC_AV1},        {"vp9", FRAMEWRITER_CODEC_VP9},
    {"ffv1", FRAMEWRITER_CODEC_FFV1},      {"libx264", FRAMEWRITER_CODEC_H264},
    {"libx265", FRAMEWRITER_CODEC_HEVC},   {"libsvtav1", FRAMEWRITER_CODEC_AV1},
    {"libaom-av1", FRAMEWRITER_CODEC_AV1}, {"libvpx-vp9", FRAMEWRITER_CODEC_VP9},
};
// Must equal the number of leading rows that hold codec names. If a codec is added there without
// raising it, the last of those rows is listed among the encoders, and NameOfCodec answers "?" for
// its codec.
constexpr std::size_t kCodecsWithOwnNames = 5;  // h264 to ffv1

// The entries `first` up to `end` of kCodecNames, joined by ", ".
std::string CodecNamesFrom(std::size_t first, std::size_t end) {
    std::string list;
    for (std::size_t index = first; index < end; ++index) {
        // The separator goes before every name but the first, so there is no trailing comma, and
        // an empty range gives an empty string.
        list += std::string(list.empty() ? "" : ", ") + kCodecNames[index].name;
    }
    return list;
}

}  // namespace

bool CodecOfName(const std::string& name, std::int32_t* codec) {
    for (const CodecName& entry : kCodecNames) {
        if (name == entry.name) {
            *codec = entry.codec;
            return true;
        }
    }
    return false;
}

const char* NameOfCodec(std::int32_t codec) {
    // Stops before the encoder rows, so the answer is a codec's own name.
    for (std::size_t index = 0; index < kCodecsWithOwnNames; ++index) {
        if (kCodecNames[index].codec == codec) return kCodecNames[index].name;
    }
    return "?";
}

// Uses a switch because the table cannot answer this: AV1 has two encoder rows, and a search from
// the top would find libsvtav1, not libaom-av1. A new codec needs a case here as well as its table
// rows.
const char* EncoderNameOfCodec(std::int32_t codec) {
    switch (codec) {
    case FRAMEWRITER_CODEC_H264: return "libx264";
    case FRAMEWRITER_CODEC_HEVC: return "libx265";
    case FRAMEWRITER_CODEC_AV1: return "libaom-av1";
    case FRAMEWRITER_CODEC_VP9: return "libvpx-vp9";
    case FRAMEWRITER_CODEC_FFV1: return "ffv1";
    }
    return "?";
}

std::string CodecNamesText() { return CodecNamesFrom(0, kCodecsWithOwnNames); }

std::string EncoderNamesText() {
    // The end is computed from the array, so an encoder row added at the bottom is listed without
    // further change. "ffv1" is absent from this list, as it stands among the codec names.
    return CodecNamesFrom(kCodecsWithOwnNames, sizeof kCodecNames / sizeof kCodecNames[0]);
}

bool PixelLayoutOfName(const std::string& name, std::int32_t* layout) {
    for (const PixelLayoutName& entry : kPixelLayoutNames) {
        if (name == entry.name) {
            *layout = entry.layout;
            return true;
        }
    }
    return false;
}

const char* NameOfPixelLayout(std::int32_t layout) {
    for (const PixelLayoutName& entry : kPixelLayoutNames) {
        if (entry.layout == layout) return entry.name;
    }
    return "?";
}

std::string PixelLayoutNamesText() {
    std::string names;
    for (const PixelLayoutName& entry : kPixelLayoutNames)
        names += std::string(names.empty() ? "" : ", ") + entry.name;
    return names;
}

// For 1280x720 there are 921600 pixels: 3686400 bytes in bgr0, 2764800 in bgr24 and 1382400 in
// yuv420p. Width and height must not be negative, since the casts would turn them into huge sizes,
// and the planar layouts need even sides for the 3 / 2 to be exact.
std::size_t FrameBytesOf(std::int32_t layout, std::int32_t width, std::int32_t height) {
    // Both sides are widened before multiplying, so the product is not computed in 32-bit int.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (const PixelLayoutName& entry : kPixelLayoutNames) {
        if (entry.layout == layout)
            return entry.pixelBytes == 0 ? pixels * 3 / 2 : pixels * entry.pixelBytes;
    }
    // A layout without a row is counted at 4 bytes a pixel, so the result does not tell the caller
    // that the layout is unknown.
    return pixels * 4;
}

bool ChromaOfName(const std::string& name, std::int32_t* chroma) {
    if (name == "420") {
        *chroma = FRAMEWRITER_CHROMA_420;
    } else if (name == "444") {
        *chroma = FRAMEWRITER_CHROMA_444;
    } else {
        return false;
    }
    return true;
}

bool NamesWebmFile(const std::string& path) {
    const std::string extension = ".webm";
    // Keeps the subtraction below from wrapping around, as sizes are unsigned.
    if (path.size() < extension.size()) return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char unit = path[path.size() - extension.size() + i];
        // Lowers ASCII letters only, whatever the locale: "clip.WebM" matches, "clip.webm.mp4"
        // does not.
        if (unit >= 'A' && unit <= 'Z') unit = static_cast<char>(unit - 'A' + 'a');
        if (unit != extension[i]) return false;
    }
    return true;
}
