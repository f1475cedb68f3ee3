/*
 * Answers framed Thrift calls on a loopback port with scripted replies and faults. For each
 * connection, serveConnection() reads a frame, decodes it, chooses a reply, journals the call,
 * waits out the delay, then builds and sends the answer. The scripts, the journal and the stopping
 * flag are shared under mutex_, and changed_ wakes both waitForCalls() and the connection threads'
 * waits. The handler and the observer run with that lock released, so they can use the methods
 * that take it.
 */
#include "sim/RouterService.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <qlrouter/DataCenter.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;

// Larger frames close the connection: a test service has no use for them.
constexpr uint32_t kMaxFrameBytes = 64u << 20;

// A payload whose first word is negative with a foreign version: no Thrift message.
const std::string kGarbage = "\xde\xad\xbe\xef garbage, not a message";

// End of stream counts as failure even after some bytes have come, so a frame cut short is treated
// like a closed connection.
bool readAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The prefix is in network byte order and does not count itself: a payload of 300 bytes gets 00 00
// 01 2c in front.
std::string withLength(const std::string& payload) {
    uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + payload;
}

std::shared_ptr<TProtocol> protocolOver(std::shared_ptr<TMemoryBuffer> buffer) {
    // The zeros set no limit on string and container sizes. Reading is lenient, accepting messages
    // without a version word, while writing puts one in.
    return std::make_shared<TBinaryProtocol>(buffer, 0, 0, false, true);
}

// {"api":7} gives 7; {"api":"7"}, a missing member or text that is no JSON object gives -1.
int apiOf(const std::string& parameter) {
    json_object* parsed = json_tokener_parse(parameter.c_str());
    json_object* api = nullptr;
    int result = -1;
    if (json_object_object_get_ex(parsed, "api", &api) && json_object_is_type(api, json_type_int)) {
        result = json_object_get_int(api);
    }
    // Releases api as well, which parsed owns, so the number has to be taken out before this.
    json_object_put(parsed);
    return result;
}

// Reads the call's header and arguments; a frame that is no call leaves the fields empty.
Call decodeCall(const std::string& payload, int32_t& sequenceId) {
    Call call;
    // The buffer only refers to the payload's bytes without copying them, so the payload must
    // outlive it; reading does not modify them, which makes the const_cast acceptable.
    auto buffer = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data())),
        static_cast<uint32_t>(payload.size()));
    auto protocol = protocolOver(buffer);
    try {
        TMessageType type;
        protocol->readMessageBegin(call.method, type, sequenceId);
        if (call.method == "request") {
            datacenter::DataCenter_request_args args;
            args.read(protocol.get());
            // Copied only after the arguments were read in full: a frame that breaks off inside
            // them keeps its method name but has no parameter, and its api stays -1.
            call.parameter = args.parameter;
        } else if (call.method == "notify") {
            datacenter::DataCenter_notify_args args;
            args.read(protocol.get());
            call.type = args.type;
            call.parameter = args.parameter;
        }
    } catch (const std::exception&) {
    }
    call.api = apiOf(call.parameter);
    return call;
}

// Answers through the generated processor with the reply chosen for the call.
class ScriptedHandler : public datacenter::DataCenterIf {
public:
    explicit ScriptedHandler(const Reply& reply) : reply_(reply) {}
    void request(std::string& result, const std::string&) override { answer(result); }
    void notify(std::string& result, int32_t, const std::string&) override { answer(result); }

private:
    void answer(std::string& result) {
        // The generated processor catches this and writes an exception message with the same text
        // in place of a result.
        if (reply_.fault == Fault::ThriftException) throw std::runtime_error(reply_.text);
        result = reply_.text;
    }
    // Borrowed: the handler lives no longer than processCall(), whose caller holds the reply.
    const Reply& reply_;
};

// Reads the payload a second time, from its start, so that the generated code takes the method
// name and sequence id for the answer from the call itself. A method the service does not have
// gets Thrift's own exception message; a payload without a readable header makes process() throw,
// which serveConnection() catches.
std::string processCall(const std::string& payload, const Reply& reply) {
    auto in = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data())),
        static_cast<uint32_t>(payload.size()));
    auto out = std::make_shared<TMemoryBuffer>();
    datacenter::DataCenterProcessor processor(std::make_shared<ScriptedHandler>(reply));
    processor.process(protocolOver(in), protocolOver(out), nullptr);
    return out->getBufferAsString();
}

// A default-constructed result has its success field marked as not set, so write() leaves the
// field out. The message around it is a regular reply with the caller's sequence id, so the client
// gets as far as looking for the value.
std::string missingResult(const std::string& method, int32_t sequenceId) {
    auto out = std::make_shared<TMemoryBuffer>();
    auto protocol = protocolOver(out);
    protocol->writeMessageBegin(method, apache::thrift::protocol::T_REPLY, sequenceId);
    if (method == "notify") {
        datacenter::DataCenter_notify_result().write(protocol.get());
    } else {
        datacenter::DataCenter_request_result().write(protocol.get());
    }
    protocol->writeMessageEnd();
    return out->getBufferAsString();
}

// A listening socket on `port` of the loopback address; -1 with errno set on failure.
int listenOnLoopback(Loopback loopback, uint16_t port) {
    const int family = loopback == Loopback::Ipv6 ? AF_INET6 : AF_INET;
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets the service start again on the same port while connections of an earlier run linger in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address4{};
    sockaddr_in6 address6{};
    sockaddr* address = reinterpret_cast<sockaddr*>(&address4);
    socklen_t length = sizeof address4;
    if (family == AF_INET6) {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        address6.sin6_addr = in6addr_loopback;
        address = reinterpret_cast<sockaddr*>(&address6);
        length = sizeof address6;
    } else {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(port);
        address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::bind(fd, address, length) != 0 || ::listen(fd, 128) != 0) {
        // start() reports errno, which close() could overwrite.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

RouterService::RouterService(std::string name, uint16_t port, Loopback loopback)
    : name_(std::move(name)), port_(port), loopback_(loopback) {}

RouterService::~RouterService() { stop(); }

void RouterService::start() {
    if (running()) return;
    const int fd = listenOnLoopback(loopback_, port_);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                name_ + ": cannot serve on port " + std::to_string(port_));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the server runs; a flag left from an earlier stop() would end the new
        // connections at their first wait.
        stopping_ = false;
    }
    // The descriptor belongs to server_ from here on, even if its start() throws.
    server_.start(fd, [this](int connection) { serveConnection(connection); });
}

void RouterService::stop() {
    if (!running()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a thread that has just tested the flag and is about to sleep
        // cannot miss the notification.
        stopping_ = true;
    }
    changed_.notify_all();  // ends delayed and never-answered calls
    // Has to follow the wake-up: it joins the connection threads, and one held by NeverAnswer
    // would otherwise never end.
    server_.stop();
}

bool RouterService::running() const { return server_.running(); }

// Handles one call per pass, so a delayed answer also holds up the later calls on the same
// connection. Leaving the loop returns to ConnectionServer, which closes the descriptor.
void RouterService::serveConnection(int fd) {
    for (;;) {
        char lengthBytes[4];
        if (!readAll(fd, lengthBytes, sizeof lengthBytes)) break;
        uint32_t length;
        std::memcpy(&length, lengthBytes, sizeof length);
        length = ntohl(length);
        // Checked before the payload is allocated, since the length comes from the peer. Exactly
        // 64 MiB still passes.
        if (length > kMaxFrameBytes) break;
        std::string payload(length, '\0');
        if (!readAll(fd, payload.data(), length)) break;

        int32_t sequenceId = 0;
        Call call = decodeCall(payload, sequenceId);
        call.frame = std::string(lengthBytes, sizeof lengthBytes) + payload;
        // Other method names, or none, bypass the scripts and use up no one-shot reply. Their
        // plain Reply{} leads to processCall(), which answers as Thrift does or throws.
        bool scripted = call.method == "request" || call.method == "notify";
        auto started = std::chrono::steady_clock::now();
        // Chosen before the call is journaled, so a test woken by waitForCalls() can change the
        // script without altering this call's reply.
        Reply reply = scripted ? choose(call) : Reply{};
        record(call);
        // Tells the observer once the call's fate is settled and before the caller can see it
        // (so that an observer's record is complete when the caller's call returns), or on the
        // way out of this frame when it ends early.
        struct Notice {
            RouterService* service;
            const Call& call;
            const Reply& reply;
            std::chrono::steady_clock::time_point started;
            bool told = false;
            void tell() {
                // Makes the destructor do nothing after an explicit tell(), so the observer hears
                // of a call once.
                if (told) return;
                told = true;
                Observer observer;
                {
                    std::lock_guard<std::mutex> lock(service->mutex_);
                    // Copied so that it can run without the lock, and so that a concurrent
                    // observe() cannot replace it during the call.
                    observer = service->observer_;
                }
                if (!observer) return;
                auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
                // tell() also runs from the destructor, where an escaping exception would end the
                // program.
                try {
                    observer(call, reply, elapsed);
                } catch (...) {
                }
            }
            ~Notice() { tell(); }
        } notice{this, call, reply, started};

        // A reply delay of 200 ms with a latency of 50 ms waits 250 ms. The latency is read once
        // here, so a later setLatency() affects only later calls.
        const std::chrono::milliseconds wait = reply.delay + latency();
        if (wait.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            // True only when the service stops; a timeout gives false and goes on to the answer.
            // Notifications from record() merely test the flag again.
            if (changed_.wait_for(lock, wait, [this] { return stopping_; })) break;
        }
        std::string answer;
        try {
            switch (reply.fault) {
                case Fault::CloseWithoutReply:
                    break;
                case Fault::NeverAnswer: {
                    // Told before the wait, as the observer would otherwise hear of the call only
                    // when the service stops.
                    notice.tell();
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return stopping_; });
                    break;
                }
                case Fault::MissingResult:
                    answer = missingResult(call.method, sequenceId);
                    break;
                case Fault::RawFrame:
                    answer = reply.text;
                    break;
                case Fault::GarbageFrame:
                    answer = kGarbage;
                    break;
                case Fault::None:
                case Fault::ThriftException:
                case Fault::CloseMidReply:
                    answer = processCall(payload, reply);
                    break;
            }
        } catch (const std::exception&) {
            break;  // a frame the processor cannot read ends the connection, as a server does
        }
        notice.tell();
        // The breaks in the switch left only the switch; these two faults end the connection here
        // with nothing sent.
        if (reply.fault == Fault::CloseWithoutReply || reply.fault == Fault::NeverAnswer) break;
        // RawFrame and GarbageFrame get a correct length prefix too, so the client receives a
        // complete frame whatever its payload holds.
        std::string frame = withLength(answer);
        if (reply.fault == Fault::CloseMidReply) {
            // A 40-byte answer makes a 44-byte frame, of which 22 go out: the prefix and 18 bytes
            // of payload. The client knows how much to expect and meets the end of the stream
            // instead.
            sendAll(fd, frame.data(), frame.size() / 2);
            break;
        }
        if (reply.byteGap.count() > 0) {
            if (!drip(fd, frame, reply.byteGap)) break;
        } else if (!sendAll(fd, frame.data(), frame.size())) {
            break;
        }
    }
}

// Waits between bytes but not before the first: 44 bytes at a gap of 10 ms take at least 430 ms.
// The lock is released before each send, so a slow peer does not block the rest of the service.
bool RouterService::drip(int fd, const std::string& frame, std::chrono::milliseconds gap) {
    for (size_t at = 0; at < frame.size(); ++at) {
        if (at > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, gap, [this] { return stopping_; })) return false;
        }
        if (!sendAll(fd, &frame[at], 1)) return false;
    }
    return true;
}

Reply RouterService::choose(const Call& call) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto queued = once_.find(call.api);
        // A used-up queue stays in the map, so it must also be tested for being empty. After two
        // replyOnce() calls for an api, its third call falls through to the persistent reply.
        if (queued != once_.end() && !queued->second.empty()) {
            Reply reply = queued->second.front();
            queued->second.pop_front();
            return reply;
        }
        auto persistent = replies_.find(call.api);
        if (persistent != replies_.end()) return persistent->second;
        // Copied out so that the handler runs without the lock and can itself call methods such as
        // reply() or calls().
        handler = handler_;
    }
    if (handler) {
        // A handler that returns no value declines the call, which then gets the default reply.
        if (std::optional<Reply> reply = handler(call)) return *reply;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return default_;
}

void RouterService::record(const Call& call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.push_back(call);
        // Trims from the front, where the oldest calls are: with a limit of 3, a fourth entry
        // drops the first.
        if (journalLimit_ > 0 && journal_.size() > journalLimit_) {
            journal_.erase(journal_.begin(),
                           journal_.begin() + static_cast<long>(journal_.size() - journalLimit_));
        }
    }
    // Wakes waitForCalls(); connection threads waiting on changed_ find stopping_ unset and sleep
    // on.
    changed_.notify_all();
}

void RouterService::reply(int api, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an earlier persistent reply for the api. The key -1 covers calls whose parameter
    // has no integer "api" member.
    replies_[api] = std::move(reply);
}

void RouterService::replyOnce(int api, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued replies are used in the order they were added, one per call.
    once_[api].push_back(std::move(reply));
}

void RouterService::replyDefault(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_ = std::move(reply);
}

void RouterService::handle(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

RouterService::Handler RouterService::handler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_;
}

void RouterService::observe(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void RouterService::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = latency;
}

std::chrono::milliseconds RouterService::latency() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latency_;
}

void RouterService::limitJournal(size_t calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect at the next call: with 10 in the journal and a new limit of 3, that call makes
    // 11 and record() drops 8.
    journalLimit_ = calls;
}

// The observer, the latency and the journal limit stay as they are. A call whose reply is already
// chosen still gets that reply.
void RouterService::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    once_.clear();
    replies_.clear();
    handler_ = nullptr;
    default_ = Reply{"{\"code\":0}"};
    journal_.clear();
}

std::vector<Call> RouterService::calls() const {
    // The result is a copy made under the lock, so the caller can walk through it while further
    // calls arrive.
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

std::vector<Call> RouterService::calls(int api) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> matching;
    for (const Call& call : journal_) {
        if (call.api == api) matching.push_back(call);
    }
    return matching;
}

bool RouterService::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts what the journal holds now, so calls dropped by limitJournal() or clearJournal() are
    // not included. A counted call may still be unanswered, because it is recorded before its
    // delay. Returns at once when enough calls are already there.
    return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

void RouterService::clearJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

}  // namespace sim
