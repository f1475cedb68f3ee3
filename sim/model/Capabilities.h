#pragma once

#include "sim/model/Area.h"

// The capability check (request 614): granted only for a key the config grants, with the
// expected token and (when the config names one) the expected plug-in id. Every refusal leaves
// a note that names the key and the reason; the token itself is never written anywhere.
namespace sim::model {

class Capabilities {
public:
    void start(const ModelConfig& config);
    bool handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                std::string& reply);

    JsonPtr save() const;
    void load(json_object* state);

private:
    struct Check {
        std::string key;
        std::string pluginId;
        bool granted = false;
        std::string reason;  // empty when granted
    };

    // Why `token` does not prove the plug-in, or empty when it does.
    static std::string tokenProblem(const std::string& token, const ModelConfig& config);

    std::vector<Check> checks_;
};

}  // namespace sim::model
