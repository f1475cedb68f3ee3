#pragma once

#include <qlrouter/DataCenter.h>
#include <qlrouter/Export.h>
#include <qlrouter/IPluginAction.h>
#include <qlrouter/IThriftNotifier.h>

#include <cstdint>
#include <string>

/// The handler of the app's service endpoint. `request` goes to `action` (else `notifier`), and
/// a notification of type 1 to 9 goes to `action` on one of the library's notification threads,
/// so `notify` answers at once. A target's failure in `request` is logged and answered with the
/// empty text; nothing reaches the processor. Neither target is owned; both must outlive the
/// server.
class QLROUTER_API DataCenterSDKHandler : virtual public datacenter::DataCenterIf {
public:
    DataCenterSDKHandler(IThriftNotifier* notifier, IPluginAction* action)
        : notifier(notifier), action(action) {}
    ~DataCenterSDKHandler() override = default;

    void request(std::string& result, const std::string& parameter) override;
    void notify(std::string& result, int32_t type, const std::string& parameter) override;

    /// The relays, run on the notification threads. A target's exception is not caught.
    static void onUDiskAdded(const std::string& text, IPluginAction* object);
    static void onFileNotify(const std::string& text, PluginNotifyType type, IPluginAction* object);
    static void onAccessAllDiskIpsChanged(const std::string& text, IPluginAction* object);

    IThriftNotifier* notifier;
    IPluginAction* action;
};
