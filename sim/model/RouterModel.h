#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SubstituteRouter.h"

namespace sim {

// The emulated router: capabilities, downloads, media, devices, router info, VPN, proxies,
// switches, push, ids, command relay. Answers every "api" number the SDK sends; anything it does
// not emulate gets a clear refusal ({"code":-1,"msg":"not emulated: ..."}) and a note.
// Thread-safe: calls arrive on the services' connection threads and from the owner at once.
class RouterModel {
public:
    enum class Service { PluginCenter, DataCenter };
    // Simulated time in milliseconds; only differences matter.
    using Clock = std::function<std::chrono::milliseconds()>;
    // The outcome of one command line run for request 615: exit status and output.
    struct CommandResult {
        int64_t code = 0;
        std::string output;
    };
    using CommandRunner = std::function<CommandResult(const std::string& line)>;

    // Starts from the defaults, then applies the JSON config file when `configPath` is not empty
    // (throws std::runtime_error with a readable message on a bad file).
    explicit RouterModel(const std::string& configPath = "");
    ~RouterModel();
    RouterModel(const RouterModel&) = delete;
    RouterModel& operator=(const RouterModel&) = delete;

    // Installs the model as the handler of router.pluginCenter / router.dataCenter (handle()) and
    // the web API's routes. The model must outlive the router's serving.
    void attach(SubstituteRouter& router);
    // The whole state as JSON text (downloads, devices, router info, VPN, switches, pushes,
    // recorded commands); importState replaces it; reset goes back to the config's start state.
    // The plug-in's key/value file "/etc/plugin_config" is part of the state: importState and
    // reset rewrite it (or remove it for an empty store). Announcements survive both.
    // importState throws std::runtime_error naming the bad member and then changes nothing.
    std::string exportState() const;
    void importState(const std::string& json);
    void reset();
    // Atomic write of exportState() to `path` (temp file + rename); throws std::runtime_error.
    void exportStateTo(const std::string& path) const;
    // Human-readable notes for the live log: refusals that explain themselves ("capability
    // support_download refused: not granted in the config" / "wrong token"), "not emulated" lines.
    // The sink runs on the thread of the request, outside the model's lock; it may call the
    // model.
    void onNote(std::function<void(const std::string&)> sink);
    // Advances time-driven state (download progress); called by the model itself on each
    // request too, so simulated time follows the wall clock.
    void tick();

    // --- Beyond the shared interface ---------------------------------------------------------
    // The last port and process id the plug-in announced (request 608); 0 when none.
    int announcedPort() const;
    int announcedPid() const;
    // The answer to one request text as `service` would give it (what attach() installs).
    std::string answer(Service service, const std::string& request);
    // Replaces the clock (default: the steady clock) and restarts time-driven progress from it.
    void setClock(Clock clock);
    // Replaces how lines are run when the config's "commands.run" is on (default: /bin/sh -c,
    // refused unless this process runs inside the sandbox).
    void setCommandRunner(CommandRunner runner);
    // The most recent notes, oldest first (at most 200).
    std::vector<std::string> notes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
