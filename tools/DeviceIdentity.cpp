/*
 * Asks the plug-in center for the device id that belongs to the plug-in named in the manifest.
 * Without a plug-in id no request is sent. An empty or unparsable reply gives the empty text, so
 * callers have one value to test for failure.
 */
#include <qlrouter/DataTransfer.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/ReplyMembers.h>
#include <qlrouter/detail/Requests.h>

#include "storage/Manifest.h"

namespace router {

std::string DataTransfer::getDeviceId() {
    detail::writeLine("getDeviceId begin ");
    const std::string pluginId = detail::manifestPluginId();
    detail::writeLine({"getDeviceId pluginid is ", pluginId});
    if (pluginId.empty()) return std::string();

    const std::string reply = ThriftClient::sCallPluginCenter(
        detail::JsonRequest(detail::api::kGetDeviceId).add("appid", pluginId).text());
    if (reply.empty()) return std::string();
    detail::JsonPtr parsed = detail::parseJson(reply);
    if (!parsed) return std::string();
    // A missing or non-text "deviceid" gives the empty text.
    std::string deviceId;
    // `deviceId` starts out empty and is filled only by a text member, so the log line below may
    // end in nothing.
    detail::readMembers(parsed.get(), {detail::asText("deviceid", deviceId)});
    detail::writeLine({"getDeviceId deviceId is ", deviceId});
    return deviceId;
}

}  // namespace router
