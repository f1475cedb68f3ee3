/*
 * Handles the Thrift calls of an endpoint in two ways. request() runs the plug-in's handler at
 * once and returns its text, while notify() only queues the text for relay(), which picks the
 * IPluginAction callback by type. Exceptions from the handler or from queueing are caught and put
 * in front of the output line.
 */
#include <qlrouter/DataCenterSDKHandler.h>
#include <qlrouter/detail/Output.h>

#include "runtime/NotificationPool.h"

namespace {

using router::detail::writeLine;

constexpr int32_t kFirstNotifyType = 1;
constexpr int32_t kLastNotifyType = 9;

// Types 1 and 2 go to onUDiskAdded and 3 to 8 to onFileNotify; notify() lets nothing above 9
// through, so the last branch means 9.
void relay(const std::string& text, int32_t type, IPluginAction* action) {
    if (type <= 2) {
        DataCenterSDKHandler::onUDiskAdded(text, action);
    } else if (type <= 8) {
        DataCenterSDKHandler::onFileNotify(text, static_cast<PluginNotifyType>(type), action);
    } else {
        DataCenterSDKHandler::onAccessAllDiskIpsChanged(text, action);
    }
}

}  // namespace

void DataCenterSDKHandler::request(std::string& result, const std::string& parameter) {
    writeLine({"SDK input json is: ", parameter});
    std::string failure;
    try {
        // The action takes precedence over the notifier; with neither, or when the handler throws,
        // `result` stays as it came.
        if (action) {
            result = action->onRequest(parameter);
        } else if (notifier) {
            result = notifier->onRequest(parameter);
        }
    } catch (const std::exception& e) {
        failure = std::string("SDK thrift request fail.") + e.what();
    } catch (...) {
        failure = "SDK thrift request fail with unknown exception";
    }
    writeLine({failure, "SDK output is: ", result});
}

void DataCenterSDKHandler::notify(std::string& result, int32_t type, const std::string& parameter) {
    std::string failure;
    // Other types, such as 0 or 10, are not queued but still get their output line.
    if (action && type >= kFirstNotifyType && type <= kLastNotifyType) {
        try {
            // Only a pointer to the action is queued, so the object must live until relay() has
            // run.
            router::detail::queueNotification({&relay, parameter, type, action});
        } catch (const std::exception& e) {
            failure = std::string("thrift request fail.") + e.what();
        } catch (...) {
            failure = "thrift request fail with unknown exception";
        }
    }
    writeLine({failure, "output is: ", result});
}

void DataCenterSDKHandler::onUDiskAdded(const std::string& text, IPluginAction* object) {
    writeLine(text);
    if (object) object->onUDiskAdded(text);
}

void DataCenterSDKHandler::onFileNotify(const std::string& text, PluginNotifyType type,
                                        IPluginAction* object) {
    writeLine(text);
    if (object) object->onFileNotify(text, type);
}

void DataCenterSDKHandler::onAccessAllDiskIpsChanged(const std::string& text,
                                                     IPluginAction* object) {
    if (!object) {
        writeLine("plugin is NULL");
        return;
    }
    object->onAccessAllDiskIpsChanged(text);
}
