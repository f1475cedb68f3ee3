/*
 * Simulates a download manager: tasks have sizes and progress, but no file is fetched or written.
 * handle() sends each request to its method; new tasks come in through create(), whether one url
 * or many were asked for. A task waits as queued until schedule() gives it one of config.maxActive
 * places, and advance() moves the running ones on by the time that passed until they complete or
 * fail. Whatever may free a place or add a queued task must call schedule() afterwards, as
 * create(), change(), advance() and load() do. entry() gives the JSON form of a task for replies
 * and saved state alike.
 */
#include "sim/model/Downloads.h"

#include <algorithm>

namespace sim::model {

namespace {

// Empty texts are passed over because find("") succeeds in any url, and one blank config entry
// would then match every download. The first text that matches is put in hit, if the caller wants
// it.
bool contains(const std::vector<std::string>& texts, const std::string& url, std::string* hit) {
    for (const std::string& text : texts) {
        if (!text.empty() && url.find(text) != std::string::npos) {
            if (hit) *hit = text;
            return true;
        }
    }
    return false;
}

// The longest text found in the url decides, whatever the order of the entries: with "zip" and
// "big.zip" configured, a url that ends in "big.zip" gets the size of "big.zip". Between texts of
// equal length the first one met stays. Without a match it is config.fileSize.
int64_t sizeFor(const std::string& url, const ModelConfig& config) {
    int64_t size = config.fileSize;
    size_t best = 0;
    for (const auto& [text, bytes] : config.sizes) {
        if (text.size() > best && url.find(text) != std::string::npos) {
            size = bytes;
            best = text.size();
        }
    }
    return size;
}

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    // For "  a b \n" first is 2 and the last other character is at 4, so 4 - 2 + 1 = 3 characters
    // are kept: "a b".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The urls of request 520: a JSON array of texts, or texts separated by ";" or line ends.
std::vector<std::string> splitUrls(const std::string& urls) {
    std::vector<std::string> list;
    // Text that does not parse as an array falls through to the separators below, so a single
    // plain url works as well.
    if (JsonPtr array = parseStrict(urls); isArray(array.get())) {
        for (size_t i = 0; i < json_object_array_length(array.get()); ++i) {
            json_object* item = json_object_array_get_idx(array.get(), i);
            // Items that are not texts are left out. An empty text stays in the list, and create()
            // refuses it by name in the reply.
            if (json_object_is_type(item, json_type_string)) list.push_back(textOf(item));
        }
        return list;
    }
    size_t begin = 0;
    // begin may equal the size, which gives an empty last piece that is dropped; the step past the
    // end then stops the loop. For "a;b" begin goes 0, 2, 4.
    while (begin <= urls.size()) {
        size_t end = urls.find_first_of(";\n", begin);
        if (end == std::string::npos) end = urls.size();
        std::string url = trimBlanks(urls.substr(begin, end - begin));
        if (!url.empty()) list.push_back(url);
        begin = end + 1;
    }
    return list;
}

// Empty ids are dropped, so "dl-1;;dl-2" gives two. Blanks are kept as part of an id, unlike those
// around urls.
std::vector<std::string> splitIds(const std::string& idList) {
    std::vector<std::string> ids;
    size_t begin = 0;
    while (begin <= idList.size()) {
        size_t end = idList.find(';', begin);
        if (end == std::string::npos) end = idList.size();
        if (end > begin) ids.push_back(idList.substr(begin, end - begin));
        begin = end + 1;
    }
    return ids;
}

const char* statusName(int32_t status) {
    switch (status) {
        case Downloads::kQueued:
            return "queued";
        case Downloads::kRunning:
            return "downloading";
        case Downloads::kPaused:
            return "paused";
        case Downloads::kComplete:
            return "complete";
        case Downloads::kFailed:
            return "failed";
    }
    return "unknown";
}

}  // namespace

// Restarting the numbers is fine here because the tasks that held them are gone.
void Downloads::start(const ModelConfig&) {
    tasks_.clear();
    nextId_ = 1;
}

bool Downloads::handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                       std::string& reply) {
    switch (api) {
        case 503:
            reply = list();
            return true;
        case 504:
            reply = startOne(request, config, notes);
            return true;
        case 505:
        case 506:
        case 507:
            reply = change(api, request, config, notes);
            return true;
        case 515:
            reply = progress(request, notes);
            return true;
        case 520:
            reply = startMany(request, config, notes);
            return true;
    }
    return false;
}

// Gives 0 with id set, or kRefused with id untouched. A refusal makes no task and uses up no
// number. The refusal comes before the search for a known task, so a url that the config now
// refuses is turned down even if an older task has it.
int64_t Downloads::create(const std::string& url, const std::string& path, bool toUserData,
                          const std::string& appid, bool hidden, bool redownload,
                          const ModelConfig& config, Notes& notes, std::string& id) {
    std::string hit;
    if (url.empty() || contains(config.refuseUrls, url, &hit)) {
        notes.push_back("download of \"" + url + "\" refused with " + std::to_string(kRefused) +
                        (url.empty() ? ": empty url"
                                     : ": the url holds \"" + hit + "\" (downloads.refuseUrls)"));
        return kRefused;
    }
    if (!redownload) {
        for (const Task& task : tasks_) {
            // The status plays no part: a paused, failed or complete task is also returned as it
            // is. The same url to another path, or to the same path outside the user data, is a
            // new task.
            if (task.url == url && task.path == path && task.toUserData == toUserData) {
                id = task.id;
                notes.push_back("download of \"" + url + "\" already known as task " + id +
                                " (redownload 0): no new task");
                return 0;
            }
        }
    }
    Task task;
    task.id = "dl-" + std::to_string(nextId_++);
    task.url = url;
    task.path = path;
    task.toUserData = toUserData;
    task.appid = appid;
    task.hidden = hidden;
    task.total = sizeFor(url, config);
    tasks_.push_back(task);
    id = task.id;
    // The new task may start at once, so the reply that startOne() builds afterwards can already
    // show it as running.
    schedule(config);
    return 0;
}

std::string Downloads::startOne(json_object* request, const ModelConfig& config, Notes& notes) {
    const std::string url = stringMember(request, "url").value_or("");
    // The presence of pathForUserData decides, not its text: an empty one still wins over "path".
    const std::optional<std::string> userData = stringMember(request, "pathForUserData");
    const std::string path = userData ? *userData : stringMember(request, "path").value_or("");
    std::string id;
    const int64_t code =
        create(url, path, userData.has_value(), stringMember(request, "appid").value_or(""),
               flagMember(request, "hidden"), flagMember(request, "redownload"), config, notes, id);
    if (code != 0) return codeReply(code, "download refused");
    // Looked up after create() has finished, since adding to tasks_ may move the tasks. It can't
    // be null: code 0 means the id belongs to a task in the list.
    const Task* task = find(id);
    JsonPtr reply = newObject();
    set(reply.get(), "code", 0);
    JsonPtr info = entry(*task);
    set(reply.get(), "info", info.release());
    return compact(reply.get());
}

// The reply's own code is 0 even if urls are refused; each url has its result in
// datacenterErrorCode, and a refused one has an empty id. A url that is given twice yields the
// same task id twice, since redownload is off.
std::string Downloads::startMany(json_object* request, const ModelConfig& config, Notes& notes) {
    const std::string path = stringMember(request, "pathForUserData").value_or("");
    JsonPtr reply = newObject();
    set(reply.get(), "code", 0);
    JsonPtr tasks = newArray();
    for (const std::string& url : splitUrls(stringMember(request, "urls").value_or(""))) {
        std::string id;
        const int64_t code = create(url, path, true, "", false, false, config, notes, id);
        JsonPtr task = newObject();
        set(task.get(), "id", id);
        set(task.get(), "url", url);
        set(task.get(), "datacenterErrorCode", code);
        push(tasks.get(), task.release());
    }
    set(reply.get(), "tasks", tasks.release());
    return compact(reply.get());
}

std::string Downloads::list() const {
    JsonPtr reply = newObject();
    set(reply.get(), "code", 0);
    JsonPtr entries = newArray();
    for (const Task& task : tasks_) push(entries.get(), entry(task).release());
    set(reply.get(), "list", entries.release());
    return compact(reply.get());
}

// Answers a list of one entry, in the same form as list(). An id without a task is an error here,
// while change() merely reports it.
std::string Downloads::progress(json_object* request, Notes& notes) const {
    const std::string id = stringMember(request, "ids").value_or("");
    for (const Task& task : tasks_) {
        if (task.id != id) continue;
        JsonPtr reply = newObject();
        set(reply.get(), "code", 0);
        JsonPtr entries = newArray();
        push(entries.get(), entry(task).release());
        set(reply.get(), "list", entries.release());
        return compact(reply.get());
    }
    notes.push_back("download progress of unknown task \"" + id + "\": answered " +
                    std::to_string(kRefused));
    return codeReply(kRefused, "no task " + id);
}

// Works through the ids one by one. Unknown ids do not stop the others and come back in "unknown",
// which is left out when there are none.
std::string Downloads::change(int64_t api, json_object* request, const ModelConfig& config,
                              Notes& notes) {
    const bool deleteFile = flagMember(request, "deletefile");
    JsonPtr unknown = newArray();
    for (const std::string& id : splitIds(stringMember(request, "idList").value_or(""))) {
        Task* task = find(id);
        if (!task) {
            push(unknown.get(), newString(id));
            notes.push_back("download task \"" + id + "\" unknown: ignored by request " +
                            std::to_string(api));
            continue;
        }
        // A request that does not fit the status, such as pausing a complete task, changes nothing
        // and is not reported. Resuming goes to queued, not running, so that the limit on active
        // tasks holds. The bytes already counted are kept.
        if (api == 505 && (task->status == kQueued || task->status == kRunning)) {
            task->status = kPaused;
        } else if (api == 506 && (task->status == kPaused || task->status == kFailed)) {
            task->status = kQueued;
        } else if (api == 507) {
            notes.push_back("download task " + id + " deleted" +
                            (deleteFile ? " (deletefile: no file was written, none removed)" : ""));
            // The pointer's distance from the start of the vector is the index to erase. The erase
            // leaves task pointing at a moved or missing element, so it must not be used after
            // this; the next id is looked up afresh.
            tasks_.erase(tasks_.begin() + (task - tasks_.data()));
        }
    }
    // Done once after the last id, so a place freed by one id is not given to a task that a later
    // id of the same request pauses or deletes.
    schedule(config);
    JsonPtr reply = newObject();
    set(reply.get(), "code", 0);
    if (json_object_array_length(unknown.get()) > 0) set(reply.get(), "unknown", unknown.release());
    return compact(reply.get());
}

// Gives free places to queued tasks in list order, oldest first. With maxActive 2, one task
// running and three queued, just the first of the three starts. Running tasks are not stopped when
// there are more of them than the limit allows.
void Downloads::schedule(const ModelConfig& config) {
    int64_t running = std::count_if(tasks_.begin(), tasks_.end(),
                                    [](const Task& task) { return task.status == kRunning; });
    for (Task& task : tasks_) {
        if (running >= config.maxActive) break;
        if (task.status == kQueued) {
            task.status = kRunning;
            ++running;
        }
    }
}

void Downloads::advance(int64_t elapsedMs, const ModelConfig& config, Notes& notes) {
    if (elapsedMs <= 0) return;
    // The speed applies to each running task and is not shared between them: at 1000000 bytes per
    // second, 250 ms add 250000 bytes to every one.
    const int64_t budget = config.bytesPerSecond * elapsedMs / 1000;
    bool finished = false;
    for (Task& task : tasks_) {
        if (task.status != kRunning) continue;
        std::string hit;
        const bool failing = contains(config.failUrls, task.url, &hit);
        // A url that is to fail stops at half its size: a total of 1001 fails at 500. If it is
        // resumed while the config still lists it, it is at its goal already and fails again on
        // the next call.
        const int64_t goal = failing ? task.total / 2 : task.total;
        // Capped at the goal, so the count can't pass the total, which load() would reject.
        task.downloaded = std::min(goal, task.downloaded + budget);
        if (task.downloaded < goal) continue;
        finished = true;
        task.status = failing ? kFailed : kComplete;
        notes.push_back(
            "download task " + task.id + " " + statusName(task.status) +
            (failing ? " half way: the url holds \"" + hit + "\" (downloads.failUrls)" : ""));
    }
    // Left until the loop is over: a task started in the middle of it could receive bytes for time
    // in which it was still waiting. As it is, it begins to move with the next call.
    if (finished) schedule(config);
}

// The pointer is good until tasks_ grows or loses an element.
Downloads::Task* Downloads::find(const std::string& id) {
    for (Task& task : tasks_) {
        if (task.id == id) return &task;
    }
    return nullptr;
}

JsonPtr Downloads::entry(const Task& task) {
    JsonPtr object = newObject();
    set(object.get(), "id", task.id);
    set(object.get(), "url", task.url);
    set(object.get(), task.toUserData ? "pathForUserData" : "path", task.path);
    set(object.get(), "appid", task.appid);
    set(object.get(), "hidden", task.hidden);
    set(object.get(), "fileTotalSize", task.total);
    set(object.get(), "fileDownloadedSize", task.downloaded);
    set(object.get(), "downloadStatus", task.status);
    return object;
}

JsonPtr Downloads::save() const {
    JsonPtr state = newObject();
    set(state.get(), "nextId", nextId_);
    JsonPtr tasks = newArray();
    for (const Task& task : tasks_) push(tasks.get(), entry(task).release());
    set(state.get(), "tasks", tasks.release());
    return state;
}

// Reads into a local list and replaces the members after the last check, so a ModelError leaves
// the current downloads as they were.
void Downloads::load(json_object* state, const ModelConfig& config) {
    const std::string where = "state.downloads";
    checkMembers(state, {"nextId", "tasks"}, where);
    std::vector<Task> tasks;
    json_object* entries = readArray(state, "tasks", where);
    for (size_t i = 0; entries && i < json_object_array_length(entries); ++i) {
        json_object* item = json_object_array_get_idx(entries, i);
        const std::string at = where + ".tasks[" + std::to_string(i) + "]";
        if (!isObject(item)) throw ModelError(at + " must be an object");
        Task task;
        task.id = readString(item, "id", "", at);
        if (task.id.empty()) throw ModelError(at + ".id must not be empty");
        task.url = readString(item, "url", "", at);
        task.toUserData = member(item, "pathForUserData") != nullptr;
        task.path = readString(item, task.toUserData ? "pathForUserData" : "path", "", at);
        task.appid = readString(item, "appid", "", at);
        task.hidden = readBool(item, "hidden", false, at);
        // A state without a size gets the general default; the sizes configured by url are not
        // consulted.
        task.total = readInt(item, "fileTotalSize", config.fileSize, at);
        task.downloaded = readInt(item, "fileDownloadedSize", 0, at);
        task.status = static_cast<int32_t>(readInt(item, "downloadStatus", kQueued, at));
        if (task.total < 0 || task.downloaded < 0 || task.downloaded > task.total)
            throw ModelError(at + ": sizes must satisfy 0 <= fileDownloadedSize <= fileTotalSize");
        if (task.status != kQueued && task.status != kRunning && task.status != kPaused &&
            task.status != kComplete && task.status != kFailed)
            throw ModelError(at + ".downloadStatus must be 1, 2, 4, 8 or 16");
        tasks.push_back(task);
    }
    int64_t nextId = readInt(state, "nextId", 1, where);
    // New ids must not repeat an imported one.
    for (const Task& task : tasks) {
        if (task.id.compare(0, 3, "dl-") != 0) continue;
        const std::string digits = task.id.substr(3);
        // Up to 18 digits fit an int64_t, so stoll can't throw. Ids in any other form are skipped,
        // as they are not ones that the counter is about to make.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The higher number wins: with a saved nextId of 3 and a task "dl-7", the next new task is
        // "dl-8".
        nextId = std::max<int64_t>(nextId, std::stoll(digits) + 1);
    }
    tasks_ = std::move(tasks);
    nextId_ = nextId;
    // The imported list may have queued tasks and free places, for instance when this config
    // allows more active tasks than the one it was saved under.
    schedule(config);
}

}  // namespace sim::model
