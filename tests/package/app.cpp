// A tiny app built against the installed SDK, as an app developer would build one.
#include <qlrouter/qlrouter.h>

#include <iostream>

int main() {
    ConfigUtils manifest("/nonexistent/manifest");
    json_object* object = json_tokener_parse("{\"name\":\"app\"}");
    std::string name = JsonHelper::parseJsonString(object, "name");
    json_object_put(object);
    // Nothing listens on this machine's service ports for sure: only check that it links.
    if (false) ThriftClient::sCallPluginCenter("{}");
    std::cout << name << manifest.getConfigFromKey("plugin_id") << "\n";
    return name == "app" ? 0 : 1;
}
