// A tiny app built against the installed SDK, as an app developer would build one.
#include <qlrouter/MessagingService.h>
#include <qlrouter/qlrouter.h>

#include <iostream>

class App : public KRApp {
public:
    void onCreate() override {}
};

int main() {
    App app;
    // The runtime's entry points link from the installed library (nothing is started here).
    if (*GetAppState() != &app || router::Plugin::sGetInstance() == nullptr) return 1;
    if (false) router::Plugin::sGetInstance()->startThrift();
    ConfigUtils manifest("/nonexistent/manifest");
    json_object* object = json_tokener_parse("{\"name\":\"app\"}");
    std::string name = JsonHelper::parseJsonString(object, "name");
    json_object_put(object);
    // Nothing listens on this machine's service ports for sure: only check that it links.
    if (false) ThriftClient::sCallPluginCenter("{}");
    // Links the tools and the exported MessagingService stubs without running them.
    volatile bool never = false;
    if (never) {
        std::string text;
        router::VpnControllor::openVpn("vpn1", text);
        router::ProxyTools::closeThridPartyProxy(text);
        router::PluginTools::sCallSystem("true", text);
        quelmo::mqtt::MessagingServiceClient(nullptr).deviceID(text);
        // The enumerations read either way: router::Image or router::MediaCategory::Image, and
        // a notification type against its code.
        std::vector<boost::shared_ptr<router::MediaFile>> files;
        router::DataTransfer::getMediaFiles(router::Image, 0, 1, 0, files);
        router::DataTransfer::getMediaFiles(router::MediaCategory::Audio, 0, 1, 0, files);
        if (static_cast<PluginNotifyType>(7) != 7) return 2;
    }
    std::cout << name << manifest.getConfigFromKey("plugin_id") << "\n";
    return name == "app" ? 0 : 1;
}
