#pragma once

#include <functional>

#include "sim/model/Area.h"
#include "sim/model/Proxies.h"
#include "sim/model/VpnTool.h"

// Request 615: command lines that PluginCenter runs for the plug-in. "vpntool" lines go to the
// VPN stand-in, the proxy scripts to Proxies; every other line is answered from the config's
// "commands.answers", or run through /bin/sh when the config turns that on (inside the sandbox
// only), or refused as not emulated. Every line is recorded.
namespace sim::model {

// Runs one command line; the answer's code is the exit status. Installed by the model's owner
// to run lines somewhere else; the default runs /bin/sh -c in this process's sandbox.
using CommandRunner = std::function<CommandAnswer(const std::string& line)>;

class CommandRelay {
public:
    void start(const ModelConfig& config);
    bool handle(int64_t api, json_object* request, const ModelConfig& config, VpnTool& vpn,
                Proxies& proxies, const CommandRunner& runner, Notes& notes, std::string& reply);

    JsonPtr save() const;
    void load(json_object* state);

    // The default runner: refuses outside the sandbox (no QLROUTER_SANDBOX=1 in the
    // environment), else runs the line with /bin/sh -c and keeps up to 1 MiB of its output.
    static CommandAnswer runInSandbox(const std::string& line);

private:
    struct Record {
        std::string pluginId;
        std::string command;
        int64_t code = 0;
        std::string answeredBy;  // vpntool, revproxy, proxy_thirdparty, config, shell, refused
    };

    // The emulated scripts for a line, each ";"-separated part on its own; false when a part is
    // not one of them (the line then goes to the config or the shell whole).
    bool emulated(const std::string& line, VpnTool& vpn, Proxies& proxies, Notes& notes,
                  CommandAnswer& answer, std::string& answeredBy) const;

    std::vector<Record> records_;
};

}  // namespace sim::model
