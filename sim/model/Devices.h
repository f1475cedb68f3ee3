#pragma once

#include "sim/model/Area.h"

// Connected devices (the web API's device list), internet access per device (request 618) and
// router information (request 622).
namespace sim::model {

class Devices {
public:
    void start(const ModelConfig& config);
    bool handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                std::string& reply);
    // The body of "/cgi-bin/luci/api/zksystem/device_list".
    std::string listBody() const;

    JsonPtr save() const;
    void load(json_object* devices, json_object* routerInfo, const ModelConfig& config);
    JsonPtr saveRouterInfo() const;

private:
    struct Change {
        std::string mac;
        bool enable = false;
        std::string appid;
    };

    std::vector<DeviceEntry> devices_;
    std::vector<Change> changes_;
    std::string name_, version_, type_;
};

}  // namespace sim::model
