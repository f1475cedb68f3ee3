// The smallest plug-in an app would write: an application object, a callback object that
// answers every request with the empty text, and the endpoint on the main thread. File
// notifications wait until the request "release", so that they stay pending; the request
// "arenas" answers with the count of the process's malloc arenas.
#include <qlrouter/qlrouter.h>

#include "bench/plugin/Arenas.h"
#include "bench/plugin/Gate.h"

namespace {

Gate gate;

class App : public KRApp {
public:
    void onCreate() override {}
};

class Action : public IPluginAction {
public:
    std::string onRequest(const std::string& request) override {
        if (request == "release") gate.release();
        if (request == "arenas") return std::to_string(mallocArenas());
        return std::string();
    }
    std::string onTerminate() override { return std::string(); }
    void onUDiskAdded(const std::string&) override {}
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string&, PluginNotifyType) override { gate.hold(); }
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string&) override {}
};

}  // namespace

int main() {
    App app;
    app.onCreate();
    static Action action;
    router::Plugin::sGetInstance()->registPlugin(&action);
    return router::Plugin::sGetInstance()->startThrift() ? 0 : 1;
}
