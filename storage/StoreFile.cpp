#include "storage/StoreFile.h"

#include <fcntl.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/ResultCodes.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace router::storage {

namespace {

using detail::codes::store::kCannotOpen;
using detail::codes::store::kLockFailed;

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

// Writes `config` to a new file beside `path` and renames it over `path`.
int32_t writeReplacement(const libconfig::Config& config, const std::string& path,
                         const struct stat& current) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);  // mode 0600
    if (fd < 0) return kCannotOpen;
    // The replacement keeps the mode and owner of the file it replaces (a best effort for the
    // owner, which only a privileged process can give away).
    ::fchmod(fd, current.st_mode & 07777);
    if (current.st_uid != ::geteuid() || current.st_gid != ::getegid()) {
        (void)::fchown(fd, current.st_uid, current.st_gid);
    }
    FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return kCannotOpen;
    }
    config.write(stream);
    const bool written =
        std::fflush(stream) == 0 && !std::ferror(stream) && ::fsync(::fileno(stream)) == 0;
    if (std::fclose(stream) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kCannotOpen;
    }
    // Make the rename itself durable; the new file is in place whatever this gives.
    const int directory = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return 0;
}

}  // namespace

LockedFile::~LockedFile() { release(); }

int32_t LockedFile::acquire(const std::string& path, int operation) {
    release();
    for (;;) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return kCannotOpen;
        if (lockRetryingInterrupts(fd_, operation) != 0 || ::fstat(fd_, &info_) != 0) {
            ::close(fd_);
            fd_ = -1;
            return kLockFailed;
        }
        struct stat atPath;
        const bool found = ::stat(path.c_str(), &atPath) == 0;
        if (found && atPath.st_dev == info_.st_dev && atPath.st_ino == info_.st_ino) return 0;
        const int error = errno;
        // Replaced or removed while we waited for the lock: ours guards a stale file.
        release();
        if (!found && error != ENOENT) return kCannotOpen;
    }
}

int32_t LockedFile::release() {
    if (fd_ < 0) return 0;
    const int32_t result = ::flock(fd_, LOCK_UN) == 0 ? 0 : kLockFailed;
    ::close(fd_);
    fd_ = -1;
    return result;
}

int32_t replaceSetting(const std::string& path, const struct stat& current, const std::string& name,
                       const std::string& value) {
    libconfig::Config config;
    if (!detail::readConfig(config, path)) return kCannotOpen;
    try {
        detail::applySetting(config.getRoot(), name, value);
    } catch (...) {
        return kCannotOpen;
    }
    return writeReplacement(config, path, current);
}

}  // namespace router::storage
