#pragma once

#include <qlrouter/IPluginAction.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

// Ports of the in-process endpoints: the SDK's (its first endpoint port), a bare Thrift
// non-blocking server configured the same way with a do-nothing handler, and the same bare
// server whose handler writes the SDK's two request lines through the library's writer (what
// the lines cost, apart from what the SDK adds).
constexpr uint16_t kSdkEndpointPort = 10000;
constexpr uint16_t kBareEndpointPort = 10500;
constexpr uint16_t kBareLinesEndpointPort = 10600;

// The request every inbound and outbound benchmark sends.
constexpr const char* kSmallRequest = "{ \"api\": 1103, \"pluginID\": \"bench.plugin\" }";
// The task list DataCenter answers to request 503.
std::string downloadListReply(int tasks);

inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The callback object of the SDK endpoint and the target of the bare server's notifications:
// requests get the empty text, every notification stamps its arrival and is counted.
class Target : public IPluginAction {
public:
    std::string onRequest(const std::string&) override { return std::string(); }
    std::string onTerminate() override { return std::string(); }
    void onUDiskAdded(const std::string&) override { arrived(); }
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string&, PluginNotifyType) override { arrived(); }
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string&) override { arrived(); }

    std::atomic<int64_t> lastArrivalNs{0};
    std::atomic<uint64_t> arrivals{0};

private:
    void arrived() {
        lastArrivalNs.store(nowNs());
        arrivals.fetch_add(1);
    }
};
Target& target();

// PluginCenter (9091) and DataCenter (9090) as canned services, and the manifest.
void startRouter();
void stopRouter();
// The three endpoints, serving on threads of their own until stopEndpoints().
void startEndpoints();
void stopEndpoints();

}  // namespace bench
