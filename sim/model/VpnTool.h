#pragma once

#include <map>

#include "sim/model/Area.h"

// A stateful stand-in for the router's "vpntool" command: connections with their settings and
// state, destination entries of their routing table, and source entries.
namespace sim::model {

class VpnTool {
public:
    void start(const ModelConfig& config);
    // Runs one "vpntool" command line, split into words (words[0] is "vpntool"). False when the
    // verb is not emulated.
    bool run(const std::vector<std::string>& words, Notes& notes, CommandAnswer& answer);

    JsonPtr save() const;
    void load(json_object* state);

private:
    struct Connection {
        std::vector<std::string> params;  // the four settings after the key, as sent
        bool up = false;
        bool registered = false;
        std::vector<std::pair<std::string, std::string>> destinations;
        std::vector<std::string> sources;
    };

    std::map<std::string, Connection> connections_;
};

}  // namespace sim::model
