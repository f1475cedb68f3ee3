#pragma once

#include "sim/model/Area.h"

// Endpoint announcements (608), device and vendor ids (1103, 629), push messages (646), speed
// tests (632), ravtool (647) and disk-address requests (648).
namespace sim::model {

class Tools {
public:
    void start(const ModelConfig& config);
    bool handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                std::string& reply);

    // The last announced endpoint port and process id; 0 when none. Kept across reset() and
    // importState(): they describe the running plug-in, not the router's state.
    int announcedPort() const { return port_; }
    int announcedPid() const { return pid_; }
    void keepAnnouncements(const Tools& other) {
        port_ = other.port_;
        pid_ = other.pid_;
    }

    JsonPtr save() const;
    void load(json_object* state);

private:
    std::string announce(json_object* request, Notes& notes);

    struct Push {
        std::string payload;  // as sent
        std::string title;
        std::string description;
        std::string appId;
    };
    struct Ravtool {
        std::string command;
        int64_t flag = 0;
        bool answered = false;
    };

    int port_ = 0;
    int pid_ = 0;
    std::vector<Push> pushes_;
    std::vector<Ravtool> ravtool_;
    int64_t speedTests_ = 0;
    int64_t diskIpsRequests_ = 0;
};

}  // namespace sim::model
