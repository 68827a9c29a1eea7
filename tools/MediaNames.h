// The library's codecs, their encoders, pixel layouts, colour resolutions and containers by the
// names FFmpeg's command line gives them (-c:v, ffprobe's codec_name, -pix_fmt), which are the
// names the recorder's and the benchmark's command lines take and their messages and tables
// show. Codecs and layouts are the header's FRAMEWRITER_CODEC_... and FRAMEWRITER_PIXELS_...
// values.
#ifndef FRAMEWRITER_TOOLS_MEDIANAMES_H
#define FRAMEWRITER_TOOLS_MEDIANAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

// A codec by FFmpeg's name of it ("hevc", as -c:v and ffprobe say) or of its encoder ("libx265")
// to FRAMEWRITER_CODEC_...; false for a name the library records no codec of.
bool CodecOfName(const std::string& name, std::int32_t* codec);

// FFmpeg's name of `codec` (FRAMEWRITER_CODEC_...): "h264", "hevc", "av1", "vp9", "ffv1"; "?" for
// a value that is no codec.
const char* NameOfCodec(std::int32_t codec);

// The encoder the library records `codec` with (4:2:0, not lossless), by FFmpeg's name of it:
// "libx264", "libx265", "libaom-av1", "libvpx-vp9", "ffv1"; "?" for a value that is no codec.
const char* EncoderNameOfCodec(std::int32_t codec);

// The codecs' names as a refusal lists them: "h264, hevc, av1, vp9, ffv1".
std::string CodecNamesText();
// The encoders' names CodecOfName also takes, listed the same way: "libx264, libx265, ...".
std::string EncoderNamesText();

// FFmpeg's name of a pixel layout (its -pix_fmt: "bgr0", "yuv420p", ...) to FRAMEWRITER_PIXELS_...;
// false for a name the library has no layout for.
bool PixelLayoutOfName(const std::string& name, std::int32_t* layout);

// FFmpeg's name of `layout` (FRAMEWRITER_PIXELS_...): "bgr0" for the library's own B, G, R, X
// frames, "yuv420p" for I420, ...; "?" for a value that is no layout.
const char* NameOfPixelLayout(std::int32_t layout);

// The layouts' names as a refusal lists them: "bgr0, rgb0, bgra, ...".
std::string PixelLayoutNamesText();

// Bytes of one frame of `width` x `height` pixels in `layout`, rows back to back.
std::size_t FrameBytesOf(std::int32_t layout, std::int32_t width, std::int32_t height);

// The colour's resolution by the recorder's name of it, "420" or "444", to
// FRAMEWRITER_CHROMA_...; false for any other name.
bool ChromaOfName(const std::string& name, std::int32_t* chroma);

// Whether the output's name ends in .webm, in any case: a WebM file, which holds no H.264.
bool NamesWebmFile(const std::string& path);

#endif  // FRAMEWRITER_TOOLS_MEDIANAMES_H
