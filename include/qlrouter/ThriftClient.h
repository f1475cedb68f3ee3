#pragma once

#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenter.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Replies.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <memory>
#include <string>

// Calls to the router's system services. Defined inline: the app compiles its own copy.
// Every call opens its own connection, so calls may run on several threads at once.
class ThriftClient {
public:
    ThriftClient() = delete;

    // One `request` on PluginCenter (port 9091). Returns the service's reply text, or the empty
    // text on any failure (service down, timeout, malformed or exception reply). Never throws,
    // never writes to standard output.
    static std::string sCallPluginCenter(const std::string& request) {
        return sCallService(router::kPluginCenterPort, request);
    }

    // The same on DataCenter (port 9090).
    static std::string sCallDataCenter(const std::string& request) {
        return sCallService(router::kDataCenterPort, request);
    }

    // Asks PluginCenter (request 614) whether this plug-in, proven by the manifest's token, holds
    // the capability `key`. True only for "code" 0 with "isValid" the JSON boolean true (or a
    // nonzero integer); a string never grants. On a refusal or failure it writes three lines:
    // "checkCapability Error!", the request without its token, and the reply text (with any copy
    // of the token cut out).
    static bool checkCapability(const std::string& key) {
        ConfigUtils manifest(router::kManifestPath);
        const std::string pluginId = manifest.getConfigFromKey("plugin_id");
        const std::string token = manifest.getConfigFromKey("sdk_token");
        using router::detail::JsonRequest;
        constexpr int32_t kRequest = router::detail::api::kCheckCapability;
        const std::string reply = sCallPluginCenter(JsonRequest(kRequest)
                                                        .add("pluginID", pluginId)
                                                        .add("token", token)
                                                        .add("key", key)
                                                        .text());

        if (router::detail::capabilityGranted(reply)) return true;
        // The token is a secret: the logged request leaves it out, and so do the other lines
        // should the service or the caller echo it.
        router::detail::writeLine(
            "checkCapability Error!\n" +
            sWithout(JsonRequest(kRequest).add("pluginID", pluginId).add("key", key).text(),
                     token) +
            "\n" + sWithout(reply, token));
        return false;
    }

    // Has PluginCenter run one "vpntool" command line for this plug-in (request 615), once the
    // capability "support_vpn_operation" is granted. Returns 10 when it is not (nothing sent,
    // `result` untouched), otherwise 0 whatever PluginCenter answered. `result` receives the
    // reply's "result" only when "code" reads 0 and "result" is a text; any other reply (a
    // refusal, a failed call, no JSON, no text "result") leaves it as it was.
    static int32_t sCallPluginVPNCommand(const std::string& command, std::string& result) {
        using router::detail::JsonRequest;
        if (!checkCapability("support_vpn_operation")) {
            return router::detail::codes::kCapabilityRefused;
        }
        const std::string reply =
            sCallPluginCenter(JsonRequest(router::detail::api::kRunCommand)
                                  .add("pluginID", router::ApplicationInfo::sInstance()->getAppId())
                                  .add("command", command)
                                  .text());
        router::detail::commandResult(reply, result);
        return 0;
    }

private:
    // `text` with `secret` cut out until no copy is left (a cut can join two halves into one).
    static std::string sWithout(std::string text, const std::string& secret) {
        if (secret.empty()) return text;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret)) {
            text.erase(at, secret.size());
        }
        return text;
    }

    static std::string sCallService(int port, const std::string& request) {
        using apache::thrift::protocol::TBinaryProtocol;
        using apache::thrift::transport::TFramedTransport;
        using apache::thrift::transport::TSocket;
        try {
            auto socket = std::make_shared<TSocket>(router::kServiceHost, port);
            socket->setConnTimeout(router::kServiceConnectTimeoutMs);
            socket->setRecvTimeout(router::kServiceIoTimeoutMs);
            socket->setSendTimeout(router::kServiceIoTimeoutMs);
            auto transport = std::make_shared<TFramedTransport>(socket);
            // Strings and containers no longer than a frame, non-strict reading, strict writing.
            auto protocol = std::make_shared<TBinaryProtocol>(
                transport, router::kMaxMessageBytes, router::kMaxMessageBytes, false, true);
            datacenter::DataCenterClient client(protocol);
            transport->open();
            std::string reply;
            client.request(reply, request);
            transport->close();
            return reply;
        } catch (...) {
            return std::string();
        }
    }
};
