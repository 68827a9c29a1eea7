// Writes through a descriptor that stop at the process's file size limit.
#include "platform/compat/files/DescriptorWrites.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace compat {

std::size_t RoomBeforeSizeLimit(off_t position, std::size_t size) {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return size;
    const rlim_t at = static_cast<rlim_t>(position);
    if (at >= limit.rlim_cur) return 0;
    return limit.rlim_cur - at < size ? static_cast<std::size_t>(limit.rlim_cur - at) : size;
}

int WriteAll(int descriptor, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const off_t position = offset >= 0 ? offset : lseek(descriptor, 0, SEEK_CUR);
        if (position < 0) return errno;
        const std::size_t room = RoomBeforeSizeLimit(position, size);
        if (room == 0) return EFBIG;
        const ssize_t written =
            offset >= 0 ? pwrite(descriptor, data, room, offset) : write(descriptor, data, room);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0) offset += written;
    }
    return 0;
}

}  // namespace compat
