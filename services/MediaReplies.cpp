/*
 * Turns the reply to a media query into records, and names the category for the request. The
 * category picks the class through newRecord, and each record then fills itself from its own array
 * element.
 */
#include "services/MediaReplies.h"

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>
#include <qlrouter/detail/ResultCodes.h>

namespace router::detail {

namespace {

// A new record of the category's class; null for a value outside MediaCategory.
boost::shared_ptr<MediaFile> newRecord(MediaCategory category) {
    switch (category) {
        case MediaCategory::Image:
            // Built from the derived pointer, the boost::shared_ptr later deletes the object as
            // that class, although it is held as a MediaFile.
            return boost::shared_ptr<MediaFile>(new ImageMediaFile);
        case MediaCategory::Video:
            return boost::shared_ptr<MediaFile>(new VideoMediaFile);
        case MediaCategory::Audio:
            return boost::shared_ptr<MediaFile>(new AudioMediaFile);
    }
    return boost::shared_ptr<MediaFile>();
}

}  // namespace

std::string mediaCategoryText(MediaCategory category) {
    switch (category) {
        case MediaCategory::Image:
            return "image";
        case MediaCategory::Video:
            return "video";
        case MediaCategory::Audio:
            return "audio";
    }
    return std::string();
}

int32_t parseMediaReply(const std::string& reply, MediaCategory category,
                        std::vector<boost::shared_ptr<MediaFile>>& files) {
    JsonPtr parsed = parseJson(reply);
    if (!parsed) return codes::media::kNotJson;
    json_object* items = nullptr;
    // The trial record, dropped at once, proves the category valid, so newRecord in the loop
    // cannot give null.
    if (readMembers(parsed.get(), {asArray("items", items)}) == 0 || !newRecord(category)) return 0;
    const size_t count = json_object_array_length(items);
    // Counts what `files` already holds: 3 records and 20 items reserve room for 23.
    files.reserve(files.size() + count);
    for (size_t i = 0; i < count; ++i) {
        boost::shared_ptr<MediaFile> record = newRecord(category);
        record->parseFromJson(json_object_array_get_idx(items, i));
        files.push_back(record);
    }
    return 0;
}

}  // namespace router::detail
