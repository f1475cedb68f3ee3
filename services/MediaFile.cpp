#include <qlrouter/JsonHelper.h>
#include <qlrouter/MediaFile.h>
#include <qlrouter/detail/Json.h>

#include "services/StoragePaths.h"

namespace router {

namespace {

// Sets `field` from the member `key` when it is present, read as json-c reads a 64-bit integer.
void readNumber(json_object* item, const char* key, int64_t& field) {
    if (json_object* value = detail::member(item, key)) field = json_object_get_int64(value);
}

}  // namespace

void MediaFile::parseFromJson(json_object* item) {
    path = detail::toAppPath(JsonHelper::parseJsonString(item, "path"));
    url = JsonHelper::parseJsonString(item, "url");
    readNumber(item, "size", size);
    readNumber(item, "ts", ts);
}

void ImageMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    thumb_url = JsonHelper::parseJsonString(item, "thumb_url");
    thumb_path = JsonHelper::parseJsonString(item, "thumb_path");
    thumb_720p = JsonHelper::parseJsonString(item, "thumb_720p");
    readNumber(item, "thumb_720p_size", thumb_720p_size);
}

void VideoMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    movieId = JsonHelper::parseJsonString(item, "movieId");
    movieName = JsonHelper::parseJsonString(item, "movieName");
    readNumber(item, "duration_", duration_);
}

void AudioMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    readNumber(item, "duration_", duration_);
}

}  // namespace router
