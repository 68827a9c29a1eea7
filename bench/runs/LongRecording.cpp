// Synthesising long fragmented MP4 recordings and timing their close both ways.
#include "bench/runs/LongRecording.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a close cannot distort the result.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The share of the pages of the file at `path` in the page cache (mincore), 0 to 1; -1 unknown.
double CachedShare(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat status = {};
    double share = -1;
    // An empty file cannot be mapped, so it gives -1 (unknown), not a share of 0.
    if (fstat(file, &status) == 0 && status.st_size > 0) {
        const long page = sysconf(_SC_PAGESIZE);
        const std::size_t length = static_cast<std::size_t>(status.st_size);
        // Mapping alone reads no file data, and the bytes are never touched here, so the
        // measurement does not itself bring pages into the cache.
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, file, 0);
        if (mapped != MAP_FAILED) {
            // mincore fills one byte per page, a partly used last page included, hence the
            // rounding up: with 4096-byte pages, a length of 4097 gives 2 entries.
            std::vector<unsigned char> resident((length + page - 1) / page);
            if (mincore(mapped, length, resident.data()) == 0) {
                // Only the lowest bit of each byte says whether the page is resident; the other
                // bits are reserved and must be masked off.
                const auto cached = std::count_if(resident.begin(), resident.end(),
                                                  [](unsigned char r) { return r & 1; });
                share = double(cached) / double(resident.size());
            }
            munmap(mapped, length);
        }
    }
    close(file);
    return share;
}

// The disk space allocated to the file, which can differ from its length; -1 when stat fails.
// st_blocks counts units of 512 bytes whatever the filesystem's block size, so 8 blocks are 4096
// bytes.
std::int64_t DiskBytes(const std::string& path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? std::int64_t{status.st_blocks} * 512 : -1;
}

// Reads the whole file, so that its pages are in the cache (as a host's assets would be).
bool ReadWhole(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    // The data is thrown away, as only the caching matters. The loop ends with 0 at the end of the
    // file or -1 on an error, which is how the return below tells a whole read from a broken one.
    while ((got = read(file, buffer.data(), buffer.size())) > 0) {
    }
    close(file);
    return got == 0;
}

// Creates or truncates the file and writes `megabytes` blocks of 1 MiB; a short write counts as a
// failure. The final fsync leaves the pages clean, so no write-back of this file is still pending
// when a close is timed.
bool WriteHostFile(const std::string& path, long megabytes) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return false;
    std::vector<char> buffer(1 << 20);
    bool written = true;
    for (long i = 0; i < megabytes && written; ++i) {
        // Each block is filled with its own number, cut to one byte, so the values repeat after
        // 256 blocks.
        std::fill(buffer.begin(), buffer.end(), static_cast<char>(i));
        written = write(file, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
    }
    written = written && fsync(file) == 0;
    close(file);
    return written;
}

// Best effort: a file that cannot be opened is left alone and nothing is reported. The sync must
// come first, because POSIX_FADV_DONTNEED does not drop dirty pages; the length 0 means up to the
// end of the file.
void DropCachedPages(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    fdatasync(file);
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    close(file);
}

// The H.264 stream's parameters (its SPS and PPS) from one frame of a real encoding, small.
bool H264Parameters(int fps, AVCodecParameters* parameters, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        *error = "no libx264";
        return false;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = 64;
    encoder->height = 64;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, fps};
    encoder->framerate = AVRational{fps, 1};
    // With this flag the encoder puts the SPS and PPS into its extradata when it opens, so they
    // can be copied out below without sending it a picture.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder->max_b_frames = 0;
    // The copy includes the extradata, so `parameters` stays valid after the encoder is freed.
    const bool opened = avcodec_open2(encoder, codec, nullptr) == 0 &&
                        avcodec_parameters_from_context(parameters, encoder) >= 0;
    avcodec_free_context(&encoder);
    if (!opened) *error = "libx264 does not open";
    return opened;
}

// Writes a fragmented MP4 of `plan.minutes` of packets at the plan's bit rate, as the library's
// muxer options write it; syncs and drops the written pages every two seconds of video.
bool Synthesise(const std::string& path, const LongRecordingPlan& plan, std::string* error) {
    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str()) < 0) {
        *error = "no mp4 muxer";
        return false;
    }
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    bool ok = stream != nullptr && H264Parameters(plan.fps, stream->codecpar, error);
    if (ok) {
        // One frame lasts 512 ticks of this time base: at 30 fps a second has 15360 ticks. The
        // packets' pts and duration below count in the same unit.
        stream->time_base = AVRational{1, plan.fps * 512};
        stream->avg_frame_rate = AVRational{plan.fps, 1};
        ok = avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
        if (!ok) *error = "cannot create " + path;
    }
    AVDictionary* options = nullptr;
    // The library's crash-safe options (platform/compat/containers/mp4/CrashSafeMp4.cpp).
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof+delay_moov", 0);
    // In microseconds: half a second, or 15 frames at 30 fps. Fragments are also cut at keyframes,
    // through frag_keyframe above.
    av_dict_set_int(&options, "frag_duration", 500000, 0);
    if (ok) ok = avformat_write_header(muxer, &options) >= 0;
    // avformat_write_header takes out the options it used and leaves the others, so the dictionary
    // is freed whether or not the header was written.
    av_dict_free(&options);
    // 60L makes the product a long: 60 minutes at 30 fps are 108000 frames.
    const long frames = 60L * plan.minutes * plan.fps;
    // Bits per second to whole bytes per frame, rounded down: 20000000 / 8 / 30 = 83333. It must
    // be at least 5, the length of the start code and NAL header copied into each packet.
    const int packetBytes = static_cast<int>(plan.bitRate / 8 / plan.fps);
    AVPacket* packet = av_packet_alloc();
    const int syncEvery = 2 * plan.fps;
    // A second descriptor on the same file, for syncing only, since the muxer writes through its
    // own AVIOContext. It is opened at the first sync and kept until the end.
    int descriptor = -1;
    for (long n = 0; ok && n < frames; ++n) {
        ok = av_new_packet(packet, packetBytes) == 0;
        if (!ok) break;
        // One NAL unit of the picture's size (its bytes stand for the slice).
        std::memset(packet->data, 0xAB, static_cast<std::size_t>(packetBytes));
        const bool key = n % (2 * plan.fps) == 0;
        // An Annex B start code, then the NAL header. Its low five bits are the type: 0x65 gives
        // 5, an IDR slice, and 0x41 gives 1, a non-IDR slice, so the header agrees with the
        // packet's key flag.
        const std::uint8_t start[5] = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
        std::memcpy(packet->data, start, sizeof start);
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        // Without B-frames the decoding order is the display order, so both timestamps are equal.
        packet->pts = packet->dts = n * 512;
        packet->duration = 512;
        packet->stream_index = 0;
        ok = av_write_frame(muxer, packet) >= 0;
        // av_write_frame leaves the packet's ownership with the caller, so its buffer is released
        // here on success and on failure, before the next av_new_packet.
        av_packet_unref(packet);
        // True on the last frame of each two seconds: n = 59, 119 and so on at 30 fps.
        if (ok && n % syncEvery == syncEvery - 1) {
            // Bytes still in the AVIO buffer have not reached the file, and fdatasync would miss
            // them, so they are flushed first.
            avio_flush(muxer->pb);
            if (descriptor < 0) descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                fdatasync(descriptor);
                posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
            }
        }
    }
    av_packet_free(&packet);
    // The trailer may only be written after a successful header, which `ok` guarantees. It also
    // writes out what the muxer still holds, so it has to precede the closing of the output.
    if (ok) ok = av_write_trailer(muxer) >= 0;
    // Keeps a more precise message set earlier, such as the encoder's.
    if (!ok && error->empty()) *error = "writing the recording failed";
    if (muxer != nullptr) avio_closep(&muxer->pb);
    avformat_free_context(muxer);
    if (descriptor >= 0) close(descriptor);
    // Covers what was written after the last periodic sync, the trailer included, so the closes
    // start with the recording out of the cache.
    DropCachedPages(path);
    return ok;
}

// The close by a copy, emulated: the whole file copied into a new one beside it, synced, and
// renamed over the recording.
bool CopyClose(const std::string& path, CloseCost* cost, std::string* error) {
    // In the same folder and therefore on the same filesystem, which rename needs.
    const std::string copy = path + ".copy";
    const auto start = Clock::now();
    const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = from >= 0 && to >= 0;
    std::vector<char> buffer(4 << 20);
    // `got` starts at 1 only to enter the loop. At the end of the file it becomes 0, the write of
    // zero bytes returns 0 as well, and the loop ends with `ok` still true.
    for (ssize_t got = 1; ok && got > 0;) {
        got = read(from, buffer.data(), buffer.size());
        ok = got >= 0 && write(to, buffer.data(), static_cast<std::size_t>(got)) == got;
    }
    // Synced before the rename, so that the recording's name never points to data that has not
    // reached the disk.
    ok = ok && fsync(to) == 0;
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    // Measured before the rename, while the copy still has its own name and the original still
    // exists beside it.
    cost->extraBytes = DiskBytes(copy);
    ok = ok && rename(copy.c_str(), path.c_str()) == 0;
    cost->milliseconds = MillisecondsSince(start);
    if (!ok) {
        *error = "copying the recording failed: " + std::string(std::strerror(errno));
        unlink(copy.c_str());
    }
    return ok;
}

// Returns the number of moof boxes, or -1 when the file does not open. It jumps from header to
// header and reads no payload, so the cost grows with the number of boxes and not with the bytes.
int Fragments(const std::string& path) {
    // Counted from the top-level boxes' headers.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    int fragments = 0;
    // Room for the longest header needed: a 32-bit size, the type and a 64-bit size. Eight bytes
    // are enough to go on, so a small box at the very end of the file is still seen.
    std::uint8_t header[16];
    for (off_t at = 0; pread(file, header, sizeof header, at) >= 8;) {
        std::uint64_t size =
            std::uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, big-endian.
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
        }
        // A size of 0 means that the box runs to the end of the file, so nothing follows it; any
        // other size below 8 is malformed. Going on with 0 would loop for ever.
        if (size < 8) break;
        if (std::memcmp(header + 4, "moof", 4) == 0) ++fragments;
        at += static_cast<off_t>(size);
    }
    close(file);
    return fragments;
}

}  // namespace

LongRecordingResult RunLongRecording(const std::string& libraryPath,
                                     const std::string& workDirectory,
                                     const LongRecordingPlan& plan) {
    LongRecordingResult result;
    result.plan = plan;
    using FinishFunction = std::int32_t (*)(const char*, std::int32_t*);
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto finish =
        library ? reinterpret_cast<FinishFunction>(dlsym(library, "framewriter_finish")) : nullptr;
    // Checked before any file is written, so this early return has nothing to remove.
    if (finish == nullptr) {
        result.error = "the library has no framewriter_finish";
        if (library) dlclose(library);
        return result;
    }
    const std::string recording =
        workDirectory + "/long-" + std::to_string(plan.minutes) + "min.mp4";
    const std::string hostFile = workDirectory + "/host-file.bin";
    const auto synthesis = Clock::now();
    bool ok = WriteHostFile(hostFile, plan.hostFileMegabytes) &&
              Synthesise(recording, plan, &result.error);
    result.synthesisSeconds = MillisecondsSince(synthesis) / 1000;
    if (ok) {
        struct stat status = {};
        stat(recording.c_str(), &status);
        result.recordingBytes = status.st_size;
        result.fragments = Fragments(recording);
    }
    // The close by a copy: the host's file read first, its pages counted after.
    if (ok) ok = ReadWhole(hostFile) && CopyClose(recording, &result.copy, &result.error);
    if (ok) {
        result.copy.hostFileCached = CachedShare(hostFile);
        result.copy.recordingCached = CachedShare(recording);
        DropCachedPages(recording);  // back to the recording as the library leaves it
    }
    // The close in place.
    if (ok) ok = ReadWhole(hostFile);
    if (ok) {
        // Taken before the clock starts. The library changes the same file, so its extra disk is
        // the growth of that file, not the size of a second one.
        const std::int64_t before = DiskBytes(recording);
        const auto start = Clock::now();
        std::int32_t completed = 0;
        const std::int32_t code = finish(recording.c_str(), &completed);
        result.inPlace.milliseconds = MillisecondsSince(start);
        result.inPlace.extraBytes = DiskBytes(recording) - before;
        // A return code of 0 is not enough: the library must also report through `completed` that
        // it completed the file.
        ok = code == 0 && completed == 1;
        if (!ok) {
            char text[64];
            std::snprintf(text, sizeof text, "framewriter_finish: 0x%08X",
                          static_cast<unsigned>(code));
            result.error = text;
        }
    }
    if (ok) {
        result.inPlace.hostFileCached = CachedShare(hostFile);
        result.inPlace.recordingCached = CachedShare(recording);
    }
    result.succeeded = ok;
    // Reached after failures too; unlinking a file that was never created does nothing.
    unlink(recording.c_str());
    unlink(hostFile.c_str());
    // Only now, since `finish` points into the library.
    dlclose(library);
    return result;
}

}  // namespace bench
