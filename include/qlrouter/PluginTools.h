#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

// Static tool requests of the plug-in. Defined in tools/PluginTools.cpp, the key/value store's
// saveData and getData in storage/KeyValueStore.cpp.
class QLROUTER_API PluginTools {
public:
    virtual ~PluginTools() = default;

    // Command relay, device identity, push and tool requests.
    // Runs `command` through the local shell and gives its standard output, every byte kept,
    // with blanks, CR and LF removed from both ends. True when the command could be started (its
    // exit status is not examined); false leaves `output` untouched. Blocks until the command
    // closes its output. Writes "excuete cmd: " and "excuete cmd output: " lines (or
    // "excute cmd fail: ").
    static bool sCallSystem(const std::string& command, std::string& output);
    // As DataTransfer::getDeviceId.
    static std::string getDeviceId();
    // The app's vendor-scoped id (request 629). 2 when the manifest has no plug-in id (nothing
    // sent), else 0; `id` changes only when the reply holds a text "idforvendor".
    static int32_t getIdForVendor(std::string& id);
    // As Plugin::sendPush on the process-wide plug-in object.
    static int32_t sendPush(const std::string& title, const std::string& description);
    // Starts a speed test (request 632) and writes "doSpeedTest return " with the reply.
    static void doSpeedTest();
    // Passes `command` and `flag` to the router's ravtool (request 647); `result` receives the
    // whole reply text, empty when PluginCenter cannot be reached.
    static void ravtoolEbit(const std::string& command, int32_t flag, std::string& result);
    // Asks for access to the disks' addresses (request 648); the reply is dropped.
    static void requestAccessAllDiskIps();
    // --- Key/value store: the same operations as DataTransfer::saveData and getData. ---
    static int32_t saveData(const std::string& key, const std::string& value);
    static int32_t getData(const std::string& key, std::string& value);
};

}  // namespace router
