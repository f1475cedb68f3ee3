/*
 * Reads and replaces the plug-in's store file and turns key/value pairs into its text format.
 * Writing goes through writeAtomically, so a reader of the path sees either the old text or the
 * whole new one. A missing file and an empty file are kept apart by the optional: no value means
 * no file.
 */
#include "sim/model/PluginStore.h"

#include <fcntl.h>
#include <qlrouter/Constants.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/model/ModelJson.h"

namespace sim::model {

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw ModelError(what + " " + path + ": " + std::strerror(errno));
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        // A write may be interrupted or take only part of the text; the loop goes on from `done`
        // until the rest is out.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

void writeAtomically(const std::string& path, const std::string& text) {
    // The process id and this counter give each call its own temporary name, even across threads;
    // O_EXCL makes a leftover file of that name an error instead of overwriting it.
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create", temporary);
    // The data is synced before the rename, so the final name is not given to text that has yet to
    // reach the disk.
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        // close and unlink can overwrite errno, so the cause is saved for the message.
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot write", temporary);
    }
    // When close fails the rename is skipped, and `path` keeps its old content.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot replace", path);
    }
}

std::optional<std::string> readPluginStore() {
    std::ifstream file(router::kStorePath, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    // An empty file adds nothing to the stream and yields an empty string, not "no value".
    text << file.rdbuf();
    return text.str();
}

void writePluginStore(const std::optional<std::string>& text) {
    if (text) {
        writeAtomically(router::kStorePath, *text);
    } else if (::unlink(router::kStorePath) != 0 && errno != ENOENT) {
        fail("cannot remove", router::kStorePath);
    }
}

// Writes one line per entry, in key order: app key `port` with value `a"b` becomes `keyport =
// "a\"b";`. Only values are escaped; keys go in as they are.
std::optional<std::string> pluginStoreText(const std::map<std::string, std::string>& values) {
    if (values.empty()) return std::nullopt;
    std::string text;
    for (const auto& [key, value] : values) {
        text += "key" + key + " = \"";
        for (char c : value) {
            switch (c) {
                case '"':
                case '\\':
                    text += '\\';
                    text += c;
                    break;
                case '\n':
                    text += "\\n";
                    break;
                case '\r':
                    text += "\\r";
                    break;
                case '\t':
                    text += "\\t";
                    break;
                default:
                    text += c;
            }
        }
        text += "\";\n";
    }
    return text;
}

}  // namespace sim::model
