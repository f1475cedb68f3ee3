#include <qlrouter/Plugin.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Requests.h>

namespace router {

int32_t Plugin::sendPush(const std::string& title, const std::string& description) {
    ConfigUtils manifest(kManifestPath);
    const std::string pluginId = manifest.getConfigFromKey("plugin_id");
    const std::string name = manifest.getConfigFromKey("name");
    const std::string controlUrl = manifest.getConfigFromKey("control_url");

    // The push text is a JSON object of its own, sent as one string member.
    detail::JsonPtr push(json_object_new_object());
    auto addText = [&push](const char* key, const std::string& value) {
        json_object_object_add(push.get(), key,
                               json_object_new_string_len(value.data(), int(value.size())));
    };
    json_object_object_add(push.get(), "type", json_object_new_int(500));
    json_object_object_add(push.get(), "push", json_object_new_boolean(false));
    json_object_object_add(push.get(), "feed", json_object_new_boolean(true));
    addText("appId", pluginId);
    addText("appName", name);
    addText("controlUrl", controlUrl);
    addText("title", title);
    addText("description", description);
    const std::string payload = json_object_to_json_string(push.get());

    ThriftClient::sCallPluginCenter(
        detail::JsonRequest(detail::api::kSendPush).add("payload", payload).text());
    return 0;
}

}  // namespace router
