#pragma once

// The test plug-in (tests/plugin/TestPlugin.cpp) in a child process of the test, with its
// standard output and standard error collected through pipes, or its standard output given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

// Everything written into a pipe, read on a thread of its own until the last writer closes it.
class PipeReader {
public:
    // Takes the read end.
    explicit PipeReader(int fd)
        : thread_([this, fd] {
              char buffer[4096];
              ssize_t got;
              while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
                  if (got < 0 && errno == EINTR) continue;
                  if (got < 0) break;
                  std::lock_guard<std::mutex> lock(mutex_);
                  text_.append(buffer, static_cast<size_t>(got));
              }
              ::close(fd);
          }) {}
    ~PipeReader() { finish(); }

    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Waits for the end of the pipe; the text is complete then.
    std::string finish() {
        if (thread_.joinable()) thread_.join();
        return text();
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

class PluginProcess {
    using Clock = std::chrono::steady_clock;

public:
    // Runs the plug-in with `mode`. Its standard output goes to `stdoutFd` when one is given
    // (the descriptor stays the caller's), otherwise into output().
    explicit PluginProcess(const char* mode, int stdoutFd = -1) {
        int out[2] = {-1, -1};
        int err[2];
        if ((stdoutFd < 0 && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // As the router's supervisor starts it: the test process ignores SIGPIPE (the
            // substitute web API's HTTP server sets that), which exec would pass on.
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(stdoutFd < 0 ? out[1] : stdoutFd, STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
#ifdef QLROUTER_TEST_QEMU
            // A target binary runs through the emulator, as this test does.
            ::execlp(QLROUTER_TEST_QEMU, QLROUTER_TEST_QEMU, "-L", QLROUTER_TEST_TARGET_ROOT,
                     QLROUTER_TEST_PLUGIN, mode, static_cast<char*>(nullptr));
#else
            ::execl(QLROUTER_TEST_PLUGIN, QLROUTER_TEST_PLUGIN, mode, static_cast<char*>(nullptr));
#endif
            ::_exit(127);
        }
        if (stdoutFd < 0) {
            ::close(out[1]);
            output_.emplace(out[0]);
        }
        ::close(err[1]);
        errors_.emplace(err[0]);
    }
    ~PluginProcess() { end(); }

    void signal(int number) { ::kill(pid_, number); }

    // The wait status once the process has ended within the wait.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (Clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }

    bool waitForOutput(const std::string& part, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (output().find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // What it wrote so far on standard output (when collected) and on standard error; complete
    // once finish() has returned, which ends the process first if it still runs.
    std::string output() { return output_ ? output_->text() : std::string(); }
    std::string errors() { return errors_->text(); }
    std::string finish() {
        end();
        errors_->finish();
        return output_ ? output_->finish() : std::string();
    }
    // Both, for a failure message.
    std::string report() { return "output:\n" + output() + "\nerrors:\n" + errors(); }

private:
    void end() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(10));
        }
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<PipeReader> output_;
    std::optional<PipeReader> errors_;
};

inline void expectEndedWithStatus0(PluginProcess& plugin) {
    std::optional<int> status = plugin.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "still running; " << plugin.report();
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << "; " << plugin.report();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << plugin.report();
}

}  // namespace testing_support
