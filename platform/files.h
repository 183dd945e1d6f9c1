// File operations the core needs. Paths are UTF-16; the backend converts at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/owned.h"
#include "platform/status.h"

namespace platform {

enum class PathKind { Missing, File, Directory };

// Whether a path names nothing, a file or a folder (a link counts as what it names).
PathKind pathKind(const std::u16string& path);

enum class ReadResult { CannotOpen, ReadFailed, Ok };

// Opens an existing file for reading (shared read) and reads at most maxBytes from its
// start into out. On Linux only a regular file opens (a FIFO or device never blocks the
// caller: it cannot be opened).
ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out);

// Creates the folder and every missing parent. Success when it was created or already
// exists (a file of that name counts as existing: the system's own rule on Windows).
// Every folder it makes is noted for takeFoldersMade.
Status createFolderWithParents(const std::u16string& path);

// What tells a folder from one of the same name made after it was deleted. Linux: the
// device, the inode and the birth time (ext4 gives a new folder the inode of one just
// removed; the birth time is 0 where the file system keeps none). Windows: the volume
// serial and the file index (NTFS puts a sequence number into it), made is 0.
struct FolderIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t made = 0;  // nanoseconds since 1970
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder path names; false when it names nothing, a file, or a link
// (whose own identity never matches a folder's).
bool folderIdentity(const std::u16string& path, FolderIdentity& out);

// A folder createFolderWithParents made, with its identity taken right after; none when
// it could not be taken (then nothing can show later that it is still that folder).
struct MadeFolder {
    std::u16string path;
    std::optional<FolderIdentity> identity;
    bool operator==(const MadeFolder&) const = default;
};

// The folders createFolderWithParents made in this process (for the launcher's own
// files, the game's, its shortcuts, their icons and the game's runtime) since the last
// call, outermost first; the launcher keeps them in a record (install/made_folders.h),
// so that an uninstall removes the empty ones it made and never one it found. Any
// thread.
std::vector<MadeFolder> takeFoldersMade();

// A file the backend holds open, as a number; -1 is none on every backend.
void closeOpenFile(intptr_t file);
using OpenFile = Owned<intptr_t, closeOpenFile, intptr_t{-1}>;

// A new file written for one move over another, as the game file is written under its
// temporary name. Closed when it goes out of scope; it is never deleted then, only by
// discard().
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    // Creates path as a new, empty file. Whatever had that name before is removed first
    // and never written through (a link to a file elsewhere stays untouched), unless
    // another launcher is still writing it: then this fails and leaves it alone.
    // The new file is open for this launcher alone until moveOver or close: no other
    // launcher can write it meanwhile (Windows: not shared; Linux: locked).
    // executable: the game file, which Linux must be able to start (mode 0755).
    Status create(const std::u16string& path, bool executable);
    bool isOpen() const { return static_cast<bool>(file_); }
    // The whole range, or the failure of a failed or short write.
    Status write(const uint8_t* data, size_t size);
    // Puts the bytes on the disk and ends the writing. Windows: the flush and the close
    // do not report (their results never counted there). Linux: a failure when either
    // reports an error, since a write that failed late shows only there.
    Status finish();
    // moveFileReplacing of the finished file over target; the file must still be the
    // one created here.
    Status moveOver(const std::u16string& target);
    // The same over the launcher's own program file, which runs while it is replaced:
    // the file that was target stays as keptAs (whatever had that name before goes), so
    // that it can be moved back should the new program not start. Linux: keptAs is made
    // a second name of it first, and the move is one rename, so that target always names
    // a program. Windows: a running program cannot be replaced, only renamed, so it is
    // renamed to keptAs and the new file moved to target right after; when that move
    // fails, it is renamed back.
    Status moveOverRunningProgram(const std::u16string& target, const std::u16string& keptAs);
    // Deletes the file after a failed write or move, if its name still names the file
    // this object created, and closes it.
    void discard();
    void close();

private:
    OpenFile file_;
    OpenFile lock_;  // Linux: a second descriptor holding the lock until the move
    bool created_ = false;
    std::u16string path_;
};

// A file read a piece at a time at the caller's positions, as the installed game file
// is read for a patch: never whole, never mapped.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens an existing regular file for reading (shared read and write, as the game may
    // hold it). A link is never followed and a FIFO or device never waited on: the type
    // is checked on what was opened. size() is its size when opened.
    Status open(const std::u16string& path);
    bool isOpen() const { return static_cast<bool>(file_); }
    uint64_t size() const { return size_; }
    // Exactly n bytes from offset on; a file that ends before fails (as cut off). Reads
    // at different offsets may run on several threads at once.
    Status readAt(uint64_t offset, uint8_t* to, size_t n) const;
    void close() { file_.reset(); }

private:
    OpenFile file_;
    uint64_t size_ = 0;
};

// The free space on the volume that holds path, or the nearest existing folder above it
// (an install folder not made yet), for this user; volume names that volume, so that two
// paths on one volume can be told (Linux: the device number; Windows: a hash of the
// volume's serial number). False when neither can be found out.
struct VolumeSpace {
    uint64_t freeBytes = 0;
    uint64_t volume = 0;
};
bool volumeSpace(const std::u16string& path, VolumeSpace& space);

// The whole of a small file such as version.txt, replacing the file of that name.
// Windows: written in place, not shared while it is written. Linux: written under
// path + ".neu", created as OutputFile does, and renamed over path, so that a link or
// special file of either name is replaced, never written through.
Status replaceFileContents(const std::u16string& path, const std::string& bytes);

// Moves from over to (replacing it) and on to the disk before it returns. Fails while
// the target is a running program (Windows refuses that; the Linux backend refuses it
// too).
Status moveFileReplacing(const std::u16string& from, const std::u16string& to);

// Whether a program runs from the file path right now, so that neither replacing nor
// deleting it would work: the install job asks before it downloads anything. Windows:
// the file of a running program cannot be opened for writing (a sharing violation
// that lasts about a second is taken for one). Linux: a process runs the file or has it
// mapped (/proc). False for a missing file.
bool isRunningProgram(const std::u16string& path);

// Deletes a file (a link as the link, never a folder); fails while the file is a
// running program. Windows: a file another program holds open without sharing its
// deletion is tried again for about a second.
Status deleteFile(const std::u16string& path);

// Deletes what an interrupted run left under path: a file, or a link as the link, never a
// folder, and never while another launcher is writing it (as OutputFile::create holds
// its file). Linux: also while a program runs from it; Windows refuses that. Success
// when nothing of that name is left.
Status removeLeftOverFile(const std::u16string& path);

// Appends bytes to the end of path in one write, creating the file when it is missing;
// only a regular file with this one name is written (a link, a FIFO or a file with a
// second name, a hard link, is refused, never waited for). For the diagnostic log.
Status appendToFile(const std::u16string& path, const std::string& bytes);

// The size of a regular file; 0 when there is none.
uint64_t fileSize(const std::u16string& path);

// Removes a folder, only when it is empty.
bool removeEmptyFolder(const std::u16string& path);

// Why someone other than the player could change what path is (a folder, or the game
// file), so that the launcher would install over or start what they put there; empty
// when nobody else can. Linux: it, or a folder above it up to the player's home or the
// root folder (as named and as it really is past links), belongs to another user than
// the player and root, or others may write it: all others, or a group other than the
// player's private one (the player's primary group, named after the player, listing
// nobody else and no other account's primary group). A folder with the sticky bit, as
// /tmp, counts only by its owner. A missing path is judged by the folders above it.
// Windows: empty; there the folder's access list decides who may write it, and the
// player's own folders let only the player and the system do so.
std::string controlledByOthers(const std::u16string& path);

// The --dir folder as the jobs are to use it, decided once at start-up. Windows: as
// given (a relative folder is refused when the folder is created). Linux: a relative
// folder is taken against the current folder, so that the registry value and the
// shortcut still name it from anywhere else; an empty one stays empty.
std::u16string absoluteInstallFolder(const std::u16string& path);

}  // namespace platform
