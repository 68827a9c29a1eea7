// The file of one recording, from the sink writer's creation to the finished file.
//
// The name is looked up once, when the sink writer is created; from then on everything goes
// through the descriptors opened there, never through the name again:
//   - the file is created if it is new, but an existing file is only opened, so that a
//     start-up that fails leaves an existing file as it was and removes a file it created;
//   - what is at the name keeps its bytes until the new recording has whole frames on stable
//     storage, so that a power cut at any moment leaves the old file or the new recording at
//     the name, never neither (FileReplacement.h), and never a header without a frame, which
//     no reader plays: an existing file, and the empty file the open creates at a new name,
//     are both replaced so. In order:
//       Open    the existing file is opened and locked, or a new one created (empty) and locked;
//       Begin   (the first frame) a new file is made in the same folder: unnamed, or, where the
//               file system has no unnamed files, under a hidden name
//               ".stem.unfinished-XXXXXX.ext"; it gets the opened file's owner, group and
//               permissions and its own lock, and the header goes to it;
//       Commit  (the first whole fragment, cluster or packet written to it) it is synced, given
//               a hidden name if it has none, renamed over the name in one step, and the folder
//               is synced; the opened file, and its lock, go then;
//     and from then on the recording is written in place. A recording that ends or fails
//     before the Commit leaves the old file byte for byte (or removes the empty one it
//     created) and nothing beside it. A killed one leaves the old or empty file at the name and
//     nothing beside it but between the link to the hidden name and the rename (two calls),
//     where it leaves the new recording under the hidden name, as a power cut there may.
//     The empty file the open created is the recording's own wherever its folder is moved: the
//     Commit replaces it there (the close then reports a name that no longer leads to it); when
//     another program removed it or put a file of its own at the name, the recording goes on
//     in its own file without a name, and the close reports it. Where no such file can be made
//     (a folder that may not be written, another user's file) or it would part a file of
//     several names (hard links), the file itself is recorded: an existing file's old bytes are
//     cut at the first frame;
//   - only regular files (or new names) are recorded to: a folder, a pipe or a device is
//     refused at once;
//   - the file is locked for writing (flock, exclusive) for as long as the recording is open:
//     a second recording of the same file, in this process or another, is refused with
//     HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), as the platform's own system shares no write
//     access to a file being recorded;
//   - the folder that finally holds the file (through any symbolic links of the name) is kept
//     open, so that the close needs no path of any length;
//   - a recording that is completed in place at the close (crash-safe MP4) is opened for
//     reading too; the close writes into the file itself, never another one, so the file keeps
//     its inode, owner and permissions, and nothing but the file is ever in the folder;
//   - while recording, the file's data are synced every kSyncIntervalSeconds of writing (a file
//     that replaces another first at its Commit), and the kernel is told that the synced pages
//     will not be read again (so that a long recording does not push the host's own files out of
//     the page cache); at the close the file and its folder entry are synced before success is
//     reported.
//
// The close checks that the name still refers to the recording's file, both in the folder kept
// open and along the name as it was given (from the root; a relative name from the working
// folder of the open): when another program moved, replaced or deleted the file, or renamed or
// replaced a folder on the way to it, the close fails with
// HRESULT_FROM_WIN32(ERROR_FILE_INVALID) and leaves whatever is at the name alone.
//
#ifndef FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILE_H
#define FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILE_H

#include "platform/MediaPlatform.h"
#include "platform/compat/files/FileNameCheck.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct AVIOContext;

namespace compat {

// How often, in seconds of writing, the recording's data are synced to stable storage.
constexpr int kSyncIntervalSeconds = 2;

class OutputFile {
public:
    // What the recording will do with the file.
    enum class Use {
        Record,             // written by the muxer
        RecordAndComplete,  // written by the muxer, read back and completed in place at the close
        Complete,           // an existing recording (never created), read and completed in place
    };

    OutputFile() = default;
    // Closes every descriptor (as Close); nothing is removed.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens (or, for the recording uses, creates) the file at `utf8Path` and locks it. Nothing
    // is truncated. Only a new file needs the right to create a file in its folder. Returns
    // S_OK, or:
    //   HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)      a folder of the path is missing;
    //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)      Complete: no file at the name;
    //   E_ACCESSDENIED                                the file may not be written (or, for the
    //                                                 uses that read it, read), a new file may not
    //                                                 be created in the folder, or the name is a
    //                                                 folder;
    //   HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)       the name is a pipe, a device or a socket;
    //   HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)   another recording holds the file;
    //   HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES) no descriptor is left for what it needs;
    //   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) a name too long for the file system.
    HRESULT Open(const std::string& utf8Path, Use use);

    // The recording's first frame has come: writing starts at the beginning of the new file that
    // will replace the opened one (above; or, where none can, of the opened file itself, an
    // existing file's old bytes cut). Until then the opened file is left byte for byte.
    // Returns S_OK or the failure to truncate or write.
    HRESULT Begin();

    // The file holds whole frames (a fragment, a cluster, a packet): the new file that replaces
    // the opened one is synced, put at the name in its place, and the folder synced (above).
    // Once; S_OK at once for a file recorded in place. Returns S_OK, the failure of syncing or
    // renaming (the opened file then stays), or HRESULT_FROM_WIN32(ERROR_FILE_INVALID) when the
    // name no longer leads to the existing file (a created one: S_OK, the close reports it).
    HRESULT Commit();

    // Whether Open created the file (no file was at the name before).
    bool IsCreated() const;

    // A libavformat I/O context that writes (and seeks) through the file's descriptor, synced
    // every kSyncIntervalSeconds. Until Begin, what it is given is held in memory (the file is
    // not touched) and written at Begin. Owned by this object, valid until Close or destruction.
    // Null when it cannot be allocated.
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

    // Reading the recorded file back: a libavformat I/O context over the file's descriptor (its
    // own position, from the start), owned by this object; null when unavailable. With `end`,
    // the file seems to end there (or where it ends, if sooner): what follows is never read.
    AVIOContext* ReadBack(std::int64_t end = -1);

    // Completing the file in place, through its descriptor: its size in bytes (-1 when it cannot
    // be known); exactly `size` bytes read at `offset` (E_FAIL when the file ends before them);
    // `size` bytes written at `offset`; room reserved for `bytes` bytes from `offset` (S_OK where
    // the file system cannot reserve: a full disk then shows at the write); the data synced.
    // Each returns S_OK or the failure (HRESULT_FROM_WIN32(ERROR_DISK_FULL), ...).
    std::int64_t Size() const;
    HRESULT ReadAt(std::int64_t offset, void* data, std::size_t size) const;
    HRESULT WriteAt(std::int64_t offset, const void* data, std::size_t size);
    HRESULT Reserve(std::int64_t offset, std::int64_t bytes);
    HRESULT SyncData();

    // Tells the kernel that the file's synced pages will not be read again (the page cache may
    // drop them). Advice only: nothing fails.
    void DropCachedPages();

    // Removes the file from its name, if the name still refers to it (a recording without a
    // frame leaves no file); a new file that never replaced the opened one is dropped instead,
    // and an existing file stays as it was (the empty one the open created goes). Returns S_OK
    // or HRESULT_FROM_WIN32(ERROR_FILE_INVALID).
    HRESULT Remove();

    // Removes the file if Open created it and the name still refers to it, and drops a new file
    // that never replaced the old one: a start-up that fails leaves no file behind.
    void RemoveIfCreated();

    // Releases the lock and closes every descriptor. Nothing is removed but a new file that
    // never replaced the old one. Returns the failure of closing the file, if any.
    HRESULT Close();

private:
    // Whether the name still refers to the file that was opened (FileNameCheck::RefersTo).
    bool NameRefersToFile() const;
    void FreeContexts();
    // The new file that was to replace the old one goes; the old file is the file again.
    void DropTheReplacement();
    int SyncIfDue();                                 // 0 or the errno of a failed sync
    int Hold(const std::uint8_t* buffer, int size);  // before Begin: the writer's bytes

    // I/O callbacks of the contexts (OutputFileCallbacks.cpp); `opaque` is the OutputFile.
    static int WritePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t ReadSeek(void* opaque, std::int64_t offset, int whence);

    int file = -1;                   // the recording's file, locked
    int replaced = -1;               // the existing file `file` replaces at Commit, locked
    std::string temporaryName;       // the hidden name of `file` while it has one (before Commit)
    int accessMode = 0;              // O_WRONLY or O_RDWR, as the use needs
    int folder = -1;                 // the folder that holds it, after every symbolic link
    std::string name;                // its name in that folder
    FileNameCheck nameCheck;         // the name as given, to check that it still leads to the file
    bool created = false;            // no file was at the name before Open
    bool folderSynced = false;       // the created file's entry in its folder is on stable storage
    std::int64_t readPosition = 0;   // of ReadBack, in bytes
    std::int64_t readEnd = -1;       // where ReadBack's file ends, in bytes; -1: where it ends
    bool begun = false;              // Begin was called: the writer writes to the file
    std::vector<std::uint8_t> held;  // before Begin: what the writer was given, from byte 0
    std::int64_t heldPosition = 0;   // before Begin: the writer's position in it
    std::chrono::steady_clock::time_point lastSync;
    AVIOContext* writer = nullptr;
    AVIOContext* reader = nullptr;
};

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_FILES_OUTPUTFILE_H
