#pragma once

#include "sim/model/Area.h"

// DataCenter's download tasks (requests 503 to 507, 515 and 520). A task waits (1), runs (2),
// is paused (4), completes (8) or fails (16); progress comes from advance(), never from the
// wall clock directly. No file is written.
namespace sim::model {

class Downloads {
public:
    static constexpr int32_t kQueued = 1;
    static constexpr int32_t kRunning = 2;
    static constexpr int32_t kPaused = 4;
    static constexpr int32_t kComplete = 8;
    static constexpr int32_t kFailed = 16;
    // DataCenter's refusal code.
    static constexpr int64_t kRefused = 2010;

    void start(const ModelConfig& config);
    // True when `api` is one of this area's; `reply` then holds the answer.
    bool handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                std::string& reply);
    // Moves every running task on by `elapsedMs` of transfer.
    void advance(int64_t elapsedMs, const ModelConfig& config, Notes& notes);

    JsonPtr save() const;
    void load(json_object* state, const ModelConfig& config);

private:
    struct Task {
        std::string id;
        std::string url;
        std::string path;  // "path" or "pathForUserData", as sent
        std::string appid;
        bool hidden = false;
        bool toUserData = false;
        int64_t total = 0;
        int64_t downloaded = 0;
        int32_t status = kQueued;
    };

    std::string startOne(json_object* request, const ModelConfig& config, Notes& notes);
    std::string startMany(json_object* request, const ModelConfig& config, Notes& notes);
    std::string list() const;
    std::string progress(json_object* request, Notes& notes) const;
    std::string change(int64_t api, json_object* request, const ModelConfig& config, Notes& notes);
    // A new task, or the refusal code; `existing` names a task of the same url and target.
    int64_t create(const std::string& url, const std::string& path, bool toUserData,
                   const std::string& appid, bool hidden, bool redownload,
                   const ModelConfig& config, Notes& notes, std::string& id);
    // Starts waiting tasks while fewer than maxActive run.
    void schedule(const ModelConfig& config);
    Task* find(const std::string& id);
    static JsonPtr entry(const Task& task);

    std::vector<Task> tasks_;
    int64_t nextId_ = 1;
};

}  // namespace sim::model
