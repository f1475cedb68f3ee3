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
//                "refused", and {"ask":"silence"} is answered only 10 s after the SDK's
//                longest service-call deadline (past the simulator's bound on a call), and
//                {"ask":"devices"} reads the device list from the web API and answers
//                {"code":CODE,"devices":COUNT};
//                {"relay":[R...],"times":N,"to":"DataCenter"} sends each request R to
//                PluginCenter (DataCenter with "to") N times (once without "times") and answers
//                {"relayed":COUNT,"replies":[...]}: each reply as JSON, or as a JSON string when
//                it is none (the empty text of a failed call: "");
//                {"say":TEXT} writes the line TEXT and answers "said"; {"ask":"session"}
//                answers {"session":{"id":PID,"token":"secret-PID"}}, a session of this
//                process's own, and {"ask":"check","id":..,"token":..} {"valid":true} when both
//                are that session's ({"valid":false} when not). Its notification operations
//                tell PluginCenter which ran: {"api":1103,"callback":NAME,"text":TEXT} (with
//                "type" for onFileNotify)
//   crash        writes 25 numbered lines, then dies of SIGSEGV
//   no-register  runs startThrift without registering anything
//   quiet        as serve, but the app's own lines go to standard error
//   pending      as quiet, and onTerminate also leaves a line in standard output's buffer, which
//                exit() then flushes
//   fork         as serve; the request "fork" forks a child that waits, "fork-register" one that
//                registers "child" and waits. The answer is the child's process id, and a line
//                "child <pid> ..." tells how it ended.
// Both callback objects sleep a little in every operation, so calls are in flight when a test
// sends SIGTERM.
#include <json-c/json.h>
#include <qlrouter/qlrouter.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

void busy() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Where the app's own lines go, and whether onTerminate leaves one in standard output's buffer.
std::ostream* own = &std::cout;
bool leavePending = false;

[[noreturn]] void waitForever() {
    for (;;) ::pause();
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited " + std::to_string(WEXITSTATUS(status));
}

std::string forkChild(bool registers);

// {"relay":[R...],"times":N,"to":"DataCenter"}: the calls a test wants the router to see, in
// that order, and what the SDK gave the plug-in for each.
std::string relay(const std::string& request) {
    json_object* parsed = json_tokener_parse(request.c_str());
    json_object* requests = nullptr;
    json_object* member = nullptr;
    json_object* replies = json_object_new_array();
    int count = 0;
    if (json_object_object_get_ex(parsed, "relay", &requests) &&
        json_object_is_type(requests, json_type_array)) {
        int rounds =
            json_object_object_get_ex(parsed, "times", &member) ? json_object_get_int(member) : 1;
        const bool dataCenter = json_object_object_get_ex(parsed, "to", &member) &&
                                std::strcmp(json_object_get_string(member), "DataCenter") == 0;
        for (int round = 0; round < rounds; ++round) {
            for (size_t at = 0; at < json_object_array_length(requests); ++at) {
                const std::string call = json_object_to_json_string_ext(
                    json_object_array_get_idx(requests, at), JSON_C_TO_STRING_PLAIN);
                const std::string reply = dataCenter ? ThriftClient::sCallDataCenter(call)
                                                     : ThriftClient::sCallPluginCenter(call);
                json_object* value = json_tokener_parse(reply.c_str());
                json_object_array_add(
                    replies, value != nullptr ? value : json_object_new_string(reply.c_str()));
                ++count;
            }
        }
    }
    json_object_put(parsed);
    json_object* answer = json_object_new_object();
    json_object_object_add(answer, "relayed", json_object_new_int(count));
    json_object_object_add(answer, "replies", replies);
    const std::string text = json_object_to_json_string_ext(answer, JSON_C_TO_STRING_PLAIN);
    json_object_put(answer);
    return text;
}

// Tells PluginCenter which notification operation ran, with what.
void told(const char* callback, const std::string& text, int type = 0) {
    json_object* call = json_object_new_object();
    json_object_object_add(call, "api", json_object_new_int(1103));
    json_object_object_add(call, "callback", json_object_new_string(callback));
    json_object_object_add(call, "text", json_object_new_string(text.c_str()));
    if (type != 0) json_object_object_add(call, "type", json_object_new_int(type));
    ThriftClient::sCallPluginCenter(json_object_to_json_string_ext(call, JSON_C_TO_STRING_PLAIN));
    json_object_put(call);
}

// The string member `key` of the object, or the empty text.
std::string textMember(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) &&
                   json_object_is_type(value, json_type_string)
               ? json_object_get_string(value)
               : "";
}

// {"say":..} and the session's requests; the empty text for any other request.
std::string answerSession(const std::string& request) {
    json_object* parsed = json_tokener_parse(request.c_str());
    json_object* id = nullptr;
    const std::string ask = textMember(parsed, "ask");
    const std::string line = textMember(parsed, "say");
    const int pid = static_cast<int>(::getpid());
    const std::string token = "secret-" + std::to_string(pid);
    std::string answer;
    if (!line.empty()) {
        std::cout << line << std::endl;
        answer = "said";
    } else if (ask == "session") {
        answer = R"({"session":{"id":)" + std::to_string(pid) + R"(,"token":")" + token + R"("}})";
    } else if (ask == "check") {
        const bool valid = json_object_object_get_ex(parsed, "id", &id) &&
                           json_object_is_type(id, json_type_int) &&
                           json_object_get_int(id) == pid && textMember(parsed, "token") == token;
        answer = valid ? R"({"valid":true})" : R"({"valid":false})";
    }
    json_object_put(parsed);
    return answer;
}

class App : public KRApp {
public:
    void onCreate() override {}
};

class Action : public IPluginAction {
public:
    explicit Action(const char* name) : name_(name) {}
    std::string onRequest(const std::string& request) override {
        if (request == "fork" || request == "fork-register") {
            return forkChild(request == "fork-register");
        }
        busy();
        if (name_ != "echo") return name_ + " answers " + request;
        if (request == R"({"ask":"capability"})") {
            return ThriftClient::checkCapability("support_vpn_operation") ? "granted" : "refused";
        }
        if (request == R"({"ask":"devices"})") {
            std::vector<router::DeviceInfo> devices;
            const int32_t code =
                router::DeviceManager::sGetInstance()->getConnectedDeviceList(devices);
            return "{\"code\":" + std::to_string(code) +
                   ",\"devices\":" + std::to_string(devices.size()) + "}";
        }
        if (request.rfind(R"({"relay":)", 0) == 0) return relay(request);
        const std::string session = answerSession(request);
        if (!session.empty()) return session;
        if (request == R"({"ask":"silence"})") {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(router::kLongestServiceCallDeadlineMs + 10000));
        }
        return request;
    }
    std::string onTerminate() override {
        *own << "onTerminate " << name_ << std::endl;
        if (leavePending) std::cout << "pending at exit\n";
        return "ignored";
    }
    void onUDiskAdded(const std::string& text) override {
        busy();
        if (name_ == "echo") told("onUDiskAdded", text);
    }
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string& text, PluginNotifyType type) override {
        busy();
        if (name_ == "echo") told("onFileNotify", text, type);
    }
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string& text) override {
        busy();
        if (name_ == "echo") told("onAccessAllDiskIpsChanged", text);
    }

private:
    const std::string name_;
};

// Shows that the normal exit path ran: static destructors are among the exit handlers.
struct ExitWitness {
    ~ExitWitness() { *own << "static objects destroyed" << std::endl; }
} witness;

// The child goes on in the middle of this call and never returns from it: it waits until a
// signal ends it. The parent reports how the child ended.
std::string forkChild(bool registers) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (registers) {
            static Action mine("child");
            router::Plugin::sGetInstance()->registPlugin(&mine);
        }
        std::cout << "child ready" << std::endl;
        waitForever();
    }
    std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
        std::cout << "child " << child << " " << describe(status) << std::endl;
    }).detach();
    return std::to_string(child);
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
    if (mode == "quiet" || mode == "pending") own = &std::cerr;
    leavePending = mode == "pending";
    // musl's stdout is line-buffered until its first write finds no terminal: the pending line
    // would go out, and block on a full pipe, in onTerminate rather than stay in the buffer.
    if (leavePending) std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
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
