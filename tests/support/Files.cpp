/*
 * Small file helpers for tests: writeFile() throws on failure, while readFile() and removeFile()
 * report no errors.
 */
#include "tests/support/Files.h"

#include <qlrouter/Constants.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/ManifestFile.h"

namespace testing_support {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Catches a failed open too, which leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    struct stat info;
    // Directories count as well; a dangling symbolic link does not, because stat() follows links.
    return ::stat(path.c_str(), &info) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void writeManifest(const std::string& pluginId, const std::string& token, const std::string& name,
                   const std::string& controlUrl) {
    sim::writeManifest(sim::Manifest{pluginId, token, name, controlUrl});
}

}  // namespace testing_support
