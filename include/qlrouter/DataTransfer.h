#pragma once

#include <qlrouter/Export.h>

#include <string>

class IThriftNotifier;

namespace router {

// Static operations: the data-transfer endpoint, the key/value store, media and device id.
class QLROUTER_API DataTransfer {
  public:
    virtual ~DataTransfer() = default;

    // --- Data-transfer endpoint ---

    // Runs the service endpoint as Plugin::startThrift does, with every `request` answered by
    // `notifier` (the empty text when null; not owned) and no notification delivered. Returns
    // true when its loop ends; false only when every port up to 65535 failed.
    static bool start(IThriftNotifier* notifier);
    // Ends the loop of start (in this process) from any thread. False when none was running.
    static bool stop();
    // Announcements, as Plugin::setPort and Plugin::setPid().
    static bool setPort(const std::string& port);
    static bool setPid();
};

}  // namespace router
