// The new file that replaces an existing one at the recording's name, in one step.
#include "platform/compat/files/FileReplacement.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat {

namespace {

// The longest name a folder entry may have, in bytes (NAME_MAX).
constexpr std::size_t kLongestName = 255;
// Hidden names tried before a named replacement is given up.
constexpr int kNameAttempts = 8;

std::string RandomLetters(int count) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t random[16] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet (early at boot): a name need only differ from its neighbours.
        std::uint64_t seed =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= static_cast<std::uint64_t>(getpid()) << 32;
        for (std::uint8_t& byte : random) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<std::uint8_t>(seed >> 56);
        }
    }
    std::string letters;
    for (int i = 0; i < count; ++i) letters += kLetters[random[i] % (sizeof kLetters - 1)];
    return letters;
}

// Links an unnamed file into `folder` as `hiddenName`: through the descriptor itself where the
// process may, else through its entry in /proc.
int LinkUnnamed(int file, int folder, const std::string& hiddenName) {
    if (linkat(file, "", folder, hiddenName.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    const std::string byNumber = "/proc/self/fd/" + std::to_string(file);
    if (linkat(AT_FDCWD, byNumber.c_str(), folder, hiddenName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// Gives `file` the owner, group and permissions of `existing`; false when it cannot.
bool CarryOwnerAndPermissions(int existing, int file) {
    struct stat old = {};
    struct stat made = {};
    if (fstat(existing, &old) != 0 || fstat(file, &made) != 0) return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(file, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return fchmod(file, old.st_mode & 07777) == 0;
}

}  // namespace

std::string HiddenReplacementName(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string mark = ".unfinished-" + RandomLetters(6);
    const std::size_t room = kLongestName - 1 - mark.size() - extension.size();
    if (stem.size() > room) {
        // Cut between characters of UTF-8, never inside one.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return "." + stem + mark + extension;
}

int CreateReplacement(int folder, const std::string& name, int existing, int accessMode,
                      std::string* temporaryName, ReplacementKind kind) {
    temporaryName->clear();
    int file = -1;
    // An unnamed file vanishes with the process that made it; it needs a way to be linked in
    // later (the process's own /proc, or the right to link a descriptor).
    if (kind == ReplacementKind::UnnamedFirst && access("/proc/self/fd", X_OK) == 0) {
        file = openat(folder, ".", O_TMPFILE | accessMode | O_CLOEXEC, 0600);
        // A folder that may not be written has no room for a hidden name either.
        if (file < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return -1;
    }
    for (int attempt = 0; file < 0 && attempt < kNameAttempts; ++attempt) {
        const std::string hidden = HiddenReplacementName(name);
        file = openat(folder, hidden.c_str(), accessMode | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file >= 0) {
            *temporaryName = hidden;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    if (file < 0) return -1;
    if (!CarryOwnerAndPermissions(existing, file)) {
        DropReplacement(folder, temporaryName);
        close(file);
        return -1;
    }
    // Nobody else can have it yet: the lock only keeps the one of a second recording.
    flock(file, LOCK_EX | LOCK_NB);
    return file;
}

int PutReplacementInPlace(int folder, const std::string& name, int file,
                          std::string* temporaryName) {
    // The new recording's bytes, size and permissions first: the name may lead to it only when
    // a power cut can no longer take them.
    if (fsync(file) != 0) return errno;
    for (int attempt = 0; temporaryName->empty(); ++attempt) {
        const std::string hidden = HiddenReplacementName(name);
        const int error = LinkUnnamed(file, folder, hidden);
        if (error == 0) {
            *temporaryName = hidden;
        } else if (error != EEXIST || attempt + 1 == kNameAttempts) {
            return error;
        }
    }
    // The one step: the name leads to the old file or to the new one, never to neither.
    if (renameat(folder, temporaryName->c_str(), folder, name.c_str()) != 0) return errno;
    temporaryName->clear();
    return 0;
}

void DropReplacement(int folder, std::string* temporaryName) {
    if (!temporaryName->empty()) unlinkat(folder, temporaryName->c_str(), 0);
    temporaryName->clear();
}

}  // namespace compat
