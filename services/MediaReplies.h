#pragma once

#include <qlrouter/MediaFile.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

// Reader of DataCenter's reply to a media query. The reply text is outside input: any text
// gives a result code, never a crash. The parsed reply is released before returning.
namespace router::detail {

// The "category" text of a query; empty for a value outside MediaCategory.
std::string mediaCategoryText(MediaCategory category);

// Appends one record of the category's class per element of the reply's "items" array.
// Returns 4 when the reply is not JSON, else 0; a reply without an "items" array, or a
// category outside MediaCategory, appends nothing.
int32_t parseMediaReply(const std::string& reply, MediaCategory category,
                        std::vector<boost::shared_ptr<MediaFile>>& files);

}  // namespace router::detail
