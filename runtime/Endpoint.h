#pragma once

#include <chrono>
#include <string>

class IPluginAction;
class IThriftNotifier;

namespace router::detail {

// Who runs an endpoint, so each front end stops only its own.
enum class EndpointOwner { kPlugin, kDataTransfer };

// What distinguishes the two front ends of the one endpoint.
struct EndpointSettings {
    EndpointOwner owner;
    // Answers `request` when no action is set; may be null.
    IThriftNotifier* notifier;
    // Read again before every attempt; null for the data-transfer endpoint.
    IPluginAction* (*action)();
    // Announces the port text of an attempt; true when accepted.
    bool (*announce)(const std::string& port);
    // Whether the refused-announcement line ends with a line end.
    bool refusalEndsLine;
};

// The attempt loop: from the first endpoint port up, build the server on the loopback address,
// announce the port and serve on the calling thread. True when an attempt ended without an
// exception (served and stopped, or refused); false when no port up to the last one could be
// opened.
bool runEndpoint(const EndpointSettings& settings);

// Ends the serving loop of every endpoint of `owner` that is running, or makes one that is
// about to serve skip it. False when there was none.
bool stopEndpoints(EndpointOwner owner);

// For the process's end: from now on no endpoint serves. Stops every serving loop, waits until
// their workers have stopped and the queued notifications have run, or until `grace` has passed.
// The loops' threads never return to their callers.
void quiesceForExit(std::chrono::milliseconds grace);

}  // namespace router::detail
