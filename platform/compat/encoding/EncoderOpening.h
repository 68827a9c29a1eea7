// Opening the encoder of a stream, on libavcodec.
//
// The codec's encoder: for plain H.264 4:2:0 libx264 (EncoderParameters.h) when FFmpeg has it,
// else the first other H.264 encoder that opens; libx264rgb for lossless RGB H.264, libx265,
// libaom-av1, libvpx-vp9 and ffv1 for the others. Each at the format's speed (or the codec's
// default for the size), lossless where asked, with the format's rate control and key frames.
// Before an encoder starts anything, the memory of the whole recording and the threads it would
// start are asked of the system (EncoderLimits.h): it is opened with no more threads than there
// are, and too little of either is answered with a result code, never met inside the encoder.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODEROPENING_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODEROPENING_H

#include "platform/MediaPlatform.h"
#include "platform/compat/encoding/EncoderThreads.h"
#include "platform/compat/encoding/VideoFormat.h"

struct AVCodecContext;

namespace compat {

// Lowers FFmpeg's log from its default level ("info", where the encoders report every frame's
// statistics) to errors only, once per process; a host that chose a level of its own keeps it.
void QuietLibraryLog();

// Opens the encoder of `format`'s codec (its layout, stride and bottomUp tell what pictures it
// is given: the sink writer's converted I420, I444 or, for lossless RGB, B, G, R, X pixels),
// one tick of its time base a frame of the rate (libaom, which takes no tick longer than a
// second, below one frame a second a whole number of ticks a frame, its framerate still the
// rate's), for a container that takes the stream's
// parameters in its header (`globalHeader`) and carries frames decoded in another order than
// shown (`reordering`). The average bit rate is held by a rate buffer of two seconds at that
// rate, or with ConstantQuality the quality level is held (libx264's and libx265's constant rate
// factor, libaom's and libvpx's constant quality); a key frame comes exactly every
// keyFrameInterval frames (FFV1: every frame), or at least every two seconds when none is set.
// The encoder's messages never reach the host's log. libx265's threads are noted in `threads`
// (EncoderThreads.h).
// Returns S_OK with the open encoder in *ppEncoder (the caller's, to free with
// avcodec_free_context); else *ppEncoder null and MF_E_TOPO_CODEC_NOT_FOUND when no encoder for
// the codec opens at all, MF_E_INVALIDMEDIATYPE when the encoder refuses the format,
// E_OUTOFMEMORY when the memory for it is short, or HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED)
// when the system gives libx264 or libx265 no thread.
HRESULT OpenStreamEncoder(const VideoFormat& format, bool globalHeader, bool reordering,
                          EncoderThreads& threads, AVCodecContext** ppEncoder);

// The result of an encoding call of `encoder` that failed with `averror`: E_OUTOFMEMORY for
// libx264's failure (it fails a call only when an allocation of its own fails), else the
// error's own (ResultFromAvError).
HRESULT EncodingFailure(const AVCodecContext* encoder, int averror);

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_ENCODEROPENING_H
