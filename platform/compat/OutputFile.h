// The file of one recording, from the sink writer's creation to the finished file.
//
// The name is looked up once, when the sink writer is created; from then on everything goes
// through the descriptors opened there, never through the name again:
//   - the file is created if it is new, but an existing file is only opened: its bytes are
//     replaced once the stream is accepted (BeginWriting), so that a start-up that fails leaves
//     an existing file as it was and removes a file it created;
//   - only regular files (or new names) are recorded to: a folder, a pipe or a device is
//     refused at once;
//   - the file is locked for writing (flock, exclusive) for as long as the recording is open:
//     a second recording of the same file, in this process or another, is refused with
//     HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), as the platform's own system shares no write
//     access to a file being recorded;
//   - the folder that finally holds the file (through any symbolic links of the name) is kept
//     open, so that the close needs no path of any length;
//   - a recording that is rewritten at the close (crash-safe MP4) secures at the start what the
//     rewrite needs: the temporary file in that folder (unnamed, O_TMPFILE, where the file
//     system has it) and the right to replace the file there;
//   - while recording, the file's data are synced every kSyncIntervalSeconds of writing; at the
//     close the file and its folder entry are synced before success is reported.
//
// The close checks that the name still refers to the recording's file, both in the folder kept
// open and along the name as it was given (from the root; a relative name from the working
// folder of the open): when another program moved, replaced or deleted the file, or renamed or
// replaced a folder on the way to it, the close fails with
// HRESULT_FROM_WIN32(ERROR_FILE_INVALID) and leaves whatever is at the name alone.
//
// Temporaries: an unnamed temporary is never seen in the folder. Where the file system has no
// unnamed files, and for the moment between naming the finished copy and renaming it over the
// recording, the temporary is a locked file named ".framewriter-XXXXXXXX" (short, so that a name
// of any legal length can be replaced); one that no process holds any more (its process was
// killed) is removed by the next recording in that folder.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_OUTPUTFILE_H
#define FRAMEWRITER_PLATFORM_COMPAT_OUTPUTFILE_H

#include "platform/MediaPlatform.h"

#include <chrono>
#include <cstdint>
#include <string>

struct AVIOContext;
struct stat;

namespace compat {

// How often, in seconds of writing, the recording's data are synced to stable storage.
constexpr int kSyncIntervalSeconds = 2;

// Prefix of the names of the temporaries (see above).
constexpr const char kTemporaryPrefix[] = ".framewriter-";

class OutputFile {
public:
    // What the recording will do with the file.
    enum class Use {
        Record,           // written by the muxer, completed in place
        RecordRewritten,  // written by the muxer, then replaced by a rewritten copy at the close
        Rewrite,          // an existing recording (not created), replaced by a rewritten copy
    };

    OutputFile() = default;
    // Closes every descriptor (as Close); a temporary is discarded, nothing else is removed.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens (or, for the recording uses, creates) the file at `utf8Path`, locks it and secures
    // what `use` will need at the close. Nothing is truncated. Returns S_OK, or:
    //   HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)      a folder of the path is missing;
    //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)      Rewrite: no file at the name;
    //   E_ACCESSDENIED                                the file or its folder may not be written
    //                                                 (for a rewrite: no temporary may be created
    //                                                 there, or the file may not be replaced), or
    //                                                 the name is a folder;
    //   HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)       the name is a pipe, a device or a socket;
    //   HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)   another recording holds the file;
    //   HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES) no descriptor is left for what it needs;
    //   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) a name too long for the file system.
    HRESULT Open(const std::string& utf8Path, Use use);

    // The stream is accepted: the file's old bytes go (truncated to 0) and writing starts at
    // its beginning. Returns S_OK or the failure to truncate.
    HRESULT Begin();

    // A libavformat I/O context that writes (and seeks) through the file's descriptor, synced
    // every kSyncIntervalSeconds. Owned by this object, valid until Close or destruction. Null
    // when it cannot be allocated.
    AVIOContext* Writer();

    // Flushes the writer's buffer, syncs the file and checks the write errors. Returns S_OK or
    // the first failure of writing or syncing.
    HRESULT FlushAndSync();

    // Cuts the file to `bytes` (after a failed write, back to the last whole fragment).
    void CutTo(std::int64_t bytes);

    // The file is complete: it is synced, the name is checked to still refer to it, and the
    // folder is synced. Returns S_OK, the failure to sync, or
    // HRESULT_FROM_WIN32(ERROR_FILE_INVALID) when the name no longer refers to the file.
    HRESULT Complete();

    // Reading the recorded file back for the rewrite: a libavformat I/O context over the
    // file's descriptor (its own position, from the start), and the temporary to write the copy
    // into. Both owned by this object; null when unavailable.
    AVIOContext* ReadBack();
    AVIOContext* TemporaryWriter();

    // The copy in the temporary is complete: it takes the file's owner (where the system
    // allows) and permissions, is synced, and replaces the file at its name in one rename; the
    // folder is then synced. On failure the recorded file stays at its name, untouched, and the
    // temporary is discarded. Returns S_OK, HRESULT_FROM_WIN32(ERROR_FILE_INVALID) when the name
    // no longer refers to the recorded file, or the failure of writing, syncing or renaming.
    HRESULT ReplaceWithTemporary();

    // Removes the file from its name, if the name still refers to it (a recording without a
    // frame leaves no file). Returns S_OK or HRESULT_FROM_WIN32(ERROR_FILE_INVALID).
    HRESULT Remove();

    // Removes the file if Open created it and the name still refers to it: a start-up that
    // fails leaves no file behind.
    void RemoveIfCreated();

    // Releases the lock and closes every descriptor (the temporary is discarded). Nothing is
    // removed. Returns the failure of closing the file, if any.
    HRESULT Close();

private:
    // Whether the name still refers to the file that was opened: its entry in the folder kept
    // open, and the name as it was given, through every folder on the way from the root (a
    // folder of the path renamed, or replaced by another, leads elsewhere).
    bool NameRefersToFile() const;
    // Remembers the name as given, for NameRefersToFile: absolute, or relative to the working
    // folder at the open (by its path, or held open as givenBase when its path is too long).
    HRESULT RememberGivenPath(const std::string& utf8Path, const std::string& folderPath);
    bool GivenPathLeadsTo(const struct stat& opened) const;
    HRESULT OpenTemporary();
    void RemoveAbandonedTemporaries() const;
    void DiscardTemporary();
    void FreeContexts();
    int SyncIfDue();  // 0 or the errno of a failed sync

    // I/O callbacks of the contexts; `opaque` is the OutputFile.
    static int WritePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t ReadSeek(void* opaque, std::int64_t offset, int whence);
    static int TemporaryWritePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t TemporarySeek(void* opaque, std::int64_t offset, int whence);

    int file = -1;             // the recording's file, locked
    int folder = -1;           // the folder that holds it, after every symbolic link
    std::string name;          // its name in that folder
    std::string givenPath;     // the name as given, from the root or from givenBase
    int givenBase = -1;        // the working folder of the open, when givenPath is relative
    int temporary = -1;        // the rewrite's copy, when secured
    std::string temporaryName; // the copy's name, when it has one (else unnamed)
    bool created = false;      // no file was at the name before Open
    bool folderSynced = false; // the created file's entry in its folder is on stable storage
    std::int64_t readPosition = 0;  // of ReadBack, in bytes
    std::chrono::steady_clock::time_point lastSync;
    AVIOContext* writer = nullptr;
    AVIOContext* reader = nullptr;
    AVIOContext* temporaryWriter = nullptr;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_OUTPUTFILE_H
