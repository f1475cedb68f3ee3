#pragma once

// What this process holds, read from /proc/self: threads, descriptors and resident memory, for
// tests and benchmarks that check nothing is left behind or grows.
#include <dirent.h>

#include <cstddef>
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
// The peak resident size since the last resetPeakResident().
inline long peakResidentKb() { return statusKb("VmHWM:"); }
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace testing_support
