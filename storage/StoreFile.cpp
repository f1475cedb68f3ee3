#include "storage/StoreFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/ResultCodes.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace router::storage {

namespace {

using detail::codes::store::kCannotOpen;
using detail::codes::store::kLockFailed;

// The one temporary file of a write-back, beside the file it replaces.
constexpr const char* kTemporarySuffix = ".tmp";
// Earlier versions' temporary files: the store's name, a dot and mkstemp's six characters.
constexpr size_t kOldTemporaryLetters = 6;

int lockRetryingInterrupts(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path of the file `path` stands for: `path` itself, or where its symbolic links lead. A
// missing store is created empty at `path`; a link is never followed to create its target.
int32_t resolve(const std::string& path, std::string& target) {
    for (;;) {
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode)) {
                target = path;
                return 0;
            }
            std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                             &std::free);
            if (!real) return kCannotOpen;  // a dangling link
            target = real.get();
            return 0;
        }
        if (errno != ENOENT) return kCannotOpen;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            target = path;
            return 0;
        }
        if (errno != EEXIST) return kCannotOpen;
        // Another process created it first: look again.
    }
}

// Opens the regular file at `target` without waiting on it: a FIFO or a device is refused by
// its status before it is opened, and the status of what was opened is checked again.
int openRegular(const std::string& target, struct stat& info) {
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text, off_t offset) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t written =
            ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool serialise(const libconfig::Config& config, std::string& text) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&buffer, &size);
    if (stream == nullptr) return false;
    bool written = true;
    try {
        config.write(stream);
    } catch (...) {
        written = false;
    }
    written = std::fclose(stream) == 0 && written;
    if (written) text.assign(buffer, size);
    std::free(buffer);
    return written;
}

bool readLocked(const LockedFile& file, libconfig::Config& config) {
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return false;
    const int copy = ::dup(file.fd());
    if (copy < 0) return false;
    FILE* stream = ::fdopen(copy, "r");
    if (stream == nullptr) {
        ::close(copy);
        return false;
    }
    const bool read = detail::readConfigWith([&] { config.read(stream); });
    std::fclose(stream);
    return read;
}

// True when the file's settings already give `name` the value `value` (absent for the empty
// value), so that writing would change nothing.
bool alreadyHolds(const libconfig::Setting& root, const std::string& name,
                  const std::string& value) {
    if (!root.exists(name)) return value.empty();
    std::string stored;
    return !value.empty() && root.lookupValue(name, stored) && stored == value;
}

// Rewrites the held file in place: room for the new content is taken first (without changing
// the file's length) where the file system can, so that a full device fails before the old
// content is touched.
int32_t writeInPlace(const LockedFile& file, const std::string& text) {
    const off_t size = static_cast<off_t>(text.size());
    if (size > 0 && ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP) {
        return kCannotOpen;
    }
    const bool written = writeAll(file.fd(), text, 0) && ::ftruncate(file.fd(), size) == 0 &&
                         ::fsync(file.fd()) == 0;
    return written ? 0 : kCannotOpen;
}

// Writes `text` to the temporary file beside the held one and renames it over the held one.
// Sets `renameRefused` when the rename was refused because the file is a mount point.
int32_t writeReplacement(const LockedFile& file, const std::string& text, bool& renameRefused) {
    const std::string& target = file.target();
    const std::string temporary = target + kTemporarySuffix;
    ::unlink(temporary.c_str());  // left by a writer that was killed
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return kCannotOpen;
    // The replacement keeps the mode and owner of the file it replaces (a best effort for the
    // owner, which only a privileged process can give away).
    const struct stat& current = file.info();
    ::fchmod(fd, current.st_mode & 07777);
    if (current.st_uid != ::geteuid() || current.st_gid != ::getegid()) {
        (void)::fchown(fd, current.st_uid, current.st_gid);
    }
    const bool written = writeAll(fd, text, 0) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return kCannotOpen;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        renameRefused = errno == EBUSY;
        ::unlink(temporary.c_str());
        return kCannotOpen;
    }
    // Make the rename itself durable; the new file is in place whatever this gives.
    const int directory = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return 0;
}

bool isOldTemporaryName(const std::string& entry, const std::string& store) {
    if (entry.size() != store.size() + 1 + kOldTemporaryLetters) return false;
    if (entry.compare(0, store.size(), store) != 0 || entry[store.size()] != '.') return false;
    for (size_t i = store.size() + 1; i < entry.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
    }
    return true;
}

}  // namespace

LockedFile::~LockedFile() { release(); }

int32_t LockedFile::acquire(const std::string& path, int operation) {
    release();
    for (;;) {
        if (resolve(path, target_) != 0) return kCannotOpen;
        fd_ = openRegular(target_, info_);
        if (fd_ < 0) return kCannotOpen;
        if (lockRetryingInterrupts(fd_, operation) != 0) {
            ::close(fd_);
            fd_ = -1;
            return kLockFailed;
        }
        std::string again;
        struct stat atPath;
        if (resolve(path, again) == 0 && again == target_ && ::lstat(again.c_str(), &atPath) == 0 &&
            sameFile(atPath, info_)) {
            return 0;
        }
        // Replaced or removed while we waited for the lock: ours guards a stale file.
        release();
    }
}

int32_t LockedFile::release() {
    if (fd_ < 0) return 0;
    const int32_t result = ::flock(fd_, LOCK_UN) == 0 ? 0 : kLockFailed;
    ::close(fd_);
    fd_ = -1;
    return result;
}

std::string readSetting(const LockedFile& file, const std::string& name) {
    libconfig::Config config;
    std::string stored;
    if (readLocked(file, config)) {
        try {
            config.getRoot().lookupValue(name, stored);
        } catch (...) {
        }
    }
    return stored;
}

int32_t replaceSetting(const LockedFile& file, const std::string& name, const std::string& value) {
    libconfig::Config config;
    if (!readLocked(file, config)) return kCannotOpen;
    std::string text;
    try {
        if (alreadyHolds(config.getRoot(), name, value)) return 0;
        detail::applySetting(config.getRoot(), name, value);
    } catch (...) {
        return kCannotOpen;
    }
    if (!serialise(config, text)) return kCannotOpen;
    bool renameRefused = false;
    const int32_t replaced = writeReplacement(file, text, renameRefused);
    // A file bound over the path: only the rename tells (file systems such as overlayfs give a
    // directory and its files different device numbers, so those cannot).
    return renameRefused ? writeInPlace(file, text) : replaced;
}

void removeOldTemporaries(const std::string& path) {
    const std::string directory = directoryOf(path);
    const std::string store = nameOf(path);
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return;
    while (const dirent* entry = ::readdir(entries)) {
        if (!isOldTemporaryName(entry->d_name, store)) continue;
        const std::string leftover = directory + entry->d_name;
        struct stat info;
        if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlink(leftover.c_str());
        }
    }
    ::closedir(entries);
}

}  // namespace router::storage
