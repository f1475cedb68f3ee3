// A plug-in whose every callback uses 64 KiB of stack, for the check that each kind of thread the
// SDK runs an app's callback on has room for it whatever the C library's default thread stack
// is. Each callback writes "deep WHERE" once it has used the stack.
#include <qlrouter/qlrouter.h>

#include <cstddef>
#include <iostream>
#include <string>

namespace {

constexpr size_t kCallbackStackBytes = 64 * 1024;

// Touches every byte of a 64 KiB frame; the volatile keeps the compiler from shrinking it.
[[gnu::noinline]] void useStack(const char* where) {
    volatile char frame[kCallbackStackBytes];
    for (size_t at = 0; at < sizeof frame; at += 64) frame[at] = static_cast<char>(at);
    std::cout << "deep " << where << " " << static_cast<int>(frame[64]) << std::endl;
}

class App : public KRApp {
public:
    void onCreate() override {}
};

class Action : public IPluginAction {
public:
    std::string onRequest(const std::string& request) override {
        useStack("onRequest");
        return "deep answers " + request;
    }
    std::string onTerminate() override {
        useStack("onTerminate");
        return "ignored";
    }
    void onUDiskAdded(const std::string&) override { useStack("onUDiskAdded"); }
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string&, PluginNotifyType) override {}
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string&) override {}
};

}  // namespace

int main() {
    App app;
    app.onCreate();
    static Action action;
    router::Plugin* plugin = router::Plugin::sGetInstance();
    plugin->registPlugin(&action);
    plugin->startThrift();
    return 0;
}
