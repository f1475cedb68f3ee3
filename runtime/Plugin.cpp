/*
 * Ties the registered action to the endpoint loop: startThrift() needs an earlier registPlugin()
 * and blocks while serving, so stopThrift() must come from another thread.
 */
#include <qlrouter/Plugin.h>

#include <atomic>

#include "runtime/Endpoint.h"
#include "runtime/Registration.h"
#include "runtime/Termination.h"

namespace router {
namespace {

std::atomic<IPluginAction*> gRegistered{nullptr};

bool announcePort(const std::string& port) { return Plugin::sGetInstance()->setPort(port); }

}  // namespace

IPluginAction* detail::registeredAction() { return gRegistered.load(); }

Plugin* Plugin::sGetInstance() {
    static Plugin instance;
    return &instance;
}

void Plugin::registPlugin(IPluginAction* action) {
    // Stored before the handler is installed, so a SIGTERM right afterwards already finds the
    // action whose onTerminate() it runs.
    gRegistered.store(action);
    detail::installTerminationHandler();
}

bool Plugin::startThrift() {
    if (!detail::registeredAction()) return false;
    return detail::runEndpoint(
        {detail::EndpointOwner::kPlugin, nullptr, &detail::registeredAction, &announcePort, true});
}

bool Plugin::stopThrift() { return detail::stopEndpoints(detail::EndpointOwner::kPlugin); }

}  // namespace router
