// WebRequest against real HTTP servers on the sandbox's loopback: what the server receives, how
// the response text is filled, failures and their line, the timeouts; and the URL codec.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <poll.h>
#include <qlrouter/Constants.h>
#include <qlrouter/WebRequest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/RouterTest.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kCurlCouldntConnect = 7;
constexpr int kCurlTimedOut = 28;

// A listening TCP socket on 127.0.0.1 that nobody serves unless the test does.
class Listener {
public:
    // Binds and listens at once, so a constructed object already lets clients connect even though
    // nothing accepts them. A failed bind or listen throws, which ends the test with the port in
    // its message.
    Listener(uint16_t port, int backlog) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // SO_REUSEADDR lets bind succeed while a connection from an earlier test on the same port
        // still sits in TIME_WAIT.
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0) {
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        }
    }
    ~Listener() { ::close(fd_); }
    int fd() const { return fd_; }

    // One accepted connection, or -1 when none arrives within `timeout`.
    int accept(milliseconds timeout) {
        // Waiting in poll first bounds the accept call. A timeout gives 0 and an error gives -1,
        // and both come back to the caller as -1.
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return -1;
        return ::accept(fd_, nullptr, nullptr);
    }

private:
    int fd_;
};

// Fills the accept queue of a listener made with backlog 0: further connection attempts get
// no answer to their SYN, so they never complete.
int fillAcceptQueue(uint16_t port) {
    // The kernel finishes the handshake without any accept call, and on Linux a backlog of 0 has
    // room for one such connection. The caller owns the returned descriptor and keeps it open for
    // as long as the queue has to stay full.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot fill the accept queue");
    }
    return fd;
}

struct Printed {
    int result;
    std::string stdoutText;
    Clock::duration elapsed;
};

// Runs one transfer with stdout captured and the clock read right before and after it, so the cost
// of capturing stays out of `elapsed`. GetCapturedStdout ends the capture, which must happen
// before another one starts because googletest allows only one at a time.
template <typename Transfer>
Printed run(Transfer transfer) {
    testing::internal::CaptureStdout();
    const auto started = Clock::now();
    const int result = transfer();
    const auto elapsed = Clock::now() - started;
    return Printed{result, testing::internal::GetCapturedStdout(), elapsed};
}

}  // namespace

class WebRequestTest : public RouterTest {
protected:
    // There is no scheme, so libcurl takes it as http. Failure lines are expected to repeat this
    // text exactly as it was passed in.
    const std::string url = "127.0.0.1:80/api/echo";
};

TEST_F(WebRequestTest, PostSendsTheBodyAndTheContentTypeLine) {
    router.web.route("/api/echo", sim::WebReply{200, "new"});
    std::string response;
    auto printed =
        run([&] { return WebRequest::Post(url, "{\"a\":1}", response, "application/json"); });
    EXPECT_EQ(printed.result, 0);
    EXPECT_EQ(printed.stdoutText, "");
    EXPECT_EQ(response, "new");

    auto requests = router.web.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/echo");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    // Headers can repeat, so the count matters as much as the value: exactly one line shows that
    // the caller's type took the place of libcurl's form default instead of being sent next to it.
    auto types = requests[0].headers.equal_range("Content-Type");
    ASSERT_EQ(std::distance(types.first, types.second), 1);
    EXPECT_EQ(types.first->second, "application/json");
}

TEST_F(WebRequestTest, PostWithoutContentTypeAddsNoHeaderOfItsOwn) {
    router.web.route("/api/echo", sim::WebReply{200, "ok"});
    std::string response;
    EXPECT_EQ(WebRequest::Post(url, "a=1", response, ""), 0);
    auto requests = router.web.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only libcurl's own default for a form body remains.
    auto types = requests[0].headers.equal_range("Content-Type");
    ASSERT_EQ(std::distance(types.first, types.second), 1);
    EXPECT_EQ(types.first->second, "application/x-www-form-urlencoded");
}

TEST_F(WebRequestTest, PostBodyEndsAtTheFirstNulByte) {
    router.web.route("/api/echo", sim::WebReply{200, "ok"});
    std::string response;
    // The explicit length 5 keeps the NUL and "cd" in the string. Built from the bare literal it
    // would already end at "ab", and the test would prove nothing.
    EXPECT_EQ(WebRequest::Post(url, std::string("ab\0cd", 5), response, "text/plain"), 0);
    ASSERT_EQ(router.web.requests().size(), 1u);
    EXPECT_EQ(router.web.requests()[0].body, "ab");
}

TEST_F(WebRequestTest, PostAppendsToTheResponseAndGetReplacesIt) {
    router.web.route("/api/echo", sim::WebReply{200, "new"});
    // Starting from "old" tells the two apart: Post adds to the text and gives "oldnew", while Get
    // drops what was there and gives "new".
    std::string posted = "old";
    EXPECT_EQ(WebRequest::Post(url, "x", posted, ""), 0);
    EXPECT_EQ(posted, "oldnew");

    std::string got = "old";
    EXPECT_EQ(WebRequest::Get(url, got, 5), 0);
    EXPECT_EQ(got, "new");
    auto requests = router.web.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(WebRequestTest, NotFoundWithABodyIsASuccessfulTransfer) {
    // The HTTP status does not decide the result. A 404 that arrives completely gives 0, prints no
    // line and delivers its body like a 200 would.
    router.web.route("/api/echo", sim::WebReply{404, "no such page", "text/plain"});
    std::string response;
    auto printed = run([&] { return WebRequest::Get(url, response, 5); });
    EXPECT_EQ(printed.result, 0);
    EXPECT_EQ(printed.stdoutText, "");
    EXPECT_EQ(response, "no such page");
}

TEST_F(WebRequestTest, LargeBodyArrivesWhole) {
    std::string body;
    // libcurl hands over at most 16384 bytes per write callback by default, so 200000 bytes take
    // at least 13 calls. The running alphabet makes a lost, repeated or swapped piece show up in
    // the comparison.
    for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
    router.web.route("/api/echo", sim::WebReply{200, body, "text/plain"});
    std::string response;
    EXPECT_EQ(WebRequest::Get(url, response, 5), 0);
    EXPECT_EQ(response, body);
}

// The public client keeps libcurl's defaults: no bound of its own on the size of a body.
TEST_F(WebRequestTest, BodyLongerThanTheDeviceListBoundArrivesWhole) {
    // One MiB above the device list bound, so a client that wrongly applied that bound here would
    // fail or come back short.
    const size_t size = router::kDeviceListMaxBytes + (1u << 20);
    router.web.route("/api/echo",
                     sim::WebReply{200, "head", "text/plain", milliseconds(0), false, size});
    std::string response;
    EXPECT_EQ(WebRequest::Get(url, response, 5), 0);
    EXPECT_EQ(response.size(), size);
    EXPECT_EQ(response.substr(0, 5), "head ");
    // Index 4 is the first byte after "head". Finding nothing but blanks from there on checks the
    // whole padding without building a second body of the same size.
    EXPECT_EQ(response.find_first_not_of(' ', 4), std::string::npos);
}

TEST_F(WebRequestTest, RefusedConnectionPrintsItsLine) {
    const std::string closed = "127.0.0.1:81/x";
    std::string got = "old";
    auto printed = run([&] { return WebRequest::Get(closed, got, 5); });
    EXPECT_EQ(printed.result, kCurlCouldntConnect);
    EXPECT_EQ(printed.stdoutText, "127.0.0.1:81/x FAILED! error:7\n");
    // Get empties the text even when no connection is made, whereas Post, which only appends,
    // leaves "old" in place further down.
    EXPECT_EQ(got, "");

    std::string posted = "old";
    printed = run([&] { return WebRequest::Post(closed, "x", posted, "text/plain"); });
    EXPECT_EQ(printed.result, kCurlCouldntConnect);
    EXPECT_EQ(printed.stdoutText, "127.0.0.1:81/x FAILED! error:7\n");
    EXPECT_EQ(posted, "old");
}

TEST_F(WebRequestTest, GetGivesUpAServerThatNeverAnswersAfterTwiceTheTimeout) {
    // The connection is accepted but the answer never comes, so the limit on the whole transfer
    // has to end it, not the one on connecting.
    router.web.route("/api/echo", sim::WebReply{200, "late", "text/plain", milliseconds(0), true});
    std::string response;
    auto printed = run([&] { return WebRequest::Get(url, response, 5); });
    EXPECT_EQ(printed.result, kCurlTimedOut);
    EXPECT_EQ(printed.stdoutText, url + " FAILED! error:28\n");
    EXPECT_EQ(response, "");
    // A timeout argument of 5 allows 10 seconds in total. The lower bound leaves 100 ms for clock
    // granularity and the upper one 2 seconds for a busy machine.
    EXPECT_GE(printed.elapsed, seconds(10) - milliseconds(100));
    EXPECT_LT(printed.elapsed, seconds(12));
}

TEST_F(WebRequestTest, GetGivesUpAConnectionThatNeverCompletesAfterTheTimeout) {
    // The order matters: the listener must exist and its queue must be full before Get starts, or
    // the connection would complete and the longer total limit would apply.
    Listener listener(8080, 0);
    const int queued = fillAcceptQueue(8080);
    std::string response;
    auto printed = run([&] { return WebRequest::Get("127.0.0.1:8080/", response, 5); });
    ::close(queued);
    EXPECT_EQ(printed.result, kCurlTimedOut);
    EXPECT_EQ(printed.stdoutText, "127.0.0.1:8080/ FAILED! error:28\n");
    // The window from 4.9 to 7 seconds lies well below the 10 seconds of the total limit, so
    // passing shows that the connect limit ended the attempt.
    EXPECT_GE(printed.elapsed, seconds(5) - milliseconds(100));
    EXPECT_LT(printed.elapsed, seconds(7));
}

TEST_F(WebRequestTest, PostTimeoutsFollowTheStaticSetting) {
    router.web.route("/api/echo", sim::WebReply{200, "late", "text/plain", milliseconds(0), true});
    // Post takes no timeout argument and reads this static, which all tests in the process share.
    // It is put back before the expectations, so a failed one cannot leave the short value behind.
    const int saved = WebRequest::sTimeout_;
    WebRequest::sTimeout_ = 1;
    std::string response;
    auto printed = run([&] { return WebRequest::Post(url, "x", response, ""); });
    WebRequest::sTimeout_ = saved;
    EXPECT_EQ(printed.result, kCurlTimedOut);
    // With the setting at 1 the total limit is 2 seconds, the same doubling as for Get.
    EXPECT_GE(printed.elapsed, seconds(2) - milliseconds(100));
    EXPECT_LT(printed.elapsed, seconds(4));
}

TEST_F(WebRequestTest, BodyReceivedBeforeAFailureStaysInTheResponse) {
    Listener listener(8081, 4);
    // The server side needs its own thread because Get blocks this one. The accept wait is
    // bounded, so join returns even if no client ever connects.
    std::thread server([&listener] {
        int connection = listener.accept(seconds(10));
        if (connection < 0) return;
        char request[4096];
        (void)::recv(connection, request, sizeof request, 0);
        // The header promises 100 bytes but only 5 follow. libcurl keeps waiting for the other 95
        // until the total limit, here 2 × 1 = 2 seconds, runs out.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello";
        (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        // Hold the connection until the client gives up and closes it.
        pollfd closed{connection, POLLIN, 0};
        // recv returns 0 once the client has closed its side, which ends the loop. Ten seconds
        // without any event end it too, so the thread cannot hang.
        while (::poll(&closed, 1, 10000) == 1 &&
               ::recv(connection, request, sizeof request, 0) > 0) {
        }
        ::close(connection);
    });
    std::string response;
    auto printed = run([&] { return WebRequest::Get("127.0.0.1:8081/partial", response, 1); });
    // The thread uses `listener` by reference, so it has to finish before the listener goes out of
    // scope.
    server.join();
    EXPECT_EQ(printed.result, kCurlTimedOut);
    EXPECT_EQ(response, "hello");
}

// --- URL codec -------------------------------------------------------------------------------

struct CodecCase {
    // std::string rather than a character pointer, so that a case can hold a NUL in the middle.
    std::string input;
    std::string want;
};

TEST(UrlCodecTest, EncodeTable) {
    // Letters, digits and ~ . - _ pass unchanged, a blank becomes + and other bytes become % with
    // two lower-case hex digits. Bytes from 0x80 up check that a signed char does not spoil the
    // digits. The text ends at the first NUL, so the three bytes x, NUL, y give "x".
    const CodecCase cases[] = {
        {"a b", "a+b"},
        {"&", "%26"},
        {"/", "%2f"},
        {"+", "%2b"},
        {"~.-_", "~.-_"},
        {"\xe9", "%e9"},
        {"AZaz09", "AZaz09"},
        {"\x01\x7f\xff", "%01%7f%ff"},
        {"%", "%25"},
        {"", ""},
        {std::string("x\0y", 3), "x"},
    };
    for (const CodecCase& c : cases) {
        EXPECT_EQ(WebRequest::urlencode(c.input), c.want)
            << "input: " << testing::PrintToString(c.input);
    }
}

TEST(UrlCodecTest, DecodeTable) {
    // A % counts as an escape only with two hex digits of either case behind it; otherwise it
    // stays and decoding goes on with the next character. In "%%41" the first % is followed by
    // "%4" and is kept, then "%41" gives A. A NUL ends the result whether it is raw or decoded.
    const CodecCase cases[] = {
        {"a+b", "a b"},
        {"%26", "&"},
        {"%2F", "/"},
        {"%2f", "/"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%", "%"},
        {"%zz1", "%zz1"},
        {"%4g", "%4g"},
        {"%g4", "%g4"},
        {"%%41", "%A"},
        {"%41%", "A%"},
        {"x%00y", "x"},
        {"%e9%E9", "\xe9\xe9"},
        {"%2b", "+"},
        {"", ""},
        {std::string("a\0%41", 5), "a"},
    };
    for (const CodecCase& c : cases) {
        EXPECT_EQ(WebRequest::urldecode(c.input), c.want)
            << "input: " << testing::PrintToString(c.input);
    }
}

// Long enough to live on the heap in a buffer of exactly its size, where the address sanitizer
// sees any read past the end.
TEST(UrlCodecTest, DecodeNeverReadsPastAnInputEndingInAnEscape) {
    const std::string prefix(64, 'a');
    for (const std::string tail : {"%", "%4", "%41", "+"}) {
        const std::string input = prefix + tail;
        // Only "%41" and "+" decode. The cut-off tails come back unchanged, so "%4" gives the 64
        // letters followed by the same two characters.
        const std::string want = prefix + (tail == "%41" ? "A" : tail == "+" ? " " : tail);
        EXPECT_EQ(WebRequest::urldecode(input), want) << "tail: " << tail;
    }
}

TEST(UrlCodecTest, EveryByteSurvivesEncodeThenDecode) {
    std::string all;
    // Starts at 1 because a NUL would end the text and hide every byte after it.
    for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string encoded = WebRequest::urlencode(all);
    // These are the only characters encoded text may hold; + and % are in the set because the
    // encoder itself writes them.
    EXPECT_EQ(encoded.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-._~+%"),
              std::string::npos);
    EXPECT_EQ(WebRequest::urldecode(encoded), all);
}

TEST(UrlCodecTest, HexDigits) {
    // Only the low four bits count: 0x3c gives c and 0xf7 gives 7. The latter is negative where
    // char is signed, so a digit lookup without masking would go wrong.
    const struct {
        char value;
        char digit;
    } cases[] = {{0, '0'}, {9, '9'}, {10, 'a'}, {15, 'f'}, {'\x3c', 'c'}, {'\xf7', '7'}};
    for (const auto& c : cases) {
        EXPECT_EQ(WebRequest::toHex(c.value), c.digit) << "value: " << int(c.value);
    }
    const struct {
        char digit;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'A', 10}, {'f', 15}, {'F', 15}, {'c', 12}};
    for (const auto& c : digits) {
        EXPECT_EQ(WebRequest::fromHex(c.digit), c.value) << "digit: " << c.digit;
    }
}

// libcurl is loaded on the first transfer. Where it cannot be loaded there is no handle: 2 from
// both transfers, nothing printed, and Get leaves the response text alone.
TEST(WebRequestWithoutLibcurl, NoHandleGivesTwoAndPrintsNothing) {
#ifdef QLROUTER_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "libcurl is found through qemu's target root there";
#endif
    // Where the loader finds libcurl, asked in a child so that this process never loads it.
    int found[2];
    // The pipe carries the library's path back from the child, since memory written after fork is
    // not shared.
    ASSERT_EQ(::pipe(found), 0);
    if (::fork() == 0) {
        std::string path;
        // The loader resolves the bare name by its own search rules, and the link map then gives
        // the path of the file it actually opened.
        if (void* curl = ::dlopen("libcurl.so.4", RTLD_NOW)) {
            link_map* map = nullptr;
            if (::dlinfo(curl, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
        }
        ::_exit(::write(found[1], path.data(), path.size()) == ssize_t(path.size()) ? 0 : 1);
    }
    ::close(found[1]);
    char buffer[4096];
    // The parent has closed its write end by now, so a child that finds nothing makes read return
    // 0 instead of blocking. A path this short arrives in one piece.
    const ssize_t length = ::read(found[0], buffer, sizeof buffer);
    ::close(found[0]);
    ::wait(nullptr);
    ASSERT_GT(length, 0) << "libcurl.so.4 not found";
    const std::string library(buffer, static_cast<size_t>(length));

    // Capturing starts before the fork so that the child inherits the redirected stdout, and
    // whatever it prints ends up where the parent reads it.
    testing::internal::CaptureStdout();
    const pid_t child = ::fork();
    // The exit code names the step that failed: 90 and 91 for setting up the mount, 1 for Get, 2
    // for the result of Post and 3 for a response changed by Post.
    if (child == 0) {
        // An empty file over libcurl, seen by this process alone.
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(90);
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        // The bind mount makes the library's path read as empty, so the loader rejects it when the
        // first transfer asks for libcurl.
        if (::mount("/dev/null", library.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(91);
        std::string response = "untouched";
        if (WebRequest::Get("http://127.0.0.1:9/", response, 1) != 2 || response != "untouched")
            ::_exit(1);
        if (WebRequest::Post("http://127.0.0.1:9/", "x", response, "text/plain") != 2) ::_exit(2);
        // _exit does not flush C++ streams. Without this, text still buffered would vanish and the
        // check for silence would pass for the wrong reason.
        std::cout.flush();
        ::_exit(response == "untouched" ? 0 : 3);
    }
    // The wait comes before the captured text is read, otherwise the child might still be writing.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
