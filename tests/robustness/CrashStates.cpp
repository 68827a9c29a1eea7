// The states a crash can leave at one name, rebuilt from a log of file operations.
#include "tests/robustness/CrashStates.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace powercut {

namespace {

// The files of a folder twice over: as every operation left them (what a process sees, and what
// a kill leaves), and as the syncs left them on stable storage. Files are known by their inode
// numbers, names lead to them; a file made anew takes over its number from one that went.
class FolderModel {
public:
    FolderModel(const std::string& name, const NameContent& before, std::uint64_t beforeFile) {
        if (before.present) {
            const std::size_t file = NewFile(beforeFile);
            files[file] = durableFiles[file] = before.bytes;
            leastSizes[file] = before.bytes.size();
            names[name] = durableNames[name] = file;
        }
    }

    void Apply(const Operation& operation) {
        switch (operation.kind) {
        case OperationKind::Create: {
            const auto at = names.find(operation.path);
            if (at == names.end() || inodes[at->second] != operation.file)
                names[operation.path] = NewFile(operation.file);
            break;
        }
        case OperationKind::CreateUnnamed: NewFile(operation.file); break;
        case OperationKind::Link: names[operation.path] = FileOf(operation.file); break;
        case OperationKind::Write: {
            std::vector<std::uint8_t>& bytes = files[FileOf(operation.file)];
            const auto end = static_cast<std::size_t>(operation.offset) + operation.data.size();
            if (bytes.size() < end) bytes.resize(end, 0);
            std::copy(operation.data.begin(), operation.data.end(),
                      bytes.begin() + operation.offset);
            break;
        }
        case OperationKind::Truncate: {
            const std::size_t file = FileOf(operation.file);
            files[file].resize(static_cast<std::size_t>(operation.length), 0);
            leastSizes[file] = std::min(leastSizes[file], files[file].size());
            break;
        }
        case OperationKind::Reserve: {
            std::vector<std::uint8_t>& bytes = files[FileOf(operation.file)];
            const auto end = static_cast<std::size_t>(operation.offset + operation.length);
            if (bytes.size() < end) bytes.resize(end, 0);
            break;
        }
        case OperationKind::SyncFile: {
            const std::size_t file = FileOf(operation.file);
            durableFiles[file] = files[file];
            leastSizes[file] = files[file].size();
            break;
        }
        case OperationKind::SyncFolder: durableNames = names; break;
        case OperationKind::Rename: {
            const std::string to(operation.data.begin(), operation.data.end());
            const auto from = names.find(operation.path);
            if (from == names.end()) break;
            const std::size_t file = from->second;
            if ((operation.length & kRenameExchange) != 0) {
                const auto other = names.find(to);
                if (other == names.end()) break;
                from->second = other->second;
                other->second = file;
                break;
            }
            names.erase(from);
            names[to] = file;
            break;
        }
        case OperationKind::Remove: names.erase(operation.path); break;
        }
    }

    // What a process sees at `name`.
    NameContent Seen(const std::string& name) const {
        NameContent content;
        const auto at = names.find(name);
        if (at != names.end()) content = {true, files[at->second]};
        return content;
    }

    // The file at `name` on stable storage (the names as the folder's last sync left them, or,
    // with `namesAsDone`, as the operations did: a commit of the names alone, such as a journal
    // makes of its own accord): -1 for none.
    long DurableFile(const std::string& name, bool namesAsDone = false) const {
        const auto& from = namesAsDone ? names : durableNames;
        const auto at = from.find(name);
        return at == from.end() ? -1 : static_cast<long>(at->second);
    }
    const std::vector<std::uint8_t>& Durable(std::size_t file) const { return durableFiles[file]; }
    // What a page lost since the file's last sync reads as: its synced bytes, up to the least
    // size the file had since (a cut gives its pages back, and those written again are new
    // ones), and zeros past them.
    std::vector<std::uint8_t> LostPageSource(std::size_t file) const {
        std::vector<std::uint8_t> bytes = durableFiles[file];
        bytes.resize(std::min(bytes.size(), leastSizes[file]));
        return bytes;
    }
    const std::vector<std::uint8_t>& Written(std::size_t file) const { return files[file]; }

private:
    std::size_t NewFile(std::uint64_t inode) {
        files.emplace_back();
        durableFiles.emplace_back();
        leastSizes.push_back(0);
        inodes.push_back(inode);
        byInode[inode] = files.size() - 1;
        return files.size() - 1;
    }
    // The file of an inode number; one the log never made (a file that was in the folder but is
    // not the one at the name) is a new file without a name.
    std::size_t FileOf(std::uint64_t inode) {
        const auto at = byInode.find(inode);
        return at != byInode.end() ? at->second : NewFile(inode);
    }

    std::vector<std::vector<std::uint8_t>> files;         // every operation done
    std::vector<std::vector<std::uint8_t>> durableFiles;  // as of each file's last sync
    std::vector<std::size_t> leastSizes;  // each file's least size since its last sync, in bytes
    std::vector<std::uint64_t> inodes;    // each file's inode number
    std::map<std::uint64_t, std::size_t> byInode;  // the file each inode number is now
    std::map<std::string, std::size_t> names, durableNames;
};

// The pages of `written` that differ from `durable` (or lie past its end).
std::vector<std::int64_t> PagesWrittenSince(const std::vector<std::uint8_t>& durable,
                                            const std::vector<std::uint8_t>& written) {
    std::vector<std::int64_t> pages;
    const auto size = static_cast<std::int64_t>(written.size());
    for (std::int64_t at = 0; at < size; at += kPageBytes) {
        const std::int64_t end = std::min(at + kPageBytes, size);
        const bool past = end > static_cast<std::int64_t>(durable.size());
        if (past || !std::equal(written.begin() + at, written.begin() + end, durable.begin() + at))
            pages.push_back(at / kPageBytes);
    }
    return pages;
}

// `bytes` with page `page` replaced by what `source` holds there (zeros past its end).
void PutPage(std::vector<std::uint8_t>* bytes, std::int64_t page,
             const std::vector<std::uint8_t>* source) {
    const auto size = static_cast<std::int64_t>(bytes->size());
    for (std::int64_t at = page * kPageBytes; at < std::min(size, (page + 1) * kPageBytes); ++at) {
        const bool held = source != nullptr && at < static_cast<std::int64_t>(source->size());
        (*bytes)[static_cast<std::size_t>(at)] = held ? (*source)[static_cast<std::size_t>(at)] : 0;
    }
}

// Whether the `index`th of `count` pages written since a sync is among those lost one by one:
// the first, the last and a sample of the others.
bool ChosenPage(std::size_t index, std::size_t count, const CrashMoments& moments,
                std::mt19937* random) {
    if (index == 0 || index + 1 == count || count <= moments.sampledPages) return true;
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(*random) <
           moments.sampledPages - 2;
}

std::string Moment(std::size_t done, std::size_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "after %zu of %zu operations", done, total);
    return text;
}

// The moments that crash: operations done before each.
std::set<std::size_t> ChooseMoments(const std::vector<Operation>& log,
                                    const CrashMoments& moments) {
    std::set<std::size_t> chosen = {0, log.size()};
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (moments.everyOperation) chosen.insert(i);
        const OperationKind kind = log[i].kind;
        if (kind == OperationKind::SyncFile || kind == OperationKind::SyncFolder) {
            chosen.insert(i);
            chosen.insert(i + 1);
        }
    }
    std::mt19937 random(moments.seed);
    std::uniform_int_distribution<std::size_t> anyMoment(0, log.size());
    for (std::size_t i = 0; i < moments.sampled && !moments.everyOperation; ++i)
        chosen.insert(anyMoment(random));
    return chosen;
}

}  // namespace

bool ReadOperationLog(const std::string& path, std::vector<Operation>* operations) {
    operations->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (;;) {
        OperationRecord record = {};
        if (!in.read(reinterpret_cast<char*>(&record), sizeof record)) return in.eof();
        Operation operation;
        operation.kind = static_cast<OperationKind>(record.kind);
        operation.offset = record.offset;
        operation.length = record.length;
        operation.file = record.file;
        operation.path.resize(record.pathBytes);
        operation.data.resize(record.dataBytes);
        if (!in.read(&operation.path[0], record.pathBytes) ||
            !in.read(reinterpret_cast<char*>(operation.data.data()),
                     static_cast<std::streamsize>(record.dataBytes))) {
            return false;
        }
        operations->push_back(std::move(operation));
    }
}

void ForEachCrashState(const std::vector<Operation>& log, const std::string& name,
                       const NameContent& before, std::uint64_t beforeFile,
                       const CrashMoments& moments,
                       const std::function<void(const CrashState&)>& visit) {
    const std::set<std::size_t> chosen = ChooseMoments(log, moments);
    std::mt19937 random(moments.seed);
    FolderModel folder(name, before, beforeFile);
    std::size_t done = 0;
    for (const std::size_t moment : chosen) {
        for (; done < moment; ++done) folder.Apply(log[done]);
        const std::string when = Moment(done, log.size());

        CrashState state;
        state.operationsDone = done;
        const long file = folder.DurableFile(name);
        if (file >= 0) state.synced = {true, folder.Durable(static_cast<std::size_t>(file))};
        auto visitWith = [&](const std::string& kind, const std::string& what,
                             const NameContent& content) {
            state.kind = kind;
            state.what = what;
            state.content = content;
            visit(state);
        };
        visitWith("synced", "power cut " + when + ": what was synced", state.synced);
        visitWith("kill", "kill " + when, folder.Seen(name));
        // The names committed as they are now, each file's data as its last sync left them.
        const long named = folder.DurableFile(name, true);
        if (named != file) {
            visitWith("names kept", "power cut " + when + ": the names kept, the data synced",
                      named < 0
                          ? NameContent{}
                          : NameContent{true, folder.Durable(static_cast<std::size_t>(named))});
        }
        if (file < 0) continue;

        // A power cut keeps the folder's synced names, and of the file's pages written since
        // its last sync any may be lost: a page the sync held keeps its synced bytes, a page past
        // the synced size (or past a cut since) reads as zeros (the size may be kept, the data
        // not).
        const std::vector<std::uint8_t>& durable = state.synced.bytes;
        const std::vector<std::uint8_t>& written = folder.Written(static_cast<std::size_t>(file));
        const std::vector<std::int64_t> pages = PagesWrittenSince(durable, written);
        const std::vector<std::uint8_t> lostPage =
            folder.LostPageSource(static_cast<std::size_t>(file));
        if (pages.empty()) continue;
        visitWith("every page kept",
                  "power cut " + when + ": every page written since the sync kept",
                  {true, written});
        NameContent allLost = {true, written};
        for (std::size_t i = 0; i < pages.size(); ++i) {
            PutPage(&allLost.bytes, pages[i], &lostPage);
            if (!moments.everyOperation && !ChosenPage(i, pages.size(), moments, &random)) continue;
            NameContent lost = {true, written};
            PutPage(&lost.bytes, pages[i], &lostPage);
            visitWith("a page lost",
                      "power cut " + when + ": page " + std::to_string(pages[i]) + " lost", lost);
        }
        visitWith("every page lost",
                  "power cut " + when + ": every page written since the sync lost, the size kept",
                  allLost);
    }
}

}  // namespace powercut
