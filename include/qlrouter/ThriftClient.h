#pragma once

#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Redaction.h>
#include <qlrouter/detail/Replies.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>
#include <qlrouter/detail/ServiceCall.h>

#include <memory>
#include <string>

/// Calls to the router's system services. Defined inline: the app compiles its own copy.
/// Every call opens its own connection, so calls may run on several threads at once.
class ThriftClient {
public:
    ThriftClient() = delete;

    /// One `request` on PluginCenter (port 9091), given up after router::kServiceCallDeadlineMs
    /// in all. Returns the service's reply text, or the empty text on any failure (service down,
    /// deadline passed, malformed or exception reply). Never throws, never writes to standard
    /// output.
    static std::string sCallPluginCenter(const std::string& request) {
        return router::detail::callService(router::kPluginCenterPort, request,
                                           router::kServiceCallDeadlineMs);
    }

    /// The same on DataCenter (port 9090).
    static std::string sCallDataCenter(const std::string& request) {
        return router::detail::callService(router::kDataCenterPort, request,
                                           router::kServiceCallDeadlineMs);
    }

    /// Asks PluginCenter (request 614) whether this plug-in, proven by the manifest's token, holds
    /// the capability `key`. True only for "code" 0 with "isValid" the JSON boolean true (or a
    /// nonzero integer); a string never grants. On a refusal or failure it writes three lines:
    /// "checkCapability Error!", the request built without its token, and the reply text with
    /// every copy of the token cut out, however JSON spells it.
    static bool checkCapability(const std::string& key) {
        return checkCapability(key, router::detail::ConfigSnapshot(router::kManifestPath));
    }

    // The same check on the manifest as the calling operation read it: a gated operation reads
    // the manifest once and builds its own request from that same reading.
    static bool checkCapability(const std::string& key,
                                const router::detail::ConfigSnapshot& manifest) {
        const std::string pluginId = manifest.text("plugin_id");
        const std::string token = manifest.text("sdk_token");
        using router::detail::JsonRequest;
        constexpr int32_t kRequest = router::detail::api::kCheckCapability;
        const std::string reply = sCallPluginCenter(JsonRequest(kRequest)
                                                        .add("pluginID", pluginId)
                                                        .add("token", token)
                                                        .add("key", key)
                                                        .text());

        if (router::detail::capabilityGranted(reply)) return true;
        // The token is a secret: the logged request is built without it (and is never cut, which
        // would change what it says), and the reply loses every copy the service echoed.
        router::detail::writeLine(
            "checkCapability Error!\n" +
            JsonRequest(kRequest).add("pluginID", pluginId).add("key", key).text() + "\n" +
            router::detail::withoutSecret(reply, token));
        return false;
    }

    /// Has PluginCenter run one "vpntool" command line for this plug-in (request 615), once the
    /// capability "support_vpn_operation" is granted, waiting up to router::kCommandCallDeadlineMs
    /// for the command to end. Returns 10 when it is not (nothing sent, `result` untouched),
    /// otherwise 0 whatever PluginCenter answered. `result` receives the reply's "result" only
    /// when "code" reads 0 and "result" is a text; any other reply (a refusal, a failed call, no
    /// JSON, no text "result") leaves it as it was.
    static int32_t sCallPluginVPNCommand(const std::string& command, std::string& result) {
        using router::detail::JsonRequest;
        if (!checkCapability("support_vpn_operation")) {
            return router::detail::codes::kCapabilityRefused;
        }
        const std::string reply = router::detail::callService(
            router::kPluginCenterPort,
            JsonRequest(router::detail::api::kRunCommand)
                .add("pluginID", router::ApplicationInfo::sInstance()->getAppId())
                .add("command", command)
                .text(),
            router::kCommandCallDeadlineMs);
        router::detail::commandResult(reply, result);
        return 0;
    }
};
