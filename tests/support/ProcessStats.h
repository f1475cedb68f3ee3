#pragma once

// What this process holds, read from /proc/self: threads, descriptors and resident memory, for
// tests and benchmarks that check nothing is left behind or grows.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

// The entries of a directory, "." and ".." left out; 0 when it cannot be read.
inline size_t entriesOf(const char* directory) {
    size_t count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

inline size_t threadCount() { return entriesOf("/proc/self/task"); }

// The threads of this process whose name is not `name` (a thread that ends while it is being
// looked at is not counted).
inline size_t threadsNotNamed(const std::string& name) {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line != name) ++count;
        }
        ::closedir(dir);
    }
    return count;
}
inline size_t descriptorCount() { return entriesOf("/proc/self/fd"); }

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

inline long residentKb() { return statusKb("VmRSS:"); }

// The connections accepted on local TCP `port` that this process holds open: its descriptors of
// IPv4 sockets with that local port and a peer.
inline size_t acceptedConnections(unsigned port) {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            sockaddr_in local{}, peer{};
            socklen_t localSize = sizeof local, peerSize = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
                local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count;
}

// The peak resident size since the last resetPeakResident().
inline long peakResidentKb() { return statusKb("VmHWM:"); }
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace testing_support
