#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace router::storage {

// An advisory flock on the file at a path, held for one step of the key/value store. The lock
// sits on the file itself, where the app's other processes look for it. Writers replace the file
// by renaming a new one over the path, so a lock taken on the file a path named a moment ago can
// guard a file nobody reads any more: once locked, the holder checks that its file is still the
// one at the path and starts again when it is not.
class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens `path` for appending (creating it, mode 0600, when missing) and locks it with
    // `operation` (LOCK_EX or LOCK_SH). 0 when held; 3 when the file cannot be opened or
    // created; 9 when the lock cannot be taken.
    int32_t acquire(const std::string& path, int operation);
    // Unlocks and closes: 0, or 9 when unlocking fails. Nothing to do when nothing is held.
    int32_t release();

    // The locked file's status (mode and owner carry over to its replacement).
    const struct stat& info() const { return info_; }

private:
    int fd_ = -1;
    struct stat info_ {};
};

// Sets or removes (empty `value`) the top-level string setting `name` of the libconfig file at
// `path`: the whole new content goes to a temporary file in the same directory, is flushed to
// disk and renamed over `path`, so the path always names a complete file. The caller holds the
// exclusive lock; `current` is the locked file's status. 0 on success; 3 when the file cannot be
// read as libconfig text or the new one cannot be written, leaving the old file as it was.
int32_t replaceSetting(const std::string& path, const struct stat& current, const std::string& name,
                       const std::string& value);

}  // namespace router::storage
