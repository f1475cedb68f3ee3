/*
 * Tells PluginCenter this plug-in's port or process id and turns the reply into a bool. The
 * setters of Plugin and DataTransfer go through the same helpers, so both classes announce alike.
 * Only the process id path also writes the reply to the output.
 */
#include "runtime/Announcement.h"

#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Requests.h>
#include <unistd.h>

#include "link/PluginCenterReply.h"
#include "storage/Manifest.h"

namespace router {
namespace detail {

// The kind travels as a number: port "9000" is sent as that text with type 0, a process id with
// type 1.
std::string announce(const std::string& value, Announced what) {
    const std::string pluginId = detail::manifestPluginId();
    return ThriftClient::sCallPluginCenter(JsonRequest(api::kAnnounce)
                                               .add("pluginID", pluginId)
                                               .add("value", value)
                                               .add("type", static_cast<int32_t>(what))
                                               .text());
}

// Asked anew on each call, so a forked child gets its own id.
std::string processIdText() { return std::to_string(static_cast<int32_t>(::getpid())); }

bool announceProcessId(const std::string& pid) {
    const std::string reply = announce(pid, Announced::kProcessId);
    // Written before the reply is judged, so a refusal shows up too.
    detail::writeLine({"pid is ", pid, ". result is ", reply});
    return notRefused(reply);
}

}  // namespace detail

bool Plugin::setPort(const std::string& port) {
    return detail::notRefused(detail::announce(port, detail::Announced::kPort));
}

bool Plugin::setPid(const std::string& pid) { return detail::announceProcessId(pid); }

bool Plugin::setPid() { return detail::announceProcessId(detail::processIdText()); }

bool DataTransfer::setPort(const std::string& port) {
    return detail::notRefused(detail::announce(port, detail::Announced::kPort));
}

bool DataTransfer::setPid() { return detail::announceProcessId(detail::processIdText()); }

}  // namespace router
