/*
 * Routes the requests of both router services to the areas that emulate them, and exports, imports
 * and resets their state. A request is parsed, then under `mutex` the downloads are moved on to
 * the current time and the areas are asked in turn; the notes collected on the way are sent out
 * after the lock is released. Import and reset build a complete new set of areas first and swap it
 * in under the same lock, so no request sees a half-loaded state.
 */
#include "sim/model/RouterModel.h"

#include <qlrouter/Constants.h>

#include <deque>
#include <mutex>

#include "sim/model/Capabilities.h"
#include "sim/model/CommandRelay.h"
#include "sim/model/Devices.h"
#include "sim/model/Downloads.h"
#include "sim/model/Media.h"
#include "sim/model/ModelConfig.h"
#include "sim/model/PluginStore.h"
#include "sim/model/Proxies.h"
#include "sim/model/Tools.h"
#include "sim/model/VpnTool.h"

namespace sim {

using namespace sim::model;

namespace {

// Written by exportState and compared by importState. A state without these members passes, since
// the same constants serve as the fallbacks there.
constexpr const char* kStateFormat = "qlrouter-sim-state";
constexpr int64_t kStateVersion = 1;
constexpr size_t kKeptNotes = 200;

// Requests each service answers; used to tell the app where a misdirected request belongs.
bool dataCenterApi(int64_t api) {
    return api == 55 || (api >= 503 && api <= 507) || api == 515 || api == 520;
}

// The steady clock never runs backwards when the system time is changed, so elapsed times taken
// from it are not negative.
std::chrono::milliseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

// Everything the router keeps; copied whole so that an import either fully happens or not.
struct Areas {
    Capabilities capabilities;
    Downloads downloads;
    // Not part of start() or of the exported state, so a reset or import leaves it freshly
    // constructed.
    Media media;
    Devices devices;
    VpnTool vpn;
    Proxies proxies;
    Tools tools;
    CommandRelay relay;

    void start(const ModelConfig& config) {
        capabilities.start(config);
        downloads.start(config);
        devices.start(config);
        vpn.start(config);
        proxies.start(config);
        tools.start(config);
        relay.start(config);
    }
};

struct RouterModel::Impl {
    // Set in the constructor and not changed afterwards, which is why it is read without the lock.
    ModelConfig config;

    mutable std::mutex mutex;  // guards everything below
    Areas areas;
    Clock clock = steadyNow;
    // The clock reading up to which the downloads have been advanced.
    std::chrono::milliseconds lastTick{0};
    CommandRunner runner;
    // Not owned, and null until attach(). The router must stay alive while requests, imports or
    // resets can still publish to it.
    WebApi* web = nullptr;
    std::deque<std::string> recent;

    // Separate from `mutex`, so that the sink can be replaced without touching the router's state.
    std::mutex sinkMutex;  // guards sink
    std::function<void(const std::string&)> sink;

    // Under `mutex`.
    void advance(Notes& notes) {
        // Passes on the time since the last call and moves the mark: with lastTick at 1000 ms and
        // the clock at 1250 ms, the downloads advance by 250 ms.
        const std::chrono::milliseconds now = clock();
        const int64_t elapsed = (now - lastTick).count();
        lastTick = now;
        areas.downloads.advance(elapsed, config, notes);
    }
    void publishDevices() {
        // The web server gets a finished body, not a live view, so this must be called again after
        // each change to the device list. Before attach() it does nothing.
        if (web) web->route(router::kDeviceListPath, WebReply{200, areas.devices.listBody()});
    }
    std::string dispatch(Service service, int64_t api, json_object* request, Notes& notes);

    // Outside `mutex`.
    void emit(const Notes& notes) {
        // Locks `mutex` itself, so a caller still holding it would lock it twice.
        if (notes.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& note : notes) {
                recent.push_back(note);
                // The newest note is at the back; the 201st pushes out the first.
                if (recent.size() > kKeptNotes) recent.pop_front();
            }
        }
        std::function<void(const std::string&)> target;
        {
            std::lock_guard<std::mutex> lock(sinkMutex);
            // The sink is copied and then called with neither lock held, so it may call notes() or
            // onNote() itself.
            target = sink;
        }
        if (!target) return;
        for (const std::string& note : notes) target(note);
    }
};

// Asks the areas of the service one after another; the first that returns true has filled `reply`
// and ends the search. Needs `mutex` held, since the areas change their state as they answer.
std::string RouterModel::Impl::dispatch(Service service, int64_t api, json_object* request,
                                        Notes& notes) {
    std::string reply;
    if (service == Service::DataCenter) {
        if (areas.downloads.handle(api, request, config, notes, reply) ||
            areas.media.handle(api, request, config, notes, reply))
            return reply;
    } else {
        const CommandRunner& run = runner;
        // Converts the result type of this class's runner to the one the relay expects. It holds a
        // reference to `runner`, so it is meant for use within this call. When no runner is set
        // the relay gets an empty function instead, because a call through this wrapper would
        // throw.
        model::CommandRunner relayRunner = [&run](const std::string& line) {
            const CommandResult result = run(line);
            return CommandAnswer{result.code, result.output};
        };
        if (areas.capabilities.handle(api, request, config, notes, reply) ||
            areas.tools.handle(api, request, config, notes, reply) ||
            areas.proxies.handle(api, request, notes, reply) ||
            areas.relay.handle(api, request, config, areas.vpn, areas.proxies,
                               run ? relayRunner : model::CommandRunner(), notes, reply))
            return reply;
        if (areas.devices.handle(api, request, config, notes, reply)) {
            // This request can change the device list, so the published copy is renewed before the
            // reply goes out.
            if (api == 618) publishDevices();
            return reply;
        }
    }
    const char* name = service == Service::DataCenter ? "DataCenter" : "PluginCenter";
    // True when the service and the request do not belong together. Request 503 at PluginCenter
    // compares true with true and gets the hint; at DataCenter it compares false with true and
    // gets none.
    const bool elsewhere = (service == Service::PluginCenter) == dataCenterApi(api);
    std::string what = std::string(name) + " api " + std::to_string(api);
    if (elsewhere && api > 0) {
        what += std::string(" (the SDK sends it to ") +
                (service == Service::DataCenter ? "PluginCenter" : "DataCenter") + ")";
    }
    notes.push_back("NOT EMULATED: " + what);
    return notEmulated(what);
}

RouterModel::RouterModel(const std::string& configPath) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->config = configPath.empty() ? defaultConfig() : loadConfig(configPath);
    } catch (const ModelError& error) {
        throw std::runtime_error(error.what());
    }
    impl_->runner = [](const std::string& line) {
        const CommandAnswer answer = CommandRelay::runInSandbox(line);
        return CommandResult{answer.code, answer.result};
    };
    impl_->areas.start(impl_->config);
    // Without this the first request would count the clock's whole reading as elapsed time, since
    // lastTick starts at zero.
    impl_->lastTick = impl_->clock();
}

RouterModel::~RouterModel() = default;

// The handlers keep a pointer to this model, so it must outlive their use by the router. A method
// other than "request" is noted and answered as not emulated without reaching the areas.
void RouterModel::attach(SubstituteRouter& router) {
    auto handler = [this](Service service) {
        return [this, service](const Call& call) -> std::optional<Reply> {
            if (call.method != "request") {
                const std::string what =
                    std::string(service == Service::DataCenter ? "DataCenter" : "PluginCenter") +
                    " method \"" + call.method + "\"";
                impl_->emit({"NOT EMULATED: " + what});
                return Reply{notEmulated(what)};
            }
            return Reply{answer(service, call.parameter)};
        };
    };
    router.pluginCenter.handle(handler(Service::PluginCenter));
    router.dataCenter.handle(handler(Service::DataCenter));
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the lock because requests may already be arriving through the handlers. A device
    // change made before this point had nowhere to be published; the call below catches up with
    // it.
    impl_->web = &router.web;
    impl_->publishDevices();
}

std::string RouterModel::answer(Service service, const std::string& request) {
    Notes notes;
    std::string reply;
    {
        JsonPtr parsed = parseLenient(request);
        // Text that is no JSON parses to null, and intMember then finds nothing, so bad JSON, a
        // missing "api" and one sent as a string all end in the same reply.
        const std::optional<int64_t> api = intMember(parsed.get(), "api");
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Comes before the dispatch so that the reply shows the downloads as they stand now, not
        // at the last request.
        impl_->advance(notes);
        if (!api) {
            notes.push_back("NOT EMULATED: a request without an integer \"api\"");
            reply = notEmulated("request without an integer \"api\"");
        } else {
            reply = impl_->dispatch(service, *api, parsed.get(), notes);
        }
    }
    // The block above has ended, so the lock is free again, as emit requires.
    impl_->emit(notes);
    return reply;
}

// Lets downloads progress and report their notes while no requests come in.
void RouterModel::tick() {
    Notes notes;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->advance(notes);
    }
    impl_->emit(notes);
}

std::string RouterModel::exportState() const {
    // The store is a file and not guarded by `mutex`, so it is read before the lock is taken.
    std::optional<std::string> store = readPluginStore();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Areas& areas = impl_->areas;
    JsonPtr state = newObject();
    set(state.get(), "format", kStateFormat);
    set(state.get(), "version", kStateVersion);
    set(state.get(), "downloads", areas.downloads.save().release());
    set(state.get(), "devices", areas.devices.save().release());
    set(state.get(), "routerInfo", areas.devices.saveRouterInfo().release());
    set(state.get(), "vpn", areas.vpn.save().release());
    set(state.get(), "proxies", areas.proxies.saveProxies().release());
    set(state.get(), "switches", areas.proxies.saveSwitches().release());
    set(state.get(), "tools", areas.tools.save().release());
    set(state.get(), "commands", areas.relay.save().release());
    set(state.get(), "capabilityChecks", areas.capabilities.save().release());
    // Exported for information: importState accepts this member but does not read it, and keeps
    // the announcements of the running model.
    JsonPtr announced = newObject();
    set(announced.get(), "port", areas.tools.announcedPort());
    set(announced.get(), "pid", areas.tools.announcedPid());
    set(state.get(), "announced", announced.release());
    set(state.get(), "pluginConfig", store ? newString(*store) : nullptr);
    return pretty(state.get());
}

// Works in three steps: check and load into `fresh`, write the store file, then swap under the
// lock. A failure in the first two throws std::runtime_error and leaves the running areas as they
// were.
void RouterModel::importState(const std::string& json) {
    std::string error;
    JsonPtr state = parseStrict(json, &error);
    if (!state) throw std::runtime_error("state: not valid JSON (" + error + ")");
    if (!isObject(state.get())) throw std::runtime_error("state: must be a JSON object");
    const ModelConfig& config = impl_->config;
    Areas fresh;
    std::optional<std::string> store;
    try {
        const std::string where = "state";
        checkMembers(
            state.get(),
            {"format", "version", "downloads", "devices", "routerInfo", "vpn", "proxies",
             "switches", "tools", "commands", "capabilityChecks", "announced", "pluginConfig"},
            where);
        if (readString(state.get(), "format", kStateFormat, where) != kStateFormat)
            throw ModelError("state.format must be \"" + std::string(kStateFormat) + "\"");
        if (readInt(state.get(), "version", kStateVersion, where) != kStateVersion)
            throw ModelError("state.version " + std::to_string(kStateVersion) +
                             " is the one known");
        // Gives each area its start state first, so a member missing from the JSON means the
        // configured default and not the current state.
        fresh.start(config);
        if (json_object* downloads = readObject(state.get(), "downloads", where))
            fresh.downloads.load(downloads, config);
        fresh.devices.load(readObject(state.get(), "devices", where),
                           readObject(state.get(), "routerInfo", where), config);
        fresh.vpn.load(readObject(state.get(), "vpn", where));
        fresh.proxies.load(readObject(state.get(), "proxies", where),
                           readObject(state.get(), "switches", where));
        fresh.tools.load(readObject(state.get(), "tools", where));
        fresh.relay.load(readArray(state.get(), "commands", where));
        fresh.capabilities.load(readArray(state.get(), "capabilityChecks", where));
        // A missing or null member leaves `store` without a value, which removes the file below;
        // an empty string writes an empty file.
        if (member(state.get(), "pluginConfig"))
            store = readString(state.get(), "pluginConfig", "", where);
        // The file is touched only after every area has loaded, so a bad state cannot change it.
        writePluginStore(store);
    } catch (const ModelError& failure) {
        throw std::runtime_error(failure.what());
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Must come before the next line replaces the old tools, from which the announcements are
    // taken.
    fresh.tools.keepAnnouncements(impl_->areas.tools);
    impl_->areas = std::move(fresh);
    // The time before the import must not count towards the downloads just loaded.
    impl_->lastTick = impl_->clock();
    impl_->publishDevices();
}

void RouterModel::reset() {
    try {
        // Done before the areas change, so a failed write leaves them alone. With no configured
        // values there is no text, and the file is removed. The kept notes are not part of the
        // areas and survive a reset.
        writePluginStore(pluginStoreText(impl_->config.pluginConfig));
    } catch (const ModelError& failure) {
        throw std::runtime_error(failure.what());
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Areas fresh;
    fresh.start(impl_->config);
    fresh.tools.keepAnnouncements(impl_->areas.tools);
    impl_->areas = std::move(fresh);
    impl_->lastTick = impl_->clock();
    impl_->publishDevices();
}

void RouterModel::exportStateTo(const std::string& path) const {
    try {
        // exportState has released the lock by the time the file is written, so a slow disk does
        // not hold up requests.
        writeAtomically(path, exportState() + "\n");
    } catch (const ModelError& failure) {
        throw std::runtime_error(failure.what());
    }
}

void RouterModel::onNote(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(impl_->sinkMutex);
    // Replaces the previous sink; an empty function turns delivery off, while notes() goes on
    // recording.
    impl_->sink = std::move(sink);
}

int RouterModel::announcedPort() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->areas.tools.announcedPort();
}

int RouterModel::announcedPid() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->areas.tools.announcedPid();
}

void RouterModel::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An empty clock brings back the steady one. The mark is reset because two clocks need not
    // share an origin: going from a reading of 5000 to a test clock at 0 would otherwise give
    // -5000 ms elapsed.
    impl_->clock = clock ? std::move(clock) : Clock(steadyNow);
    impl_->lastTick = impl_->clock();
}

void RouterModel::setCommandRunner(CommandRunner runner) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An empty runner is allowed; dispatch then passes the relay an empty one.
    impl_->runner = std::move(runner);
}

std::vector<std::string> RouterModel::notes() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A copy, oldest note first, so the caller can read it without the lock.
    return std::vector<std::string>(impl_->recent.begin(), impl_->recent.end());
}

}  // namespace sim
