/*
 * Serves the browser console over HTTP on the loopback address and turns what the page asks for
 * into lines on the simulator's control socket. Actions, export, import and scenarios go through
 * command(), which wraps the output in JSON and nudges the follower. News travels the other way:
 * each event stream holds its own cursor and asks the follower for what came after it. start()
 * binds the port before its threads run, and stop() ends the streams before it joins the server's
 * thread.
 */
#include "sim/console/ConsoleServer.h"

#include <httplib.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "sim/cli/Control.h"
#include "sim/cli/Text.h"
#include "sim/console/ConsoleAssets.h"
#include "sim/console/RequestGuard.h"
#include "sim/console/ServerSentEvents.h"

namespace sim::console {
namespace {

// How long an event stream stays silent before a comment keeps the connection in use.
constexpr std::chrono::milliseconds kKeepAlive{10000};

// The control commands the page's actions send; export and load go through their own routes,
// which choose the file.
bool isAction(const std::string& line) {
    // Only the first word is compared; one that is not listed, such as stop, gets status 400 from
    // the command route.
    static const std::set<std::string> actions = {"request", "notify",  "fault", "reply",
                                                  "service", "latency", "reset", "term",
                                                  "restart", "set"};
    std::string rest;
    return actions.count(cli::firstWord(line, rest)) != 0;
}

// The name the page gave its scenario file, as one plain file name: what the steps' report
// shows. Any other character is left out.
std::string scenarioFileName(const std::string& given) {
    // Keeps what follows the last slash or backslash: C:\tests\my run.scenario becomes
    // myrun.scenario. A result that is empty or starts with a dot is replaced, which rules out "."
    // and "..", names of directories.
    std::string name;
    for (char c : given.substr(given.find_last_of("/\\") + 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
            name += c;
        }
    }
    return name.empty() || name[0] == '.' ? "pasted.scenario" : name;
}

void sendJson(httplib::Response& response, const std::string& json, bool ok) {
    // The routes pass whether the simulator answered, not whether the command succeeded: a command
    // it refuses is still a 200, with "ok" false in the body.
    response.status = ok ? 200 : 503;
    response.set_content(json, "application/json");
}

// Threads started while every signal is blocked take none: the process's own handling (a
// signalfd, or sigaction and waitpid) stays the only one.
template <typename Start>
void withoutSignals(Start start) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ConsoleServer::ConsoleServer(std::string controlSocket)
    : socket_(std::move(controlSocket)), follower_(socket_) {}

ConsoleServer::~ConsoleServer() { stop(); }

std::string ConsoleServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string ConsoleServer::scratchDirectory() const {
    // mkdtemp fills in the X's in place, so path holds the real name afterwards. The directory
    // lies beside the control socket, and the caller has to remove it.
    std::string path = socket_.substr(0, socket_.rfind('/') + 1) + "console-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory beside " + socket_);
    }
    return path;
}

std::string ConsoleServer::scratchFile() const {
    std::string path = socket_.substr(0, socket_.rfind('/') + 1) + "console-XXXXXX";
    // mkstemp also creates the file, empty; only its name is needed, so the descriptor is closed
    // at once. The caller unlinks the file.
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + socket_);
    ::close(fd);
    return path;
}

std::string ConsoleServer::command(const std::string& line, bool& answered) {
    std::string output;
    const int status = cli::sendControl(socket_, line, output);
    answered = status != 2;
    if (!answered) output = "no simulator answers on " + socket_;
    follower_.nudge();
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(status == 0));
    json_object_object_add(
        reply, "output",
        json_object_new_string_len(output.data(), static_cast<int>(output.size())));
    // The text belongs to reply, so it is copied before json_object_put frees it. The values added
    // above are owned by reply and go with it.
    std::string text = json_object_to_json_string_ext(reply, JSON_C_TO_STRING_PLAIN);
    json_object_put(reply);
    return text;
}

void ConsoleServer::addRoutes() {
    // Runs before the routes, because other pages in the browser can send requests to a loopback
    // port as well. A missing Origin is passed as nullptr, to tell it from an empty one; Unhandled
    // lets routing go on.
    server_->set_pre_routing_handler([this](const httplib::Request& request,
                                            httplib::Response& response) {
        const bool hasOrigin = request.has_header("Origin");
        const std::string origin = request.get_header_value("Origin");
        if (fromOwnPage(request.get_header_value("Host"), hasOrigin ? &origin : nullptr, port_)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content("refused: not the console's own page\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    for (const Asset& asset : kAssets) {
        server_->Get(asset.path, [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_content(asset.content, asset.type);
        });
    }
    server_->Post(
        "/api/command", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string line = cli::trim(request.body);
            // isAction looks at the first word alone, so a line break inside the body is refused:
            // what follows it would go unchecked.
            if (!isAction(line) || line.find('\n') != std::string::npos) {
                response.status = 400;
                response.set_content("not an action of the console: " + line + "\n", "text/plain");
                return;
            }
            bool answered = false;
            std::string reply = command(line, answered);
            sendJson(response, reply, answered);
        });
    server_->Get("/api/export", [this](const httplib::Request&, httplib::Response& response) {
        const std::string path = scratchFile();
        bool answered = false;
        std::string reply = command("export " + path, answered);
        std::string state;
        // The scratch file starts out empty, so an export that wrote nothing and a read that
        // failed both leave state empty; the command's reply is then sent with 503.
        try {
            state = cli::readWhole(path);
        } catch (const std::exception&) {
        }
        ::unlink(path.c_str());
        if (state.empty()) return sendJson(response, reply, false);
        response.set_header("Content-Disposition", "attachment; filename=\"router-state.json\"");
        response.set_content(state, "application/json");
    });
    server_->Post("/api/import",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      // The file is removed as soon as command() returns, so load has to be done
                      // reading it before it answers.
                      const std::string path = scratchFile();
                      cli::writeWhole(path, request.body);
                      bool answered = false;
                      std::string reply = command("load " + path, answered);
                      ::unlink(path.c_str());
                      sendJson(response, reply, answered);
                  });
    // The scenario's text is written to a file of its name (the page's file, or "pasted.scenario"),
    // which the simulator reads whole before it starts the steps.
    server_->Post("/api/scenario",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      const std::string directory = scratchDirectory();
                      const std::string path =
                          directory + "/" + scenarioFileName(request.get_param_value("name"));
                      cli::writeWhole(path, request.body);
                      bool answered = false;
                      std::string reply = command("scenario " + path, answered);
                      ::unlink(path.c_str());
                      ::rmdir(directory.c_str());
                      sendJson(response, reply, answered);
                  });
    server_->Get("/api/events", [this](const httplib::Request& request,
                                       httplib::Response& response) {
        // Shared, since the provider below outlives this handler and has to keep its place from
        // one call to the next. Without a Last-Event-ID header the place is 0.
        auto cursor = std::make_shared<Follower::Cursor>();
        // A browser that reconnects says what it has seen.
        cursor->line =
            std::strtoull(request.get_header_value("Last-Event-ID").c_str(), nullptr, 10);
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
                // httplib calls the provider again and again until it returns false, so each call
                // sends one batch. Returning false on stopping_ or a failed write ends the stream.
                if (stopping_) return false;
                Follower::News news = follower_.next(*cursor, kKeepAlive);
                std::string events;
                if (news.answering >= 0) {
                    events += serverSentEvent("simulator", news.answering ? "running" : "ended");
                }
                for (const auto& line : news.lines) {
                    events += serverSentEvent("line", line.second, line.first);
                }
                if (!news.state.empty()) events += serverSentEvent("state", news.state);
                // A line that starts with a colon is a comment in an event stream, which the
                // browser ignores.
                if (events.empty()) events = ": still here\n\n";
                return !stopping_ && sink.write(events.data(), events.size());
            });
    });
}

void ConsoleServer::start(uint16_t port) {
    server_ = std::make_unique<httplib::Server>();
    addRoutes();
    // Both branches come down to a port number or -1: bind_to_any_port returns the port it got,
    // bind_to_port only whether it worked. Binding here, not in the thread, lets a failure reach
    // the caller as an exception.
    const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                                : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot serve the console on 127.0.0.1:" + std::to_string(port));
    }
    // Set before the server listens, because the check of Host and Origin compares with port_.
    port_ = static_cast<uint16_t>(bound);
    withoutSignals([this] {
        follower_.start();
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    });
}

void ConsoleServer::stop() {
    if (!server_) return;
    // Set before the follower wakes the streams, so that they see it and end instead of asking for
    // more news; the join would otherwise wait on them. server_ is reset last, which makes a
    // second call, such as the destructor's, return at once.
    stopping_ = true;
    follower_.stop();  // wakes the event streams, which then end
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace sim::console
