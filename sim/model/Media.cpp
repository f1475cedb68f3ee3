/*
 * Turns the files below the storage root into the JSON answers of the media library. Both handle()
 * and counts() start from scan(), which walks the tree, classifies each file name with
 * categoryOf() and returns the matches sorted by path. handle() then filters that list by category
 * and time and cuts one page out of it, while counts() only tallies it. Nothing is kept between
 * calls, so a cursor is simply an index into the filtered list of the current request.
 */
#include "sim/model/Media.h"

#include <qlrouter/Constants.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>

namespace sim::model {

namespace fs = std::filesystem;

namespace {

struct Found {
    std::string category;  // "image", "video" or "audio"
    std::string path;      // as DataCenter names it, under /userdisk/data/
    std::string relative;  // below /userdisk/data/
    int64_t size = 0;
    int64_t mtime = 0;  // seconds since the epoch
};

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower() is undefined for negative values, which a
    // plain char can give for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Percent-encodes everything but unreserved characters and "/".
std::string urlPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Works byte by byte, so a UTF-8 letter becomes several escapes: a space (0x20) gives "%20"
    // and the two bytes C3 A9 give "%C3%A9". The unsigned type keeps c >> 4 within 0 to 15 as an
    // index into kHex.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

int64_t seconds(fs::file_time_type time) {
    // The file clock's epoch is not the system clock's before C++20: shift by "now".
    const auto now = fs::file_time_type::clock::now();
    // The age of the file, time - now, is the same on either clock: a file written 10 seconds ago
    // lands 10 seconds before the system clock's present. The cast is needed because the two
    // clocks may tick in different units.
    const auto system = std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(time - now);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// The media files (regular files of a category) below the root, hidden names (".x") and their
// trees left out, symbolic links not followed.
std::vector<Found> scan() {
    std::vector<Found> files;
    const fs::path root(router::kServiceStorageRoot);
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // A root that cannot be opened sets error at once and gives an empty list. increment() sets or
    // clears error itself, so a failed file test in the body does not end the walk, but a failed
    // step does.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Must be called before the next increment(), which would otherwise descend into the
            // hidden directory.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        // is_regular_file() looks through a link at its target, so the second test is what leaves
        // out links to files.
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        Found found;
        found.category = Media::categoryOf(name);
        if (found.category.empty()) continue;
        found.relative = it->path().lexically_relative(root).generic_string();
        // The two parts are joined without a separator, so the root constant has to end in "/".
        found.path = std::string(router::kServiceStorageRoot) + found.relative;
        found.size = static_cast<int64_t>(it->file_size(error));
        found.mtime = seconds(it->last_write_time(error));
        files.push_back(found);
    }
    // Directory order is unspecified; sorting gives a cursor the same meaning from one request to
    // the next while the files stay the same.
    std::sort(files.begin(), files.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    return files;
}

}  // namespace

std::string Media::categoryOf(const std::string& name) {
    static const std::set<std::string> kImage = {"jpg",  "jpeg", "png",  "gif", "bmp",
                                                 "webp", "heic", "heif", "tif", "tiff"};
    static const std::set<std::string> kVideo = {"mp4",  "mkv", "avi", "mov", "wmv", "flv",
                                                 "webm", "m4v", "ts",  "3gp", "mpg", "mpeg"};
    static const std::set<std::string> kAudio = {"mp3", "flac", "wav", "aac",  "m4a",
                                                 "ogg", "wma",  "ape", "opus", "amr"};
    const size_t dot = name.rfind('.');
    // A leading dot alone does not start an extension, so ".mp3" has no category, while "a.b.MP3"
    // is audio. A name ending in a dot yields an empty extension, which no set holds.
    if (dot == std::string::npos || dot == 0) return std::string();
    const std::string extension = lower(name.substr(dot + 1));
    if (kImage.count(extension)) return "image";
    if (kVideo.count(extension)) return "video";
    if (kAudio.count(extension)) return "audio";
    return std::string();
}

std::string Media::counts() {
    int64_t image = 0, video = 0, audio = 0;
    for (const Found& file : scan()) {
        // The conditional picks the variable itself, not a copy, so ++ raises the right counter.
        // Whatever is neither image nor video must be audio, since scan() drops files without a
        // category.
        ++(file.category == "image" ? image : file.category == "video" ? video : audio);
    }
    JsonPtr answer = newObject();
    set(answer.get(), "image", image);
    set(answer.get(), "video", video);
    set(answer.get(), "audio", audio);
    return compact(answer.get());
}

bool Media::handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                   std::string& reply) const {
    // Returning false leaves reply untouched. A refused category below still returns true, because
    // the request was this area's and reply holds its answer.
    if (api != 55) return false;
    const std::string category = stringMember(request, "category").value_or("");
    if (category != "image" && category != "video" && category != "audio") {
        notes.push_back("media query with category \"" + category +
                        "\" refused: only image, video and audio are emulated");
        reply = notEmulated("media category \"" + category + "\"");
        return true;
    }
    const int64_t cursor = std::max<int64_t>(0, intMember(request, "cursor").value_or(0));
    int64_t count = intMember(request, "count").value_or(0);
    // A missing, zero or negative count falls back to the configured page size.
    if (count <= 0) count = config.mediaPageSize;
    const int64_t since = intMember(request, "ts").value_or(0);

    std::vector<Found> files = scan();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const Found& file) {
                                   // A "ts" of 0 or less switches the time filter off; otherwise
                                   // files modified exactly at that second are kept.
                                   return file.category != category ||
                                          (since > 0 && file.mtime < since);
                               }),
                files.end());
    JsonPtr answer = newObject();
    set(answer.get(), "code", 0);
    JsonPtr items = newArray();
    const int64_t total = static_cast<int64_t>(files.size());
    const int64_t first = std::min(cursor, total);
    // Comparing count with what is left, rather than adding it to first, keeps a huge count from
    // overflowing. With 5 matches, cursor 4 and count 3, first is 4 and end is 4 + min(3, 1) = 5.
    // A cursor past the end gives an empty page with nextCursor equal to total.
    const int64_t end = first + std::min(count, total - first);
    for (int64_t i = first; i < end; ++i) {
        const Found& file = files[static_cast<size_t>(i)];
        JsonPtr item = newObject();
        // The relative path has no leading "/", so mediaUrlBase must bring the separator.
        const std::string url = config.mediaUrlBase + urlPath(file.relative);
        set(item.get(), "path", file.path);
        set(item.get(), "size", file.size);
        set(item.get(), "url", url);
        set(item.get(), "ts", file.mtime);
        if (category == "image") {
            // No thumbnails are made: they point at the file itself.
            set(item.get(), "thumb_url", url);
            set(item.get(), "thumb_path", file.path);
            set(item.get(), "thumb_720p", url);
            set(item.get(), "thumb_720p_size", file.size);
        } else if (category == "video") {
            // Only the last extension goes: "films/a.b.mp4" gives "a.b".
            const std::string stem = fs::path(file.relative).stem().string();
            set(item.get(), "movieId", "movie-" + stableHash(file.path));
            set(item.get(), "movieName", stem);
            set(item.get(), "duration_", int64_t{0});
        } else {
            set(item.get(), "duration_", int64_t{0});
        }
        // release() hands the item over to the array, so the JsonPtr no longer frees it.
        push(items.get(), item.release());
    }
    set(answer.get(), "items", items.release());
    set(answer.get(), "total", total);
    set(answer.get(), "nextCursor", end);
    reply = compact(answer.get());
    return true;
}

}  // namespace sim::model
