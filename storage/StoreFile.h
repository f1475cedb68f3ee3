#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace router::storage {

// The store's regular file, opened and held under an advisory flock for one step of the
// key/value store. The lock sits on the file itself, where the app's other processes look for
// it. A store that is a symbolic link is the file the link leads to; nothing is ever created
// through a link, and anything but a regular file (a FIFO, a device, a directory, a dangling
// link) is refused before it is opened for reading or writing. Writers replace the file by
// renaming a new one over it, so a lock taken on the file a path named a moment ago can guard a
// file nobody reads any more: once locked, the holder checks that its file is still the one at
// the path and starts again when it is not.
class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens the regular file `path` names (creating it empty, mode 0600, when nothing is at
    // `path`) and locks it with `operation` (LOCK_EX or LOCK_SH). 0 when held; 3 when it is no
    // regular file or cannot be opened or created; 9 when the lock cannot be taken.
    int32_t acquire(const std::string& path, int operation);
    // Unlocks and closes: 0, or 9 when unlocking fails. Nothing to do when nothing is held.
    int32_t release();

    // The held file: its descriptor (read and write), its own path (a link's target) and its
    // status (mode and owner carry over to its replacement).
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const struct stat& info() const { return info_; }

private:
    int fd_ = -1;
    std::string target_;
    struct stat info_ {};
};

// The top-level string setting `name` of the held file, or the empty text when the setting is
// absent or no string, or the file cannot be read as libconfig text (which writes the
// "ParseException" line).
std::string readSetting(const LockedFile& file, const std::string& name);

// Sets or removes (empty `value`) the top-level string setting `name` of the file held under the
// exclusive lock. Nothing is written when the file already says so. Otherwise the whole new
// content goes to the one temporary file beside it (a crashed writer's is removed first), is
// flushed to disk and renamed over it, so the path always names a complete file; where the file
// cannot be renamed over (a mount point), it is rewritten in place and flushed. 0 on success; 3
// when the file cannot be read as libconfig text or the new content cannot be written, leaving
// the old file as it was.
int32_t replaceSetting(const LockedFile& file, const std::string& name, const std::string& value);

// Removes the temporary files that earlier versions named `path` + "." + six letters or digits
// and left behind when killed: regular files of this user only. The caller holds the exclusive
// lock.
void removeOldTemporaries(const std::string& path);

}  // namespace router::storage
