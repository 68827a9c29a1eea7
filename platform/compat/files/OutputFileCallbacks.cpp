// The libavformat I/O contexts of the recording's file and their callbacks.
#include "platform/compat/files/OutputFileCallbacks.h"

#include "platform/compat/files/DescriptorWrites.h"
#include "platform/compat/files/OutputFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace compat {

namespace {

// Bytes the I/O contexts buffer before they write.
constexpr int kBufferBytes = 64 * 1024;

// lseek for a write context, with libavformat's question for the size.
std::int64_t SeekDescriptor(int descriptor, std::int64_t offset, int whence) {
    // AVSEEK_SIZE asks for the size and must not move the descriptor, so it is answered by fstat
    // and never reaches lseek.
    if (whence & AVSEEK_SIZE) {
        struct stat status = {};
        if (fstat(descriptor, &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    // AVSEEK_FORCE is libavformat's own flag, which lseek would reject as part of an unknown
    // whence.
    const off_t position = lseek(descriptor, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

AVIOContext* NewContext(int writable, void* opaque, int (*read)(void*, std::uint8_t*, int),
                        int (*write)(void*, std::uint8_t*, int),
                        std::int64_t (*seek)(void*, std::int64_t, int)) {
    // The buffer comes from av_malloc because libavformat may free or replace it with its own
    // allocator while the context lives.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) return nullptr;
    AVIOContext* context =
        avio_alloc_context(buffer, kBufferBytes, writable, opaque, read, write, seek);
    // The context owns the buffer only once it exists; after a failed allocation the buffer is
    // still ours to free.
    if (context == nullptr) av_free(buffer);
    return context;
}

// Frees the buffer through the context, since libavformat may have replaced the one NewContext
// allocated, and separately, since avio_context_free leaves it alone. Nothing is flushed here:
// bytes still buffered in a writer must be flushed before. The pointer ends up null, so a second
// call does nothing.
void FreeContext(AVIOContext** context) {
    if (*context == nullptr) return;
    av_freep(&(*context)->buffer);
    avio_context_free(context);
}

}  // namespace

// The writer is made on the first call that finds an open file, and the same one is returned
// afterwards. Null means no open file or no memory.
AVIOContext* OutputFile::Writer() {
    if (writer == nullptr && file >= 0) writer = NewContext(1, this, nullptr, WritePacket, Seek);
    return writer;
}

// Reading starts at 0 only when the reader is created; a later call keeps the position and only
// moves the end. A negative `end` means no limit but the file's own end.
AVIOContext* OutputFile::ReadBack(std::int64_t end) {
    if (reader == nullptr && file >= 0) {
        readPosition = 0;
        reader = NewContext(0, this, ReadPacket, nullptr, ReadSeek);
    }
    readEnd = end;
    return reader;
}

void OutputFile::FreeContexts() {
    FreeContext(&writer);
    FreeContext(&reader);
}

int OutputFile::WritePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    // Until `begun` is set nothing touches the descriptor; the muxer's bytes collect in `held`.
    if (!self->begun) return self->Hold(buffer, size);
    int error = WriteAll(self->file, buffer, static_cast<std::size_t>(size));
    // A failed sync is reported as a failed write, although the bytes have already gone out by
    // then.
    if (error == 0) error = self->SyncIfDue();
    return error == 0 ? size : AVERROR(error);
}

std::int64_t OutputFile::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    if (self->begun) return SeekDescriptor(self->file, offset, whence);
    // Before Begin, in what is held.
    return SeekWithin(&self->heldPosition, static_cast<std::int64_t>(self->held.size()), offset,
                      whence);
}

// Writes at heldPosition, which Seek may have moved back, so bytes can be overwritten without
// growing the store. With 100 bytes held and the position at 40, writing 10 gives an end of 50:
// the size stays 100 and the position becomes 50.
int OutputFile::Hold(const std::uint8_t* buffer, int size) {
    // The header of a container is a few kilobytes: more than this before the first frame is
    // not a header.
    constexpr std::int64_t kLargestHeld = 16 << 20;
    const std::int64_t end = heldPosition + size;
    if (end > kLargestHeld) return AVERROR(ENOMEM);
    try {
        // Growing comes before the copy and the move of the position, so a failure leaves what is
        // held as it was. If the position was past the end, resize fills the gap with zeros.
        if (held.size() < static_cast<std::size_t>(end)) held.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(held.data() + heldPosition, buffer, static_cast<std::size_t>(size));
    heldPosition = end;
    return size;
}

int OutputFile::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    std::size_t wanted = static_cast<std::size_t>(size);
    if (self->readEnd >= 0) {
        // libavformat expects AVERROR_EOF at the end, not a count of 0.
        if (self->readPosition >= self->readEnd) return AVERROR_EOF;
        // With readEnd 1000 and readPosition 900, a request for 4096 bytes is cut to 100.
        wanted = std::min<std::size_t>(
            wanted, static_cast<std::size_t>(self->readEnd - self->readPosition));
    }
    for (;;) {
        // pread takes its own offset and leaves the descriptor's alone, so reading back does not
        // disturb where the writer writes next.
        const ssize_t got = pread(self->file, buffer, wanted, self->readPosition);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        self->readPosition += got;
        return static_cast<int>(got);
    }
}

std::int64_t OutputFile::ReadSeek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    // The file's size is looked up only for a seek that needs it.
    struct stat status = {};
    if ((whence & AVSEEK_SIZE) || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (fstat(self->file, &status) != 0) return AVERROR(errno);
    }
    // For SEEK_SET and SEEK_CUR st_size is still 0 here, which does no harm because SeekWithin
    // ignores `end` for them.
    const std::int64_t end =
        self->readEnd >= 0 ? std::min<std::int64_t>(status.st_size, self->readEnd) : status.st_size;
    return SeekWithin(&self->readPosition, end, offset, whence);
}

std::int64_t SeekWithin(std::int64_t* pPosition, std::int64_t end, std::int64_t offset,
                        int whence) {
    // A question for the size leaves *pPosition alone.
    if (whence & AVSEEK_SIZE) return end;
    std::int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = *pPosition + offset; break;
    case SEEK_END: position = end + offset; break;
    default: return AVERROR(EINVAL);
    }
    // Only positions before the start are refused; one past `end` is accepted. With `end` 500,
    // SEEK_END and -20 give 480, while -501 fails and leaves *pPosition unchanged.
    if (position < 0) return AVERROR(EINVAL);
    *pPosition = position;
    return position;
}

}  // namespace compat
