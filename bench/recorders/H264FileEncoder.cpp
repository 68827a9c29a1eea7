// libx264 into an .mp4, through libavcodec and libavformat.
#include "bench/recorders/H264FileEncoder.h"

#include "bench/recorders/Recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace bench {

// Encodes yuv420p pictures with libx264 and muxes the packets into a container file chosen from
// the path. Open builds the container, encoder and stream and writes the header; Encode and Finish
// both go through SendAndWrite, which moves packets from the encoder to the muxer. headerWritten
// gates those two calls, and together with finished it tells the destructor whether a trailer is
// still due. A failed step leaves its partly built objects in the members for the destructor to
// release.
H264FileEncoder::~H264FileEncoder() {
    if (container && headerWritten && !finished) av_write_trailer(container);
    // avformat_free_context does not close the AVIOContext, so it is closed first, and after the
    // trailer, which still writes through it.
    if (container && container->pb) avio_closep(&container->pb);
    avformat_free_context(container);
    container = nullptr;
    avcodec_free_context(&encoder);
    av_packet_free(&packet);
}

AVFrame* H264FileEncoder::NewPicture(int width, int height) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->colorspace = AVCOL_SPC_SMPTE170M;
    // av_frame_free also sets the pointer to null, so a failed buffer allocation returns null just
    // as a failed av_frame_alloc does.
    if (av_frame_get_buffer(picture, 0) < 0) av_frame_free(&picture);
    return picture;
}

// Returns false in all cases, so a caller can record the step and leave in one statement. The text
// reads like "creating out.mp4: Permission denied".
bool H264FileEncoder::Fail(const std::string& step, int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, text, sizeof text);
    failure = step + ": " + text;
    return false;
}

bool H264FileEncoder::Open(const std::string& path, int width, int height, int fps,
                           const EncoderChoice& choice) {
    int result = avformat_alloc_output_context2(&container, nullptr, nullptr, path.c_str());
    if (result < 0) return Fail("choosing the container", result);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        failure = "this FFmpeg has no libx264";
        return false;
    }
    encoder = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    if (!encoder || !packet) return Fail("allocating the encoder", AVERROR(ENOMEM));

    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, fps};  // one tick per frame
    encoder->framerate = AVRational{fps, 1};
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->bit_rate = EncoderSettings::kBitRate;
    encoder->rc_max_rate = EncoderSettings::kMaxRate;
    encoder->rc_buffer_size = EncoderSettings::kBufferSize;
    encoder->gop_size = EncoderSettings::kKeyframeSeconds * fps;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = AVCOL_PRI_SMPTE170M;
    encoder->color_trc = AVCOL_TRC_SMPTE170M;
    encoder->color_range = AVCOL_RANGE_MPEG;
    // Containers with this flag, mp4 among them, keep the H.264 parameter sets in the file header
    // instead of in the packets. The encoder has to know before avcodec_open2, which then puts
    // them in its extradata.
    if (container->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // An explicit count overrides the preset's; with kPresetBFrames the field stays untouched and
    // the preset decides.
    if (choice.bFrames != EncoderChoice::kPresetBFrames) encoder->max_b_frames = choice.bFrames;
    result = av_opt_set(encoder->priv_data, "preset", choice.preset.c_str(), 0);
    if (result < 0) return Fail("setting the preset", result);
    if (!choice.parameters.empty()) {
        result = av_opt_set(encoder->priv_data, "x264-params", choice.parameters.c_str(), 0);
        if (result < 0) return Fail("setting x264-params " + choice.parameters, result);
    }
    result = avcodec_open2(encoder, codec, nullptr);
    if (result < 0) return Fail("opening libx264", result);

    stream = avformat_new_stream(container, nullptr);
    if (!stream) return Fail("adding the stream", AVERROR(ENOMEM));
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    // Copies the opened encoder's parameters, extradata included, so it must come after
    // avcodec_open2 and before the header is written.
    result = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (result < 0) return Fail("describing the stream", result);

    result = avio_open(&container->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) return Fail("creating " + path, result);
    result = avformat_write_header(container, nullptr);
    if (result < 0) return Fail("writing the header", result);
    headerWritten = true;
    return true;
}

bool H264FileEncoder::SendAndWrite(AVFrame* frame) {
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0) return Fail("encoding", result);
    // One frame in may give no packet or several, because the encoder can hold frames back. EAGAIN
    // means it wants more input, and EOF that a drain is complete; both end the loop as success.
    for (;;) {
        result = avcodec_receive_packet(encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return Fail("encoding", result);
        // Writing the header may have changed the stream's time base. If the encoder counts in
        // 1/30 and the stream in 1/15360, timestamp 3 becomes 1536, still 0.1 seconds.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        result = av_interleaved_write_frame(container, packet);  // takes the packet's data
        if (result < 0) return Fail("writing a packet", result);
    }
}

bool H264FileEncoder::Encode(AVFrame* frame, int64_t frameNumber) {
    if (!headerWritten) {
        failure = "the file was never opened";
        return false;
    }
    // Counted in ticks of 1/fps, so at 30 fps frame 90 plays at 3 seconds. Numbers must increase
    // from call to call.
    frame->pts = frameNumber;
    return SendAndWrite(frame);
}

bool H264FileEncoder::Finish() {
    if (!headerWritten) {
        // Keeps the more precise message of a failed Open, if there is one.
        if (failure.empty()) failure = "the file was never opened";
        return false;
    }
    if (!SendAndWrite(nullptr)) return false;
    // Set before the trailer is tried, so the destructor does not write it a second time even when
    // this attempt fails.
    finished = true;
    int result = av_write_trailer(container);
    if (result < 0) return Fail("writing the trailer", result);
    result = avio_closep(&container->pb);
    if (result < 0) return Fail("closing the file", result);
    return true;
}

}  // namespace bench
