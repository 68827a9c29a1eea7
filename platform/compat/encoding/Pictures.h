// The pictures a stream's encoder is given, one frame after another.
//
// A frame (the sink writer's converted I420, I444 or B, G, R, X pixels, rows back to back, top
// row first) is copied into the encoder's own picture, in the encoder's pixel format; a frame
// that already is such a picture (4:2:0, rows of a multiple of 64 bytes) is handed over on its
// buffer's memory instead, without a copy, the buffer locked and referenced until the encoder
// lets go of it.
//
// The last frame taken waits here until the next one tells how long it is shown (Wait): its
// picture must outlive the call that took it, so the own picture is set aside while it waits
// and a spare one takes its place; once sent it serves again as the spare.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PICTURES_H
#define FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PICTURES_H

#include "platform/MediaPlatform.h"
#include "platform/compat/encoding/VideoFormat.h"

#include <cstdint>

struct AVCodecContext;
struct AVFrame;

namespace compat {

class Pictures {
public:
    Pictures() = default;
    // Frees every picture (as Close).
    ~Pictures();

    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // The own picture for frames of `format` (its size, layout, stride and row order), in the
    // pixel format and colours of `encoder` (open), with memory of its own. Returns S_OK or
    // E_OUTOFMEMORY (nothing is kept then).
    HRESULT Open(const VideoFormat& format, const AVCodecContext* encoder);
    // Frees every picture, the waiting one included (one on a buffer's memory lets go of the
    // buffer).
    void Close();

    // The picture to send for `frame` (VideoFormat::FrameBytes bytes): with a `holder`, the
    // buffer whose memory holds the frame, a new picture on that memory where the frame can be
    // taken as it is; else the own picture, the frame converted into it (the encoder may still
    // hold the previous one's memory: fresh memory then), and a spare picture for the next
    // frame while this one waits. Returns S_OK with the picture in *ppPicture, to Wait or Drop;
    // else *ppPicture null and E_OUTOFMEMORY, or E_FAIL when the conversion was refused.
    HRESULT Take(const std::uint8_t* frame, IMFMediaBuffer* holder, AVFrame** ppPicture);
    // Frees a picture of Take unless it is the own one; null afterwards (also for null).
    void Drop(AVFrame*& taken);

    // `taken` (of Take, its time set) waits for the next frame: the own picture is set aside,
    // the spare one becomes the own.
    void Wait(AVFrame* taken);
    // The picture that waits, or null.
    AVFrame* Waiting() const { return waiting; }
    // The picture that waits, no longer waiting (null when none does): the caller sends it and
    // gives it back.
    AVFrame* TakeWaiting();
    // The picture of TakeWaiting, sent: an own picture serves as the spare if none is there
    // (the encoder has its own copy, or a reference that the next conversion respects), any
    // other is freed.
    void GiveBack(AVFrame* sent);

private:
    // A new picture on `frame`'s memory, the holder locked and referenced until it is freed.
    HRESULT HeldPicture(const std::uint8_t* frame, IMFMediaBuffer* holder, AVFrame** ppPicture);

    VideoFormat format;
    AVFrame* picture = nullptr;       // owned; the converted frame handed to the encoder
    AVFrame* waiting = nullptr;       // owned; the last frame taken, until the next one
    bool waitingIsOwn = false;        // the waiting picture was the own one (not on a buffer's)
    AVFrame* sparePicture = nullptr;  // owned; a converted picture's memory, free for the next
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_ENCODING_PICTURES_H
