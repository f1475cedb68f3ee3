#include <qlrouter/MediaFile.h>
#include <qlrouter/detail/ReplyMembers.h>

#include "services/StoragePaths.h"

// Texts absent from the item, or not texts, read as the empty text; numbers are read as json-c
// reads a 64-bit integer, and only when present.
namespace router {

using detail::asNumber;
using detail::asText;
using detail::readMembers;

void MediaFile::parseFromJson(json_object* item) {
    path.clear();
    url.clear();
    readMembers(item, {asText("path", path), asText("url", url), asNumber("size", size),
                       asNumber("ts", ts)});
    path = detail::toAppPath(path);
}

void ImageMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    thumb_url.clear();
    thumb_path.clear();
    thumb_720p.clear();
    readMembers(item,
                {asText("thumb_url", thumb_url), asText("thumb_path", thumb_path),
                 asText("thumb_720p", thumb_720p), asNumber("thumb_720p_size", thumb_720p_size)});
}

void VideoMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    movieId.clear();
    movieName.clear();
    readMembers(item, {asText("movieId", movieId), asText("movieName", movieName),
                       asNumber("duration_", duration_)});
}

void AudioMediaFile::parseFromJson(json_object* item) {
    MediaFile::parseFromJson(item);
    readMembers(item, {asNumber("duration_", duration_)});
}

}  // namespace router
