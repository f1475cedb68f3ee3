#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/ConnectionServer.h"

namespace sim {

// How the service answers one call.
enum class Fault {
    None,               // reply with `text` as the success value
    CloseWithoutReply,  // read the call, then close the connection
    NeverAnswer,        // read the call, then hold the connection open until the service stops
    CloseMidReply,      // send the first half of the reply frame, then close
    GarbageFrame,       // answer with a frame whose bytes are no Thrift message
    ThriftException,    // answer with an exception message (type UNKNOWN) whose text is `text`
    MissingResult,      // answer with a reply whose result lacks the success field
    RawFrame,           // send `text` unchanged as the payload of the reply frame
};

struct Reply {
    std::string text;
    Fault fault = Fault::None;
    std::chrono::milliseconds delay{0};  // before the answer
    // When nonzero, the answer's frame goes out one byte at a time, this far apart: a service
    // that is never silent for long but never done.
    std::chrono::milliseconds byteGap{0};
};

// One call as the service received it.
struct Call {
    std::string method;     // the message name ("request", "notify", or anything sent)
    int32_t type = 0;       // notify's type
    std::string parameter;  // the text argument
    std::string frame;      // the whole frame, 4-byte length first, byte for byte
    int api = -1;           // the parameter's integer "api" member, -1 when there is none
};

// The loopback address a service listens on.
enum class Loopback {
    Ipv4,  // 127.0.0.1, where the router's services are
    Ipv6,  // ::1 alone, for a router whose "localhost" is ::1
};

// One of the router's system services (PluginCenter or DataCenter): a `datacenter::DataCenter`
// server on the loopback address (127.0.0.1 unless told otherwise) whose answers tests script per
// "api" number, with a journal of every call. Answers are chosen in this order: a queued one-shot
// reply for the api, the persistent reply for the api, the handler, the default reply ({"code":0}
// unless changed). Thread-safe.
class RouterService {
public:
    using Handler = std::function<std::optional<Reply>(const Call&)>;
    // Sees every call once it has been answered (or the fault applied): the call, the reply
    // chosen for it and the time from the end of reading the call to the end of the answer.
    // Runs on the connection's thread without the service's lock; must not call stop().
    using Observer =
        std::function<void(const Call&, const Reply&, std::chrono::microseconds elapsed)>;

    RouterService(std::string name, uint16_t port, Loopback loopback = Loopback::Ipv4);
    ~RouterService();
    RouterService(const RouterService&) = delete;
    RouterService& operator=(const RouterService&) = delete;

    // Binds and serves on a thread of its own; throws std::system_error when the port is taken.
    void start();
    // Closes the listening socket and every connection, and joins all threads. Idempotent.
    void stop();
    bool running() const;

    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }

    void reply(int api, Reply reply);
    void replyOnce(int api, Reply reply);
    void replyDefault(Reply reply);
    void handle(Handler handler);
    // The handler installed with handle() (empty when none), so a caller can wrap it.
    Handler handler() const;
    void observe(Observer observer);
    // Every answer (a fault's included) comes this much later, on top of the reply's own delay;
    // zero, the default, adds nothing.
    void setLatency(std::chrono::milliseconds latency);
    std::chrono::milliseconds latency() const;
    // Keeps at most `calls` calls in the journal, dropping the oldest; 0 (the default) keeps all.
    void limitJournal(size_t calls);
    // Forgets every scripted answer and the journal.
    void reset();

    std::vector<Call> calls() const;
    std::vector<Call> calls(int api) const;
    // Waits until at least `count` calls are in the journal; false on timeout.
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout) const;
    void clearJournal();

private:
    void serveConnection(int fd);
    // Sends `frame` byte by byte, `gap` apart; false when the peer went away or the service
    // stops.
    bool drip(int fd, const std::string& frame, std::chrono::milliseconds gap);
    Reply choose(const Call& call);
    void record(const Call& call);

    const std::string name_;
    const uint16_t port_;
    const Loopback loopback_;
    ConnectionServer server_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<int, std::deque<Reply>> once_;
    std::map<int, Reply> replies_;
    Handler handler_;
    Observer observer_;
    size_t journalLimit_ = 0;
    std::chrono::milliseconds latency_{0};
    Reply default_{"{\"code\":0}"};
    std::vector<Call> journal_;
};

}  // namespace sim
