#pragma once

#include <map>
#include <optional>

#include "sim/model/Area.h"

// The reverse proxy script ("/usr/sbin/revproxy"), the proxy_thirdparty script and the privacy
// switches (requests 627, 628 and 630).
namespace sim::model {

class Proxies {
public:
    void start(const ModelConfig& config);
    // One script command line split into words. False when the script or verb is not emulated.
    bool run(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer);
    // Privacy switches.
    bool handle(int64_t api, json_object* request, Notes& notes, std::string& reply);

    JsonPtr saveProxies() const;
    JsonPtr saveSwitches() const;
    void load(json_object* proxies, json_object* switches);

private:
    struct Proxy {
        std::string target;
        std::string option;
        std::vector<std::string> entries;  // applied with adddone
        std::vector<std::string> pending;  // added since the last adddone
        int64_t reloads = 0;
    };

    bool revproxy(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer);
    bool thirdParty(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer);

    std::map<std::string, Proxy> proxies_;
    bool thirdPartyOpen_ = false;
    std::vector<std::string> thirdPartyArgs_;
    // Unset until the plug-in first switches them.
    std::optional<bool> tencentSecurity_;
    std::optional<bool> httpSecurity_;
    std::map<std::string, bool> ruleManager_;
};

}  // namespace sim::model
