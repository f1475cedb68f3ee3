/*
 * Queries DataCenter for media files of one category and appends the parsed records to the
 * caller's vector.
 */
#include <qlrouter/DataTransfer.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Requests.h>

#include "services/MediaReplies.h"

namespace router {

// `files` is not cleared, so successive calls add up in one vector. The numbers travel as 64-bit
// integers, which keeps a `long` beyond int32 whole.
int32_t DataTransfer::getMediaFiles(MediaCategory category, long cursor, long count, long ts,
                                    std::vector<boost::shared_ptr<MediaFile>>& files) {
    // No capability or identity check: the media library is open to every plug-in.
    const std::string request = detail::JsonRequest(detail::api::kGetMediaFiles)
                                    .add("category", detail::mediaCategoryText(category))
                                    .put("cursor", json_object_new_int64(cursor))
                                    .put("count", json_object_new_int64(count))
                                    .put("ts", json_object_new_int64(ts))
                                    .text();
    // The category is needed again here, since it decides the class of the records.
    return detail::parseMediaReply(ThriftClient::sCallDataCenter(request), category, files);
}

}  // namespace router
