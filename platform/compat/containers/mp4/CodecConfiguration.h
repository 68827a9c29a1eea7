// The codec's configuration in a recording's index: the box of the video track's sample entry
// that tells a decoder how the stream is coded (avcC, hvcC, av1C, vpcC). A completed file must
// carry the recording's own. For VP9 the muxer writes its vpcC from the stream's parameters,
// which libavformat's demuxer does not give back in full (the pixel format, the profile and the
// level): they are read from the recording's vpcC instead.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CODECCONFIGURATION_H
#define FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CODECCONFIGURATION_H

#include <cstdint>
#include <vector>

struct AVCodecParameters;

namespace compat {

// The configuration box (avcC, hvcC, av1C or vpcC, header included) of the first sample entry
// of the first track of the index `moov` (a moov box, whole, from its first byte); empty when
// the index holds none.
std::vector<std::uint8_t> CodecConfigurationBox(const std::vector<std::uint8_t>& moov);

// Sets what the muxer writes a vpcC box from (profile, level, pixel format, chroma location,
// range, colour primaries, transfer and matrix) in `parameters` of a VP9 stream from the vpcC
// box `box` (header included), so that it writes that very box again. False, `parameters`
// untouched, for a box that is not a vpcC of version 1 without initialization data, or whose
// bit depth, chroma subsampling and matrix name no pixel format of VP9.
bool SetVp9ParametersFromConfiguration(const std::vector<std::uint8_t>& box,
                                       AVCodecParameters* parameters);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_CONTAINERS_MP4_CODECCONFIGURATION_H
