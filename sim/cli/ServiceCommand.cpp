/*
 * Turns the arguments of a service or latency command into a ServiceCommand, matching the service
 * against its log label without regard to case, so that one set of names serves both typing and
 * display.
 */
#include "sim/cli/ServiceCommand.h"

#include <strings.h>

#include "sim/cli/Text.h"

namespace sim::cli {

const char* serviceLabel(ServiceName service) {
    switch (service) {
        case ServiceName::PluginCenter:
            return "PluginCenter";
        case ServiceName::DataCenter:
            return "DataCenter";
        case ServiceName::Web:
            return "web";
    }
    return "";
}

bool parseServiceCommand(const std::string& verb, const std::vector<std::string>& args,
                         ServiceCommand& command) {
    const bool service = verb == "service";
    if (args.size() != 2) return false;
    bool known = false;
    for (ServiceName name : kServiceNames) {
        // pluginCenter as typed, PluginCenter as the log shows it.
        if (::strcasecmp(args[0].c_str(), serviceLabel(name)) == 0) {
            command.service = name;
            known = true;
        }
    }
    if (!known) return false;
    // A verb other than "service" is read as latency. "clear" writes nothing here and relies on
    // the caller's command still holding its initial latency of 0.
    if (service) {
        if (args[1] != "down" && args[1] != "up") return false;
        command.up = args[1] == "up";
    } else if (args[1] != "clear" && !parseDuration(args[1], command.latency)) {
        return false;
    }
    return true;
}

}  // namespace sim::cli
