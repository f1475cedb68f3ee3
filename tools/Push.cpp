#include <qlrouter/Plugin.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Requests.h>

namespace router {

namespace {

// The push message's "type", as the router's feed takes it.
constexpr int32_t kPushMessageType = 500;

}  // namespace

int32_t Plugin::sendPush(const std::string& title, const std::string& description) {
    ConfigUtils manifest(kManifestPath);
    // The push text is a JSON object of its own, sent as one string member.
    const std::string payload = detail::JsonObject()
                                    .add("type", kPushMessageType)
                                    .add("push", false)
                                    .add("feed", true)
                                    .add("appId", manifest.getConfigFromKey("plugin_id"))
                                    .add("appName", manifest.getConfigFromKey("name"))
                                    .add("controlUrl", manifest.getConfigFromKey("control_url"))
                                    .add("title", title)
                                    .add("description", description)
                                    .text();

    ThriftClient::sCallPluginCenter(
        detail::JsonRequest(detail::api::kSendPush).add("payload", payload).text());
    return 0;
}

}  // namespace router
