// disk-watcher: reacts to U-disk notifications by listing the media library, answers the
// router's requests with its status as JSON, keeps its settings in the key/value store, starts
// downloads and reads the device list. A starting point to copy for your own plug-in: main()
// here, what the router calls in DiskWatcher.h and .cpp, its own tests in tests/.
#include <qlrouter/qlrouter.h>

#include <iostream>

#include "DiskWatcher.h"

namespace {

class App : public KRApp {
public:
    void onCreate() override { std::cout << "disk-watcher: created" << std::endl; }
};

}  // namespace

int main() {
    App app;
    app.onCreate();
    static DiskWatcher watcher;  // outlives the endpoint, which SIGTERM ends with exit()
    router::Plugin* plugin = router::Plugin::sGetInstance();
    plugin->registPlugin(&watcher);
    plugin->setPid();
    // Serves the router's calls until SIGTERM.
    return plugin->startThrift() ? 0 : 1;
}
