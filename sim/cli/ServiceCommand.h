#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sim::cli {

// The router's services as the commands name them.
enum class ServiceName { PluginCenter, DataCenter, Web };
inline constexpr ServiceName kServiceNames[] = {ServiceName::PluginCenter, ServiceName::DataCenter,
                                                ServiceName::Web};
// As the live log names it ("PluginCenter", "DataCenter", "web").
const char* serviceLabel(ServiceName service);

// `service NAME down|up` (`up` false for down) and `latency NAME DURATION|clear` (clear: 0).
struct ServiceCommand {
    ServiceName service = ServiceName::PluginCenter;
    bool up = true;
    std::chrono::milliseconds latency{0};
};

// The arguments of `verb` ("service" or "latency"); false when they are not its form.
bool parseServiceCommand(const std::string& verb, const std::vector<std::string>& args,
                         ServiceCommand& command);

}  // namespace sim::cli
