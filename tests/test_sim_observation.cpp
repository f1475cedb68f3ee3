// The substitute router's observation hooks and bounded journals, which qlrouter-sim's live log
// and journal stand on: each call is seen once with the reply chosen for it and its duration,
// faults included; a handler can be read back and wrapped; the journals keep the newest entries.
#include <qlrouter/ThriftClient.h>
#include <qlrouter/WebRequest.h>

#include <mutex>
#include <vector>

#include "tests/support/RouterTest.h"

using sim::Call;
using sim::Fault;
using sim::Reply;

namespace {

// One observed call, with the parts of the reply copied out because the observer receives both
// only by reference.
struct Seen {
    int api;
    std::string text;
    Fault fault;
    std::chrono::microseconds elapsed;
};

// Collects what an observer is told, from the service's threads.
struct Recorder {
    std::mutex mutex;
    std::vector<Seen> seen;
    // The returned function keeps a pointer to this recorder, so the recorder must live as long as
    // calls can still arrive.
    sim::RouterService::Observer observer() {
        return [this](const Call& call, const Reply& reply, std::chrono::microseconds elapsed) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({call.api, reply.text, reply.fault, elapsed});
        };
    }
    // Returns a copy made under the lock, so the test can read it without holding the mutex.
    std::vector<Seen> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

}  // namespace

class SimObservationTest : public RouterTest {};

TEST_F(SimObservationTest, ObserverSeesEachCallWithItsReplyAndDuration) {
    Recorder recorder;
    router.dataCenter.observe(recorder.observer());
    // The four calls cover a plain reply, a delayed one, one that closes the connection, and an
    // api with nothing set.
    router.dataCenter.reply(503, Reply{"{\"code\":0,\"list\":[]}"});
    router.dataCenter.reply(504, Reply{"{\"code\":0}", Fault::None, std::chrono::milliseconds(60)});
    router.dataCenter.reply(505, Reply{"", Fault::CloseWithoutReply});

    ThriftClient::sCallDataCenter("{\"api\":503}");
    ThriftClient::sCallDataCenter("{\"api\":504}");
    ThriftClient::sCallDataCenter("{\"api\":505}");
    ThriftClient::sCallDataCenter("{\"api\":506}");  // the default reply

    std::vector<Seen> seen = recorder.copy();
    ASSERT_EQ(seen.size(), 4u);
    struct {
        int api;
        const char* text;
        Fault fault;
    } want[] = {{503, "{\"code\":0,\"list\":[]}", Fault::None},
                {504, "{\"code\":0}", Fault::None},
                {505, "", Fault::CloseWithoutReply},
                {506, "{\"code\":0}", Fault::None}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].api, want[i].api) << "call " << i;
        EXPECT_EQ(seen[i].text, want[i].text) << "call " << i;
        EXPECT_EQ(seen[i].fault, want[i].fault) << "call " << i;
    }
    // Entry 1 is api 504, answered after 60 ms. Only a lower bound is checked, since a busy
    // machine can make it longer.
    EXPECT_GE(seen[1].elapsed, std::chrono::milliseconds(60));  // the delay is part of it
}

TEST_F(SimObservationTest, HandlerCanBeReadBackAndWrapped) {
    // Before anything is set, the handler that is read back is empty and tests as false.
    EXPECT_FALSE(router.pluginCenter.handler());
    router.pluginCenter.handle([](const Call& call) -> std::optional<Reply> {
        return Reply{"inner " + std::to_string(call.api)};
    });
    sim::RouterService::Handler inner = router.pluginCenter.handler();
    ASSERT_TRUE(inner);
    // `inner` is captured by value, because the service now holds the wrapper; fetching the
    // handler at call time would make it call itself. The reply is used unchecked since this inner
    // handler returns one for each call. Api 622 becomes "inner 622", then "wrapped inner 622".
    router.pluginCenter.handle([inner](const Call& call) -> std::optional<Reply> {
        std::optional<Reply> reply = inner(call);
        reply->text = "wrapped " + reply->text;
        return reply;
    });
    EXPECT_EQ(ThriftClient::sCallPluginCenter("{\"api\":622}"), "wrapped inner 622");
}

TEST_F(SimObservationTest, BoundedJournalKeepsTheNewestCalls) {
    // Of five calls with room for three, 1 and 2 are dropped, and 3, 4 and 5 remain with the
    // oldest first.
    router.pluginCenter.limitJournal(3);
    for (int api = 1; api <= 5; ++api) {
        ThriftClient::sCallPluginCenter("{\"api\":" + std::to_string(api) + "}");
    }
    std::vector<Call> calls = router.pluginCenter.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].api, 3);
    EXPECT_EQ(calls[2].api, 5);
}

TEST_F(SimObservationTest, WebObserverAndBoundedWebJournal) {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> seen;
    router.web.observe([&](const sim::WebExchange& request, const sim::WebReply& reply,
                           std::chrono::microseconds) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(request.path + "?" + request.query, reply.status);
    });
    // The limit applies to the journal but not to the observer: both requests are observed, while
    // only the later one is kept.
    router.web.limitJournal(1);
    router.web.route("/a", sim::WebReply{200, "{}"});
    std::string body;
    WebRequest::Get("localhost:80/a?x=1", body, 5);
    WebRequest::Get("localhost:80/missing", body, 5);

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("/a?x=1"), 200));
    // The question mark comes from the observer above, which joins path and query even if the
    // query is empty. A path without a route is answered with 404 and still observed.
    EXPECT_EQ(seen[1], std::make_pair(std::string("/missing?"), 404));
    std::vector<sim::WebExchange> kept = router.web.requests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "/missing");
}
