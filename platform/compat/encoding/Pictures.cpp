// The pictures a stream's encoder is given: conversion into the own picture, frames taken on
// their buffer's memory, and the picture that waits for the next frame.
#include "platform/compat/encoding/Pictures.h"

#include "platform/compat/encoding/ColourConversion.h"
#include "platform/compat/media/ResultCodes.h"

#include <cstddef>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace compat {

namespace {

// A new picture with the format, size and colour description of `model`, and memory of its own;
// null when there is no memory for it.
AVFrame* NewPictureLike(const AVFrame* model) {
    AVFrame* made = av_frame_alloc();
    if (made == nullptr) return nullptr;
    made->format = model->format;
    made->width = model->width;
    made->height = model->height;
    made->color_range = model->color_range;
    made->colorspace = model->colorspace;
    made->color_primaries = model->color_primaries;
    made->color_trc = model->color_trc;
    made->sample_aspect_ratio = model->sample_aspect_ratio;
    if (av_frame_get_buffer(made, 0) < 0) av_frame_free(&made);
    return made;
}

// Copies a converted frame of `format` (the sink writer's: I420, I444 or B, G, R, X pixels,
// rows back to back, top row first) into `picture`, in the encoder's pixel format.
bool CopyIntoPicture(const std::uint8_t* frame, const VideoFormat& format, AVFrame* picture) {
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    const std::size_t planeBytes = std::size_t{format.width} * format.height;
    if (format.layout == FrameLayout::I444) {
        const std::uint8_t* source[4] = {frame, frame + planeBytes, frame + 2 * planeBytes,
                                         nullptr};
        const int strides[4] = {width, width, width, 0};
        av_image_copy(picture->data, picture->linesize, source, strides, AV_PIX_FMT_YUV444P, width,
                      height);
        return true;
    }
    if (format.layout == FrameLayout::Bgrx && picture->format == AV_PIX_FMT_BGR0) {
        av_image_copy_plane(picture->data[0], picture->linesize[0], frame, 4 * width, 4 * width,
                            height);
        return true;
    }
    if (format.layout == FrameLayout::Bgrx) {
        // Planar GBR: the planes hold G, B and R, in that order.
        for (int row = 0; row < height; ++row) {
            const std::uint8_t* pixel =
                frame + std::size_t{4} * width * static_cast<std::size_t>(row);
            std::uint8_t* g =
                picture->data[0] + static_cast<std::ptrdiff_t>(row) * picture->linesize[0];
            std::uint8_t* b =
                picture->data[1] + static_cast<std::ptrdiff_t>(row) * picture->linesize[1];
            std::uint8_t* r =
                picture->data[2] + static_cast<std::ptrdiff_t>(row) * picture->linesize[2];
            for (int x = 0; x < width; ++x, pixel += 4) {
                b[x] = pixel[0];
                g[x] = pixel[1];
                r[x] = pixel[2];
            }
        }
        return true;
    }
    const YuvPlanes planes = {picture->data[0],     picture->linesize[0], picture->data[1],
                              picture->linesize[1], picture->data[2],     picture->linesize[2]};
    return ConvertToYuv420(frame, format, planes);
}

// Whether the frames of `format` can be handed to the encoder as they are: 4:2:0 planes of the
// picture's size, rows back to back, the top row first, and rows of a whole number of 64 bytes
// (so that every plane starts as aligned as the encoder's own pictures do).
bool TakenAsTheyAre(const VideoFormat& format) {
    return format.layout == FrameLayout::I420 && !format.bottomUp &&
           format.stride == format.width && format.width % 64 == 0;
}

// The encoder let go of a picture that referred to a buffer's memory (Pictures::Take).
void ReleaseHeldBuffer(void* opaque, std::uint8_t* /*data*/) {
    IMFMediaBuffer* holder = static_cast<IMFMediaBuffer*>(opaque);
    holder->Unlock();
    holder->Release();
}

}  // namespace

Pictures::~Pictures() { Close(); }

HRESULT Pictures::Open(const VideoFormat& newFormat, const AVCodecContext* encoder) {
    Close();
    picture = av_frame_alloc();
    if (picture == nullptr) return E_OUTOFMEMORY;
    picture->format = encoder->pix_fmt;
    picture->width = static_cast<int>(newFormat.width);
    picture->height = static_cast<int>(newFormat.height);
    picture->color_range = encoder->color_range;
    picture->colorspace = encoder->colorspace;
    picture->color_primaries = encoder->color_primaries;
    picture->color_trc = encoder->color_trc;
    picture->sample_aspect_ratio = AVRational{1, 1};
    const HRESULT hr = ResultFromAvError(av_frame_get_buffer(picture, 0));
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    format = newFormat;
    return S_OK;
}

void Pictures::Close() {
    av_frame_free(&picture);
    av_frame_free(&waiting);
    av_frame_free(&sparePicture);
}

HRESULT Pictures::HeldPicture(const std::uint8_t* frame, IMFMediaBuffer* holder,
                              AVFrame** ppPicture) {
    *ppPicture = nullptr;
    AVFrame* held = av_frame_alloc();
    if (held == nullptr) return E_OUTOFMEMORY;
    BYTE* locked = nullptr;
    HRESULT hr = ResultFromAvError(av_frame_copy_props(held, picture));
    if (SUCCEEDED(hr)) hr = holder->Lock(&locked, nullptr, nullptr);
    const std::size_t lumaBytes = std::size_t{format.width} * format.height;
    if (SUCCEEDED(hr)) {
        holder->AddRef();
        held->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(frame), lumaBytes * 3 / 2,
                                        ReleaseHeldBuffer, holder, AV_BUFFER_FLAG_READONLY);
        if (held->buf[0] == nullptr) {
            ReleaseHeldBuffer(holder, nullptr);
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        av_frame_free(&held);
        return hr;
    }
    held->format = picture->format;
    held->width = picture->width;
    held->height = picture->height;
    const int width = static_cast<int>(format.width);
    held->data[0] = const_cast<std::uint8_t*>(frame);
    held->data[1] = held->data[0] + lumaBytes;
    held->data[2] = held->data[1] + lumaBytes / 4;
    held->linesize[0] = width;
    held->linesize[1] = width / 2;
    held->linesize[2] = width / 2;
    *ppPicture = held;
    return S_OK;
}

HRESULT Pictures::Take(const std::uint8_t* frame, IMFMediaBuffer* holder, AVFrame** ppPicture) {
    // No copy where the frame is the encoder's picture already: the picture refers to the
    // buffer's memory (the encoder copies the planes into its own frames).
    if (holder != nullptr && TakenAsTheyAre(format)) return HeldPicture(frame, holder, ppPicture);
    *ppPicture = nullptr;
    // The encoder may still hold the previous picture's memory: take fresh memory if so.
    HRESULT hr = ResultFromAvError(av_frame_make_writable(picture));
    if (SUCCEEDED(hr) && !CopyIntoPicture(frame, format, picture)) hr = E_FAIL;
    // The own picture waits after this call: the next frame converts into the spare one.
    if (SUCCEEDED(hr) && sparePicture == nullptr) {
        sparePicture = NewPictureLike(picture);
        if (sparePicture == nullptr) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *ppPicture = picture;
    return hr;
}

void Pictures::Drop(AVFrame*& taken) {
    if (taken != picture) av_frame_free(&taken);  // the encoder keeps its own reference if any
    taken = nullptr;
}

void Pictures::Wait(AVFrame* taken) {
    waitingIsOwn = taken == picture;
    if (waitingIsOwn) {
        picture = sparePicture;
        sparePicture = nullptr;
    }
    waiting = taken;
}

AVFrame* Pictures::TakeWaiting() {
    AVFrame* taken = waiting;
    waiting = nullptr;
    return taken;
}

void Pictures::GiveBack(AVFrame* sent) {
    if (waitingIsOwn && sparePicture == nullptr) {
        sent->pict_type = AV_PICTURE_TYPE_NONE;
        sparePicture = sent;
    } else {
        av_frame_free(&sent);  // a picture on a holder's memory lets go of the holder
    }
}

}  // namespace compat
