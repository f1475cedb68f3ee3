// A plug-in executable written as an app would write one, for tests that need a process of
// its own (termination). Usage: qlrouter_test_plugin MODE, where MODE is
//   serve        registers "first" and runs startThrift
//   replace      registers "first", then "second", and runs startThrift
//   idle         registers "first" and waits, with no endpoint
//   direct       registers "first" and calls router::show_handler itself
//   null         registers a null object and waits
//   unregistered registers nothing and waits
//   echo         registers one that answers every request with the request, runs startThrift;
//                but {"ask":"capability"} asks the router for one and answers "granted" or
//                "refused", and {"ask":"silence"} is answered after 20 s
//   crash        writes 25 numbered lines, then dies of SIGSEGV
//   no-register  runs startThrift without registering anything
// Both callback objects sleep a little in every operation, so calls are in flight when a test
// sends SIGTERM.
#include <qlrouter/qlrouter.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

void busy() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class App : public KRApp {
public:
    void onCreate() override {}
};

class Action : public IPluginAction {
public:
    explicit Action(const char* name) : name_(name) {}
    std::string onRequest(const std::string& request) override {
        busy();
        if (name_ != "echo") return name_ + " answers " + request;
        if (request == R"({"ask":"capability"})") {
            return ThriftClient::checkCapability("support_vpn_operation") ? "granted" : "refused";
        }
        if (request == R"({"ask":"silence"})")
            std::this_thread::sleep_for(std::chrono::seconds(20));
        return request;
    }
    std::string onTerminate() override {
        std::cout << "onTerminate " << name_ << std::endl;
        return "ignored";
    }
    void onUDiskAdded(const std::string&) override { busy(); }
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string&, PluginNotifyType) override { busy(); }
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string&) override { busy(); }

private:
    const std::string name_;
};

// Shows that the normal exit path ran: static destructors are among the exit handlers.
struct ExitWitness {
    ~ExitWitness() { std::cout << "static objects destroyed" << std::endl; }
} witness;

[[noreturn]] void waitForever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    App app;
    app.onCreate();
    // Threads of the app's own, started before registering.
    for (int i = 0; i < 2; ++i) std::thread([] { waitForever(); }).detach();
    static Action first("first");
    static Action second("second");
    static Action echo("echo");

    if (mode == "crash") {
        for (int line = 1; line <= 25; ++line) std::cout << "line " << line << std::endl;
        std::raise(SIGSEGV);
    }

    if (mode == "unregistered") {
        std::cout << "waiting" << std::endl;
        waitForever();
    }
    router::Plugin* plugin = router::Plugin::sGetInstance();
    if (mode == "null") {
        plugin->registPlugin(nullptr);
        std::cout << "waiting" << std::endl;
        waitForever();
    }
    if (mode != "no-register") plugin->registPlugin(mode == "echo" ? &echo : &first);
    if (mode == "replace") plugin->registPlugin(&second);
    if (mode == "idle") {
        std::cout << "waiting" << std::endl;
        waitForever();
    }
    if (mode == "direct") {
        router::show_handler(SIGINT);
        std::cout << "still running" << std::endl;
        router::show_handler(SIGTERM);
        std::cout << "show_handler returned" << std::endl;
        return 3;
    }
    bool served = plugin->startThrift();
    std::cout << "startThrift returned " << served << std::endl;
    return 4;
}
