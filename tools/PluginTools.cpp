/*
 * Offers plug-ins a set of small router services. One runs a shell command in this process and
 * collects its output; most others build a JSON request, send it through ThriftClient to the
 * plug-in center and return, log or drop the reply. Pushes go to the Plugin singleton and the
 * device id to DataTransfer.
 */
#include <qlrouter/DataTransfer.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/ReplyMembers.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>

#include <cstdio>

#include "storage/Manifest.h"

namespace router {

namespace {

// The pipe is read in pieces of this size; pieces are appended by length, so NUL bytes stay.
constexpr size_t kReadPiece = 128;

// Removes blanks, CR and LF (no other white space) from both ends.
void trimLineEnds(std::string& text) {
    static const char kTrimmed[] = " \r\n";
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail goes first so that `first` still points at the right character. For "  ok \n" the
    // last kept index is 3, which leaves "  ok", and removing 2 characters in front gives "ok".
    text.erase(text.find_last_not_of(kTrimmed) + 1);
    text.erase(0, first);
}

}  // namespace

using detail::JsonRequest;

bool PluginTools::sCallSystem(const std::string& command, std::string& output) {
    detail::writeLine({"excuete cmd: ", command});
    // popen fails only when the pipe or the shell process cannot be made. A command that is
    // unknown or fails still gives a pipe, so true means that the shell was started. Only its
    // stdout is collected.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        detail::writeLine({"excute cmd fail: ", command});
        return false;
    }
    // Cleared only now, so a failed start leaves the caller's text as it was.
    output.clear();
    char piece[kReadPiece];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) output.append(piece, got);
    trimLineEnds(output);
    detail::writeLine({"excuete cmd output: ", output});
    ::pclose(pipe);
    return true;
}

std::string PluginTools::getDeviceId() { return DataTransfer::getDeviceId(); }

int32_t PluginTools::getIdForVendor(std::string& id) {
    detail::writeLine("getDeviceId begin ");
    const std::string pluginId = detail::manifestPluginId();
    detail::writeLine({"getDeviceId pluginid is ", pluginId});
    if (pluginId.empty()) return detail::codes::identity::kNoPluginId;

    const std::string reply = ThriftClient::sCallPluginCenter(
        JsonRequest(detail::api::kGetIdForVendor).add("appid", pluginId).text());
    detail::JsonPtr parsed = detail::parseJson(reply);
    // Only a text "idforvendor" replaces `id`.
    if (detail::readMembers(parsed.get(), {detail::asText("idforvendor", id)}) == 1) {
        detail::writeLine({"idForVendor is ", id});
    }
    return 0;
}

int32_t PluginTools::sendPush(const std::string& title, const std::string& description) {
    return Plugin::sGetInstance()->sendPush(title, description);
}

void PluginTools::doSpeedTest() {
    const std::string reply =
        ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kDoSpeedTest).text());
    detail::writeLine({"doSpeedTest return ", reply});
}

// `result` receives the reply as it came, without parsing, and whatever it held before is
// replaced.
void PluginTools::ravtoolEbit(const std::string& command, int32_t flag, std::string& result) {
    result = ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kRavtoolEbit)
                                                 .add("command", command)
                                                 .add("ravtoolFlag", flag)
                                                 .text());
}

void PluginTools::requestAccessAllDiskIps() {
    ThriftClient::sCallPluginCenter(JsonRequest(detail::api::kRequestAccessAllDiskIps).text());
}

}  // namespace router
