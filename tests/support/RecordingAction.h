#pragma once

#include <qlrouter/IPluginAction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A callback object that records every call it receives. Notification operations can be held
// (they block until released) to show that nobody waits for them.
class RecordingAction : public IPluginAction {
public:
    struct Notice {
        std::string operation;
        std::string text;
        int type = 0;  // onFileNotify's type, 0 otherwise
    };

    explicit RecordingAction(std::string name = "action") : name_(std::move(name)) {}
    ~RecordingAction() override { release(); }

    // How onRequest answers; by default "<name> answers <request>".
    std::function<std::string(const std::string&)> answer = [this](const std::string& request) {
        return name_ + " answers " + request;
    };

    std::string onRequest(const std::string& request) override {
        ++requests;
        return answer(request);
    }
    std::string onTerminate() override {
        ++terminations;
        return "ignored";
    }
    void onUDiskAdded(const std::string& text) override { record({"onUDiskAdded", text}); }
    void onUDiskRemoved(const std::string& text) override { record({"onUDiskRemoved", text}); }
    void onFileNotify(const std::string& text, PluginNotifyType type) override {
        record({"onFileNotify", text, static_cast<int>(type)});
    }
    void onDeviceConnected(const std::string& text) override {
        record({"onDeviceConnected", text});
    }
    void onAccessAllDiskIpsChanged(const std::string& text) override {
        record({"onAccessAllDiskIpsChanged", text});
    }

    // Runs inside every notification operation once it has recorded, before any hold.
    std::function<void(const Notice&)> during;

    // From now on notification operations record, then block until release().
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Lets one held operation return (the one that takes the permit first); the hold stays.
    void releaseOne() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }
    // Notification operations that have recorded and not yet returned.
    int inside() {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }

    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    bool waitForNotices(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return notices_.size() >= count; });
    }
    // The most notification operations that were inside at once.
    int mostInside() {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostInside_;
    }
    // Waits until no notification operation is inside.
    bool waitUntilOutside(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return inside_ == 0; });
    }

    std::atomic<int> requests{0};
    std::atomic<int> terminations{0};

private:
    void record(Notice notice) {
        std::unique_lock<std::mutex> lock(mutex_);
        notices_.push_back(notice);
        ++inside_;
        mostInside_ = std::max(mostInside_, inside_);
        changed_.notify_all();
        if (during) {
            lock.unlock();
            during(notice);
            lock.lock();
        }
        changed_.wait(lock, [&] { return !held_ || permits_ > 0; });
        if (held_) --permits_;
        --inside_;
        changed_.notify_all();
    }

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
    bool held_ = false;
    int permits_ = 0;
    int inside_ = 0;
    int mostInside_ = 0;
};

}  // namespace testing_support
