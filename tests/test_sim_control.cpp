// qlrouter-sim's control socket: of simulators starting on one socket at once exactly one serves
// and every other is told that a simulator already runs there, also while earlier ones stop and
// take the socket's directory with them; a socket left by a killed simulator is replaced.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli/Control.h"

using sim::cli::ControlServer;
using sim::cli::sendControl;

namespace {

// /userdisk is the test case's own: nothing else on the machine uses this socket.
const std::string kDirectory = "/userdisk/control";
const std::string kSocket = kDirectory + "/control.sock";
const std::string kAlreadyRuns =
    "a simulator already runs with the control socket " + kSocket + " (give another --state)";

std::unique_ptr<ControlServer> makeServer(bool ownDirectory) {
    return std::make_unique<ControlServer>(
        kSocket,
        [](const std::string& line, std::string& output) {
            output = "did " + line;
            return true;
        },
        ownDirectory);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Starts `count` servers on the socket at once, each on a thread of its own; the outcome of each
// is "" when it serves, else the reason it refused.
std::vector<std::string> startAtOnce(std::vector<std::unique_ptr<ControlServer>>& servers) {
    std::vector<std::string> outcomes(servers.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t index = 0; index < servers.size(); ++index) {
        threads.emplace_back([&, index] {
            while (!go) std::this_thread::yield();
            try {
                servers[index]->start();
            } catch (const std::exception& error) {
                outcomes[index] = error.what();
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    return outcomes;
}

}  // namespace

TEST(SimControlSocket, OfManyStartingAtOnceOneServesAndTheOthersSaySoClearly) {
    ::mkdir(kDirectory.c_str(), 0700);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<ControlServer>> servers;
        for (int index = 0; index < 6; ++index) servers.push_back(makeServer(false));
        std::vector<std::string> outcomes = startAtOnce(servers);
        int serving = 0;
        for (const std::string& outcome : outcomes) {
            if (outcome.empty()) {
                ++serving;
            } else {
                EXPECT_EQ(outcome, kAlreadyRuns) << "round " << round;
            }
        }
        ASSERT_EQ(serving, 1) << "round " << round;
        std::string output;
        EXPECT_EQ(sendControl(kSocket, "status", output), 0);
        EXPECT_EQ(output, "did status");
    }
}

TEST(SimControlSocket, ItsOwnDirectoryComesAndGoesWhileOthersStartAndStop) {
    // Each thread starts a server, lets it serve a moment and stops it (which removes the
    // directory when it is empty), over and over: every refusal must be the clear one.
    std::atomic<int> served{0};
    std::vector<std::string> refusals;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([&] {
            for (int round = 0; round < 60; ++round) {
                std::unique_ptr<ControlServer> server = makeServer(true);
                try {
                    server->start();
                    ++served;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    server->stop();
                } catch (const std::exception& error) {
                    std::lock_guard<std::mutex> lock(mutex);
                    refusals.push_back(error.what());
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(served.load(), 0);
    for (const std::string& refusal : refusals) EXPECT_EQ(refusal, kAlreadyRuns);
    EXPECT_FALSE(exists(kDirectory)) << "the last server to stop left its directory";
}

TEST(SimControlSocket, ASocketLeftByAKilledSimulatorIsReplacedAndBothFilesGoOnStop) {
    ::mkdir(kDirectory.c_str(), 0700);
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    kSocket.copy(address.sun_path, kSocket.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: what a killed simulator leaves

    std::unique_ptr<ControlServer> server = makeServer(false);
    ASSERT_NO_THROW(server->start());
    std::string output;
    EXPECT_EQ(sendControl(kSocket, "ping", output), 0);
    server->stop();
    EXPECT_FALSE(exists(kSocket));
    EXPECT_FALSE(exists(kSocket + ".lock"));
    EXPECT_TRUE(exists(kDirectory)) << "a directory that is not the server's own stays";
    EXPECT_EQ(sendControl(kSocket, "ping", output), 2);
}
