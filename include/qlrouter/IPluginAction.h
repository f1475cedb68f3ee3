#pragma once

#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

/// The type code of a router notification, as `notify` carries it. The router assigns what each
/// code means; the library only routes by the number, so the names say no more than that.
/// onFileNotify receives only the codes 3 to 8. A plain enumeration, so a type compares with its
/// code directly (type == 7).
enum PluginNotifyType : int32_t {
    kType1 = 1,
    kType2 = 2,
    kType3 = 3,
    kType4 = 4,
    kType5 = 5,
    kType6 = 6,
    kType7 = 7,
    kType8 = 8,
    kType9 = 9,
};

/// The app's callback object, registered with router::Plugin::registPlugin. The app owns it and
/// it must outlive the endpoint. Operations run on the endpoint's worker threads and on one
/// thread per notification, concurrently with each other: they must be safe to call from
/// several threads at once. Texts reach them unchanged.
class QLROUTER_API IPluginAction {
public:
    virtual ~IPluginAction() = default;

    /// Every `request` of the router; the returned text is the reply.
    virtual std::string onRequest(const std::string& request) = 0;
    /// Once, when the process receives SIGTERM; the returned text is discarded.
    virtual std::string onTerminate() = 0;
    /// Notification types 1 and 2.
    virtual void onUDiskAdded(const std::string& text) = 0;
    /// Not called by the library.
    virtual void onUDiskRemoved(const std::string& text) = 0;
    /// Notification types 3 to 8, with the type unchanged.
    virtual void onFileNotify(const std::string& text, PluginNotifyType type) = 0;
    /// Not called by the library.
    virtual void onDeviceConnected(const std::string& text) = 0;
    /// Notification type 9.
    virtual void onAccessAllDiskIpsChanged(const std::string& text) = 0;
};
